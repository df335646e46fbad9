// Data shards: the capture (byte maps over the combined RAM + scratchpad space, filled by the bus
// hooks while a call runs), the lookup at a routine's entry and the replay of a matching shard.
#include "runtime/core/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/cdrom/hash.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/data_shard_hooks.h"
#include "runtime/core/data_shard_thread.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"

bool shard_recording = false;

// Assigning the flag alone would leave the bus's read-hook test stale; the refresh runs after the
// assignment so that it can see the new value.
void shard_recording_set(bool on) {
    shard_recording = on;
    bus_read_hooks_refresh();
}
bool data_shards_enabled = false;

namespace {

constexpr uint32_t PAGE = 4096;
// Rounded up: the RAM fills pages 0 to 2047 and the scratchpad's 0x400 bytes start page 2048, so
// loops over that last page clamp their end to SHARD_SPACE.
constexpr uint32_t PAGES = (SHARD_SPACE + PAGE - 1) / PAGE;   // 2049
// Limit on marks, not on distinct bytes: a byte that is first read and later written is marked
// once in each map and counts twice.
constexpr uint32_t BUDGET = 0x400000;
constexpr uint32_t BUCKETS = 64;
constexpr uint32_t KNOWN_KEYS = 256;
constexpr uint32_t REPLAY_CHUNK = 2048;
// Seventeen registers, stored in this order in regs[0] to regs[16]; HI and LO follow at 17 and 18.
// Registers 16-23 and 26-31, sp and ra among them, are neither saved nor restored.
constexpr uint32_t RESULT_REG_INDEX[SHARD_RESULT_REGS - 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};

// The values index Stats::poison, so CAUSE_COUNT must stay last.
enum Cause { CAUSE_IO, CAUSE_DMA, CAUSE_THREAD, CAUSE_BUDGET, CAUSE_STALE, CAUSE_COUNT };

// There is a single capture at a time. sp and ra identify the call being recorded, so that the
// exit of a nested call is not taken for its end. The three maps have one byte per combined-space
// offset, and touched lists the pages that hold marks, in the order they were first marked.
struct Capture {
    bool poisoned;
    CpuContext* cpu;
    uint32_t key, sp, ra, args[4];
    uint64_t start;
    uint8_t* read_map;      // byte read before being written
    uint8_t* written_map;
    uint8_t* input;         // value of each read byte when first read
    uint16_t touched[PAGES];
    uint32_t touched_count;
    bool page_touched[PAGES];
    uint32_t marked;
};

struct Stats {
    uint64_t enters, replays, armed, ok, poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key;
    uint32_t poison[CAUSE_COUNT];
};

Capture cap;
Stats st;
DataShard* buckets[BUCKETS];
uint32_t shard_count;
uint32_t known_keys[KNOWN_KEYS];
uint32_t known_count;

// Drops the two low bits, which are zero in an aligned instruction address. For example 0x80012344
// gives bucket 17, as does 0x80012444; chains therefore mix keys and a walk must compare the key
// itself.
inline uint32_t bucket_of(uint32_t key) { return (key >> 2) & (BUCKETS - 1); }

// The current byte at a combined-space offset.
inline uint8_t space_byte(uint32_t b) { return b < 0x800000 ? guest_ram[b] : guest_scratchpad[b - 0x800000]; }

// The first cause wins and is counted once. Recording stays on after it: note() ignores further
// accesses, and data_shard_capture_finish discards the result at the matching exit.
void poison(Cause c) {
    if (cap.poisoned) return;
    cap.poisoned = true;
    st.poisoned += 1;
    st.last_poison_key = cap.key;
    st.poison[c] += 1;
}

// Wipes just the touched pages, so the cost follows what the routine used and not the 8 MB space.
// The input buffer keeps its old bytes, because it is read solely where read_map is set.
void clear_maps() {
    for (uint32_t i = 0; i < cap.touched_count; ++i) {
        const uint32_t p = cap.touched[i], start = p * PAGE, len = std::min(PAGE, SHARD_SPACE - start);
        std::memset(cap.read_map + start, 0, len);
        std::memset(cap.written_map + start, 0, len);
        cap.page_touched[p] = false;
    }
    cap.touched_count = 0;
    cap.marked = 0;
}

// Allocates the maps on first use and keeps them for later captures. It is all or nothing:
// read_map alone is tested above, so after a partial failure all three are freed and nulled, and
// the next arm tries again.
bool maps_ready() {
    if (cap.read_map) return true;
    cap.read_map = static_cast<uint8_t*>(std::calloc(SHARD_SPACE, 1));
    cap.written_map = static_cast<uint8_t*>(std::calloc(SHARD_SPACE, 1));
    cap.input = static_cast<uint8_t*>(std::calloc(SHARD_SPACE, 1));
    if (cap.read_map && cap.written_map && cap.input) return true;
    std::free(cap.read_map);
    std::free(cap.written_map);
    std::free(cap.input);
    cap.read_map = cap.written_map = cap.input = nullptr;
    return false;
}

// Call it once for each newly set map byte. The page flag lets a page enter the touched list a
// single time, which keeps touched_count within PAGES; a mark on a page missing from the list
// would survive clear_maps and leak into the next capture.
void mark(uint32_t b) {
    const uint32_t p = b / PAGE;
    if (!cap.page_touched[p]) {
        cap.page_touched[p] = true;
        cap.touched[cap.touched_count++] = uint16_t(p);
    }
    if (++cap.marked > BUDGET) poison(CAUSE_BUDGET);
}

// Folds a bus address into the combined space: *base and *mask for the bytes, false (and the
// capture poisoned) for I/O, false for ROM and what lies above it.
bool fold(uint32_t address, uint32_t* base, uint32_t* mask, uint32_t* region) {
    const uint32_t phys = address & 0x1FFFFFFF;
    if (phys < GUEST_RAM_CAPACITY) {
        *base = phys & ram_mirror_mask;
        *mask = ram_mirror_mask;
        *region = 0;
        return true;
    }
    if ((phys & 0x1FFFFC00) == 0x1F800000) {
        *base = phys & 0x3FF;
        *mask = 0x3FF;
        *region = 0x800000;
        return true;
    }
    if (phys < 0x1FC00000) poison(CAUSE_IO);
    return false;
}

// Records one bus access byte by byte. Reads mark inputs and writes mark outputs; a byte already
// marked for its purpose is skipped and costs no budget.
template <bool WRITE>
void note(uint32_t address, uint32_t width) {
    if (!shard_recording || cap.poisoned) return;
    uint32_t base, mask, region;
    if (!fold(address, &base, &mask, &region)) return;
    for (uint32_t i = 0; i < width && !cap.poisoned; ++i) {
        // The mask is applied per byte, so an access past the end wraps inside its region: four
        // bytes at scratchpad offset 0x3FE mark 0x3FE, 0x3FF, 0 and 1.
        const uint32_t b = region + ((base + i) & mask);
        if (WRITE) {
            // No value is kept for a write, since a later one may replace it; complete() takes the
            // final bytes from memory.
            if (cap.written_map[b]) continue;
            cap.written_map[b] = 1;
        } else {
            // A byte the routine wrote earlier is its own product, not an input. For a true input
            // the value is saved now, before the routine can overwrite it.
            if (cap.written_map[b] || cap.read_map[b]) continue;
            cap.read_map[b] = 1;
            cap.input[b] = space_byte(b);
        }
        mark(b);
    }
}

// Runs of marked bytes over the touched pages, ascending.
void build_ranges(const uint8_t* map, ShardRange*& out, uint32_t& count, uint32_t& total, bool& ok) {
    uint32_t capacity = 64;
    out = static_cast<ShardRange*>(std::malloc(capacity * sizeof(ShardRange)));
    count = total = 0;
    if (!out) {
        ok = false;
        return;
    }
    uint32_t run_start = 0, run_len = 0;
    auto close = [&]() {
        if (run_len == 0) return;
        if (count == capacity) {
            capacity *= 2;
            // A failed realloc leaves the old block valid, so out is replaced only on success and
            // the caller can still free it.
            auto* grown = static_cast<ShardRange*>(std::realloc(out, capacity * sizeof(ShardRange)));
            if (!grown) {
                ok = false;
                return;
            }
            out = grown;
        }
        out[count++] = {run_start, run_len};
        total += run_len;
        run_len = 0;
    };
    for (uint32_t i = 0; i < cap.touched_count && ok; ++i) {
        const uint32_t start = cap.touched[i] * PAGE, end = std::min(start + PAGE, SHARD_SPACE);
        for (uint32_t b = start; b < end && ok; ++b) {
            if (!map[b]) {
                close();
                continue;
            }
            // A run may continue into the next visited page only if that page is adjacent. After a
            // run ending at 0x2FFF, page 3 extends it, while page 1 starts at 0x1000 and forces a
            // new range.
            if (run_len != 0 && run_start + run_len != b) close();
            if (run_len == 0) run_start = b;
            ++run_len;
        }
    }
    close();
}

// Compares the recorded input with guest memory as it is now. in_bytes holds the ranges back to
// back in range order, so one pointer runs through them all; a shard with no input ranges matches
// on its arguments alone.
bool inputs_match(const DataShard* s) {
    const uint8_t* bytes = s->in_bytes;
    for (uint32_t i = 0; i < s->in_count; ++i) {
        const ShardRange& r = s->in_ranges[i];
        for (uint32_t k = 0; k < r.length; ++k)
            if (space_byte(r.offset + k) != *bytes++) return false;
    }
    return true;
}

// A known key has had its store files looked for, whether or not there were any, which spares a
// directory search at each later entry.
bool key_known(uint32_t pc) {
    for (uint32_t i = 0; i < known_count; ++i)
        if (known_keys[i] == pc) return true;
    return false;
}

// Starts a capture for the call about to run. Without memory for the maps nothing is armed and the
// routine simply runs. Maps and poison flag are reset before recording goes on, so that the first
// access lands in an empty capture.
void arm(CpuContext* cpu, uint32_t pc) {
    if (!maps_ready()) return;
    clear_maps();
    cap.poisoned = false;
    cap.cpu = cpu;
    cap.key = pc;
    cap.sp = cpu->gpr[29];
    cap.ra = cpu->gpr[31];
    for (int i = 0; i < 4; ++i) cap.args[i] = cpu->gpr[4 + i];
    cap.start = scheduler_now();
    shard_recording_set(true);
    st.armed += 1;
}

// Turns the finished capture into a shard, then files it in memory and in the store. It must run
// before clear_maps, which erases the marks it reads. If an allocation fails the capture is
// dropped.
void complete(CpuContext* cpu) {
    ShardRange *in = nullptr, *out = nullptr;
    uint32_t in_count, in_total, out_count, out_total;
    bool ok = true;
    build_ranges(cap.read_map, in, in_count, in_total, ok);
    build_ranges(cap.written_map, out, out_count, out_total, ok);
    DataShard* s = ok ? data_shard_alloc(in_count, in_total, out_count, out_total) : nullptr;
    if (s) {
        s->key = cap.key;
        std::memcpy(s->args, cap.args, sizeof s->args);
        std::memcpy(s->in_ranges, in, in_count * sizeof(ShardRange));
        std::memcpy(s->out_ranges, out, out_count * sizeof(ShardRange));
        uint8_t* p = s->in_bytes;
        for (uint32_t i = 0; i < in_count; ++i) {
            // Inputs come from the saved copy, because the routine may have changed those bytes
            // since; outputs below come from memory as it stands at exit.
            std::memcpy(p, cap.input + in[i].offset, in[i].length);
            p += in[i].length;
        }
        p = s->out_bytes;
        for (uint32_t i = 0; i < out_count; ++i)
            for (uint32_t k = 0; k < out[i].length; ++k) *p++ = space_byte(out[i].offset + k);
        s->input_crc = crc32(s->in_bytes, in_total);
        for (uint32_t i = 0; i < SHARD_RESULT_REGS - 2; ++i) s->regs[i] = cpu->gpr[RESULT_REG_INDEX[i]];
        s->regs[17] = cpu->hi;
        s->regs[18] = cpu->lo;
        s->cycles = scheduler_now() - cap.start;
        st.ok += 1;
        data_shard_insert(s);
        data_shard_store_write(s);
    }
    std::free(in);
    std::free(out);
}

}  // namespace

