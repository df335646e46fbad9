/*
 * Turns the state of the native overlay pipeline into plain numbers and JSON text. Getters copy
 * fields out of the records kept by the candidate, dispatch, loader and shadow modules. Writers
 * build on Json, which appends formatted text up to the end of the caller's buffer: they open a
 * list, loop while room() grants their margin and then add the closing text. The candidate and
 * region writers also hash guest RAM during the call through live_crc, so they describe memory at
 * that moment and take longer the more ranges they list.
 */
#include "runtime/overlay/overlay_reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shadow.h"
#include "runtime/trace/report_text.h"

namespace {

using ull = unsigned long long;

// Bounded JSON text: nothing is written past size - 1 and the text stays terminated.
struct Json {
    char* buf;
    size_t size;
    // Characters written so far, without the terminator. The writers return it as their result, so
    // it must count what was stored and not what vsnprintf would have liked to store.
    size_t len = 0;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // One byte has to stay free for the terminator, so a buffer with only that byte left takes
        // nothing more. A null buffer or a size of 0 ends here too, and the writer then returns 0.
        if (buf == nullptr || len + 1 >= size) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the full length it wanted, even when it cut the text. With size 10 and
        // len 6, a text of 8 characters leaves 3 stored: 8 is not below 4, so len grows by 4 - 1
        // to 9, and the next put stops at once. A negative result, an encoding error, leaves len
        // as it was.
        if (n > 0) len += size_t(n) < size - len ? size_t(n) : size - len - 1;
    }
    // Room for one more list element.
    bool room(size_t margin) const { return buf != nullptr && size > len && size - len >= margin; }
};

// Stores through an output pointer the caller may leave null. T is deduced from both arguments, so
// the value's type must match the output's exactly; that is why some callers convert first.
template <typename T>
void set(T* out, T value) {
    if (out) *out = value;
}

// Indexed by MIPS register number, so the order is fixed: entry 2 is v0, entry 31 is ra.
const char* const REG_NAMES[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// CRC of a candidate's ranges in RAM now and whether it matches.
void live_crc(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t expected, uint32_t* live, int* match) {
    uint32_t crc = 0;
    // A CRC that could not be computed is reported as no match, even if the number left in crc
    // happens to equal the expected one. Both outputs are written in either case, so callers may
    // leave theirs uninitialised.
    const bool usable = overlay_ranges_crc(starts, lengths, n, &crc);
    *live = crc;
    *match = usable && crc == expected ? 1 : 0;
}

// True when phys is the entry's own address or lies in one of its ranges. phys must already be
// reduced to its low 29 bits; the entry's addresses are reduced here, so 0x80010000 and 0xA0010000
// both compare as 0x00010000.
bool contains(const ManifestEntry& e, uint32_t phys) {
    if ((e.addr & 0x1FFFFFFFu) == phys) return true;
    for (int r = 0; r < e.nranges; ++r) {
        const uint32_t s = e.range_start[r] & 0x1FFFFFFFu;
        // The end is exclusive and summed in 64 bits, so a range whose end passes 32 bits does not
        // wrap to a small number. A range at 0x00010000 with length 0x100 holds 0x000100FF but not
        // 0x00010100, and one of length 0 holds nothing.
        if (phys >= s && uint64_t(phys) < uint64_t(s) + e.range_len[r]) return true;
    }
    return false;
}

}  // namespace

void overlay_loader_counters_get(uint64_t* loads, uint64_t* invalidations, uint64_t* unregistered,
                                 uint64_t* dispatch_native, uint64_t* dispatch_interp_fallback,
                                 uint64_t* stale_blocked, uint32_t* last_write_pc, uint32_t* last_write_addr,
                                 uint32_t* last_write_size, uint64_t* regions, uint64_t* revalidations) {
    // The outputs come from three records, read one after the other without a common snapshot.
    // loads and regions are both filled from the loader's load count.
    const OverlayCandidateStats& c = overlay_candidate_stats();
    const OverlayDispatchStats& d = overlay_dispatch_stats();
    const OverlayLoaderStats& l = overlay_loader_stats();
    set(loads, l.loads);
    set(invalidations, c.invalidations);
    set(unregistered, l.unregistered_funcs);
    set(dispatch_native, d.dispatch_native);
    set(dispatch_interp_fallback, d.dispatch_interp_fallback);
    set(stale_blocked, c.stale_blocked);
    set(last_write_pc, d.last_write_pc);
    set(last_write_addr, d.last_write_addr);
    set(last_write_size, d.last_write_size);
    set(regions, l.loads);
    set(revalidations, c.revalidations);
}

