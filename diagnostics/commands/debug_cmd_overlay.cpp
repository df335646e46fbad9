#include "diagnostics/commands/debug_cmd_overlay.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "runtime/trace/event_ring.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_fp_log.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_reports.h"
#include "runtime/overlay/overlay_runtime.h"

namespace {

constexpr uint32_t PAGE_SIZE = 4096;
constexpr uint32_t DEFAULT_DUMP_START = 0x98000;
constexpr size_t CANDIDATES_BUFFER = 65536;
constexpr size_t NATIVE_RING_BUFFER = 2u << 20;
constexpr size_t SHADOW_BUFFER = 262144;
constexpr size_t SHADOW_DETAIL_BUFFER = 8192;

// A report another component writes, embedded as "key":<report> followed by a blank line.
template <typename Fill>
void embedded_report(int32_t id, const char* key, size_t size, Fill fill) {
    reply_wrapped(id, key, size, fill, "\n");
}

void native_exec_reply(int32_t id, int flag) {
    reply_printf("{\"id\":%d,\"ok\":true,\"native_exec\":%d}\n", id, overlay_native_exec_set(flag));
}

void diff_reply(int32_t id, int flag) {
    reply_printf("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}\n", id, overlay_diff_mode_set(flag));
}

}  // namespace

// ---- Modified RAM pages ----

