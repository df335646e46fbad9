// Netplay admission. No netplay session can become active in this system (the session has no
// transport), so the admission wait returns at once; the start failure report, the match end
// and the stall limit are the front's own.
#include "app/frontend/netplay_admission.h"

#include <cstdio>
#include <cstdlib>

#include "app/frontend/host_close.h"
#include "diagnostics/crash_handlers.h"
#include "runtime/core/seam_log.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/savestate/launch_seams.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/netplay_config.h"

void netplay_admit_frame(int) {
    if (!netplay_active()) return;
    seam_note("netplay_admit_frame");
}

// Outside a netplay launch no local viewport is shown. A netplay title's local-view aspect needs
// a session, which this system cannot start, so that branch is not built yet.
void apply_mod_display_aspect(bool enabled) {
    if (enabled) {
        seam_note("apply_mod_display_aspect");
        return;
    }
    ws_set_local_viewport_active(false, 0);
}

// The match's end text, then the one host shutdown path of every other exit (host services,
// renderer threads, OpenGL, windows, exit trace) with the reason as the exit origin.
void netplay_end_and_exit(const char* reason) {
    const char* text = netplay_end_reason_text(reason);
    set_exit_origin(reason);
    netplay_shutdown();
    if (text != nullptr && *text) std::fprintf(stderr, "tanvelisk: %s\n", text);
    host_close_exit_as(reason);
}

void report_netplay_start_failure(int code, const NetplayConfig& config) {
    char message[256] = "";
    char system[192] = "";
    netplay_start_error_text(code, message, sizeof message, system, sizeof system);
    const bool sys = system[0] != '\0';
    std::fprintf(stderr, "tanvelisk: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 message, sys ? " [system: " : "", sys ? system : "", sys ? "]" : "", config.slot, config.bind,
                 config.peer);
}

uint32_t env_uint_or(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return uint32_t(std::strtoul(v, nullptr, 0));
}

uint32_t netplay_admit_stall_ms_from(const char* text) {
    if (text == nullptr) return 20000;
    const long v = std::strtol(text, nullptr, 10);
    return v >= 2000 && v <= 600000 ? uint32_t(v) : 20000;
}

uint32_t netplay_admit_stall_ms() {
    static const uint32_t ms = netplay_admit_stall_ms_from(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return ms;
}
