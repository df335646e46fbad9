/*
 * Hands out guest memory from two fixed arrays by moving a used mark forward, and saves, restores,
 * hashes and rolls back their contents. The two marks steer nearly everything: address
 * translation, state size and hashing consider only the bytes below them. A saved state therefore
 * loads only when the same amounts have been allocated as at the save. Before a page changes
 * during a render pass it can be copied to a journal, and a rollback puts the copies back; loading
 * a state inside a pass journals the used pages first for that reason.
 */
#include "runtime/core/arenas.h"

#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

#include <cstdlib>
#include <cstring>

alignas(64) uint8_t private_arena[PRIVATE_ARENA_CAPACITY];
alignas(64) uint8_t expansion_arena[EXPANSION_ARENA_CAPACITY];
uint32_t private_used;
uint32_t expansion_used;

namespace {

// Expansion pages take journal bits 0 to 255 and private pages bits 256 to 2303, so one bit array
// serves both arenas.
constexpr uint32_t EXPANSION_PAGES = EXPANSION_ARENA_CAPACITY / ARENA_PAGE_SIZE;   // 256
constexpr uint32_t PRIVATE_PAGES = PRIVATE_ARENA_CAPACITY / ARENA_PAGE_SIZE;       // 2048
constexpr uint32_t JOURNAL_BITS = EXPANSION_PAGES + PRIVATE_PAGES;                 // 2304
constexpr uint32_t JOURNAL_FIRST_CAPACITY = 64;
constexpr uint32_t STATE_VERSION = 1;
constexpr uint32_t STATE_HEADER = 16;

// A page's contents at the time it was journaled; page points into the live arena, not to memory
// the record owns.
struct JournalRecord {
    uint8_t* page;
    uint32_t bit_index;
    uint8_t saved[ARENA_PAGE_SIZE];
};

// Grown with realloc, so a pointer or reference to a record is not valid across a later
// enhancement_memory_journal_page call.
JournalRecord* journal;
uint32_t journal_count;
uint32_t journal_capacity;
uint32_t journal_bits[JOURNAL_BITS / 32];
uint64_t journal_pages_total;

// Bump allocation: offset = used rounded up to the alignment; zeroes the bytes handed out.
bool arena_alloc(uint32_t& used, uint32_t capacity, uint8_t* base, uint32_t length,
                 uint32_t alignment, uint32_t& offset_out) {
    // An alignment of 0 or 1 means none; others must be powers of two up to a page. A refusal
    // leaves the used mark unchanged.
    if (length == 0 || alignment > ARENA_PAGE_SIZE) return false;
    if (alignment != 0 && (alignment & (alignment - 1)) != 0) return false;
    uint64_t offset = used;
    // Used 0x105 with alignment 16 gives 0x114, masked to 0x110. The sum is 64-bit, so it cannot
    // wrap.
    if (alignment > 1) offset = (offset + alignment - 1) & ~uint64_t(alignment - 1);
    // The first test keeps capacity - offset from going below zero in the second.
    if (offset > capacity || capacity - offset < length) return false;
    std::memset(base + offset, 0, length);
    used = static_cast<uint32_t>(offset + length);
    offset_out = static_cast<uint32_t>(offset);
    return true;
}

uint32_t rd32(const uint8_t* p) { return mem_read_le32(p); }

// Journals every page of the used arenas that is not yet journaled (state load inside a pass).
bool journal_used_arenas() {
    // Stepping by whole pages from 0 includes a last page that is only partly used.
    for (uint32_t off = 0; off < expansion_used; off += ARENA_PAGE_SIZE)
        if (!enhancement_memory_journal_page(expansion_arena + off, off / ARENA_PAGE_SIZE)) return false;
    for (uint32_t off = 0; off < private_used; off += ARENA_PAGE_SIZE)
        if (!enhancement_memory_journal_page(private_arena + off, EXPANSION_PAGES + off / ARENA_PAGE_SIZE))
            return false;
    return true;
}

}  // namespace

uint32_t expansion_arena_alloc(uint32_t length, uint32_t alignment) {
    uint32_t off;
    // 0 can report failure because a successful address is at least 0x9F000000.
    if (!arena_alloc(expansion_used, EXPANSION_ARENA_CAPACITY, expansion_arena, length, alignment, off)) return 0;
    return 0x9F000000u + off;
}

uint32_t private_arena_alloc(uint32_t length, uint32_t alignment) {
    uint32_t off;
    if (!arena_alloc(private_used, PRIVATE_ARENA_CAPACITY, private_arena, length, alignment, off)) return 0;
    return 0x80800000u + off;
}

uint32_t guest_addr_to_ram_offset(uint32_t a) {
    if (private_used <= PRIVATE_ARENA_CAPACITY && (a & 0x800000)) {
        // With 0x100 bytes used, 0x80800010 gives c = 0x10 and returns 0x800010. A word not wholly
        // below the used mark falls through to mirrored main RAM.
        uint32_t c = (a & 0xFFFFFC) - 0x800000;
        if (c + 4 <= private_used) return a & 0xFFFFFC;
    }
    return a & ram_mirror_mask & 0x7FFFFC;
}

