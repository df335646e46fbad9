/*
 * Switches execution features at run time and reports their counters. Each handler first applies
 * the request's valid switch fields and then builds its report, so a reply shows the state after
 * the change, and a request without fields only queries. Most replies are produced by handing a
 * writer function and a buffer size to reply_wrapped; idle skip and ping format theirs directly.
 * The two lockstep commands share one helper and differ in the functions, reply key and buffer
 * size they pass to it.
 */
#include "diagnostics/commands/debug_cmd_exec.h"

#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/vsync_query.h"
#include "runtime/trace/dispatch_miss.h"

namespace {

// A switch field that acts only when it is 0 or 1.
bool switch_field(const char* request, const char* name, int* value) {
    *value = json_get_int(request, name, -1);
    // An absent field reads as -1 and is ignored, and so is a value such as 2. The output is
    // overwritten even when the result is false, so callers use it only after a true result.
    return *value == 0 || *value == 1;
}

using SetWindow = void (*)(uint32_t, uint32_t);
using SetRecordOnly = void (*)(bool);
using Report = size_t (*)(char*, size_t);

// Applies the record-only mode before the window, then reports. The window changes only when both
// "lo" and "hi" are present and not negative; one bound alone is ignored. Unlike the 0/1 switches
// here, any positive "record_only" counts as on.
void lockstep_command(int32_t id, const char* request, const char* key, SetRecordOnly record_only,
                      SetWindow window, Report report, size_t size) {
    const int lo = json_get_int(request, "lo", -1);
    const int hi = json_get_int(request, "hi", -1);
    const int only = json_get_int(request, "record_only", -1);
    if (only >= 0) record_only(only != 0);
    if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
    reply_wrapped(id, key, size, report);
}

}  // namespace

void cmd_data_shards(int32_t id, const char* request) {
    int enable = 0;
    if (switch_field(request, "enable", &enable)) data_shards_set_enabled(enable != 0);
    reply_wrapped(id, nullptr, 1024, [](char* b, size_t n) { data_shards_stats_json(b, n); });
}

void cmd_vsync_query_hle(int32_t id, const char* request) {
    // One variable can serve all three fields, because each call overwrites it before it is
    // tested.
    int v = 0;
    if (switch_field(request, "enable", &v)) vsync_query_set_enabled(v);
    if (switch_field(request, "horizon", &v)) vsync_query_set_horizon(v);
    if (switch_field(request, "extra", &v)) vsync_query_set_extra_horizon(v);
    reply_wrapped(id, nullptr, 512, [](char* b, size_t n) { vsync_query_stats_json(b, n); });
}

void cmd_warm_cd_route(int32_t id, const char* request) {
    int enable = 0;
    if (switch_field(request, "enable", &enable)) cdrom_warm_routes_enable(enable);
    // The warm-route reply keeps its own line feed, so the reply ends in an empty line.
    reply_wrapped(id, nullptr, 512, [](char* b, size_t n) { cdrom_warm_routes_json(b, n); }, "\n");
}

void cmd_idle_skip(int32_t id, const char* request) {
    int enable = 0;
    if (switch_field(request, "enable", &enable)) idle_skip_set_enabled(enable != 0);
    // One copy supplies all the counters in the reply, while the enabled flag is asked for
    // separately.
    const IdleSkipStats s = idle_skip_stats();
    reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
                 "\"last_quantum\":%u}",
                 id, idle_skip_enabled() ? 1 : 0, (unsigned long long)s.idle_skips,
                 (unsigned long long)s.idle_cycles_skipped, s.last_skip_pc, s.last_skip_period);
}

void cmd_lockstep(int32_t id, const char* request) {
    lockstep_command(id, request, "lockstep", lockstep_set_record_only, lockstep_set_window, lockstep_report_json,
                     4096);
}

void cmd_lockstep_func(int32_t id, const char* request) {
    lockstep_command(id, request, "lockstep_func", lockstep_func_set_record_only, lockstep_func_set_window,
                     lockstep_func_report_json, 8192);
}

// Changes nothing, which makes it usable as a check that the command channel answers. The frame
// number shows whether the game advances between two pings.
void cmd_ping(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
                 "\"segment_miss_total\":%llu}",
                 id, (unsigned long long)cur_frame, (unsigned long long)dispatch_miss_total(),
                 int(dispatch_miss_distinct()), (unsigned long long)segment_miss_total());
}
