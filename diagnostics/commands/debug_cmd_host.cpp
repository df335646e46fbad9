#include "diagnostics/commands/debug_cmd_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "mods/mod_event_counters.h"
#include "runtime/cdrom/resident_cache.h"
#include "runtime/cdrom/resident_events.h"
#include "runtime/config/text_escape.h"
#include "runtime/core/host_frame.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/netplay_front.h"
#include "runtime/trace/launch_timing.h"

namespace {

using ull = unsigned long long;

constexpr int MAX_COUNTERS = 128;
constexpr size_t LABEL_LIMIT = 384;   // escaped characters of a launch label

// A counter name as the reply prints it: no control characters, quotes or backslashes, at most
// 94 characters.
std::string plain_name(const char* name) {
    std::string out;
    for (const char* p = name ? name : ""; *p && out.size() < 94; ++p)
        if (static_cast<unsigned char>(*p) >= 32 && *p != '"' && *p != '\\') out += *p;
    return out;
}

// Runs a JSON writer into buffers of growing size until the text fits; false when even the
// largest size is not enough or cannot be had. The text is in *text.
template <typename Write>
bool grow_until_fits(const std::vector<size_t>& sizes, std::vector<char>* text, Write write) {
    for (size_t size : sizes) {
        try {
            text->assign(size, '\0');
        } catch (...) {
            return false;
        }
        if (write(text->data(), size)) return true;
    }
    return false;
}

}  // namespace

std::string escape_label(const char* text, size_t max_bytes) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const std::string piece = escape_quoted(std::string_view(p, 1));
        if (out.size() + piece.size() > max_bytes) break;
        out += piece;
    }
    return out;
}

void cmd_mod_counters(int32_t id, const char*) {
    const char* names[MAX_COUNTERS] = {};
    uint64_t counts[MAX_COUNTERS] = {}, frames[MAX_COUNTERS] = {}, overflow = 0;
    const int in_use = mod_counters_copy(names, counts, frames, MAX_COUNTERS, &overflow);
    const int n = std::min(in_use, MAX_COUNTERS);
    ReplyBuffer out(size_t(n) * 160 + 256);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (ull)cur_frame);
    for (int i = 0; i < n; ++i)
        report_append(out.text, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "",
                      plain_name(names[i]).c_str(), (ull)counts[i], (ull)frames[i]);
    report_append(out.text, "],\"overflow\":%llu}", (ull)overflow);
    out.send();
}

void cmd_host_launch_timings(int32_t id, const char* request) {
    constexpr int CAPACITY = 256;
    const int count = clamp_int(json_get_int(request, "count", 256), 1, CAPACITY);
    std::vector<LaunchTimingSample> records(static_cast<size_t>(count));
    std::vector<uint64_t> seqs(static_cast<size_t>(count));
    uint64_t total = 0, overwritten = 0;
    const DebugFrontendOps& fe = debug_frontend();
    const size_t n = fe.launch_timings_read(records.data(), seqs.data(), size_t(count), &total, &overwritten);
    ReplyBuffer out(n * 1536 + 512);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                  "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                  id, unsigned(CAPACITY), (ull)total, (ull)overwritten);
    for (size_t i = 0; i < n; ++i) {
        const LaunchTimingSample& r = records[i];
        const std::string package = escape_label(r.package_label, LABEL_LIMIT);
        const std::string feature = escape_label(r.feature_label, LABEL_LIMIT);
        report_append(out.text,
                      "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                      "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                      i ? "," : "", (ull)seqs[i], (ull)r.scope_id, (ull)r.parent_id, fe.launch_stage_name(r.stage),
                      (ull)r.start_us, (ull)r.duration_us, r.ok, package.c_str(), feature.c_str(),
                      r.labels_truncated);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_resident_status(int32_t id, const char*) {
    std::vector<char> packs;
    if (!grow_until_fits({4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20}, &packs,
                         [](char* b, size_t n) { return resident_status_json(b, n); }))
        return reply_error(id, "resident status too large");
    const size_t size = std::strlen(packs.data()) + 64;
    char* line = static_cast<char*>(std::malloc(size));
    if (!line) return reply_error(id, "alloc failed");
    std::snprintf(line, size, "{\"id\":%d,\"ok\":true,\"packs\":%s}", id, packs.data());
    reply_append(line);
    std::free(line);
}

void cmd_resident_events(int32_t id, const char* request) {
    const int frame_lo = std::max(json_get_int(request, "frame_lo", 0), 0);
    const int frame_hi = json_get_int(request, "frame_hi", -1);
    const int count = json_get_int(request, "count", 4096);
    if (count <= 0) return reply_error(id, "count must be positive");
    const uint64_t hi = frame_hi < 0 ? UINT64_MAX : uint64_t(frame_hi);
    std::vector<char> events;
    if (!grow_until_fits({64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20}, &events,
                         [&](char* b, size_t n) { return resident_events_json(b, n, uint64_t(frame_lo), hi, uint32_t(count)); }))
        return reply_error(id, "resident events too large");
    const size_t size = std::strlen(events.data()) + 64;
    char* line = static_cast<char*>(std::malloc(size));
    if (!line) return reply_error(id, "alloc failed");
    // The events object without its opening brace continues the reply's own object.
    std::snprintf(line, size, "{\"id\":%d,\"ok\":true,%s", id, events.data()[0] == '{' ? events.data() + 1 : events.data());
    reply_append(line);
    std::free(line);
}

void cmd_netplay_status(int32_t id, const char*) {
    char architecture[64] = "", stall[64] = "";
    int32_t max_players = 0, players = 0, lead = 0;
    uint32_t tick = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    netplay_status_architecture(architecture, sizeof architecture, &max_players, &players);
    netplay_stall_status(stall, sizeof stall, &tick, &lead);
    const bool desync = netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
    const std::string arch_text = escape_quoted(architecture), stall_text = escape_quoted(stall);
    char line[1024];
    std::snprintf(line, sizeof line,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                  id, netplay_active() ? 1 : 0, netplay_is_host() ? 1 : 0, netplay_rollback_enabled() ? 1 : 0,
                  arch_text.c_str(), max_players, players, tick, netplay_resolved_through(), stall_text.c_str(), lead,
                  desync ? 1 : 0, desync_tick, local_hash, remote_hash);
    reply_append(line);
}