void data_shard_note_read(uint32_t address, uint32_t width) { note<false>(address, width); }
void data_shard_note_write(uint32_t address, uint32_t width) { note<true>(address, width); }
// Outside a recording these calls do nothing; otherwise they would count a poisoning against the
// key of a capture that is already over.
void data_shard_poison_dma() {
    if (shard_recording) poison(CAUSE_DMA);
}
void data_shard_poison_thread() {
    if (shard_recording) poison(CAUSE_THREAD);
}
void data_shard_poison_io() {
    if (shard_recording) poison(CAUSE_IO);
}

void data_shards_set_enabled(bool on) { data_shards_enabled = on; }

namespace {
constexpr int kMaxRoutines = 64;
uint32_t routines[kMaxRoutines];
int routine_count = 0;
}  // namespace

// Replaces the list, skipping zero entries and ignoring what exceeds the limit. In this file the
// list feeds the statistics alone; data_shard_enter does not consult it.
void data_shards_set_routines(const uint32_t* funcs, int count) {
    routine_count = 0;
    for (int i = 0; i < count && routine_count < kMaxRoutines; ++i)
        if (funcs[i] != 0) routines[routine_count++] = funcs[i];
}

DataShard* data_shard_alloc(uint32_t in_count, uint32_t in_total, uint32_t out_count, uint32_t out_total) {
    // Layout: record, input ranges, output ranges, input bytes, output bytes. The ranges precede
    // the bytes to stay aligned. With 2 input ranges, 1 output range and totals of 12 and 4, the
    // block is sizeof(DataShard) + 24 + 16 bytes, and freeing the record frees everything.
    const size_t size = sizeof(DataShard) + (size_t(in_count) + out_count) * sizeof(ShardRange) + in_total + out_total;
    auto* block = static_cast<uint8_t*>(std::calloc(1, size));
    if (!block) return nullptr;
    auto* s = reinterpret_cast<DataShard*>(block);
    s->in_count = in_count;
    s->in_total = in_total;
    s->out_count = out_count;
    s->out_total = out_total;
    s->in_ranges = reinterpret_cast<ShardRange*>(block + sizeof(DataShard));
    s->out_ranges = s->in_ranges + in_count;
    s->in_bytes = reinterpret_cast<uint8_t*>(s->out_ranges + out_count);
    s->out_bytes = s->in_bytes + in_total;
    return s;
}

