/*
 * Records which RAM pages were written and which hold native overlay code, so that cached or
 * translated code can be told apart from what memory now contains. CPU stores arrive one at a time
 * and touch only the page they hit, while block writes mark a whole range. Both end in bitmaps,
 * per-page counters and epochs that readers compare instead of comparing memory. The native bitmap
 * and the native store flag describe the same pages and must change together. Addresses are
 * physical offsets, and ranges are clipped to the configured RAM size.
 */
#include "runtime/core/ram_tracking.h"

#include <cstring>

#include "runtime/core/code_guard.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/native_validation.h"

uint32_t dirty_bitmap[RAM_PAGE_BITMAP_WORDS];
uint8_t ram_store_page_flags[RAM_PAGE_COUNT];
uint32_t code_write_epoch = 1;
uint32_t page_generation[RAM_PAGE_COUNT];

namespace {

uint32_t native_bitmap[RAM_PAGE_BITMAP_WORDS];
uint32_t tracking_generation;

// Words of the executed and entry maps that cover one page: one bit per guest word.
constexpr uint32_t WORDS_PER_PAGE_MAP = (1u << RAM_PAGE_SHIFT) / 4 / 32;

// The upper bits pick the word and the low five the bit: page 37 is bit 5 of word 1.
inline bool bit_test(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1; }
inline void bit_set(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void bit_clear(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

// The pages an (address, length) operation covers, clipped to the RAM size. False when the
// range is empty or starts beyond RAM.
bool page_range(uint32_t address, uint32_t length, uint32_t* first, uint32_t* last) {
    if (length == 0 || address >= guest_ram_size) return false;
    // Computed in 64 bits so that address plus length cannot wrap. The end is inclusive: address
    // 0x1FFF with length 2 ends at 0x2000 and covers pages 1 and 2.
    uint64_t end = uint64_t(address) + length - 1;
    if (end > guest_ram_size - 1) end = guest_ram_size - 1;
    *first = address >> RAM_PAGE_SHIFT;
    *last = uint32_t(end) >> RAM_PAGE_SHIFT;
    return true;
}

// The generation moves only when a bit goes from clear to set, so repeated stores into a dirty
// page look like no change to its readers.
void set_dirty(uint32_t page) {
    if (!bit_test(dirty_bitmap, page)) {
        bit_set(dirty_bitmap, page);
        ++tracking_generation;
    }
}

void clear_page_maps(uint32_t page) {
    code_write_epoch_bump();
    // One page has 1024 guest words, so its map is 32 words long; page 3 starts at map word 96.
    const uint32_t w = page * WORDS_PER_PAGE_MAP;
    std::memset(&executed_word_bitmap[w], 0, WORDS_PER_PAGE_MAP * 4);
    std::memset(&entry_bitmap[w], 0, WORDS_PER_PAGE_MAP * 4);
    for (auto& seg : entry_segment_bitmaps) std::memset(&seg[w], 0, WORDS_PER_PAGE_MAP * 4);
    // With this bit clear, later stores to the page skip the map clearing until the bit is set
    // again.
    bit_clear(executed_page_bitmap, page);
    executed_map_generation_bump();
}

}  // namespace

void ram_store_note_low(uint32_t offset) {
    if (offset >= 0x10000) return;
    set_dirty(offset >> RAM_PAGE_SHIFT);
    kernel_bless_note_store(offset);
}

void native_page_write_notify(uint32_t offset, uint32_t width) {
    if (offset >= guest_ram_size) return;
    const uint32_t page = offset >> RAM_PAGE_SHIFT;
    // Code the interpreter ran here is gone: the overlay capture must not list it as executed.
    if (bit_test(executed_page_bitmap, page)) clear_page_maps(page);
    if (bit_test(native_bitmap, page)) {
        // Changes page_generation_sum for every range that includes this page, which is how a
        // native candidate notices the store. Stores to unmarked pages leave the counter alone.
        ++page_generation[page];
        overlay_validation_epoch_bump();
        overlay_selfmod_blacklist(offset, width);
    }
}

void ram_write_notify(uint32_t address, uint32_t length) {
    // The epoch and the bless invalidation come before the range test, so they happen even when
    // the range is empty or outside RAM.
    code_write_epoch_bump();
    kernel_bless_invalidate(address, length);
    uint32_t first, last;
    if (!page_range(address, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) bit_set(dirty_bitmap, p);
    ++tracking_generation;
}

uint32_t dirty_bitmap_word(uint32_t i) { return i < RAM_PAGE_BITMAP_WORDS ? dirty_bitmap[i] : 0; }

// Rounds up to whole words: 2 MB is 512 pages and 16 words, 8 MB is 2048 pages and 64 words.
uint32_t dirty_bitmap_words() { return ((guest_ram_size >> RAM_PAGE_SHIFT) + 31) >> 5; }

void dirty_bitmap_load(const uint32_t* words, uint32_t count) {
    // Clearing everything first leaves pages beyond a short count clean, and a null pointer gives
    // an empty bitmap. A count that is too large is cut to the current RAM size.
    std::memset(dirty_bitmap, 0, sizeof dirty_bitmap);
    const uint32_t n = count < dirty_bitmap_words() ? count : dirty_bitmap_words();
    if (words != nullptr) std::memcpy(dirty_bitmap, words, n * 4);
    ++tracking_generation;
}

bool ram_page_dirty(uint32_t offset) {
    return offset < GUEST_RAM_CAPACITY && bit_test(dirty_bitmap, offset >> RAM_PAGE_SHIFT);
}

void native_pages_mark(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_range(address, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) {
        bit_set(native_bitmap, p);
        ram_store_page_flags[p] |= RAM_STORE_NATIVE;
    }
}

void native_pages_unmark(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!page_range(address, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; ++p) {
        bit_clear(native_bitmap, p);
        ram_store_page_flags[p] &= uint8_t(~RAM_STORE_NATIVE);
    }
}

// Visits all pages, so flags from an earlier range disappear. A partly covered page counts:
// 0x10800 to 0x11001 flags pages 0x10 and 0x11.
void ram_store_text_range(uint32_t lo, uint32_t hi) {
    for (uint32_t p = 0; p < RAM_PAGE_COUNT; ++p) {
        const uint32_t page_lo = p << RAM_PAGE_SHIFT, page_hi = page_lo + (1u << RAM_PAGE_SHIFT);
        const bool covered = lo < hi && lo < page_hi && hi > page_lo;
        ram_store_page_flags[p] = uint8_t((ram_store_page_flags[p] & ~RAM_STORE_TEXT) | (covered ? RAM_STORE_TEXT : 0));
    }
}

uint32_t ram_tracking_generation() { return tracking_generation; }

void ram_tracking_reset() {
    code_write_epoch_bump();
    std::memset(dirty_bitmap, 0, sizeof dirty_bitmap);
    std::memset(native_bitmap, 0, sizeof native_bitmap);
    // Clears the native flag alone, to match the emptied native bitmap.
    for (uint8_t& f : ram_store_page_flags) f &= uint8_t(~RAM_STORE_NATIVE);
    std::memset(page_generation, 0, sizeof page_generation);
    text_guard_clear_bitmaps();
    std::memset(executed_page_bitmap, 0, sizeof executed_page_bitmap);
    std::memset(executed_word_bitmap, 0, sizeof executed_word_bitmap);
    executed_map_generation_bump();
    std::memset(entry_bitmap, 0, sizeof entry_bitmap);
    std::memset(entry_segment_bitmaps, 0, sizeof entry_segment_bitmaps);
    // A new BIOS image may come with another kernel window: set the bless up again on first use.
    kernel_bless_reset();
    ++tracking_generation;
}

void guest_memory_after_state_load() {
    code_write_epoch_bump();
    // A snapshot replaces RAM without going through the store notifications, so every page must
    // look changed to the native candidates.
    for (uint32_t& g : page_generation) ++g;
    overlay_validation_epoch_bump();
    text_modified_rescan();
    kernel_bless_clear_marks();
    overlay_region_generation_age();
}

void game_text_pages_clean() {
    if (overlay_region_floor <= 0x10000) return;
    // Starting no lower than 0x10000 keeps the dirty bits of pages 0 to 15.
    const uint32_t lo = text_image_lo > 0x10000 ? text_image_lo : 0x10000;
    const uint32_t hi = overlay_region_floor < guest_ram_size ? overlay_region_floor : guest_ram_size;
    if (hi <= lo) return;
    // hi is exclusive: 0x20000 makes 0x1F the last page cleared.
    for (uint32_t p = lo >> RAM_PAGE_SHIFT; p <= (hi - 1) >> RAM_PAGE_SHIFT; ++p)
        bit_clear(dirty_bitmap, p);
}
