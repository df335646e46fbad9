/*
 * Answers whether a guest PC may run native code, by comparing live RAM with a reference copy: the
 * BIOS ROM for kernel functions, a private image for game text. Both halves avoid repeated
 * compares by caching results, as one mark per kernel label and as two page bitmaps for text.
 * Stores and host writes reach the guards through the note, check and invalidate functions, which
 * drop or raise those cached results. The kernel half sets itself up on the first query, while the
 * text half does nothing of its own until text_guard_set_image supplies an image.
 */
#include "runtime/core/code_guard.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/trace/fatal.h"

uint32_t overlay_region_floor = 0x98000;
uint32_t text_image_lo = 0x10000;

namespace {

EnvSwitch env_kernel_bless{"PSX_KERNEL_BLESS", EnvRule::DefaultOn};
EnvSwitch env_patch_ranges{"PSX_KERNEL_PATCH_RANGES", EnvRule::DefaultOn};
EnvSwitch env_force_interp{"PSX_FORCE_INTERP", EnvRule::NonZero};
EnvSwitch env_shellwin_interp{"PSX_SHELLWIN_INTERP", EnvRule::NonZero};

constexpr uint32_t KBLESS_MAX_LABELS = 4096;
// Unverified must stay 0, because clearing the marks with memset or a fresh KernelBless relies on
// it.
constexpr uint8_t MARK_UNVERIFIED = 0, MARK_CLEAN = 1, MARK_MISMATCH = 2;

enum class BlessState : uint8_t { NotSetUp, Off, On };

struct KernelBless {
    BlessState state;
    uint32_t window_start;
    uint32_t window_len;
    uint32_t rom_off;
    const KernelLabelEntry* labels;
    uint32_t label_count;
    const GuestRange* ranges;
    uint32_t range_count;
    uint8_t marks[KBLESS_MAX_LABELS];
    uint64_t native_hits, verifications, mismatches, invalidations, patch_skips;
};

KernelBless kb;

// A modified bit only says that a store differed from the image, so a compare is due. A diverged
// bit says that a compare failed, and native entry to the page is refused without comparing again.
struct TextGuard {
    std::vector<uint8_t> image;   // our own copy: host writes patch it
    uint32_t lo, hi;              // physical offsets covered by the image
    uint32_t modified[RAM_PAGE_BITMAP_WORDS];
    uint32_t diverged[RAM_PAGE_BITMAP_WORDS];
    uint64_t blocked;
    uint32_t diverged_pages;
    uint64_t mismatch_count;
    TextMismatchRecord last_mismatch;
};

TextGuard tg;

// One bit per page, 32 to a word: page 37 is bit 5 of word 1.
inline bool bit_test(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1; }
inline void bit_set(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

// Physical RAM offset of a guest address (mirror folded below 8 MB; anything else unchanged).
inline uint32_t fold_offset(uint32_t address) {
    // With a mirror mask of 0x1FFFFF, for example, 0x80210000 becomes physical 0x210000 and then
    // offset 0x10000.
    const uint32_t phys = address & 0x1FFFFFFF;
    return phys < 0x800000 ? (phys & ram_mirror_mask) : phys;
}

void kernel_bless_setup() {
    // Off is stored first so that each early return below is final and ensure_setup does not try
    // again.
    kb.state = BlessState::Off;
    uint32_t label_count = 0;
    const KernelLabelEntry* labels = bios_active_kernel_labels(&label_count);
    if (!env_switch(env_kernel_bless) || label_count > KBLESS_MAX_LABELS) return;

    const BiosBackendDescriptor& d = psx_bios_image;
    // An upper bound that wrapped past 4 GB is unrolled: lo 0xFFFFFF00 with hi 0x100 gives a
    // length of 0x200.
    const uint64_t len = d.kbless_ram_hi >= d.kbless_ram_lo ? uint64_t(d.kbless_ram_hi) - d.kbless_ram_lo
                                                             : uint64_t(d.kbless_ram_hi) - d.kbless_ram_lo + (1ull << 32);
    kb.window_start = d.kbless_ram_lo;
    kb.window_len = uint32_t(len);
    kb.rom_off = d.kbless_rom_off;
    kb.labels = labels;
    kb.label_count = label_count;
    kb.ranges = nullptr;
    kb.range_count = 0;
    if (env_switch(env_patch_ranges)) kb.ranges = bios_active_patch_ranges(&kb.range_count);
    if (kb.window_len == 0) return;
    if (uint64_t(kb.rom_off) + kb.window_len > BIOS_ROM_SIZE) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM",
                      kb.rom_off, kb.window_len, BIOS_ROM_SIZE);
        fatal_halt(msg);
    }
    // A window beyond the RAM array cannot be compared: leave the bless off.
    if (uint64_t(kb.window_start) + kb.window_len > GUEST_RAM_CAPACITY) return;
    std::memset(kb.marks, 0, sizeof kb.marks);
    kb.state = BlessState::On;
}

