// One netplay session's configuration, as start-up fills it from its defaults, the environment
// and the command line. The session interface has no transport: a netplay launch is refused.
#pragma once
#include <cstdint>

struct NetplayConfig {
    bool enabled;
    int32_t slot;
    int32_t slots;           // players
    int32_t input_player;
    int32_t delay;
    int32_t prediction;
    int32_t mode;            // 0 delay, 1 rollback
    uint32_t session_id;
    char bind[64];           // at most 63 characters
    char peer[64];
    bool force_turn;
    int32_t transport;       // 0 default, 1 ICE, 2 LAN
    bool guest_memcard;
    bool host_spectates;
};

// Everything 0 or empty, then slots 2, input player -1, delay 2, prediction 4, session id 1 and
// bind "0.0.0.0:7777".
void netplay_config_defaults(NetplayConfig* config);
// The PSX_NETPLAY / PSX_NET_* overrides, each only when set and non-empty; rollback mode is
// dropped when the title profile forbids save states (rollback needs snapshots).
void netplay_config_from_env(NetplayConfig* config);
// PSX_NET_LOBBY_URL when set and non-empty, else empty: no lobby address is built in.
const char* netplay_lobby_url();
