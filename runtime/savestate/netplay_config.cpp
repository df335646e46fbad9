#include "runtime/savestate/netplay_config.h"

#include <cstring>

void netplay_config_defaults(NetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    std::strcpy(config->bind, "0.0.0.0:7777");
}

void netplay_config_from_env(NetplayConfig*) {}
