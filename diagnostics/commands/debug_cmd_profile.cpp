/*
 * Answers the profiling commands by copying sampler tables, trace rings and counters into JSON
 * replies. A handler takes the request id and the raw request text, reads optional fields with
 * defaults for the absent ones, and echoes the id in its reply. Short replies go straight through
 * reply_printf, lists of varying length are first built in a ReportText or ReplyBuffer, and
 * ready-made JSON from other modules is inserted unquoted or handed to reply_wrapped. The sampled
 * data stays in the modules that record it; nothing is kept here between commands.
 */
#include "diagnostics/commands/debug_cmd_profile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/commands/debug_frontend.h"
#include "diagnostics/phase_sampler.h"
#include "diagnostics/profile_rings.h"
#include "diagnostics/trace_hooks.h"
#include "platform/clock.h"
#include "render/placeholders/vk_perf.h"
#include "runtime/config/game_options_persist.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/host_frame.h"
#include "runtime/trace/xprobe.h"
#include "runtime/translate/xlate_command.h"

namespace {

// An empty whole gives 0 instead of dividing by zero, because printf would write nan or inf, which
// JSON cannot carry.
double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

}  // namespace

// Returns slot indices, not entries, so the caller reads key and count from the same table. A key
// of 0 marks an unused slot. Counts 5, 9, 9 in used slots 0, 1, 2 give the order 1, 2, 0.
std::vector<uint32_t> phase_hot_order(const HotTable& table) {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < HOT_TABLE_SLOTS; ++i)
        if (table.key[i] != 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&table](uint32_t a, uint32_t b) { return table.count[a] > table.count[b]; });
    return order;
}

void cmd_phase_profile(int32_t id, const char* request) {
    int window = json_get_int(request, "window", 10);
    // Keeps the window between 1 and 62 seconds: 0 or a negative request becomes 1, and 100
    // becomes 62.
    window = window < 2 ? 1 : std::min(window, 62);
    const PhaseWindow w = phase_window(platform_tick_ms(), window);
    // Held as 64-bit for share() and narrowed to unsigned when printed, to match %u. The shares
    // are fractions of the window's samples, while the two totals at the end of the reply come
    // from phase_totals().
    const uint64_t samples = w.samples, interp = w.interp, native = w.native, statik = w.stat, gpu = w.gpu,
                   exc = w.exc, other = w.other;
    const PhaseTotals& totals = phase_totals();
    reply_printf("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
                 "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
                 "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,"
                 "\"exc_samples\":%u,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
                 id, window, unsigned(samples), unsigned(interp), share(interp, samples), unsigned(native),
                 share(native, samples), unsigned(statik), share(statik, samples), unsigned(gpu),
                 share(gpu, samples), unsigned(other), share(other, samples), unsigned(exc), share(exc, samples),
                 (unsigned long long)totals.samples, (unsigned long long)totals.interp);
}

void cmd_phase_hot(int32_t id, const char* request) {
    char set[16] = "native";
    json_get_field(request, "set", set, sizeof set);
    // The first letter decides: "static" or just "s" selects the static table, anything else the
    // native one. The reply prints the resolved name rather than the request's text, so nothing
    // there needs escaping.
    const bool statik = set[0] == 's';
    const int top = clamp_int(json_get_int(request, "top", 20), 1, 64);
    const PhaseTotals& totals = phase_totals();
    // The share of a row is measured against the whole phase total, not against the sum of the
    // rows listed, so the printed shares need not add up to 1.
    const uint64_t total = statik ? totals.stat : totals.native;
    const HotTable& table = statik ? phase_hot_static() : phase_hot_native();
    const std::vector<uint32_t> order = phase_hot_order(table);
    char buffer[4096];
    ReportText t;
    report_text_init(t, buffer, sizeof buffer);
    report_append(t, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                  id, statik ? "static" : "native", (unsigned long long)total,
                  (unsigned long long)table.drops);
    int listed = 0;
    for (uint32_t i : order) {
        // A row is at most 68 characters, so one started below 4000 still leaves room in the 4096
        // bytes for the closing brackets.
        if (listed >= top || t.length >= 4000) break;
        if (!report_append(t, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", listed ? "," : "",
                           table.key[i], (unsigned long long)table.count[i], share(table.count[i], total)))
            break;
        ++listed;
    }
    report_append(t, "]}");
    reply_append(buffer);
}

