// Enhancement memory: two bump-allocated arenas that enhancements use as guest-addressable
// memory beyond the console's own, saved in snapshots and journaled by render passes.
//   private arena:   8 MB at physical 0x00800000, handed out as 0x80800000 + offset
//   expansion arena: 1 MB at physical 0x1F000000, handed out as 0x9F000000 + offset
// Only the used part of an arena is mapped; nothing shrinks them during the process.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PRIVATE_ARENA_CAPACITY = 0x800000;
constexpr uint32_t EXPANSION_ARENA_CAPACITY = 0x100000;
constexpr uint32_t ARENA_PAGE_SIZE = 0x1000;

extern uint8_t private_arena[PRIVATE_ARENA_CAPACITY];
extern uint8_t expansion_arena[EXPANSION_ARENA_CAPACITY];
extern uint32_t private_used;
extern uint32_t expansion_used;

// Guest address of length zeroed bytes, or 0 (nothing changed) on failure. alignment is 0
// (none) or a power of two up to 4096.
uint32_t expansion_arena_alloc(uint32_t length, uint32_t alignment);
uint32_t private_arena_alloc(uint32_t length, uint32_t alignment);

// Word-aligned offset into the combined space DMA and the GPU use: below 0x800000 main RAM,
// from 0x800000 the private arena. The exact form takes the arena only for physical
// 0x00800000-0x00FFFFFF; the other form for any address with bit 23 set.
uint32_t guest_addr_to_ram_offset(uint32_t address);
uint32_t guest_addr_to_ram_offset_exact(uint32_t address);
int addr_in_private_arena(uint32_t address, uint32_t length);

// Snapshot block: version, 0x800000, both used lengths, then the used bytes of each arena.
uint32_t enhancement_memory_state_size();          // 0 when both arenas are empty
uint32_t enhancement_memory_layout_hash();         // 0 when both arenas are empty
void enhancement_memory_state_save(uint8_t* dst);  // dst holds state_size bytes
int enhancement_memory_state_check(const uint8_t* block, size_t size);
int enhancement_memory_state_load(const uint8_t* block, size_t size);  // 1 loaded, 0 refused

// Render-pass journal: saves a 4 KB arena page before its first write in a pass.
// Returns false when the journal cannot grow (the caller drops the write).
bool enhancement_memory_journal_page(uint8_t* page, uint32_t bit_index);
void enhancement_memory_journal_rollback();        // restores every saved page, newest first
uint64_t enhancement_memory_journal_pages_total(); // pages journaled since start
uint64_t enhancement_memory_hash();                // FNV-1a 64 over both used arenas

// Power-on state: both arenas empty, journal empty (tests only; the process never shrinks them).
void arenas_reset();
