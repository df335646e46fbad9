// Snapshot reader. A load runs in three passes over a plain section table: parse (framing,
// inflate, the size and each owner's check-only path), completeness, then apply in file order.
// Nothing in the machine changes before the third pass. The code is plain C-style on purpose:
// a successful load is followed by a long jump back into the run loop, so nothing here owns
// anything with a destructor.
#include "runtime/savestate/snapshot_loader.h"

#include <zlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>

#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/arenas.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/overclock.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gte/gte.h"
#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/vram_mirror.h"

namespace {

constexpr size_t REASON_MAX = 96;
// All inflated payloads of one load together: far above any real snapshot (about 20 MiB with
// 8 MB RAM and full enhancement memory), and a bound on what a hostile file can make us allocate.
constexpr uint64_t INFLATE_TOTAL_MAX = SNAPSHOT_MAX_BYTES;

void append_reason(char* reasons, size_t cap, const char* fmt, ...) {
    if (reasons == nullptr || cap == 0) return;
    char one[REASON_MAX];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(one, sizeof one, fmt, args);
    va_end(args);
    const size_t used = std::strlen(reasons);
    const size_t sep = used > 0 ? 1 : 0;
    const size_t n = std::strlen(one);
    if (used + sep + n + 1 > cap) return;   // a reason that no longer fits is dropped
    if (sep) reasons[used] = ',';
    std::memcpy(reasons + used + sep, one, n + 1);
}

// ---- per-section rules ----

// The size rule is applied to the stored length of a raw payload and to the declared length of a
// compressed one (before anything is inflated); the content check is the owner's check-only path.
struct SectionRule {
    bool (*size_ok)(size_t n);
    bool (*content_ok)(const uint8_t* p, size_t n);        // null: the size says it all
    bool (*apply)(CpuContext* ctx, const uint8_t* p, size_t n);
};

bool any_size(size_t n) { return n <= SNAPSHOT_MAX_BYTES; }

// The resume PC is one the machine could hold: 0 (the context's own "start at the entry"), or a
// word-aligned address the CPU can fetch from (RAM or the BIOS ROM, in any segment). Anything
// else would stop the dispatcher at the first instruction instead of running the game. Other
// registers may hold any value: a jump through a wild one raises the guest's address error.
bool cpu_ok(const uint8_t* p, size_t) {
    const uint32_t pc = mem_read_le32(p + offsetof(CpuContext, pc));
    uint32_t word;
    return pc == 0 || interp_fetch(pc, &word);
}

bool apply_cpu(CpuContext* ctx, const uint8_t* p, size_t) {
    std::memcpy(ctx, p, SNAPSHOT_CPU_BYTES);   // gpr, pc, hi, lo, cop0, gte_data, gte_ctrl
    gte_state_loaded(ctx);
    return true;
}

bool apply_ram(CpuContext*, const uint8_t* p, size_t n) {
    std::memcpy(guest_ram_base(), p, n);
    kernel_bless_invalidate(0, uint32_t(n));
    return true;
}

bool apply_irq(CpuContext*, const uint8_t* p, size_t n) {
    i_stat = mem_read_le32(p) & IRQ_LINE_MASK;
    i_mask = mem_read_le32(p + 4) & IRQ_LINE_MASK;
    vblank_cycle_accum_set(n == SNAPSHOT_IRQ_BYTES ? mem_read_le32(p + 8) : 0);
    return true;
}

bool apply_cycles(CpuContext*, const uint8_t* p, size_t) {
    std::memcpy(&psx_cycle_count, p, 8);
    clock_scale_remainder = 0;   // a later clock section restores it
    return true;
}

bool apply_vram(CpuContext*, const uint8_t* p, size_t) {
    // The renderer takes 16-bit pixels; a stored payload may sit at an odd offset of the file.
    const uint8_t* pixels = p;
    uint8_t* aligned = nullptr;
    if (reinterpret_cast<uintptr_t>(p) % alignof(uint16_t) != 0) {
        aligned = static_cast<uint8_t*>(std::malloc(SNAPSHOT_VRAM_BYTES));
        if (aligned == nullptr) return false;
        std::memcpy(aligned, p, SNAPSHOT_VRAM_BYTES);
        pixels = aligned;
    }
    renderer_upload_snapshot(0, 0, 1024, 512, reinterpret_cast<const uint16_t*>(pixels));
    vram_mirror_after_load(pixels);
    std::free(aligned);
    return true;
}

bool page_bitmap_size_ok(size_t n) { return n % 4 == 0 && n <= size_t(4) * dirty_bitmap_words(); }

bool apply_page_bitmap(CpuContext*, const uint8_t* p, size_t n) {
    uint32_t words[RAM_PAGE_BITMAP_WORDS];
    const uint32_t count = uint32_t(n / 4);
    for (uint32_t i = 0; i < count; ++i) words[i] = mem_read_le32(p + 4 * i);
    dirty_bitmap_load(words, count);
    return true;
}

bool game_started_ok(const uint8_t* p, size_t) { return p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0; }

const SectionRule RULES[SECTION_ID_LAST + 1] = {
    {nullptr, nullptr, nullptr},
    // 1 CPU registers
    {[](size_t n) { return n == SNAPSHOT_CPU_BYTES; }, cpu_ok, apply_cpu},
    // 2 main RAM
    {[](size_t n) { return n == guest_ram_size; }, nullptr, apply_ram},
    // 3 scratchpad
    {[](size_t n) { return n == SCRATCHPAD_SIZE; }, nullptr,
     [](CpuContext*, const uint8_t* p, size_t n) { std::memcpy(guest_scratchpad_base(), p, n); return true; }},
    // 4 interrupt lines and the VBlank accumulator
    {[](size_t n) { return n == SNAPSHOT_IRQ_BYTES || n == SNAPSHOT_IRQ_BYTES_OLD; }, nullptr, apply_irq},
    // 5 root counters
    {[](size_t n) { return n == TIMERS_STATE_SIZE; }, nullptr,
     [](CpuContext*, const uint8_t* p, size_t) { timers_state_load(p); return true; }},
    // 6 guest cycle counter
    {[](size_t n) { return n == 8; }, nullptr, apply_cycles},
    // 7 GPU
    {[](size_t n) { return n == gpu_state_size(); },
     [](const uint8_t* p, size_t n) { return gpu_state_check(p, uint32_t(n)) != 0; },
     [](CpuContext*, const uint8_t* p, size_t n) { return gpu_state_load(p, uint32_t(n)) != 0; }},
    // 8 VRAM
    {[](size_t n) { return n == SNAPSHOT_VRAM_BYTES; }, nullptr, apply_vram},
    // 9 SPU
    {[](size_t n) { return n <= UINT32_MAX && spu_state_check(uint32_t(n)); },
     [](const uint8_t* p, size_t n) { return spu_state_check_blob(p, uint32_t(n)); },
     [](CpuContext*, const uint8_t* p, size_t n) { return spu_state_load(p, uint32_t(n)); }},
    // 10 SPU RAM
    {[](size_t n) { return n == spu_ram_size(); }, nullptr,
     [](CpuContext*, const uint8_t* p, size_t n) { std::memcpy(spu_ram(), p, n); return true; }},
    // 11 CD-ROM controller
    {[](size_t n) { return n == cdrom_state_size(); },
     [](const uint8_t* p, size_t n) { return cdrom_state_check(p, n) != 0; },
     [](CpuContext*, const uint8_t* p, size_t n) { return cdrom_state_load(p, n) != 0; }},
    // 12 DMA
    {[](size_t n) { return n == dma_state_size(); },
     [](const uint8_t* p, size_t n) { return dma_state_check(p, n) != 0; },
     [](CpuContext*, const uint8_t* p, size_t n) { return dma_state_load(p, n) != 0; }},
    // 13 controller and memory-card port
    {any_size, [](const uint8_t* p, size_t n) { return sio_state_check(p, n) != 0; },
     [](CpuContext*, const uint8_t* p, size_t n) { return sio_state_load(p, n) != 0; }},
    // 14 RAM page bitmap
    {page_bitmap_size_ok, nullptr, apply_page_bitmap},
    // 15 MDEC
    {any_size, [](const uint8_t* p, size_t n) { return mdec_state_check(p, n); },
     [](CpuContext*, const uint8_t* p, size_t n) { return mdec_state_load(p, n); }},
    // 16 instruction-cache tags
    {[](size_t n) { return n == ICACHE_STATE_BYTES; }, nullptr,
     [](CpuContext*, const uint8_t* p, size_t n) { return icache_state_load(p, uint32_t(n)); }},
    // 17 enhancement memory
    {any_size, [](const uint8_t* p, size_t n) { return enhancement_memory_state_check(p, n) != 0; },
     [](CpuContext*, const uint8_t* p, size_t n) { return enhancement_memory_state_load(p, n) != 0; }},
    // 18 game-started flag
    {[](size_t n) { return n == 4; }, game_started_ok,
     [](CpuContext*, const uint8_t* p, size_t) { game_started_set(p[0] != 0); return true; }},
    // 19 clock multiplier state
    {[](size_t n) { return n == OVERCLOCK_STATE_SIZE; }, nullptr,
     [](CpuContext*, const uint8_t* p, size_t) { overclock_state_load(p); return true; }},
    // 20 CPU timing state
    {[](size_t n) { return n == CPU_TIMING_STATE_SIZE; },
     [](const uint8_t* p, size_t n) { return cpu_timing_state_check(p, n) != 0; },
     [](CpuContext* ctx, const uint8_t* p, size_t n) { return cpu_timing_state_load(ctx, p, n) != 0; }},
    // 21 CD audio input ring
    {[](size_t n) { return n % 4 == 0 && n >= 4 && n <= UINT32_MAX; },
     [](const uint8_t* p, size_t n) { return cd_audio_state_check(p, uint32_t(n)); },
     [](CpuContext*, const uint8_t* p, size_t n) { return cd_audio_state_load(p, uint32_t(n)); }},
};

// ---- the section table of one load ----

struct Section {
    uint32_t id;
    const uint8_t* payload;
    size_t length;
    uint8_t* owned;   // inflated payload to free, or null
};

struct Table {
    Section* sections;
    uint32_t count;
    uint32_t seen;          // bit id for every parsed id below 32
    uint64_t inflated;      // bytes inflated so far
    double inflate_ms;
};

void table_free(Table* t) {
    if (t->sections == nullptr) return;
    for (uint32_t i = 0; i < t->count; ++i) std::free(t->sections[i].owned);
    std::free(t->sections);
    t->sections = nullptr;
}

bool known(uint32_t id) { return id >= 1 && id <= SECTION_ID_LAST; }

int refuse(const char* fmt, ...) {
    char text[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", text);
    return 0;
}

// Inflates a compressed payload of a known section whose declared length passed the size rule.
int inflate_payload(Table* t, Section* s, const uint8_t* p, uint64_t stored, uint32_t index) {
    if (stored < 4) return refuse("section %u (id %u): compressed payload of %llu bytes", index, s->id,
                                  (unsigned long long)stored);
    const uint32_t length = mem_read_le32(p);
    if (length == 0 || length > SNAPSHOT_MAX_BYTES)
        return refuse("section %u (id %u): inflated length %u out of range", index, s->id, length);
    if (!RULES[s->id].size_ok(length))
        return refuse("section %u (id %u): payload of %u bytes does not fit the section", index, s->id, length);
    if (t->inflated + length > INFLATE_TOTAL_MAX)
        return refuse("section %u (id %u): inflated sections exceed %u bytes", index, s->id, SNAPSHOT_MAX_BYTES);
    const double start = snapshot_now_ms();
    s->owned = static_cast<uint8_t*>(std::malloc(length));
    if (s->owned == nullptr) return refuse("section %u (id %u): out of memory", index, s->id);
    uLongf out = length;
    const int z = uncompress(s->owned, &out, p + 4, uLong(stored - 4));
    t->inflate_ms += snapshot_now_ms() - start;
    if (z != Z_OK || out != length)
        return refuse("section %u (id %u): compressed payload is damaged", index, s->id);
    t->inflated += length;
    s->payload = s->owned;
    s->length = length;
    return 1;
}

// Pass 1: framing, inflate, size rule and the owner's check of every section.
int parse_sections(Table* t, const uint8_t* data, size_t len) {
    size_t pos = SNAPSHOT_HEADER_SIZE;
    for (uint32_t i = 0; i < t->count; ++i) {
        Section* s = &t->sections[i];
        if (len - pos < SNAPSHOT_SECTION_HEADER_SIZE)
            return refuse("section %u: file ends inside its header", i);
        SnapshotSectionHeader h;
        std::memcpy(&h, data + pos, sizeof h);
        pos += SNAPSHOT_SECTION_HEADER_SIZE;
        if (h.length > SNAPSHOT_MAX_BYTES || h.length > len - pos)
            return refuse("section %u (id %u): payload of %llu bytes runs past the end of the file", i, h.id,
                          (unsigned long long)h.length);
        s->id = h.id;
        s->payload = data + pos;
        s->length = size_t(h.length);
        const uint8_t* stored = data + pos;
        pos += size_t(h.length);
        if (h.encoding == SNAPSHOT_ENCODING_ZLIB) {
            if (!known(h.id)) {
                // Ignored later; only the framing of an unknown section is checked.
                if (h.length < 4) return refuse("section %u (id %u): compressed payload too short", i, h.id);
            } else if (!inflate_payload(t, s, stored, h.length, i)) {
                return 0;
            }
        } else if (h.encoding != SNAPSHOT_ENCODING_RAW) {
            return refuse("section %u (id %u): unknown encoding %u", i, h.id, h.encoding);
        }
        if (known(h.id)) {
            const SectionRule& rule = RULES[h.id];
            if (!rule.size_ok(s->length))
                return refuse("section %u (id %u): payload of %zu bytes does not fit the section", i, h.id, s->length);
            if (rule.content_ok != nullptr && !rule.content_ok(s->payload, s->length))
                return refuse("section %u (id %u): refused by its device", i, h.id);
        }
        if (h.id == SECTION_GAME_STARTED && (t->seen & (1u << SECTION_GAME_STARTED)))
            return refuse("section %u: a second game-started section", i);
        if (h.id < 32) t->seen |= 1u << h.id;
    }
    return 1;
}

int complete(const Table* t, uint32_t version) {
    for (uint32_t id = SECTION_CPU; id <= SECTION_MDEC; ++id) {
        if (!(t->seen & (1u << id))) return refuse("section id %u is missing", id);
    }
    if (enhancement_memory_state_size() != 0 && !(t->seen & (1u << SECTION_ENHANCEMENT_MEMORY)))
        return refuse("the enhancement memory section is missing");
    if (version >= 9 && !(t->seen & (1u << SECTION_GAME_STARTED)))
        return refuse("the game-started section is missing");
    return 1;
}

}  // namespace

double snapshot_now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int snapshot_validate_header(const uint8_t* data, size_t len, uint32_t bios, uint32_t entry, char* reasons,
                             size_t reasons_cap) {
    if (reasons != nullptr && reasons_cap > 0) reasons[0] = '\0';
    if (data == nullptr || len < SNAPSHOT_HEADER_SIZE) {
        append_reason(reasons, reasons_cap, "missing_or_truncated");
        return 0;
    }
    if (len > SNAPSHOT_MAX_BYTES) {
        append_reason(reasons, reasons_cap, "too_large");
        return 0;
    }
    SnapshotHeader h;
    std::memcpy(&h, data, sizeof h);
    bool ok = true;
    if (h.magic != SNAPSHOT_MAGIC) {
        append_reason(reasons, reasons_cap, "magic=%08X(want %08X)", h.magic, SNAPSHOT_MAGIC);
        ok = false;
    }
    const bool ram_8mb = guest_ram_is_8mb();
    if (h.profile_tag != snapshot_profile_tag(ram_8mb)) {
        if (h.profile_tag == snapshot_profile_tag(!ram_8mb))
            append_reason(reasons, reasons_cap, "main_ram=%uMiB(want %uMiB)", ram_8mb ? 2u : 8u, guest_ram_size >> 20);
        else
            append_reason(reasons, reasons_cap, "enhancement_memory_layout_or_execution_profile");
        return 0;
    }
    if (h.version < SNAPSHOT_VERSION_MIN || h.version > SNAPSHOT_VERSION) {
        append_reason(reasons, reasons_cap, "version=%u(want %u..%u)", h.version, SNAPSHOT_VERSION_MIN, SNAPSHOT_VERSION);
        ok = false;
    }
    if (h.bios != bios) {
        append_reason(reasons, reasons_cap, "bios=%08X(want %08X)", h.bios, bios);
        ok = false;
    }
    if (h.entry != entry) {
        append_reason(reasons, reasons_cap, "entry=%08X(want %08X)", h.entry, entry);
        ok = false;
    }
    if (h.codegen_hash != SNAPSHOT_CODEGEN_HASH) {
        append_reason(reasons, reasons_cap, "codegen_hash=%08X(want %08X)", h.codegen_hash, SNAPSHOT_CODEGEN_HASH);
        ok = false;
    }
    if (h.abi_tag != SNAPSHOT_ABI_TAG) {
        append_reason(reasons, reasons_cap, "abi_tag=%d(want %d)", int(h.abi_tag), int(SNAPSHOT_ABI_TAG));
        ok = false;
    }
    if (h.codegen_ver != SNAPSHOT_CODEGEN_VERSION) {
        append_reason(reasons, reasons_cap, "codegen_ver=%u(want %u)", h.codegen_ver, SNAPSHOT_CODEGEN_VERSION);
        ok = false;
    }
    return ok ? 1 : 0;
}

namespace {
bool load_touched = false;        // the last load applied at least one section
uint32_t refuse_apply_id = 0;     // test hook: the section whose apply fails (0 none)
}  // namespace

int snapshot_load_touched_machine() { return load_touched ? 1 : 0; }
void snapshot_load_refuse_apply(uint32_t section_id) { refuse_apply_id = section_id; }

int snapshot_load(const uint8_t* data, size_t len, uint32_t bios, uint32_t entry, CpuContext* ctx) {
    const double start = snapshot_now_ms();
    load_touched = false;
    if (ctx == nullptr) return 0;
    char reasons[256];
    if (!snapshot_validate_header(data, len, bios, entry, reasons, sizeof reasons))
        return refuse("%s", reasons[0] != '\0' ? reasons : "unknown");
    SnapshotHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.section_count < 1 || h.section_count > SNAPSHOT_MAX_SECTIONS)
        return refuse("section count %u out of range", h.section_count);
    Table t{static_cast<Section*>(std::calloc(h.section_count, sizeof(Section))), h.section_count, 0, 0, 0.0};
    if (t.sections == nullptr) return refuse("out of memory");
    if (!parse_sections(&t, data, len) || !complete(&t, h.version)) {
        table_free(&t);
        return 0;
    }

    // Every check passed: apply in file order.
    double ms_ram = 0, ms_vram = 0, ms_spuram = 0, ms_other = 0;
    int ok = 1;
    for (uint32_t i = 0; i < t.count && ok; ++i) {
        const Section& s = t.sections[i];
        if (!known(s.id)) continue;
        const double t0 = snapshot_now_ms();
        load_touched = true;
        ok = s.id != refuse_apply_id && RULES[s.id].apply(ctx, s.payload, s.length) ? 1 : 0;
        const double spent = snapshot_now_ms() - t0;
        if (s.id == SECTION_RAM) ms_ram += spent;
        else if (s.id == SECTION_VRAM) ms_vram += spent;
        else if (s.id == SECTION_SPU_RAM) ms_spuram += spent;
        else ms_other += spent;
        if (!ok) std::fprintf(stderr, "boot_state: section %u (id %u) failed to apply\n", i, s.id);
    }
    const double inflate_ms = t.inflate_ms;
    table_free(&t);
    if (!ok) return 0;
    guest_memory_after_state_load();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, ms_ram, ms_vram, ms_spuram, ms_other, snapshot_now_ms() - start, len);
    load_touched = false;
    return 1;
}