// Walks the ring from the newest record back, so that the count limit keeps the latest matches,
// then prints them reversed, oldest first. With total 10, count 3 and no filter it picks 9, 8, 7
// and prints 7, 8, 9.
void cmd_starv_ring(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 128), 1, 2048);
    const int kind = json_get_int(request, "kind", -1);
    const uint64_t total = starv_ring_count();
    std::vector<StarvRecord> picked;
    // seq stays one above the record being read, which lets the unsigned counter stop at 0 without
    // wrapping.
    for (uint64_t seq = total; seq > 0 && int(picked.size()) < count; --seq) {
        StarvRecord r{};
        // The first record the ring cannot supply ends the walk, whereas a record of another kind
        // is merely passed over and does not use up the count.
        if (!starv_ring_get(seq - 1, &r)) break;
        if (kind >= 0 && r.kind != kind) continue;
        picked.push_back(r);
    }
    ReplyBuffer out(picked.size() * 160 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
                  (unsigned long long)total, int(picked.size()));
    for (size_t i = picked.size(); i-- > 0;) {
        const StarvRecord& r = picked[i];
        report_append(out.text,
                      "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                      "\"in_exc\":%u}",
                      i + 1 == picked.size() ? "" : ",", (unsigned long long)r.seq, r.kind,
                      (unsigned long long)r.cyc, (unsigned long long)r.us, r.func, r.store_pc, r.in_exc);
    }
    report_append(out.text, "]}");
    out.send();
}