void overlay_r0_status_get(uint64_t* registered, uint64_t* selfmod, uint32_t* candidates, uint64_t* loads,
                           uint32_t* crc_live, uint64_t* reval_attempts, uint64_t* reval_crc_miss,
                           uint32_t* last_reval_crc) {
    // candidates is the present size of the candidate table, while registered is a counter from
    // the statistics. crc_live and last_reval_crc both report the last CRC stored there; nothing
    // is hashed in this call.
    const OverlayCandidateStats& c = overlay_candidate_stats();
    set(registered, c.registered);
    set(selfmod, overlay_dispatch_stats().selfmod_blacklisted);
    set(candidates, uint32_t(overlay_candidate_count()));
    set(loads, overlay_loader_stats().loads);
    set(crc_live, c.last_crc);
    set(reval_attempts, c.reval_attempts);
    set(reval_crc_miss, c.reval_crc_miss);
    set(last_reval_crc, c.last_crc);
}

uint64_t overlay_gen_fastpath_count() { return overlay_candidate_stats().gen_fastpath; }
uint32_t overlay_range_links() { return overlay_page_links(); }
// The overflow flags are turned into 0 or 1 for callers that take plain integers.
int overlay_range_index_overflow() { return overlay_page_list_overflow() ? 1 : 0; }
int overlay_lazy_manifests() { return range_link_count(); }
int overlay_lazy_manifest_overflow() { return range_link_overflow() ? 1 : 0; }
uint64_t overlay_candidate_overflow() { return overlay_loader_stats().candidate_overflow; }
uint64_t overlay_pair_aliases() { return overlay_loader_stats().pair_aliases; }
uint64_t overlay_segment_alias_interp() { return overlay_dispatch_stats().segment_alias_interp; }
uint64_t overlay_segment_native() { return overlay_dispatch_stats().segment_native; }

void overlay_cache_info_get(int* active, uint64_t* registered, int* regions_checked, char* root, size_t root_size,
                            char* game_id, size_t game_size, uint32_t* regions, int n, int* region_count,
                            uint32_t* last_crc, uint32_t* file_found) {
    const OverlayCandidateStats& c = overlay_candidate_stats();
    set(active, overlay_runtime_initialised() ? 1 : 0);
    set(registered, c.registered);
    set(regions_checked, overlay_regions_checked());
    // snprintf cuts a long path to fit and still terminates it. A size of 0 is skipped because
    // there would be no byte for the terminator, and the caller's buffer stays untouched.
    if (root != nullptr && root_size > 0) std::snprintf(root, root_size, "%s", overlay_cache_root());
    if (game_id != nullptr && game_size > 0) std::snprintf(game_id, game_size, "%s", overlay_game_id());
    const int count = overlay_regions_checked();
    // Stops at the smaller of n and count, but region_count below receives the full count. With 10
    // regions and n = 4, four are copied and 10 is reported, so a caller must not read regions up
    // to region_count without checking n.
    for (int i = 0; regions != nullptr && i < n && i < count; ++i) regions[i] = overlay_recovered_region(i);
    set(region_count, count);
    set(last_crc, c.last_crc);
    set(file_found, c.file_found);
}

// Returns the registered counter of the statistics, not the table size that
// overlay_candidate_count gives.
uint64_t overlay_valid_candidate_count() { return overlay_candidate_stats().registered; }

void overlay_load_time_stats(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    const OverlayLoaderStats& l = overlay_loader_stats();
    set(total_us, l.load_us_total);
    set(max_us, l.load_us_max);
    set(last_us, l.load_us_last);
}

