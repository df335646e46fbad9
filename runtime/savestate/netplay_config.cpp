/*
 * Fills a session configuration in layers: netplay_config_defaults writes the whole struct, then
 * netplay_config_from_env changes only the fields whose variables are set. The defaults must
 * therefore run first, or unset fields keep whatever they held.
 */
#include "runtime/savestate/netplay_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/savestate/session_hooks.h"


void netplay_config_defaults(NetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    std::strcpy(config->bind, "0.0.0.0:7777");
}

namespace {

// An empty variable counts as unset, so it cannot clear a default.
const char* set_value(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

void signed_value(const char* name, int32_t* field) {
    if (const char* v = set_value(name)) *field = int32_t(std::strtol(v, nullptr, 10));
}

// Only the first character counts: "0" switches off, and any other non-empty text switches on.
void flag_value(const char* name, bool* field) {
    if (const char* v = set_value(name)) *field = v[0] != '0';
}

// Taking the array by reference keeps its size known, so sizeof is 64 and longer text is cut to 63
// characters.
void text_value(const char* name, char (&field)[64]) {
    if (const char* v = set_value(name)) std::snprintf(field, sizeof field, "%s", v);
}

}  // namespace

void netplay_config_from_env(NetplayConfig* c) {
    if (!c) return;
    flag_value("PSX_NETPLAY", &c->enabled);
    signed_value("PSX_NET_SLOT", &c->slot);
    signed_value("PSX_NET_SLOTS", &c->slots);
    signed_value("PSX_NET_INPUT_PLAYER", &c->input_player);
    signed_value("PSX_NET_DELAY", &c->delay);
    signed_value("PSX_NET_PREDICTION", &c->prediction);
    if (const char* v = set_value("PSX_NET_SESSION_ID")) c->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    text_value("PSX_NET_BIND", c->bind);
    text_value("PSX_NET_PEER", c->peer);
    // An unknown transport name leaves the earlier value in place, as an unknown mode does below.
    if (const char* v = set_value("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
    }
    flag_value("PSX_NET_FORCE_TURN", &c->force_turn);
    if (const char* v = set_value("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->mode = 0;
    }
    flag_value("PSX_NET_GUEST_MEMCARD", &c->guest_memcard);
    flag_value("PSX_NET_HOST_SPECTATES", &c->host_spectates);
    // Must stay after the mode variable is read, or "rollback" there would override the title's
    // restriction.
    if (!session_hook_ops.allows_rollback()) c->mode = 0;
}

const char* netplay_lobby_url() {
    const char* v = set_value("PSX_NET_LOBBY_URL");
    return v ? v : "";
}
