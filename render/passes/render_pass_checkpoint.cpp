// The render-pass checkpoint. One instance lives for the whole run; its RAM buffer grows to the
// RAM size and never shrinks, the DMA buffer is allocated once. The restore puts every copied
// item back in the order devices depend on each other (GPU first, the CPU context before the
// interrupt bit of CAUSE is recomputed, the arena journal last).
#include "render/passes/render_pass_checkpoint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "render/mod_services.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/overclock.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/overlay/overlay_runtime.h"

// Holds the latest report only; each render_pass_nesting_report call starts it over.
char render_pass_nesting_text[RENDER_PASS_REPORT_SIZE];
// At 1, render_pass_restore leaves i_mask as the pass left it; with any other value i_mask is put
// back too.
int32_t render_pass_restore_skip = 0;

namespace {

// Execution bookkeeping that lives outside the CPU context: nesting depths, the current DMA
// transfer, interpreter state and the mod hook context. The checkpoint takes it, the restore puts
// it back, and the two nesting functions compare it with the live values.
struct ExecWords {
    int32_t dispatch_depth, call_unit, dma_depth, host_store_depth, in_interpreter, exec_phase;
    int32_t dma_ch;
    uint32_t dma_madr, dma_bcr;
    uint8_t precise;
    uint32_t resume_hint;
    int32_t region_depth;
    uint32_t region_pc;
    int32_t host_call_depth;
    uint32_t range_start, range_end;
    RenderModHookState mod;
};

// There is a single static instance, so checkpoints do not nest: a second one overwrites the
// first, and a restore goes back to the latest.
struct RenderPassCheckpoint {
    CpuContext cpu;
    uint8_t* ram;
    // Capacity is what the buffer can hold, length what the last checkpoint copied. They differ
    // once the guest RAM is smaller than it was at an earlier checkpoint.
    uint32_t ram_capacity, ram_length;
    uint8_t scratchpad[SCRATCHPAD_SIZE];
    uint8_t cache_tags[ICACHE_STATE_BYTES];
    uint32_t i_stat, i_mask, vblank_accum;
    uint16_t timer_counters[3], timer_targets[3];
    uint32_t timer_modes[3], timer_toggles[3], timer_remainders[3];
    uint8_t* dma;
    uint32_t dma_size;
    uint64_t store_count, io_reads;
    uint32_t last_store_pc, current_func;
    ExecWords words;
    InterpLoadDelaySlot pending_load;
    GtePassView view;
    // Points to a string literal naming the step that failed, or is null; nobody frees it.
    const char* stage;
};
RenderPassCheckpoint cp{};

EnvSwitch verify_switch{"PSX_RENDER_PASS_VERIFY", EnvRule::NonZero};
int64_t watchdog_budget = -1;   // unread

// Must cover the same members as put_words: one taken but not put back would leak out of the pass,
// and one put back but not taken would be overwritten with a stale value.
void take_words(ExecWords* w) {
    w->dispatch_depth = dispatch_depth;
    w->call_unit = overlay_irq_mode_get();
    w->dma_depth = dma_depth;
    w->host_store_depth = host_write_depth;
    w->in_interpreter = in_interpreter;
    w->exec_phase = exec_phase;
    w->dma_ch = dma_ch;
    w->dma_madr = dma_madr;
    w->dma_bcr = dma_bcr;
    w->precise = precise_slices_armed ? 1 : 0;
    w->resume_hint = dirty_safe_resume_pc;
    overlay_region_stack_get(&w->region_depth, &w->region_pc);
    w->host_call_depth = host_call_depth_get();
    interp_range_get(&w->range_start, &w->range_end);
    render_mod.hook_context_save(&w->mod);
}

// The call unit is moved by leave or enter calls until it matches, not assigned: with 1 saved and
// 3 now, it leaves until the count is back at 1.
void put_words(const ExecWords& w) {
    dispatch_depth = w.dispatch_depth;
    while (overlay_irq_mode_get() > w.call_unit) overlay_call_unit_leave();
    while (overlay_irq_mode_get() < w.call_unit) overlay_call_unit_enter();
    dma_depth = w.dma_depth;
    host_write_depth = w.host_store_depth;
    in_interpreter = w.in_interpreter;
    exec_phase = w.exec_phase;
    dma_ch = w.dma_ch;
    dma_madr = w.dma_madr;
    dma_bcr = w.dma_bcr;
    precise_slices_armed = w.precise != 0;
    dirty_safe_resume_pc = w.resume_hint;
    overlay_region_stack_set(w.region_depth, w.region_pc);
    host_call_depth_set(w.host_call_depth);
    interp_range_set(w.range_start, w.range_end);
    render_mod.hook_context_restore(&w.mod);
}

constexpr uint64_t FNV_BASIS = 0x14650FB0739D0383ull;   // shared with the GPU and VRAM digests
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;

struct Fnv {
    uint64_t h = FNV_BASIS;
    void word(uint64_t v) {
        h ^= v;
        h *= FNV_PRIME;
    }
    // Hashes eight bytes at a time and the rest singly, so 20 bytes make two words and four single
    // bytes. The result differs from each_byte over the same data, so switching a field between
    // the two changes the digest.
    void bytes(const void* data, size_t n) {
        // The eight bytes go through memcpy because the data need not be aligned for a 64-bit
        // read.
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            word(v);
        }
        for (; i < n; ++i) word(p[i]);
    }
    void each_byte(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) word(p[i]);
    }
    // A device blob written into a temporary buffer; skipped when empty or out of memory.
    template <typename Save>
    void blob(size_t size, Save save) {
        if (size == 0) return;
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(size));
        if (buf == nullptr) return;
        save(buf);
        bytes(buf, size);
        std::free(buf);
    }
};