inline void ensure_setup() {
    if (kb.state == BlessState::NotSetUp) kernel_bless_setup();
}

// An address below the window wraps to a huge difference, so this one compare tests both ends.
inline bool in_window(uint32_t address) { return address - kb.window_start < kb.window_len; }

// Index of the label equal to pc, or -1.
int32_t find_label(uint32_t pc) {
    // A binary search, so the backend's label table must be in ascending order.
    uint32_t lo = 0, hi = kb.label_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t v = kb.labels[mid].label;
        if (v == pc) return int32_t(mid);
        if (v < pc) lo = mid + 1; else hi = mid;
    }
    return -1;
}

void clear_all_marks(bool count) {
    for (uint32_t i = 0; i < kb.label_count && i < KBLESS_MAX_LABELS; ++i) {
        if (kb.marks[i] != MARK_UNVERIFIED) {
            kb.marks[i] = MARK_UNVERIFIED;
            if (count) ++kb.invalidations;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kernel bless

int kernel_bless_verify_range(const GuestRange* ranges, uint32_t count, const uint8_t* ram,
                              const uint8_t* rom, uint32_t window_start, uint32_t rom_off,
                              uint32_t start, uint32_t end, uint64_t* skips) {
    if (start >= end) return 0;
    // The a < b test comes first because a patch range may begin at or before the current
    // position; b - a would then be zero or wrap to a huge length.
    auto differs = [&](uint32_t a, uint32_t b) {
        return a < b && std::memcmp(ram + a, rom + rom_off + (a - window_start), b - a) != 0;
    };
    // x is the first byte not yet compared or skipped. For [0x100, 0x200) with a patch at [0x140,
    // 0x150), the compares cover 0x100-0x140 and 0x150-0x200. Ranges must come in ascending order:
    // one lying wholly behind x is ignored, its bytes having been compared already.
    uint32_t x = start;
    for (uint32_t i = 0; i < count && x < end; ++i) {
        const GuestRange& r = ranges[i];
        if (r.end > x && r.start < end) {
            if (differs(x, r.start)) return 1;
            if (skips) ++*skips;
            x = r.end < end ? r.end : end;
        }
    }
    return differs(x, end) ? 1 : 0;
}

// Only a PC exactly on a label can pass. The first query compares the whole function and later
// ones reuse the mark, so any change to kernel RAM must reach kernel_bless_invalidate or
// kernel_bless_note_store. A mismatch also stays until its mark is cleared.
int kernel_bless_check(uint32_t pc) {
    ensure_setup();
    if (kb.state != BlessState::On || !in_window(pc)) return 0;
    const int32_t i = find_label(pc);
    if (i < 0) return 0;
    uint8_t& mark = kb.marks[i];
    if (mark == MARK_MISMATCH) return 0;
    if (mark == MARK_UNVERIFIED) {
        ++kb.verifications;
        const KernelLabelEntry& e = kb.labels[i];
        // A function range reaching outside the window has no ROM bytes to compare with: it
        // counts as changed and stays interpreted.
        const bool inside = e.func_start >= kb.window_start && e.func_start <= e.func_end &&
                            uint64_t(e.func_end) <= uint64_t(kb.window_start) + kb.window_len;
        if (!inside || kernel_bless_verify_range(kb.ranges, kb.range_count, guest_ram, bios_rom,
                                                 kb.window_start, kb.rom_off, e.func_start,
                                                 e.func_end, &kb.patch_skips)) {
            mark = MARK_MISMATCH;
            ++kb.mismatches;
            return 0;
        }
        mark = MARK_CLEAN;
    }
    ++kb.native_hits;
    return 1;
}

void kernel_bless_invalidate(uint32_t address, uint32_t length) {
    if (kb.state != BlessState::On || kb.label_count == 0 || kb.label_count > KBLESS_MAX_LABELS) return;
    // The sum is taken in 64 bits because address 0xFFFFFF00 plus 0x200 would wrap to 0x100 and
    // miss the window.
    uint64_t end = uint64_t(address) + length;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    const uint64_t wend = uint64_t(kb.window_start) + kb.window_len;
    if (address < wend && end > kb.window_start) clear_all_marks(true);
}

void kernel_bless_note_store(uint32_t offset) {
    if (kb.state != BlessState::On || !in_window(offset)) return;
    // The scan goes through all labels instead of stopping at the first hit, since function ranges
    // may overlap and one store can then void several marks.
    for (uint32_t i = 0; i < kb.label_count; ++i) {
        const KernelLabelEntry& e = kb.labels[i];
        if (kb.marks[i] != MARK_UNVERIFIED && offset >= e.func_start && offset < e.func_end) {
            kb.marks[i] = MARK_UNVERIFIED;
            ++kb.invalidations;
        }
    }
}

void kernel_bless_clear_marks() {
    if (kb.state == BlessState::On) clear_all_marks(false);
}

void kernel_bless_stats(KernelBlessStats* out) {
    if (out == nullptr) return;
    *out = KernelBlessStats{};
    const bool on = kb.state == BlessState::On;
    out->label_count = on ? kb.label_count : 0;
    // These two counts describe the marks as they stand now, while the counters copied below add
    // up since the last reset.
    for (uint32_t i = 0; i < out->label_count; ++i) {
        if (kb.marks[i] == MARK_CLEAN) ++out->clean_marks;
        if (kb.marks[i] == MARK_MISMATCH) ++out->mismatch_marks;
    }
    out->native_hits = kb.native_hits;
    out->verifications = kb.verifications;
    out->mismatches = kb.mismatches;
    out->invalidations = kb.invalidations;
    out->patch_range_count = on ? kb.range_count : 0;
    out->patch_skips = kb.patch_skips;
}

// Setup fills the patch ranges before its window checks, so this can find a match even when the
// bless itself ended up off.
int kernel_patch_range_end_match(uint32_t address) {
    ensure_setup();
    for (uint32_t i = 0; i < kb.range_count; ++i)
        if (kb.ranges[i].end == address) return 1;
    return 0;
}

void kernel_bless_reset() { kb = KernelBless{}; }

// ---------------------------------------------------------------------------------------------
// Text guard

void text_guard_set_image(uint32_t start, const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0 || start >= guest_ram_size) return;
    // The image is clipped to the end of RAM, which keeps later compares against guest_ram inside
    // the guest's memory.
    const uint32_t n = size < guest_ram_size - start ? size : guest_ram_size - start;
    tg.image.assign(data, data + n);
    tg.lo = start;
    tg.hi = start + n;
    ram_store_text_range(tg.lo, tg.hi);
    // Bits raised against the previous image mean nothing for the new one.
    text_guard_clear_bitmaps();
    tg.blocked = 0;
    tg.mismatch_count = 0;
    tg.last_mismatch = TextMismatchRecord{};
}

bool text_guard_armed() { return !tg.image.empty(); }

int text_addr_needs_interp(uint32_t address) {
    const uint32_t offset = fold_offset(address);
    if (offset >= guest_ram_size) return 0;
    if (offset > 0xFFFF && env_switch(env_force_interp)) return 1;
    if (offset >= 0x30000 && offset < 0x5B000 && env_switch(env_shellwin_interp)) return 1;
    // Text outside the translated bounds, either from the overlay floor up or between 0x10000 and
    // the image start, is interpreted even when its page is unmodified.
    if (offset >= overlay_region_floor || (offset >= 0x10000 && offset < text_image_lo)) return 1;
    return ram_page_dirty(offset) ? 1 : 0;
}

// Goes from cheap to costly: a diverged page is refused at once, an untouched one allowed at once,
// and only a suspect page has its bytes compared. Outside the image the answer is just the reverse
// of text_addr_needs_interp.
int text_native_allowed(uint32_t pc) {
    const uint32_t off = fold_offset(pc);
    if (off > 0xFFFF && env_switch(env_force_interp)) return 0;
    if (tg.image.empty() || off < tg.lo || off >= tg.hi) return text_addr_needs_interp(pc) ? 0 : 1;
    const uint32_t page = off >> RAM_PAGE_SHIFT;
    if (bit_test(tg.diverged, page)) {
        ++tg.blocked;
        return 0;
    }
    if (!bit_test(tg.modified, page) && !text_addr_needs_interp(pc)) return 1;
    // The compare covers at most 256 bytes from pc and stops at the image end: with 0x40 bytes
    // left, 64 are compared.
    const uint32_t n = tg.hi - off < 256 ? tg.hi - off : 256;
    if (std::memcmp(guest_ram + off, tg.image.data() + (off - tg.lo), n) == 0) return 1;
    // One failed compare blocks the whole page, including entry points whose own bytes still
    // match, until the bit is cleared.
    bit_set(tg.diverged, page);
    ++tg.diverged_pages;
    ++tg.blocked;
    return 0;
}

// Every row must lie inside the image and match it. An empty list returns 0, as it proves nothing
// about the code.
int code_signature_matches(const CodeSignature* signatures, uint32_t count) {
    if (signatures == nullptr || count == 0 || tg.image.empty() || env_switch(env_force_interp)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = fold_offset(signatures[i].start);
        const uint32_t length = signatures[i].length;
        if (length == 0 || start < tg.lo || start >= tg.hi || uint64_t(start) + length > tg.hi) {
            ++tg.blocked;
            return 0;
        }
        // The - 1 keeps a row ending exactly on a page boundary from touching the next page. With
        // 4 KB pages, start 0x10FF0 and length 0x20 span pages 0x10 and 0x11.
        const uint32_t last_page = (start + length - 1) >> RAM_PAGE_SHIFT;
        for (uint32_t p = start >> RAM_PAGE_SHIFT; p <= last_page; ++p) {
            if (!bit_test(tg.modified, p) && !text_addr_needs_interp(p << RAM_PAGE_SHIFT)) continue;
            const uint8_t* live = guest_ram + start;
            const uint8_t* ref = tg.image.data() + (start - tg.lo);
            if (std::memcmp(live, ref, length) != 0) {
                // The loop needs no bound, because the failed memcmp guarantees a differing byte
                // within the row.
                uint32_t k = 0;
                while (live[k] == ref[k]) ++k;
                ++tg.mismatch_count;
                tg.last_mismatch = TextMismatchRecord{start, length, start + k, live[k], ref[k]};
                ++tg.blocked;
                return 0;
            }
            break;   // the whole row compared equal
        }
    }
    return 1;
}

int code_signature_matches_alt(const CodeSignature* signatures, uint32_t count) {
    return code_signature_matches(signatures, count);
}

// Compares the stored value with the image byte by byte, lowest byte first as in guest memory.
// Rewriting identical bytes leaves the page unmarked, but storing the original back later does not
// clear a bit already set.
void text_store_check(uint32_t offset, uint32_t value, uint32_t width) {
    if (tg.image.empty() || offset < tg.lo || uint64_t(offset) + width > tg.hi) return;
    const uint8_t* ref = tg.image.data() + (offset - tg.lo);
    for (uint32_t i = 0; i < width; ++i) {
        if (uint8_t(value >> (8 * i)) != ref[i]) {
            bit_set(tg.modified, offset >> RAM_PAGE_SHIFT);
            return;
        }
    }
}

// Carries a host write over into the image, so that RAM patched by the host does not count as
// diverged code. The part outside the image is cut off: a 16-byte write starting 8 bytes below it
// patches only the first 8 image bytes, from bytes + 8.
void text_image_host_write(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (tg.image.empty() || bytes == nullptr || length == 0) return;
    const uint64_t a = address, e = uint64_t(address) + length;
    const uint64_t lo = a > tg.lo ? a : tg.lo;
    const uint64_t hi = e < tg.hi ? e : tg.hi;
    if (lo >= hi) return;
    uint8_t* img = tg.image.data() + (lo - tg.lo);
    const uint8_t* src = bytes + (lo - a);
    const size_t n = size_t(hi - lo);
    if (std::memcmp(img, src, n) == 0) return;
    std::memcpy(img, src, n);
    // The reference has changed, so earlier verdicts on these pages are dropped and the next entry
    // compares them again.
    for (uint32_t p = uint32_t(lo) >> RAM_PAGE_SHIFT; p <= uint32_t(hi - 1) >> RAM_PAGE_SHIFT; ++p)
        bit_clear(tg.diverged, p);
}

void text_exact_mismatch_stats(uint64_t* count, TextMismatchRecord* last) {
    if (count) *count = tg.mismatch_count;
    if (last) *last = tg.last_mismatch;
}

uint64_t text_native_blocked() { return tg.blocked; }
uint32_t text_diverged_pages() { return tg.diverged_pages; }
uint32_t text_modified_bitmap_word(uint32_t i) { return i < RAM_PAGE_BITMAP_WORDS ? tg.modified[i] : 0; }
uint32_t text_diverged_bitmap_word(uint32_t i) { return i < RAM_PAGE_BITMAP_WORDS ? tg.diverged[i] : 0; }

void text_guard_clear_bitmaps() {
    std::memset(tg.modified, 0, sizeof tg.modified);
    std::memset(tg.diverged, 0, sizeof tg.diverged);
    tg.diverged_pages = 0;
}

// Rebuilds the modified bits by comparing all of the text with RAM, for when RAM changed without
// passing text_store_check. Diverged verdicts are dropped too.
void text_modified_rescan() {
    text_guard_clear_bitmaps();
    if (tg.image.empty()) return;
    // The image may have been set under a larger RAM size than the current one.
    const uint32_t hi = tg.hi < guest_ram_size ? tg.hi : guest_ram_size;
    uint32_t a = tg.lo;
    while (a < hi) {
        // Each step ends at a page boundary or at the image end, so a first or last page covered
        // only in part is compared only where the image has bytes.
        const uint32_t page_end = ((a >> RAM_PAGE_SHIFT) + 1) << RAM_PAGE_SHIFT;
        const uint32_t b = page_end < hi ? page_end : hi;
        if (std::memcmp(guest_ram + a, tg.image.data() + (a - tg.lo), b - a) != 0)
            bit_set(tg.modified, a >> RAM_PAGE_SHIFT);
        a = b;
    }
}

void code_guard_reset() {
    kernel_bless_reset();
    tg = TextGuard{};
    // The tracked store range is kept outside tg, so it has to be emptied separately when the
    // image is dropped.
    ram_store_text_range(0, 0);
    overlay_region_floor = 0x98000;
    text_image_lo = 0x10000;
    env_switch_forget(env_kernel_bless);
    env_switch_forget(env_patch_ranges);
    env_switch_forget(env_force_interp);
    env_switch_forget(env_shellwin_interp);
}