uint32_t guest_addr_to_ram_offset_exact(uint32_t a) {
    // Bits 23 to 28 must equal 1, not just bit 23 be set: 0x81800010 is taken as private by
    // guest_addr_to_ram_offset but not here.
    if (private_used <= PRIVATE_ARENA_CAPACITY && ((a >> 23) & 0x3F) == 1) {
        uint32_t c = (a & 0xFFFFFC) - 0x800000;
        if (c + 4 <= private_used) return a & 0xFFFFFC;
    }
    return a & ram_mirror_mask & 0x7FFFFC;
}

int addr_in_private_arena(uint32_t a, uint32_t length) {
    if (length == 0 || ((a >> 23) & 0x3F) != 1 || private_used > PRIVATE_ARENA_CAPACITY) return 0;
    uint32_t c = (a & 0xFFFFFF) - 0x800000;
    // Comparing the remaining space with length avoids the sum c + length, which could wrap.
    return c <= private_used && private_used - c >= length;
}

uint32_t enhancement_memory_state_size() {
    if (expansion_used == 0 && private_used == 0) return 0;
    return STATE_HEADER + expansion_used + private_used;
}

uint32_t enhancement_memory_layout_hash() {
    if (expansion_used == 0 && private_used == 0) return 0;
    // Depends on the two used sizes, not on the bytes stored in the arenas.
    return private_used ^ (expansion_used * 16777619u) ^ 0x4D4F4402u;
}

// dst must have room for the 16-byte header plus both used sizes.
void enhancement_memory_state_save(uint8_t* dst) {
    mem_write_le32(dst + 0, STATE_VERSION);
    mem_write_le32(dst + 4, PRIVATE_ARENA_CAPACITY);
    mem_write_le32(dst + 8, expansion_used);
    mem_write_le32(dst + 12, private_used);
    std::memcpy(dst + STATE_HEADER, expansion_arena, expansion_used);
    std::memcpy(dst + STATE_HEADER + expansion_used, private_arena, private_used);
}

int enhancement_memory_state_check(const uint8_t* block, size_t size) {
    if (!block || size < STATE_HEADER) return 0;
    // The exact size is required, so the copies in the load cannot read past the block.
    if (size != uint64_t(STATE_HEADER) + expansion_used + private_used) return 0;
    return rd32(block) == STATE_VERSION && rd32(block + 4) == PRIVATE_ARENA_CAPACITY &&
           rd32(block + 8) == expansion_used && rd32(block + 12) == private_used;
}

int enhancement_memory_state_load(const uint8_t* block, size_t size) {
    if (!enhancement_memory_state_check(block, size)) return 0;
    // Has to come before the copies, which overwrite the pages; if journaling fails, the load
    // stops with the arenas unchanged.
    if (render_pass_window_active && !journal_used_arenas()) return 0;
    std::memcpy(expansion_arena, block + STATE_HEADER, expansion_used);
    std::memcpy(private_arena, block + STATE_HEADER + expansion_used, private_used);
    return 1;
}

bool enhancement_memory_journal_page(uint8_t* page, uint32_t bit_index) {
    if (bit_index >= JOURNAL_BITS) return false;
    uint32_t& word = journal_bits[bit_index / 32];
    uint32_t bit = 1u << (bit_index % 32);
    // Only the first call for a page copies it, so a rollback returns to the oldest contents.
    if (word & bit) return true;
    if (journal_count == journal_capacity) {
        uint32_t cap = journal_capacity ? journal_capacity * 2 : JOURNAL_FIRST_CAPACITY;
        void* grown = std::realloc(journal, size_t(cap) * sizeof(JournalRecord));
        // The old journal stays valid when realloc fails, which is why its result goes to a
        // separate pointer first.
        if (!grown) return false;
        journal = static_cast<JournalRecord*>(grown);
        journal_capacity = cap;
    }
    JournalRecord& r = journal[journal_count++];
    r.page = page;
    r.bit_index = bit_index;
    std::memcpy(r.saved, page, ARENA_PAGE_SIZE);
    word |= bit;
    ++journal_pages_total;
    return true;
}

void enhancement_memory_journal_rollback() {
    // Clearing each bit lets the page be journaled again. The buffer and the running total are
    // kept.
    while (journal_count > 0) {
        JournalRecord& r = journal[--journal_count];
        std::memcpy(r.page, r.saved, ARENA_PAGE_SIZE);
        journal_bits[r.bit_index / 32] &= ~(1u << (r.bit_index % 32));
    }
}

uint64_t enhancement_memory_journal_pages_total() { return journal_pages_total; }

uint64_t enhancement_memory_hash() {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < expansion_used; ++i) h = (h ^ expansion_arena[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < private_used; ++i) h = (h ^ private_arena[i]) * 0x100000001B3ull;
    return h;
}

void arenas_reset() {
    // The clearing comes before the marks are reset, because they give its lengths.
    std::memset(private_arena, 0, private_used);
    std::memset(expansion_arena, 0, expansion_used);
    private_used = 0;
    expansion_used = 0;
    // Drops the records without restoring their pages; the buffer stays allocated for reuse.
    journal_count = 0;
    std::memset(journal_bits, 0, sizeof journal_bits);
    journal_pages_total = 0;
}