// Builds a histogram of host samples by exact address on request, then lists the most frequent
// addresses. The since, frames and pass filters are off at their default of -1.
void cmd_host_profile(int32_t id, const char* request) {
    const int since = json_get_int(request, "since", -1);
    const int frames = json_get_int(request, "frames", -1);
    const int pass = json_get_int(request, "pass", -1);
    const int top = clamp_int(json_get_int(request, "top", 60), 1, 400);
    const uint64_t seq = host_sample_total();
    uint64_t start = seq > HOST_SAMPLE_RING ? seq - HOST_SAMPLE_RING : 0;
    // since can move the start forward but not back past the oldest sample the ring may hold. A
    // value beyond seq leaves an empty range and an empty list.
    if (since >= 0 && uint64_t(since) > start) start = uint64_t(since);
    struct Bin {
        uint64_t address;
        uint32_t count;
    };
    std::vector<Bin> bins;
    uint64_t samples = 0, unbinned = 0;
    for (uint64_t s = start; s < seq; ++s) {
        HostSample r{};
        if (!host_sample_get(s, &r)) continue;
        // Adding on the left avoids an unsigned subtraction that would wrap while cur_frame is
        // still smaller than frames. With cur_frame 100 and frames 10, frame 90 is kept and 89
        // skipped.
        if (frames > 0 && uint64_t(r.frame) + uint64_t(frames) < cur_frame) continue;
        if (pass >= 0 && r.pass != uint32_t(pass)) continue;
        samples += 1;
        auto it = std::find_if(bins.begin(), bins.end(), [&](const Bin& b) { return b.address == r.address; });
        // At 4096 distinct addresses no new bin is opened, which also bounds the linear search.
        // Addresses already binned keep counting; a sample at a new one goes to unbinned but is
        // still part of samples.
        if (it != bins.end()) it->count += 1;
        else if (bins.size() < 4096) bins.push_back(Bin{r.address, 1});
        else unbinned += 1;
    }
    ReplyBuffer out(size_t(top) * 48 + 256);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                  "\"unbinned\":%llu,\"top\":[",
                  id, host_sample_supported(), (unsigned long long)seq,
                  (unsigned long long)host_sample_image_base(), (unsigned long long)samples,
                  (unsigned long long)unbinned);
    for (int n = 0; n < top; ++n) {
        size_t best = bins.size();
        // Picks the largest remaining bin, with bins.size() meaning none found yet. The strict
        // comparison lets the address that was binned first win a tie.
        for (size_t i = 0; i < bins.size(); ++i)
            if (bins[i].count > 0 && (best == bins.size() || bins[i].count > bins[best].count)) best = i;
        if (best == bins.size()) break;
        report_append(out.text, "%s[\"0x%llX\",%u]", n ? "," : "", (unsigned long long)bins[best].address,
                      bins[best].count);
        // Zeroing the printed bin takes it out of the next search; once the remaining counts are
        // 0, the list ends early.
        bins[best].count = 0;
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_xlate(int32_t id, const char* request) {
    constexpr int32_t CAP = 1 << 20;
    char sub[32] = "stats";
    json_get_field(request, "sub", sub, sizeof sub);
    std::vector<char> text(CAP, '\0');
    int32_t n = xlate_command(sub, text.data(), CAP);
    // Whatever length is reported, the terminator's index is kept between 0 and CAP - 1.
    if (n < 0) n = 0;
    if (n >= CAP) n = CAP - 1;
    text[size_t(n)] = '\0';
    reply_printf("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, text.data());
}

void cmd_vk_perf(int32_t id, const char* request) {
    const int count = json_get_int(request, "count", 60);
    reply_wrapped(id, "vk_perf", 48 * 1024, [count](char* b, size_t n) { vk_perf_json(b, n, count); });
}

void cmd_game_options(int32_t id, const char*) {
    reply_wrapped(id, "go", 3072, [](char* b, size_t n) { game_options_status_json(b, n); });
}

void cmd_stack_profile(int32_t id, const char*) {
    reply_wrapped(id, "sp", 24576, [](char* b, size_t n) { debug_frontend().memory_samples_json(b, n); });
}

void cmd_xprobe(int32_t id, const char*) {
    reply_wrapped(id, "xprobe", 56000, [](char* b, size_t n) { xprobe_report_json(b, n); });
}

void cmd_xprobe_arm(int32_t id, const char* request) {
    const int frame_trip = json_get_int(request, "frame_trip", 0);
    const int stk_kb = json_get_int(request, "stk_kb", 0);
    const int warmup = json_get_int(request, "warmup", 0);
    // The three values are passed together, so a field left out of the request is sent as 0 rather
    // than keeping its earlier setting.
    xprobe_arm(frame_trip, stk_kb, warmup);
    reply_printf("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                 warmup);
}

void cmd_xprobe_watch(int32_t id, const char* request) {
    char targets[512];
    // Without targets the command changes nothing and just lists the current watches.
    if (json_get_field(request, "targets", targets, sizeof targets)) xprobe_watch_set(targets);
    char list[1024];
    ReportText t;
    // Needed even when nothing is watched, because list is printed as a string whether or not the
    // loop ran.
    report_text_init(t, list, sizeof list);
    const uint32_t count = xprobe_watch_count();
    // The first address takes 12 characters and later ones 13, so the list ends after 58 of them
    // (753 characters), while count still reports the full number.
    for (uint32_t i = 0; i < count && t.length < 744; ++i) {
        uint32_t address = 0;
        if (!xprobe_watch_get(i, &address)) break;
        report_append(t, "%s\"0x%08X\"", i ? "," : "", address);
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, int(count), list,
                 count ? ""
                       : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what "
                         "the game calls; pass targets=0x... to watch\"");
}

void cmd_ce_profile(int32_t id, const char*) {
    char ce[512];
    ce_profile_json(ce, sizeof ce);
    // ce is inserted without quotes, so ce_profile_json has to leave a complete JSON value in the
    // buffer.
    reply_printf("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, ce);
}

void cmd_kernel_bless(int32_t id, const char*) {
    KernelBlessStats s{};
    kernel_bless_stats(&s);
    // Some reply keys differ from the fields behind them: entries is label_count, verifies is
    // verifications, and clean and mismatch are the two mark counters.
    reply_printf("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                 "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                 id, (unsigned long long)s.label_count, (unsigned long long)s.clean_marks,
                 (unsigned long long)s.mismatch_marks, (unsigned long long)s.native_hits,
                 (unsigned long long)s.verifications, (unsigned long long)s.invalidations,
                 (unsigned long long)s.patch_range_count,
                 (unsigned long long)s.patch_skips);
}