void cmd_overlay_dump(int32_t id, const char* request) {
    char lo_text[32];
    uint32_t start_page = DEFAULT_DUMP_START / PAGE_SIZE;
    if (json_get_field(request, "lo", lo_text, sizeof lo_text))
        start_page = uint32_t(std::strtoull(lo_text, nullptr, 0) / PAGE_SIZE);
    char dir[512] = "overlays";
    json_get_field(request, "dir", dir, sizeof dir);
    std::string dir_full;
    if (!debug_client_path_resolve(dir, &dir_full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    std::error_code ec;
    std::filesystem::create_directories(dir_full, ec);   // an existing folder or a failure is not reported

    ReplyBuffer out(65536);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    const uint32_t pages = 32 * dirty_bitmap_words();
    const uint8_t* ram = guest_ram_base();
    bool first = true;
    auto dirty = [](uint32_t page) { return (dirty_bitmap_word(page / 32) >> (page % 32)) & 1; };
    for (uint32_t page = start_page; page < pages;) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        uint32_t end = page;
        while (end < pages && dirty(end)) ++end;
        const uint32_t offset = page * PAGE_SIZE, size = (end - page) * PAGE_SIZE;
        const uint32_t crc = crc32(ram + offset, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::string ignored;
        debug_client_path_write(std::string(dir) + "/" + name, ram + offset, size, &ignored);
        report_append(out.text, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                      first ? "" : ",", offset, size, crc, name);
        first = false;
        page = end;
    }
    report_append(out.text, "]}\n");
    out.send();
}

// ---- Loader state and candidates ----

void cmd_overlay_loader_status(int32_t id, const char*) {
    ReplyBuffer out(4096);
    if (!out.ok()) return reply_error(id, "alloc failed");
    int active = 0, regions_checked = 0, region_count = 0;
    uint64_t registered = 0;
    char root[512] = "", game_id[64] = "";
    uint32_t regions[8] = {}, last_crc = 0, file_found = 0;
    overlay_cache_info_get(&active, &registered, &regions_checked, root, sizeof root, game_id, sizeof game_id, regions,
                           8, &region_count, &last_crc, &file_found);
    std::string root_escaped;
    for (const char* p = root; *p && root_escaped.size() < 766; ++p) root_escaped += *p == '\\' ? "\\\\" : std::string(1, *p);
    const char* msg = overlay_loader_last_msg_get();
    std::string msg_escaped;
    for (const char* p = msg ? msg : ""; *p; ++p) {
        const std::string piece = (*p == '\\' || *p == '"') ? std::string("\\") + *p : std::string(1, *p);
        if (msg_escaped.size() + piece.size() > 510) break;
        msg_escaped += piece;
    }
    report_append(out.text,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%llu,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
                  "\"file_found\":%u,\"cache_dir\":\"%s\",\"game_id\":\"%.63s\",\"last_msg\":\"%s\"",
                  id, active, (unsigned long long)registered, regions_checked, last_crc, file_found,
                  root_escaped.c_str(), json_escape_cut(game_id, 63).c_str(), msg_escaped.c_str());
    if (region_count > 0) {
        report_append(out.text, ",\"checked\":[");
        for (int i = 0; i < region_count && i < 8; ++i) report_append(out.text, "%s\"0x%08X\"", i ? "," : "", regions[i]);
        report_append(out.text, "]");
    }
    uint64_t loads = 0, invalidations = 0, unregistered = 0, native = 0, fallback = 0, stale = 0, count = 0, reval = 0;
    uint32_t write_pc = 0, write_addr = 0, write_size = 0;
    overlay_loader_counters_get(&loads, &invalidations, &unregistered, &native, &fallback, &stale, &write_pc, &write_addr,
                                &write_size, &count, &reval);
    report_append(out.text,
                  ",\"regions\":%llu,\"loads\":%llu,\"invalidations\":%llu,\"revalidations\":%llu,"
                  "\"unregistered_funcs\":%llu,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                  "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                  (unsigned long long)count, (unsigned long long)loads, (unsigned long long)invalidations,
                  (unsigned long long)reval, (unsigned long long)unregistered, (unsigned long long)native,
                  (unsigned long long)fallback, (unsigned long long)stale, write_pc, write_addr, write_size);
    uint64_t r0_registered = 0, selfmod = 0, r0_loads = 0, attempts = 0, misses = 0;
    uint32_t candidates = 0, crc_live = 0, last_reval = 0;
    overlay_r0_status_get(&r0_registered, &selfmod, &candidates, &r0_loads, &crc_live, &attempts, &misses, &last_reval);
    report_append(out.text,
                  ",\"r0_valid\":%llu,\"r0_writes_since_invalid\":%llu,\"r0_fn_lo\":%u,\"r0_fn_hi\":%llu,"
                  "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\"",
                  (unsigned long long)r0_registered, (unsigned long long)selfmod, candidates,
                  (unsigned long long)r0_loads, crc_live, (unsigned long long)attempts, (unsigned long long)misses,
                  last_reval);
    report_append(out.text,
                  ",\"gen_fastpath\":%llu,\"range_links\":%u,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                  "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
                  "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
                  (unsigned long long)overlay_gen_fastpath_count(), overlay_range_links(), overlay_range_index_overflow(),
                  overlay_lazy_manifests(), overlay_lazy_manifest_overflow(),
                  (unsigned long long)overlay_candidate_overflow(), (unsigned long long)overlay_pair_aliases(),
                  (unsigned long long)overlay_segment_alias_interp(), (unsigned long long)overlay_segment_native());
    uint64_t defer = 0, delivery = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    irq_need_stats(&defer, &delivery, &none, &sr, &cooldown, &nested);
    report_append(out.text,
                  ",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
                  "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%u,\"image_warm_pending\":%u}\n",
                  (unsigned long long)defer, (unsigned long long)delivery, (unsigned long long)none,
                  (unsigned long long)sr, (unsigned long long)cooldown, (unsigned long long)nested, overlay_warm_loaded(),
                  overlay_warm_pending());
    out.send();
}

void cmd_overlay_candidates(int32_t id, const char* request) {
    uint32_t pc = 0;
    const bool has_pc = json_get_hex(request, "pc", &pc);
    const int lazy = json_get_int(request, "lazy", 0);
    embedded_report(id, "candidates", CANDIDATES_BUFFER, [&](char* buffer, size_t size) {
        if (!has_pc) overlay_candidates_json(buffer, size);
        else if (lazy == 0) overlay_candidate_table_json(pc, buffer, size);
        else overlay_recovered_regions_json(pc, buffer, size);
    });
}

void cmd_overlay_static_entries(int32_t id, const char*) {
    reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_native_ring(int32_t id, const char*) {
    std::vector<char> ring;
    try {
        ring.assign(NATIVE_RING_BUFFER, '\0');
    } catch (const std::bad_alloc&) {
        return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    }
    const size_t n = overlay_native_ring_json(ring.data(), ring.size());
    ring[ring.size() - 1] = '\0';
    ReplyBuffer out((n > 0 ? n : 0) + 128);
    if (!out.ok()) return reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring.data());
    out.send();
}

// ---- Interrupt suppression, stepping, shadow comparison ----

void cmd_overlay_irq_suppress_on(int32_t id, const char*) {
    overlay_irq_suppress_set(1, 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void cmd_overlay_irq_suppress_off(int32_t id, const char*) {
    int on = 0;
    uint32_t every = 0;
    uint64_t suppressed = 0;
    overlay_irq_suppress_get(&on, &every, &suppressed);
    overlay_irq_suppress_set(0, 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                 (unsigned long long)suppressed);
}

void cmd_overlay_irq_ratelimit(int32_t id, const char* request) {
    int n = json_get_int(request, "n", 1);
    if (n < 2) n = 1;
    overlay_irq_suppress_set(1, uint32_t(n));
    reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void cmd_overlay_native_event_granularity(int32_t id, const char* request) {
    char mode[32];
    if (!json_get_field(request, "mode", mode, sizeof mode)) return reply_error(id, "missing mode (conservative|normal)");
    conservative_stepping = std::strcmp(mode, "conservative") == 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                 conservative_stepping ? "conservative" : "normal");
}

void cmd_overlay_diff_on(int32_t id, const char*) { diff_reply(id, 1); }
void cmd_overlay_diff_off(int32_t id, const char*) { diff_reply(id, 0); }

void cmd_overlay_shadow_dump(int32_t id, const char*) {
    embedded_report(id, "shadow", SHADOW_BUFFER, [](char* b, size_t n) { overlay_shadow_json(b, n); });
}

void cmd_overlay_shadow_detail(int32_t id, const char*) {
    embedded_report(id, "detail", SHADOW_DETAIL_BUFFER, [](char* b, size_t n) { overlay_shadow_detail_json(b, n); });
}

// ---- Event ring and function-pointer log files ----

void cmd_event_ring_dump(int32_t id, const char* request) {
    char path[256] = "event_ring.json";
    json_get_field(request, "path", path, sizeof path);
    const int n = write_through_temporary(path, [](const char* temp) { return event_ring_write_json(temp); });
    if (n == -2) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    if (n < 0) return reply_error(id, "event_ring file open failed");
    reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, json_escape_cut(path, 1024).c_str(), n);
}

void cmd_event_ring_tail(int32_t id, const char* request) {
    const int n = clamp_int(json_get_int(request, "n", 64), 1, 4000);
    ReplyBuffer out(size_t(n) * 256 + 512);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    const size_t room = out.text.capacity - out.text.length - 2;
    const int written = event_ring_tail_json(out.text.data + out.text.length, room, n);
    if (written > 0) out.text.length += size_t(written);
    out.text.data[out.text.length] = '\0';
    report_append(out.text, "}");
    out.send();
}

void cmd_event_ring_clear(int32_t id, const char*) {
    event_ring_reset();
    reply_printf("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void cmd_overlay_fp_dump(int32_t id, const char* request) {
    char path[512] = "overlay_fp.json";
    json_get_field(request, "path", path, sizeof path);
    const int n = write_through_temporary(path, [](const char* temp) { return overlay_fp_log_json(temp); });
    if (n == -2) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    reply_printf("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, json_escape_cut(path, 1024).c_str(), n);
}

// ---- Native execution ----

void cmd_overlay_native_on(int32_t id, const char*) { native_exec_reply(id, 1); }
void cmd_overlay_native_off(int32_t id, const char*) { native_exec_reply(id, 0); }

void cmd_overlay_native_block(int32_t id, const char* request) {
    if (json_get_int(request, "clear", 0) != 0) native_block_clear();
    uint32_t addr = 0;
    if (json_get_hex(request, "addr", &addr)) native_block_add(addr);
    uint32_t list[NATIVE_BLOCK_MAX] = {};
    const int count = native_block_list_get(list, NATIVE_BLOCK_MAX);
    ReplyBuffer out(1200);
    if (!out.ok()) return reply_error(id, "alloc failed");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
                  (unsigned long long)native_block_hits());
    for (int i = 0; i < count; ++i) report_append(out.text, "%s\"0x%08X\"", i ? "," : "", list[i]);
    report_append(out.text, "]}\n");
    out.send();
}

void cmd_overlay_cps_probe(int32_t id, const char* request) {
    uint32_t addr = 0;
    if (json_get_hex(request, "addr", &addr)) overlay_cps_probe_arm(addr);
    uint32_t probe_pc = 0, count = 0, chosen = 0, in_range = 0;
    int32_t ci = 0, nranges = 0, matched = 0, outcome = 0;
    overlay_cps_probe_get(&probe_pc, &count, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
    reply_printf("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
                 "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                 id, probe_pc, (unsigned long long)count, chosen, ci, nranges, int32_t(in_range), matched, outcome);
}

void cmd_overlay_capture_dump(int32_t id, const char*) {
    overlay_capture_flush();
    reply_printf("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id, capture_seed_count());
}

// ---- Autocapture and autocompile ----

void cmd_autocompile_status(int32_t id, const char*) {
    bool enabled = false, armed = false, pending = false, provider_pending = false;
    uint64_t triggers = 0, pressure = 0, skips = 0;
    uint32_t mult = 0, attempts = 0, provider_attempts = 0;
    int write_state = 0;
    autocapture_stats_get(&enabled, &triggers, &pressure);
    autocapture_backoff_get(&skips, &mult);
    autocapture_writer_state_get(&armed, &write_state, &pending, &attempts, &provider_pending, &provider_attempts);
    const uint64_t since = autocapture_ms_since_sample();
    // The compile job's own status: its backend and whether it is configured and running.
    const AutocompileOps* ops = autocompile_ops();
    char compile[256];
    std::snprintf(compile, sizeof compile, "{\"backend\":\"%s\",\"configured\":%d,\"running\":%d}",
                  json_escape_cut(ops && ops->backend_name ? ops->backend_name : "", 64).c_str(),
                  ops && ops->configured && ops->configured() ? 1 : 0, ops && ops->running && ops->running() ? 1 : 0);
    reply_printf("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
                 "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
                 "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
                 "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
                 id, enabled ? 1 : 0, uint32_t(triggers), uint32_t(skips), mult, (unsigned long long)pressure,
                 (unsigned long long)autocapture_insns_pressure(), enabled && since > 30000 ? 1 : 0,
                 autocapture_gate_name(), (unsigned long long)since, armed ? 1 : 0, write_state, pending ? 1 : 0,
                 attempts, provider_pending ? 1 : 0, provider_attempts, compile);
}

void cmd_autocompile_run(int32_t id, const char*) {
    const AutocompileOps* ops = autocompile_ops();
    const int started = ops && ops->start ? (ops->start() ? 1 : 0) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                 json_escape_cut(ops && ops->backend_name ? ops->backend_name : "", 64).c_str());
}

void cmd_overlay_rescan(int32_t id, const char*) {
    overlay_cache_rescan();
    reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}