void append(char* text, const char* item) {
    const size_t len = std::strlen(text);
    // A full buffer drops the item without a sign in the text, and a long one is cut at the end.
    // The caller's count still includes it.
    if (len + 1 >= RENDER_PASS_REPORT_SIZE) return;
    std::snprintf(text + len, RENDER_PASS_REPORT_SIZE - len, "%s%s", len ? ", " : "", item);
}

}  // namespace

// Does everything that can fail first, the two buffers and then the GPU save, so a 0 return leaves
// the copies below untouched and the stage names the cause. After a 1 the caller owes a
// render_pass_restore, which also closes the geometry pass opened at the end.
int32_t render_pass_checkpoint(CpuContext* cpu) {
    cp.stage = nullptr;
    if (cp.ram_capacity < guest_ram_size) {
        // Kept in a local because a failed realloc leaves the old block alive; cp.ram and its
        // capacity then still describe a usable buffer.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(cp.ram, guest_ram_size));
        if (grown == nullptr) {
            cp.stage = "checkpoint_ram";
            return 0;
        }
        cp.ram = grown;
        cp.ram_capacity = guest_ram_size;
    }
    if (cp.dma == nullptr) {
        cp.dma_size = dma_state_size();
        // malloc(0) may return null, which would look like a failed allocation, so at least one
        // byte is asked for.
        cp.dma = static_cast<uint8_t*>(std::malloc(cp.dma_size ? cp.dma_size : 1));
        if (cp.dma == nullptr) {
            cp.stage = "checkpoint_dma";
            return 0;
        }
    }
    if (!gpu_checkpoint_save()) {
        cp.stage = "checkpoint_gpu";
        return 0;
    }
    std::memcpy(&cp.cpu, cpu, sizeof cp.cpu);
    cp.ram_length = guest_ram_size;
    std::memcpy(cp.ram, guest_ram, cp.ram_length);
    std::memcpy(cp.scratchpad, guest_scratchpad, SCRATCHPAD_SIZE);
    icache_state_save(cp.cache_tags);
    cp.i_stat = i_stat;
    cp.i_mask = i_mask;
    cp.vblank_accum = vblank_cycle_accum_get();
    timers_state_get(cp.timer_counters, cp.timer_modes, cp.timer_targets, cp.timer_toggles, cp.timer_remainders);
    dma_state_save(cp.dma);
    cp.store_count = guest_store_count;
    cp.io_reads = io_access_count;
    cp.last_store_pc = last_store_pc;
    cp.current_func = current_func;
    take_words(&cp.words);
    load_delay_save(&cp.pending_load);
    gte_pass_view_save(&cp.view);
    // Comes last, on the success path only, so a failed checkpoint never leaves a geometry pass
    // open.
    geometry_pass_begin();
    return 1;
}