// New shards go to the front, so the lookup tries the latest first. Duplicates are not checked
// here; a caller that may hold one asks data_shard_known beforehand.
void data_shard_insert(DataShard* s) {
    DataShard*& head = buckets[bucket_of(s->key)];
    s->next = head;
    head = s;
    shard_count += 1;
}

// Equality covers key, arguments and inputs, not outputs. The CRC and counts reject most
// differences cheaply, but equal CRCs do not prove equal bytes, hence the full comparison.
bool data_shard_known(const DataShard* s) {
    for (const DataShard* o = buckets[bucket_of(s->key)]; o; o = o->next) {
        if (o->key != s->key || o->input_crc != s->input_crc || o->in_count != s->in_count ||
            o->in_total != s->in_total || std::memcmp(o->args, s->args, sizeof s->args) != 0)
            continue;
        if (std::memcmp(o->in_ranges, s->in_ranges, s->in_count * sizeof(ShardRange)) == 0 &&
            std::memcmp(o->in_bytes, s->in_bytes, s->in_total) == 0)
            return true;
    }
    return false;
}

// Looks for a shard to replay, and failing that arms a capture and lets the routine run. Store
// files are loaded before the search, so a shard from an earlier run can match on the first entry.
int data_shard_enter(CpuContext* cpu, uint32_t pc) {
    if (!data_shards_enabled || cpu == nullptr) return 0;
    st.enters += 1;
    st.last_key = pc;
    if (shard_recording) {
        // A nested routine runs as part of the outer capture. Entering the captured routine again,
        // or entering on another context, voids it.
        if ((cpu != cap.cpu || pc == cap.key) && !cap.poisoned) poison(CAUSE_STALE);
        return 0;
    }
    if (!key_known(pc)) {
        if (known_count < KNOWN_KEYS) known_keys[known_count++] = pc;
        data_shard_store_load(pc);
    }
    for (DataShard* s = buckets[bucket_of(pc)]; s; s = s->next) {
        if (s->key != pc || std::memcmp(s->args, cpu->gpr + 4, sizeof s->args) != 0) continue;
        if (!inputs_match(s)) {
            // Counted per shard, so one entry can add several when shards share its arguments but
            // differ in input bytes.
            st.verify_fail += 1;
            continue;
        }
        s->replay_count += 1;
        st.replays += 1;
        data_shard_replay(cpu, s);
        // Replay does not restore ra from the shard, so the return goes to this call's own caller.
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    arm(cpu, pc);
    return 0;
}

void data_shard_capture_finish(CpuContext* cpu) {
    // An exit with another sp or ra belongs to a different call, and the capture goes on.
    if (!shard_recording || cpu != cap.cpu || cpu->gpr[29] != cap.sp || cpu->gpr[31] != cap.ra) return;
    shard_recording_set(false);
    if (!cap.poisoned) complete(cpu);
    clear_maps();
}

void data_shard_replay(CpuContext* cpu, const DataShard* s) {
    const uint8_t* bytes = s->out_bytes;
    for (uint32_t i = 0; i < s->out_count; ++i) {
        const ShardRange& r = s->out_ranges[i];
        for (uint32_t k = 0; k < r.length; ++k) {
            const uint32_t b = r.offset + k;
            // Turns an offset back into a guest address: 0x10 becomes 0x80000010, and scratchpad
            // offset 0x800004 becomes 0x1F800004.
            bus_write8(b < 0x800000 ? 0x80000000u + b : 0x1F000000u + b, *bytes++);
        }
        // RAM and scratchpad adjoin in the combined space, so a range can span both; just its RAM
        // part is reported. Offset 0x7FFFF0 with length 0x20 reports 0x10 bytes.
        if (r.offset < 0x800000) ram_write_notify(r.offset, std::min(r.length, 0x800000 - r.offset));
    }
    for (uint32_t i = 0; i < SHARD_RESULT_REGS - 2; ++i) cpu->gpr[RESULT_REG_INDEX[i]] = s->regs[i];
    cpu->hi = s->regs[17];
    cpu->lo = s->regs[18];
    st.bytes_replayed += s->out_total;
    // The recorded time is charged in steps with an interrupt check after each, so that a long
    // routine does not pass as one jump: 5000 cycles go as 2048, 2048 and 904. Memory and
    // registers are already final by then, which is why the checks are given the return address.
    for (uint64_t left = s->cycles; left > 0;) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(left, REPLAY_CHUNK));
        charge_cycles_stepping(chunk);
        check_interrupts(cpu, cpu->gpr[31]);
        left -= chunk;
    }
    st.cyc_credited += s->cycles;
}

