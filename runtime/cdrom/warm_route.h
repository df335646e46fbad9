// A warm CD route: a sector sequence the CD-ROM controller serves fast once its arm sector is
// read. One record for both ends: the game.toml entry that names a route and the controller's
// route table that follows it.
#pragma once
#include <cstdint>

constexpr uint32_t CD_WARM_ROUTES = 16;       // routes one title may name
constexpr uint32_t CD_WARM_ROUTE_LBAS = 64;   // sectors one route may list

struct WarmCdRoute {
    int32_t arm_lba;                    // the sector that arms the route, 0..0x7FFFFFFF
    int32_t lbas[CD_WARM_ROUTE_LBAS];   // the route's sectors in order, each 0..0x7FFFFFFF
    int32_t count;                      // sectors in lbas, 1..64
    int32_t rate;                       // sectors per 60 Hz frame, 1..4096 (instant_max_per_frame)
};