// Needs a checkpoint that returned 1. It checks nothing itself, and without one it would copy from
// null or stale buffers.
void render_pass_restore(CpuContext* cpu) {
    gpu_checkpoint_restore();
    dma_state_load(cp.dma, cp.dma_size);
    timers_state_set(cp.timer_counters, cp.timer_modes, cp.timer_targets, cp.timer_toggles, cp.timer_remainders);
    vblank_cycle_accum_set(cp.vblank_accum);
    i_stat = cp.i_stat;
    if (render_pass_restore_skip != 1) i_mask = cp.i_mask;
    // Uses the length taken with the copy, not the buffer's capacity, which may be larger than the
    // RAM.
    std::memcpy(guest_ram, cp.ram, cp.ram_length);
    std::memcpy(guest_scratchpad, cp.scratchpad, SCRATCHPAD_SIZE);
    icache_state_load(cp.cache_tags, ICACHE_STATE_BYTES);
    std::memcpy(cpu, &cp.cpu, sizeof cp.cpu);
    // The interrupt bit depends on the pending and mask registers, so both go back before this
    // call, and the context copy must not come after it or it would overwrite the result.
    exception_sync_cause(cpu);
    guest_store_count = cp.store_count;
    io_access_count = cp.io_reads;
    last_store_pc = cp.last_store_pc;
    current_func = cp.current_func;
    // Undoes nesting that the pass left open, such as a DMA depth raised but never lowered. Any
    // nesting check has to run before this point.
    put_words(cp.words);
    load_delay_restore(&cp.pending_load);
    gte_pass_view_load(&cp.view);
    enhancement_memory_journal_rollback();
    geometry_pass_end();
}

const char* render_pass_checkpoint_stage() { return cp.stage; }

// Two digests match when the guest state behind them is the same, so one taken before a pass and
// one after its restore show whether something leaked. It also covers state that the checkpoint
// does not copy, such as the CD-ROM, SPU, SIO and MDEC blobs, so a pass that disturbs those shows
// up here.
uint64_t render_pass_state_digest(const CpuContext* cpu) {
    Fnv f;
    f.bytes(cpu->gpr, sizeof cpu->gpr);
    f.each_byte(&cpu->hi, 4);
    f.each_byte(&cpu->lo, 4);
    // One run over three arrays: it relies on gte_data and gte_ctrl following cop0 in CpuContext
    // in that order and without gaps.
    f.bytes(cpu->cop0, sizeof cpu->cop0 + sizeof cpu->gte_data + sizeof cpu->gte_ctrl);
    f.bytes(guest_ram, guest_ram_size);
    f.bytes(guest_scratchpad, SCRATCHPAD_SIZE);
    f.word(enhancement_memory_hash());
    f.bytes(icache_tags, sizeof icache_tags);
    f.each_byte(&i_stat, 4);
    f.each_byte(&i_mask, 4);
    const uint32_t accum = vblank_cycle_accum_get();
    f.each_byte(&accum, 4);
    f.word(psx_cycle_count);
    uint8_t oc[OVERCLOCK_STATE_SIZE];
    overclock_state_save(oc);
    f.each_byte(oc, sizeof oc);
    uint8_t timers[TIMERS_STATE_SIZE];
    timers_state_save(timers);
    f.each_byte(timers, sizeof timers);
    // Until the first checkpoint has allocated its DMA buffer, the DMA state stays out of the
    // hash. Digests are comparable only when both were taken before that point or both after it.
    if (cp.dma != nullptr) f.blob(dma_state_size(), [](uint8_t* b) { dma_state_save(b); });
    f.word(gpu_state_digest());
    f.blob(cdrom_state_size(), [](uint8_t* b) { cdrom_state_save(b); });
    f.blob(spu_state_size(), [](uint8_t* b) { spu_state_save(b); });
    f.blob(sio_state_size(), [](uint8_t* b) { sio_state_save(b); });
    f.blob(mdec_state_size(), [](uint8_t* b) { mdec_state_save(b); });
    return f.h;
}

// Compares the live words with the checkpoint's, so it tells something only between checkpoint and
// restore; afterwards the words are equal again. Values such as dispatch_depth, the DMA address
// and count and the resume hint may differ without counting as an imbalance.
int32_t render_pass_nesting_balanced() {
    ExecWords now{};
    take_words(&now);
    const ExecWords& then = cp.words;
    return now.call_unit == then.call_unit && now.dma_depth == then.dma_depth &&
           now.host_store_depth == then.host_store_depth && now.in_interpreter == then.in_interpreter &&
           now.exec_phase == then.exec_phase && now.precise == then.precise &&
           now.region_depth == then.region_depth && now.range_start == then.range_start &&
           now.range_end == then.range_end && now.mod.hook_depth == then.mod.hook_depth &&
           now.mod.current_plugin == then.mod.current_plugin && now.mod.hook_cpu == then.mod.hook_cpu &&
           now.mod.hook_replace == then.mod.hook_replace && now.host_call_depth == then.host_call_depth;
}