uint32_t data_shards_count() { return shard_count; }

size_t data_shards_stats_json(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        data_shards_enabled ? 1 : 0, (unsigned long long)st.enters, (unsigned long long)st.replays,
        (unsigned long long)st.armed, (unsigned long long)st.ok, (unsigned long long)st.poisoned,
        (unsigned long long)st.verify_fail, shard_count, (unsigned long long)st.bytes_replayed,
        (unsigned long long)st.cyc_credited, shard_recording ? 1 : 0, st.last_key, st.last_poison_key,
        st.poison[CAUSE_IO], st.poison[CAUSE_DMA], st.poison[CAUSE_THREAD], st.poison[CAUSE_BUDGET],
        st.poison[CAUSE_STALE]);
    if (n < 0) return 0;
    // Whether anything can enter a memoised routine: nothing in this system places the entry
    // call, so a switched-on capture with configured routines still records nothing.
    if (size_t(n) < size)
        n += std::snprintf(buf + n, size - size_t(n), ",\"routines\":%d,\"first_routine\":\"0x%08X\",\"active\":0",
                           routine_count, routine_count > 0 ? routines[0] : 0u);
    if (n < 0) return 0;
    // snprintf returns the length it wanted, not what fitted; on truncation the text ends at size
    // - 1, before the terminator.
    return size_t(n) < size ? size_t(n) : size - 1;
}

// Frees the shards but keeps the capture maps allocated, wiping their marks for the next capture.
void data_shards_reset() {
    for (DataShard*& head : buckets) {
        while (head) {
            DataShard* next = head->next;
            std::free(head);
            head = next;
        }
    }
    shard_count = 0;
    known_count = 0;
    routine_count = 0;
    shard_recording_set(false);
    data_shards_enabled = false;
    if (cap.read_map) clear_maps();
    cap.poisoned = false;
    cap.cpu = nullptr;
    st = {};
    data_shard_files_rejected = 0;
    // A null root clears the store directory, so nothing is loaded or written until a new one is
    // set.
    data_shards_set_store(nullptr, nullptr);
}
