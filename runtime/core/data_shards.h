// Data shards (memoised guest routines): one call of a routine recorded as the bytes it read,
// the bytes it wrote, the registers it left and the cycles it took, keyed by its entry PC and
// argument registers. A later call with the same arguments and input bytes is replayed instead
// of run. Shards live in memory and, with a store directory set, in .dss files.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

extern bool shard_recording;        // set while a data-shard capture records
void shard_recording_set(bool on);  // shard_recording, with the bus's read-hook test
extern bool data_shards_enabled;

// A range {offset, length} of the combined space: RAM offsets 0-0x7FFFFF, then the scratchpad
// at 0x800000-0x8003FF.
// (A pair of u32 like the dispatch tables' GuestRange, but offset and length.)
struct ShardRange {
    uint32_t offset;
    uint32_t length;
};
constexpr uint32_t SHARD_SPACE = 0x800400;
constexpr uint32_t SHARD_RESULT_REGS = 19;   // registers 1-15, 24, 25, HI, LO

struct DataShard {
    DataShard* next;
    uint32_t key;
    uint32_t args[4];          // registers 4-7 at entry
    uint32_t input_crc;
    uint32_t in_count, out_count;
    ShardRange* in_ranges;     // followed in the same block by the bytes
    uint8_t* in_bytes;
    uint32_t in_total;
    ShardRange* out_ranges;
    uint8_t* out_bytes;
    uint32_t out_total;
    uint32_t regs[SHARD_RESULT_REGS];
    uint64_t cycles;
    uint64_t replay_count;
};

void data_shards_set_enabled(bool on);
// The routines the title configuration names for memoising ([data_shards] funcs, up to 64 kept).
// Only translated code places the entry and exit calls; an interpreted run never enters a
// routine, so the statistics report "active":0 beside the switch.
void data_shards_set_routines(const uint32_t* funcs, int count);
// Creates "<root>/<game id>/datashards" and makes it the store. The game id must be a single
// name; otherwise (or when the folder cannot be made) no store is set. True when set.
bool data_shards_set_store(const char* root, const char* game_id);
const char* data_shards_store_dir();   // "" while none is set

// At a routine's entry: 1 when a shard was replayed (the call is complete, cpu.pc = ra), 0 to
// run the routine (a capture may be armed).
int data_shard_enter(CpuContext* cpu, uint32_t pc);
// At the routine's exit: completes the armed capture when cpu, sp and ra match its entry.
void data_shard_capture_finish(CpuContext* cpu);
void data_shard_poison_io();
void data_shard_replay(CpuContext* cpu, const DataShard* shard);

// Statistics as JSON members (no braces); the length written.
size_t data_shards_stats_json(char* buf, size_t size);
uint32_t data_shards_count();

void data_shards_reset();   // power-on: no shards, no store, no capture, counters cleared

// The store (data_shard_store.cpp): loads every "<KEY>_*.dss" of key into the buckets, and
// writes a completed shard. A file that fails its checks is skipped and counted.
void data_shard_store_load(uint32_t key);
void data_shard_store_write(const DataShard* shard);
extern uint64_t data_shard_files_rejected;
// Shard memory: one block holding the record, its ranges and bytes; null when out of memory.
DataShard* data_shard_alloc(uint32_t in_count, uint32_t in_total, uint32_t out_count, uint32_t out_total);
void data_shard_insert(DataShard* shard);   // into its bucket (takes ownership)
bool data_shard_known(const DataShard* shard);   // an equal shard is already in memory
