/*
 * Builds a JSON report on the host fault, guest CPU, overlay loader and dispatch history in static
 * buffers, and writes it to one fixed file name. Each section appends to the same ReportText and
 * supplies its own commas, so the order of the sections is part of the format. The file is written
 * twice: first with a placeholder for the native stack, then complete after the stack scan. One
 * atomic flag keeps a second caller out while the shared buffers are in use.
 */
#include "diagnostics/last_run_report.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "diagnostics/crash_handlers.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/trace_hooks.h"
#include "platform/crash_signals.h"
#include "platform/proc_maps.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/call_history.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/overlay/overlay_loader_status.h"
#include "runtime/trace/dispatch_miss.h"
#include "runtime/trace/report_text.h"
#include "runtime/trace/xprobe.h"

namespace {

constexpr size_t REPORT_BYTES = 8u << 20;
constexpr size_t XPROBE_BYTES = 1u << 20;
const char* const REPORT_FILE = "psx_last_run_report.json";

// Static storage keeps these large buffers off the stack, which may have little room left when a
// report follows a fault.
char report_buffer[REPORT_BYTES];
char xprobe_buffer[XPROBE_BYTES];
std::atomic<bool> writing{false};

using ull = unsigned long long;

// A word of memory the maps call readable. Stack slots lie in other frames, so the read is
// kept out of the address sanitizer's view.
__attribute__((noinline, no_sanitize("address"))) uintptr_t read_word(uintptr_t address) {
    // The volatile access keeps the compiler from dropping or merging the read; callers must have
    // established that the address is readable.
    return *reinterpret_cast<const volatile uintptr_t*>(address);
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void head(ReportText& t, const char* reason) {
    char text[400];
    json_escape(text, sizeof text, reason, 382, ControlChars::Drop);
    report_append(t, "{\n  \"reason\": \"%s\",\n", text[0] ? text : "(unknown)");
    report_append(t, "  \"exit_origin\": \"%s\",\n", exit_origin());
    const char* degraded = autocompile_degraded_reason();
    char why[660];
    json_escape(why, sizeof why, degraded, 638, ControlChars::Space, 33);
    report_append(t, "  \"autocompile_degraded\": %d,\n  \"autocompile_degraded_reason\": \"%s\",\n",
                  degraded != nullptr ? 1 : 0, why);
    report_append(t, "  \"build\": \"unknown (%s %s)\",\n", __DATE__, __TIME__);
    // The stamp stays an empty string when the time conversion fails, so the key is still written
    // with valid JSON.
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    report_append(t, "  \"timestamp\": \"%s\",\n", stamp);
    report_append(t, "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n", ull(cur_frame), int(dispatch_depth));
    report_append(t, "  \"last_func_addr\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n", current_func, last_store_pc);
    const MidblockRecord& m = midblock_record;
    report_append(t,
                  "  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n"
                  "    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n"
                  "    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %llu\n  },\n",
                  ull(dirty_counters.midblock), m.last_pc, m.last_insn, m.reason ? m.reason : "(none)", m.entry,
                  m.entry_ra, m.entry_sp, ull(m.entry_insns));
}

bool executable_module_at(uintptr_t value, uintptr_t* base, const char** path) {
    // Small values are rejected before the map lookup, because counters and flags are common on a
    // stack and cannot be useful code addresses.
    return value > 0xFFFF && platform_maps_module(value, base, path);
}

void fault_section(ReportText& t, const PlatformFault& f) {
    const char* access = f.access == 'r' ? "read" : f.access == 'w' ? "write" : f.access == 'x' ? "execute" : "?";
    // The "address" key holds the faulting instruction's address; the data address that was
    // touched goes to "fault_addr" below.
    report_append(t, "  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"0x%016llX\",\n", (unsigned long)f.code,
                  ull(f.rip));
    report_append(t, "    \"access\": \"%s\",\n    \"fault_addr\": \"0x%016llX\",\n", access, ull(f.fault_address));
    report_append(t,
                  "    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n    \"stack_base\": \"0x%llX\",\n"
                  "    \"stack_limit\": \"0x%llX\",\n    \"thread_id\": %llu,\n",
                  ull(f.rip), ull(f.rsp), ull(f.stack_base), ull(f.stack_limit), ull(f.thread_id));
    report_append(t,
                  "    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\",\"r8\":\"0x%llX\","
                  "\"r9\":\"0x%llX\"},\n",
                  ull(f.rax), ull(f.rcx), ull(f.rdx), ull(f.r8), ull(f.r9));
    uintptr_t base = 0;
    const char* path = nullptr;
    char module[540] = "?";
    // When no module contains rip, the name stays "?" and both base and offset are printed as 0,
    // rather than an offset computed from a meaningless base.
    if (platform_maps_module(f.rip, &base, &path)) json_escape(module, sizeof module, path, 518, ControlChars::Drop);
    else base = 0;
    report_append(t, "    \"module\": \"%s\",\n    \"module_base\": \"0x%016llX\",\n    \"module_offset\": \"0x%llX\",\n",
                  module, ull(base), ull(base ? f.rip - base : 0));
    report_append(t, "    \"stack_scan\": [");
    int listed = 0;
    // Rounds down to an 8-byte slot, for example 0x1006 to 0x1000, so the scan reads aligned
    // words.
    uintptr_t slot = f.rsp & ~uintptr_t(7);
    // Covers at most 512 slots, that is 4,096 bytes from rsp upward, and ends early after 24 hits
    // or at the first unreadable slot. The test for 0 covers an rsp of zero and an address that
    // wraps.
    for (int i = 0; i < 512 && listed < 24 && slot != 0; ++i, slot += 8) {
        if (!platform_maps_readable(slot, 8)) break;
        const uintptr_t value = read_word(slot);
        uintptr_t mod_base = 0;
        const char* mod_path = nullptr;
        // Any word that points into a module is listed, so an entry may be a stored function
        // pointer and not a return address. The native stack section applies a stricter test.
        if (!executable_module_at(value, &mod_base, &mod_path)) continue;
        char name[300];
        json_escape(name, sizeof name, base_name(mod_path), 260, ControlChars::Drop);
        report_append(t, "%s\n      {\"module\":\"%s\",\"offset\":\"0x%llX\"}", listed ? "," : "", name,
                      ull(value - mod_base));
        ++listed;
    }
    report_append(t, "\n    ]\n  },\n");
}

void cpu_section(ReportText& t) {
    const CpuContext* cpu = diag_registered_cpu();
    if (cpu == nullptr) {
        report_append(t, "  \"cpu\": null,\n");
        return;
    }
    const uint32_t sr = cpu->cop0[COP0_SR];
    report_append(t,
                  "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
                  "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n"
                  "    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [",
                  cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[COP0_CAUSE], cpu->cop0[COP0_EPC], sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; ++i) report_append(t, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
    report_append(t, "]\n  },\n");
}

void peeks_section(ReportText& t) {
    const CpuContext* cpu = diag_registered_cpu();
    report_append(t, "  \"ram_peeks\": {");
    // The peeks are given the return address in r31 and the saved register r16, or 0 for both when
    // no CPU context is registered.
    ram_peeks_append(t, cpu ? cpu->gpr[31] : 0, cpu ? cpu->gpr[16] : 0);
    report_append(t, ",\"scratchpad\":");
    ram_peek_append(t, 0x1F800000, 1024);
    report_append(t, "},\n");
}

void overlay_section(ReportText& t) {
    OverlayLoaderStatus s{};
    // The structure is zeroed first, so a field the loader leaves untouched prints as 0.
    overlay_loader_status(&s);
    report_append(t,
                  "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %u,\n"
                  "    \"resimulating\": %u,\n    \"loads_allowed\": %u,\n    \"active\": %u,\n    \"valid_count\": %u,\n"
                  "    \"registered\": %u,\n    \"regions_checked\": %u,\n    \"last_crc\": \"0x%08X\",\n"
                  "    \"last_file_found\": %u,\n    \"loads\": %llu,\n    \"invalidations\": %llu,\n"
                  "    \"revalidations\": %llu,\n    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n"
                  "    \"disp_interp\": %llu\n  },\n",
                  s.inprogress, s.load_freeze, s.resimulating, s.loads_allowed, s.active, s.valid_count, s.registered,
                  s.regions_checked, s.last_crc, s.last_file_found, ull(s.loads), ull(s.invalidations),
                  ull(s.revalidations), ull(s.stale_blocked), ull(s.disp_native), ull(s.disp_interp));
}

void recent_section(ReportText& t) {
    report_append(t, "  \"recursion_func\": \"0x%08X\",\n", recursion_func_get());
    const uint64_t total = recent_fn_total();
    // Entries are listed oldest first. With a total of 100 the count is 64 and the loop reads
    // sequences 36 to 99; with a total of 10 it reads 0 to 9.
    const uint64_t count = total < 64 ? total : 64;
    report_append(t, "  \"recent_fn\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [", ull(total),
                  ull(count));
    for (uint64_t i = 0; i < count; ++i)
        report_append(t, "%s\"0x%08X\"", i ? "," : "", recent_fn_at(total - count + i));
    report_append(t, "]\n  },\n");
}

void embedded_sections(ReportText& t) {
    // Each embedded text is produced whole into its own buffer, then appended only if it fits.
    size_t n = dispatch_counters_json(xprobe_buffer, sizeof xprobe_buffer);
    // This text is inserted without a key, so dispatch_counters_json has to supply its own keys
    // and trailing comma. It must be appended before the next call, because all three producers
    // overwrite the same buffer.
    if (n > 0) report_append(t, "%s", xprobe_buffer);
    n = xprobe_report_json(xprobe_buffer, sizeof xprobe_buffer);
    if (n > 0) report_append(t, "  \"xprobe\": %s,\n", xprobe_buffer);
    n = ce_profile_json(xprobe_buffer, sizeof xprobe_buffer);
    if (n > 0) report_append(t, "  \"ce_profile\": %s,\n", xprobe_buffer);
}

// The report so far with a closing placeholder for the native stack, written without moving
// the text's end: a crash in the scan below still leaves a whole file.
void write_with_placeholder(ReportText& t) {
    static const char tail[] = "  \"native_stack\": null\n}\n";
    const size_t keep = t.length;
    // The file is written only when the closing text fits, so a cut-off placeholder is not put on
    // disk.
    if (report_append(t, "%s", tail)) platform_write_file_raw(REPORT_FILE, t.data, t.length);
    // Going back to the old length lets the real native stack section overwrite the placeholder;
    // the terminator at that point keeps the text a valid string.
    t.length = keep;
    t.data[keep] = '\0';
}

// A return address: the bytes before value form an x86-64 call instruction.
bool follows_call(const uint8_t* p) {
    // E8 with a 32-bit displacement is five bytes long, and FF 15 below, the call through a
    // RIP-relative pointer, is six. The bytes are only compared, not decoded from a known
    // instruction start, so unrelated bytes can match by chance.
    if (p[-5] == 0xE8) return true;
    if (p[-3] == 0xFF && ((p[-2] & 0xF8) == 0x10 || (p[-2] & 0xF8) == 0xD0)) return true;
    if (p[-6] == 0xFF && p[-5] == 0x15) return true;
    if (p[-4] == 0xFF && p[-3] >= 0x50 && p[-3] <= 0x57) return true;
    return false;
}

void native_stack_section(ReportText& t, const PlatformFault* fault) {
    uintptr_t base = 0, text_lo = 0, text_hi = 0;
    // If the lookup leaves the bounds at zero, the range test below fails and the section is
    // written with empty lists.
    platform_maps_executable_text(&base, &text_lo, &text_hi);
    report_append(t,
                  "  \"native_stack\": {\n    \"module_base\": \"0x%016llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
                  "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
                  ull(base), ull(text_lo - base), ull(text_hi - base));
    volatile uintptr_t here = 0;
    // With a fault the scan starts at the faulting code's stack pointer; without one, the address
    // of a local stands in for the current stack pointer, so the frames of this report are
    // included.
    uintptr_t sp = fault != nullptr ? fault->rsp : reinterpret_cast<uintptr_t>(&here);
    sp &= ~uintptr_t(7);
    uintptr_t lo = 0, hi = 0;
    // The arrays keep old contents between reports, but only entries below hist_count are read and
    // that starts at 0. Sharing them relies on the writing flag held by write_last_run_report.
    static uint32_t hist_rva[24], hist_n[24];
    uint32_t hist_count = 0;
    uint64_t total = 0;
    uint32_t runs = 0;
    uint32_t run_rva = 0, run_n = 0;
    bool have_run = false;
    // Equal neighbouring return addresses are folded into one entry, which keeps deep recursion
    // short: the sequence A, A, A, B becomes A with n 3 and B with n 1. Runs past the first 256
    // are counted but not printed.
    auto flush_run = [&]() {
        if (!have_run) return;
        if (runs < 256) report_append(t, "%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", run_rva, int(run_n));
        ++runs;
        have_run = false;
    };
    if (text_hi > text_lo && sp != 0 && platform_maps_region(sp, &lo, &hi) && platform_maps_readable(sp, 8)) {
        // The scan stops at the end of the region containing sp, where the last read must still
        // fit whole, or after 300,000 return addresses.
        for (uintptr_t slot = sp; slot + 8 <= hi && total < 300000; slot += 8) {
            const uintptr_t v = read_word(slot);
            // follows_call reads up to six bytes before the value, so the margin of seven keeps
            // those reads inside the text range.
            if (v < text_lo + 7 || v >= text_hi) continue;
            if (!follows_call(reinterpret_cast<const uint8_t*>(v))) continue;
            ++total;
            // The offset from the module base does not change with the load address, so it can be
            // compared between runs.
            const uint32_t rva = uint32_t(v - base);
            if (have_run && rva == run_rva) {
                ++run_n;
            } else {
                flush_run();
                run_rva = rva;
                run_n = 1;
                have_run = true;
            }
            uint32_t k = 0;
            while (k < hist_count && hist_rva[k] != rva) ++k;
            // The histogram holds the first 24 distinct addresses met, not the 24 most frequent.
            // Later new addresses are left out, while those already held go on counting.
            if (k < hist_count) ++hist_n[k];
            else if (hist_count < 24) hist_rva[hist_count] = rva, hist_n[hist_count++] = 1;
        }
    }
    // A run is printed only when a different address follows it, so the last one has to be flushed
    // here.
    flush_run();
    report_append(t, "],\n    \"total_frames\": %llu,\n    \"runs_emitted\": %u,\n    \"histogram\": [", ull(total),
                  runs < 256 ? runs : 256);
    for (uint32_t k = 0; k < hist_count; ++k)
        report_append(t, "%s{\"rva\":\"0x%X\",\"n\":%u}", k ? "," : "", hist_rva[k], hist_n[k]);
    report_append(t, "]\n  },\n");
}

void tail_sections(ReportText& t) {
    const uint64_t dt = dispatch_tail_total();
    // The tail holds 256 entries and its index wraps with the mask. With a total of 300 the loop
    // covers 44 to 299, and entry 256 is read from index 0.
    const uint64_t dcount = dt < 256 ? dt : 256;
    report_append(t, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [", ull(dt),
                  ull(dcount));
    for (uint64_t i = 0; i < dcount; ++i)
        report_append(t, "%s\"0x%08X\"", i ? "," : "", dispatch_tail_at(uint16_t((dt - dcount + i) & 0xFF)));
    report_append(t, "]\n  },\n");
    // The dispatch-miss ring's newest 50 records, oldest first; the miss that stops the run is
    // recorded before the report is written, so it is the last entry.
    const uint64_t mt = dispatch_miss_total();
    const uint64_t mheld = mt < DISPATCH_MISS_RING_SIZE ? mt : DISPATCH_MISS_RING_SIZE;
    // The count is limited by the records made, the ring size and 50, so mt minus mcount never
    // goes below 0 or reaches an overwritten record.
    const uint64_t mcount = mheld < 50 ? mheld : 50;
    report_append(t, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
                  ull(mt), ull(mcount));
    for (uint64_t i = 0; i < mcount; ++i) {
        const DispatchMissRecord r = dispatch_miss_get(mt - mcount + i);
        report_append(t,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"frame\":%u}",
                      i ? "," : "", ull(r.seq), r.guest, r.physical, r.ra, r.a0, r.a1, r.frame);
    }
    report_append(t, "]\n  },\n");
    uint32_t pcs[50], homes[50], kinds[50];
    uint64_t counts[50];
    // The call fills four parallel arrays with at most 50 entries, and only the first n of them
    // are read.
    const uint32_t n = segment_miss_top(pcs, homes, counts, kinds, 50);
    report_append(t, "  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
                  ull(segment_miss_total()), segment_miss_unique());
    for (uint32_t i = 0; i < n; ++i)
        report_append(t, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
                      homes[i], ull(counts[i]), kinds[i] == 1 ? "bios" : "game");
    report_append(t, "]\n  },\n");
    // The dirty-block event latch is not kept in this build.
    report_append(t, "  \"dirty_block_tail\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"entries\": [");
    // This closes the whole JSON object and has no trailing comma, so a new section belongs before
    // this one.
    report_append(t, "]\n  }\n}\n");
}

}  // namespace

const char* last_run_report_file() { return REPORT_FILE; }

// The fault may be null, in which case the "seh" section is left out and the stack scan starts
// from this call. The reason ends up in the first key of the report.
void write_last_run_report(const char* reason, const PlatformFault* fault) {
    // A second caller returns at once without waiting, and its reason is not recorded. This also
    // covers a crash raised inside the report itself: the nested call leaves the buffers alone and
    // the file already written stays in place.
    if (writing.exchange(true)) return;   // another report is being written: never mix two
    ReportText t;
    report_text_init(t, report_buffer, REPORT_BYTES);
    // The maps must be loaded before the fault and native stack sections, which use them to name
    // modules and to check each slot before reading it.
    platform_maps_load();
    head(t, reason);
    if (fault != nullptr) fault_section(t, *fault);
    cpu_section(t);
    peeks_section(t);
    overlay_section(t);
    recent_section(t);
    embedded_sections(t);
    // This must come after the sections that need no stack scan and before the scan, the step most
    // likely to touch bad memory.
    write_with_placeholder(t);
    native_stack_section(t, fault);
    tail_sections(t);
    // The full text goes to the same file name as the placeholder version and takes its place.
    platform_write_file_raw(REPORT_FILE, t.data, t.length);
    // Clearing the flag last allows a later report, which then reuses the buffers and the file
    // name.
    writing.store(false);
}