void overlay_shadow_stats_get(uint64_t* shadow_calls, uint64_t* divergences, uint32_t* captured_addr) {
    // An address of 0 stands for no capture, so a leftover address in the capture record is not
    // handed out while its captured flag is clear.
    const ShadowStats& s = overlay_shadow_stats();
    set(shadow_calls, s.shadow_calls);
    set(divergences, s.divergences);
    set(captured_addr, overlay_shadow_capture().captured ? overlay_shadow_capture().addr : 0u);
}

size_t overlay_shadow_json(char* buf, size_t size) {
    Json j{buf, size};
    const ShadowStats& s = overlay_shadow_stats();
    j.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          overlay_diff_mode(), ull(s.shadow_calls), ull(s.divergences), ull(s.skipped_device),
          ull(overlay_dispatch_stats().interior_gated), overlay_in_shadow() ? 1 : 0, overlay_native_exec() ? 1 : 0,
          s.escapes, s.escapes_native);
    // The margin is tested before each record, so a list cut short by a small buffer simply has
    // fewer elements. No record is skipped inside the loop, which is why the index alone can
    // decide on the comma.
    for (int i = 0; i < overlay_shadow_record_count() && j.room(200); ++i) {
        const ShadowDivergence& d = *overlay_shadow_record(i);
        j.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%lld,\"cycle_interp\":%lld,\"trace_ops\":%u,\"replay_ops\":%u,"
              "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
              "\"trace_actual\":\"0x%08X\"}",
              i ? "," : "", ull(d.seq), d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi, d.lo,
              (long long)d.ram_off, d.ram_native, d.ram_interp, (long long)d.cycle_native, (long long)d.cycle_interp,
              d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
    }
    j.put("]}");
    return j.len;
}

size_t overlay_shadow_detail_json(char* buf, size_t size) {
    Json j{buf, size};
    // Prints a register only where the native and interpreted runs ended with different values,
    // while hi and lo are printed either way. An empty regs list therefore means the 32 general
    // registers agreed, or that nothing differing was recorded.
    const ShadowCapture& c = overlay_shadow_capture();
    j.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", c.captured ? 1 : 0, c.addr);
    // Skipped registers make the index useless for placing commas: if only v0 and a0 differ, r is
    // 2 for the first element. The flag falls only after something was printed.
    bool first = true;
    for (int r = 0; r < 32 && j.room(200); ++r) {
        if (c.native_gpr[r] == c.interp_gpr[r]) continue;
        j.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              REG_NAMES[r], c.native_gpr[r], c.interp_gpr[r]);
        first = false;
    }
    j.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          c.native_hi, c.interp_hi, c.native_lo, c.interp_lo);
    return j.len;
}

size_t overlay_native_ring_json(char* buf, size_t size) {
    Json j{buf, size};
    const OverlayDispatchStats& d = overlay_dispatch_stats();
    j.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          overlay_native_exec() ? 1 : 0, ull(d.calls_total), ull(d.would_run), overlay_in_progress_get());
    const NativeCallRecord* ring = overlay_native_ring();
    // The number of calls made so far, used as the position after the newest record. The bound n <
    // newest keeps newest - 1 - n from going below zero while the ring is still filling.
    const uint64_t newest = overlay_native_calls_made();
    for (uint32_t n = 0; n < NATIVE_CALL_RING && n < newest && j.room(140); ++n) {
        // Walks back from the newest call, and the mask wraps the position into the ring, which
        // requires NATIVE_CALL_RING to be a power of two. After 5 calls the slots read are 4, 3,
        // 2, 1, 0; after NATIVE_CALL_RING + 2 calls the walk starts at slot 1 and passes 0 to the
        // last slot.
        const NativeCallRecord& r = ring[(newest - 1 - n) & (NATIVE_CALL_RING - 1)];
        // A sequence number of 0 marks a slot without a record, and everything older is taken as
        // empty too.
        if (r.seq == 0) break;
        j.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", n ? "," : "",
              r.addr, r.crc, r.frame, ull(r.seq), int(r.returned));
    }
    j.put("]}");
    return j.len;
}