// Words the differences as a comma-separated list and returns how many it found. One deferral and
// one DMA level left open give "cycle deferral +1, DMA depth +1" and 2; a minus sign means more
// levels were left than entered. It also checks the deferral depth and the pending load, which
// render_pass_nesting_balanced does not, so it can report items when that function returns 1.
int32_t render_pass_nesting_report(int32_t saved_deferral_depth) {
    ExecWords now{};
    take_words(&now);
    const ExecWords& then = cp.words;
    char* text = render_pass_nesting_text;
    text[0] = '\0';
    int32_t count = 0;
    char item[64];
    auto add = [&](const char* s) {
        append(text, s);
        ++count;
    };
    // The deferral depth is not part of the checkpoint, so the caller passes in the value it
    // saved.
    if (deferral_depth != saved_deferral_depth) {
        std::snprintf(item, sizeof item, "cycle deferral %+d", deferral_depth - saved_deferral_depth);
        add(item);
    }
    if (now.call_unit != then.call_unit) {
        std::snprintf(item, sizeof item, "call unit %+d", now.call_unit - then.call_unit);
        add(item);
    }
    if (now.region_depth != then.region_depth) {
        std::snprintf(item, sizeof item, "shard stack %+d", now.region_depth - then.region_depth);
        add(item);
    }
    if (now.dma_depth != then.dma_depth) {
        std::snprintf(item, sizeof item, "DMA depth %+d", now.dma_depth - then.dma_depth);
        add(item);
    }
    if (now.host_store_depth != then.host_store_depth) {
        std::snprintf(item, sizeof item, "host store depth %+d", now.host_store_depth - then.host_store_depth);
        add(item);
    }
    if (now.in_interpreter != then.in_interpreter) add("interpreter flag");
    if (now.precise != then.precise) add("precise flag");
    if (now.exec_phase != then.exec_phase) {
        std::snprintf(item, sizeof item, "exec phase %d->%d", now.exec_phase, then.exec_phase);
        add(item);
    }
    InterpLoadDelaySlot load{};
    load_delay_save(&load);
    // Only whether a load is pending and its target register are compared here.
    if (load.pending != cp.pending_load.pending || load.reg != cp.pending_load.reg) add("pending load");
    if (now.mod.hook_depth != then.mod.hook_depth) {
        std::snprintf(item, sizeof item, "mod entries %+d", int32_t(now.mod.hook_depth - then.mod.hook_depth));
        add(item);
    }
    if (now.mod.current_plugin != then.mod.current_plugin) add("mod owner");
    if (now.mod.hook_cpu != then.mod.hook_cpu || now.mod.hook_replace != then.mod.hook_replace)
        add("mod completion context");
    if (now.host_call_depth != then.host_call_depth) {
        std::snprintf(item, sizeof item, "host adapter depth %u->%u", uint32_t(then.host_call_depth),
                      uint32_t(now.host_call_depth));
        add(item);
    }
    if (now.range_end != then.range_end) add("guest span");
    return count;
}

int32_t render_pass_verify_enabled() { return env_switch(verify_switch) ? 1 : 0; }

uint64_t render_pass_watchdog_cycles() {
    if (watchdog_budget >= 0) return uint64_t(watchdog_budget);
    // Stored before the variable is parsed, so each later call returns at the top and the message
    // below is printed at most once.
    watchdog_budget = int64_t(RENDER_PASS_WATCHDOG_DEFAULT);
    const std::string v = env_string("PSX_RENDER_PASS_WATCHDOG");
    if (v.empty()) return uint64_t(watchdog_budget);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    // The variable can only lower the limit: "500", "2000x" and anything at or above the default
    // leave the default in place. The test for a minus sign is needed because strtoull accepts one
    // and wraps the number around.
    if (end != v.c_str() && *end == '\0' && v[0] != '-' && n >= 1000 && n < RENDER_PASS_WATCHDOG_DEFAULT) {
        watchdog_budget = int64_t(n);
        std::fprintf(stderr,
                     "tanvelisk: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n", n);
    }
    return uint64_t(watchdog_budget);
}

// Forgets the cached settings, so both environment variables are read again on next use. The RAM
// and DMA buffers stay allocated, and the copies in them are not cleared.
void render_pass_checkpoint_reset() {
    env_switch_forget(verify_switch);
    watchdog_budget = -1;
    render_pass_restore_skip = 0;
    render_pass_nesting_text[0] = '\0';
    cp.stage = nullptr;
}
