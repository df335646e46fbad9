// Read speed, instant loading and warm CD routes. A divisor shortens data-read and seek delays
// (or an "instant" budget of sectors per 60 Hz frame replaces them) once the game has started;
// warm routes serve known loading sequences at their own rate, as fast as the game takes the
// sectors; read bursts record how long each load took. XA streaming keeps real-time timing.
// The speed fields and the route table live in CdromState.
#pragma once
#include <cstddef>
#include <cstdint>

// One loading burst: data sectors delivered with gaps of at most 30 frames.
struct ReadBurst {
    uint32_t start_frame, end_frame;
    uint64_t start_ms, end_ms;        // host monotonic milliseconds
    uint32_t sectors;
    int32_t rate;                     // the active route's rate, else the instant rate
    int32_t divisor;                  // 0 with an active route, else the divisor in force
};
constexpr uint32_t CD_BURSTS = 128;

void    cdrom_set_speed_divisor(int32_t divisor);   // configured: 1 normal, 2, 4, 0 instant
int32_t cdrom_apply_speed_divisor();                // at game entry: the configured divisor takes effect
void    cdrom_set_active_divisor(int32_t divisor);
void    cdrom_set_instant_rate(int32_t rate);       // clamped to 1..4096
int32_t cdrom_instant_rate();
// The title's disc_speed text as a divisor: "instant" 0, "4x" 4, "2x" 2, anything else 1.
int32_t cdrom_disc_speed_divisor(const char* text);

// Appends a route; refused (nothing changes) with 16 routes, a count outside 1..64, a negative
// arm LBA or no array. Returns the route count.
int32_t cdrom_warm_route_add(int32_t arm_lba, const int32_t* lbas, int32_t count, int32_t rate);
void    cdrom_warm_routes_enable(int32_t flag);     // off also disarms
// The status object body without braces; returns its length (0 for no buffer or length < 1).
int32_t cdrom_warm_routes_json(char* buffer, size_t length);

int32_t  cdrom_bursts_copy(ReadBurst* out, int32_t n);   // newest first; the number copied
uint32_t cdrom_burst_count();                             // bursts recorded (may exceed 128)
int32_t  cdrom_loading_active();                          // a load runs or ended within 30 frames
void     cdrom_bursts_clear();                            // power-on: no bursts

// Hooks of the controller.
void cdrom_warm_route_setloc(int32_t lba);   // a Setloc target offered to the warm routes
void cdrom_warm_route_disarm();              // a disc switch: the route table stays
void cdrom_burst_extend();                   // a data sector was delivered: the read burst grows