size_t overlay_candidates_json(char* buf, size_t size) {
    Json j{buf, size};
    j.put("[");
    for (int i = 0; i < overlay_candidate_count() && j.room(160); ++i) {
        const NativeCandidate& c = *overlay_candidate_at(i);
        // Left unset because live_crc fills both on every path.
        uint32_t live;
        int match;
        live_crc(c.range_start, c.range_len, c.nranges, c.crc, &live, &match);
        // val_gen is the number stored with the candidate and gen the sum for its ranges now.
        // Printing both beside crc and live lets a reader tell pages whose generation moved from
        // contents that really differ.
        j.put("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
              "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
              i ? "," : "", c.addr, c.state, c.nranges, c.crc, live, match, c.val_gen,
              overlay_ranges_gen_sum(c.range_start, c.range_len, c.nranges), c.dll, c.diff_passes);
    }
    j.put("]");
    return j.len;
}

size_t overlay_candidate_table_json(uint32_t address, char* buf, size_t size) {
    Json j{buf, size};
    // Accepts any mirror of the address. Candidates are compared without masking, so their addr
    // has to be held in physical form; seg is printed separately, and candidates at one address in
    // different segments are all listed.
    const uint32_t phys = address & 0x1FFFFFFFu;
    j.put("[");
    bool first = true;
    for (int i = 0; i < overlay_candidate_count() && j.room(180); ++i) {
        const NativeCandidate& c = *overlay_candidate_at(i);
        if (c.addr != phys) continue;
        uint32_t live;
        int match;
        live_crc(c.range_start, c.range_len, c.nranges, c.crc, &live, &match);
        // index is the position in the whole candidate table, not in this filtered list, so it can
        // be used with overlay_candidate_at.
        j.put("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
              "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
              "\"device_touch\":%d}",
              first ? "" : ",", i, c.addr, c.seg, c.state, c.nranges, c.crc, live, match, c.val_gen,
              overlay_ranges_gen_sum(c.range_start, c.range_len, c.nranges), c.dll, c.diff_passes,
              int(c.device_touch));
        first = false;
    }
    j.put("]");
    return j.len;
}

size_t overlay_recovered_regions_json(uint32_t address, char* buf, size_t size) {
    Json j{buf, size};
    const uint32_t phys = address & 0x1FFFFFFFu;
    j.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_region_start(phys));
    bool first = true;
    // Follows the chain of links in the address's hash bucket until a negative index ends it. The
    // margin is larger than in the other lists because each element carries a file name.
    for (int32_t li = range_link_hash_first(phys); li >= 0 && j.room(320); li = range_link_at(li)->next_hash) {
        const RangeLink& l = *range_link_at(li);
        // One bucket can hold links of different addresses, so a chain member is not yet a match.
        if ((l.entry.addr & 0x1FFFFFFFu) != phys) continue;
        const OverlayDll* d = overlay_dll_at(l.dll);
        // A link may have no library record. Path then becomes empty and the library's fields
        // print as 0, so the link is still listed.
        const char* path = d != nullptr ? d->path : "";
        const char* slash = std::strrchr(path, '/');
        char file[160];
        // Only the part after the last slash is printed, or the whole path when it has none.
        // Escaping keeps quotes and backslashes in a name from breaking the JSON string.
        json_escape(file, sizeof file, slash ? slash + 1 : path, 150, ControlChars::Drop);
        uint32_t live;
        int match;
        live_crc(l.entry.range_start, l.entry.range_len, l.entry.nranges, l.entry.crc, &live, &match);
        j.put("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
              "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              first ? "" : ",", int(li), int(l.dll), d ? d->region : 0u, l.entry.addr, file, d ? d->functions : 0,
              d ? d->indexed : 0, d != nullptr && overlay_loaded_contains(d->path) ? 1 : 0, l.entry.crc, live, match,
              contains(l.entry, phys) ? 1 : 0);
        first = false;
    }
    j.put("]}");
    return j.len;
}
