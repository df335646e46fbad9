/*
 * Answers debug requests about turbo loading by calling the function table from debug_frontend()
 * and printing the results as JSON. The two switch commands hand the request's n straight to the
 * front end and report the state it returns, so one command serves for both setting and reading.
 * The transition listing computes a window of record numbers, then fetches and prints the records
 * one at a time.
 */
#include "diagnostics/commands/debug_cmd_turbo.h"

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/server/debug_reply.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/core/dynamic_dispatch.h"

// "n" other than 0 or 1 (or absent) only reads the switch.
void cmd_turbo_loads(int32_t id, const char* request) {
    const DebugFrontendOps& fe = debug_frontend();
    const int enabled = fe.turbo_loads(json_get_int(request, "n", -1));
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n", id,
                 enabled, cdrom_loading_active(), game_started() ? 1 : 0, (unsigned long long)fe.turbo_frames());
}

void cmd_turbo_audio_sink(int32_t id, const char* request) {
    const DebugFrontendOps& fe = debug_frontend();
    const int enabled = fe.turbo_audio_sink(json_get_int(request, "n", -1));
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id, enabled,
                 fe.turbo_audio_sink_active(), (unsigned long long)fe.turbo_discarded_spu_frames());
}

// The newest records, oldest first; records the ring no longer holds are skipped.
void cmd_load_transitions(int32_t id, const char* request) {
    const DebugFrontendOps& fe = debug_frontend();
    const uint64_t count = uint64_t(clamp_int(json_get_int(request, "count", 128), 1, 512));
    const uint64_t total = fe.load_transitions_count();
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool first = true;
    // With total 1000 and count 128 the walk starts at record 872. With total 50 it starts at 0,
    // because the unsigned total - count would wrap to a huge number.
    for (uint64_t n = total > count ? total - count : 0; n < total; ++n) {
        DebugLoadTransition r{};
        if (!fe.load_transitions_get(n, &r)) continue;
        reply_printf("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                     first ? "" : ",", (unsigned long long)n, r.frame, r.host_ms, r.read, r.load, r.turbo, r.load_run);
        // Cleared only once a record is printed, so skipped records at the start leave no leading
        // comma.
        first = false;
    }
    reply_printf("]}\n");
}
