// GPU linked-list DMA. A list of N nodes carrying W packet words costs N + W cycles: one per
// header and one per word, the packet start that follows a non-empty header costs nothing; a
// word that leaves the GPU busy (a fill or a VRAM copy) adds its busy cycles before the next
// step, kept in the walker's budget like any other cost.
// The walk runs on the cycle clock through dma_tick; a start from a guest store holds the CPU
// until the walk has run, stepping every device between walker steps.
#include "runtime/devices/gpu_dma.h"

#include <chrono>

#include "runtime/core/arenas.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/trace/event_ring.h"
#include "runtime/trace/gpu_timeline.h"

DmaOtWalker dma_gpu_walker;

const DmaOtWalkOps dma_gpu_walk_ops{
    dma_gpu_translate, dma_gpu_read_word, dma_gpu_header_check,
    dma_gpu_packet,    dma_gpu_deliver_word, dma_gpu_walk_done,
};

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t EV_SCHED = 8;
constexpr uint32_t GPU_DPCR_ENABLE = 1u << 11;

DmaGpuOtStats stats;
uint64_t walk_start_cycle = 0;
uint64_t walk_chcr_reads = 0;

DmaHoldStats hold_stats;
DmaHoldRecord hold_ring[DMA_HOLD_RING_SIZE];
uint64_t hold_seq = 0;

void finish(DmaOtWalker* w, const DmaOtWalkOps* ops, void* ctx) {
    w->active = 0;
    w->phase = 0;
    w->budget = 0;
    if (ops->done) ops->done(ctx, w->ended);
}

uint32_t translate(const DmaOtWalkOps* ops, void* ctx, uint32_t a) {
    return ops->translate ? ops->translate(ctx, a) : a;
}

// One walker step; returns the cost of the next one. The walk may finish inside.
uint32_t one_step(DmaOtWalker* w, const DmaOtWalkOps* ops, void* ctx) {
    switch (w->phase) {
    case 1: {
        if (w->nodes >= w->node_limit) break;
        w->node = translate(ops, ctx, w->node);
        const uint32_t header = ops->read_word(ctx, w->node);
        if (ops->header) ops->header(ctx, w->node, header);
        w->packet_words = header >> 24;
        w->word_index = 0;
        w->next = header & DMA_OT_END;
        ++w->nodes;
        ++w->steps;
        if (w->packet_words == 0) {
            ++w->packet_index;
            w->deliver = ops->packet ? (ops->packet(ctx, w->node, 0) != 0) : 1;
            if (w->next == DMA_OT_END) {
                finish(w, ops, ctx);
                return 0;
            }
            w->node = translate(ops, ctx, w->next);
            return 1;
        }
        w->phase = 2;
        w->deliver = 1;
        return 0;   // the packet start rides on the header's cycle
    }
    case 2:
        w->deliver = ops->packet ? (ops->packet(ctx, w->node, w->packet_words) != 0) : 1;
        w->phase = 3;
        return 1;
    case 3: {
        const uint32_t a = translate(ops, ctx, w->node + 4 + 4 * w->word_index);
        uint32_t busy = 0;
        if (w->deliver) {
            const uint32_t word = ops->read_word(ctx, a);
            if (ops->word) busy = ops->word(ctx, a, word);
        }
        ++w->word_index;
        ++w->steps;
        if (w->word_index >= w->packet_words) {
            if (w->next == DMA_OT_END) {
                finish(w, ops, ctx);
                return 0;
            }
            w->phase = 1;
            w->node = translate(ops, ctx, w->next);
        }
        return busy < NONE ? busy + 1 : NONE;
    }
    default:
        break;
    }
    // The node limit (a list too long, or one that loops), or a phase no walk can be in.
    w->ended = 1;
    finish(w, ops, ctx);
    return 0;
}

void note_walk_end(uint64_t cycles) {
    const DmaOtWalker& w = dma_gpu_walker;
    stats.last_nodes = w.nodes;
    stats.last_steps = w.steps;
    stats.last_cycles = cycles;
    if (w.nodes > stats.max_nodes) stats.max_nodes = w.nodes;
    if (w.steps > stats.max_steps) stats.max_steps = w.steps;
    if (cycles > stats.max_cycles) stats.max_cycles = cycles;
}

uint64_t walk_cycles() {
    return psx_cycle_count > walk_start_cycle ? psx_cycle_count - walk_start_cycle : 0;
}

// Holds the CPU while the walk runs: guest time advances by the walker's own steps and every
// device is brought up to date after each, so timers, CD-ROM and SPU events that fall inside
// the transfer happen in order between the steps.
void hold_cpu() {
    const uint64_t start_cycle = psx_cycle_count;
    const auto host_start = std::chrono::steady_clock::now();
    const uint32_t start_steps = dma_gpu_walker.steps;
    const bool in_exc = in_exception();
    uint32_t iterations = 0;
    while (dma_gpu_walker.active && (dma_channels[DMA_GPU].chcr & DMA_CHCR_START) &&
           (dma_dpcr & GPU_DPCR_ENABLE)) {
        const uint32_t before = dma_gpu_walker.steps;
        const uint32_t d = dma_ot_walk_next_event(&dma_gpu_walker);
        charge_cycles_now(d);
        scheduler_catch_up();
        // A list of fills can hold the CPU for minutes of guest time (VBlanks and host frames
        // run in the catch-up); a stop signal must not wait for the guest's next safe point.
        exit_request_safe_point();
        ++iterations;
        if (dma_gpu_walker.active && dma_gpu_walker.steps == before) break;   // no progress
    }
    const uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - host_start)
                                     .count());
    const uint64_t held = psx_cycle_count - start_cycle;
    const uint32_t steps = dma_gpu_walker.steps - start_steps;
    DmaHoldRecord& r = hold_ring[hold_seq & (DMA_HOLD_RING_SIZE - 1)];
    r = DmaHoldRecord{};
    r.seq = hold_seq++;
    r.start_cycle = start_cycle;
    r.cycles_held = held > NONE ? NONE : uint32_t(held);
    r.steps = steps;
    r.iterations = iterations;
    r.host_us = us > NONE ? NONE : uint32_t(us);
    r.frame = current_frame();
    r.last_store_pc = last_store_pc;
    r.madr = dma_channels[DMA_GPU].madr;
    r.in_exception = in_exc ? 1 : 0;
    r.still_active = dma_gpu_walker.active;
    ++hold_stats.holds;
    hold_stats.cycles += held;
    hold_stats.host_us += us;
    hold_stats.steps += steps;
    hold_stats.iterations += iterations;
    if (in_exc) {
        ++hold_stats.exc_holds;
        hold_stats.exc_cycles += held;
        hold_stats.exc_host_us += us;
    }
}

}  // namespace

// ---- the walker ----

void dma_ot_walk_init(DmaOtWalker* w, uint32_t start, uint32_t node_limit) {
    *w = DmaOtWalker{};
    w->active = 1;
    w->phase = 1;
    w->start = start;
    w->node = start;
    w->budget = 1;
    w->node_limit = node_limit;
    w->packet_index = -1;
}

void dma_ot_walk_clear(DmaOtWalker* w) { *w = DmaOtWalker{}; }

uint32_t dma_ot_walk_next_event(const DmaOtWalker* w) {
    if (!w->active) return NONE;
    return w->budget ? w->budget : 1;
}

void dma_ot_walk_step(DmaOtWalker* w, uint32_t cycles, const DmaOtWalkOps* ops, void* ctx) {
    if (ops == nullptr || ops->read_word == nullptr || cycles == 0 || !w->active) return;
    const bool to_end = cycles == DMA_OT_RUN_TO_END;
    uint32_t c = cycles;
    while (w->active) {
        const uint32_t cost = w->budget;
        if (!to_end) {
            if (c < cost) {
                w->budget = cost - c;
                return;
            }
            c -= cost;
        }
        w->budget = 0;
        const uint32_t next_cost = one_step(w, ops, ctx);
        if (!w->active) return;
        w->budget = next_cost;
    }
}

// ---- the GPU binding ----

uint32_t dma_gpu_translate(void*, uint32_t address) { return guest_addr_to_ram_offset(address); }

uint32_t dma_gpu_read_word(void*, uint32_t address) {
    dma_madr = address;
    return bus_read32(address);
}

void dma_gpu_header_check(void*, uint32_t node, uint32_t header) {
    dma_device_ops.gpu_ot_header_check(node, header);
}

int dma_gpu_packet(void*, uint32_t node, uint32_t words) {
    dma_device_ops.gpu_ot_packet_check(node, words);
    gpu_dma_packet_index_advance(node, int(words));   // advances on an empty packet
    return 1;
}

uint32_t dma_gpu_deliver_word(void*, uint32_t address, uint32_t word) {
    dma_device_ops.gpu_set_next_source_addr(address);
    dma_device_ops.gpu_gp0_write(word);
    return dma_device_ops.gpu_gp0_busy_cycles();
}

void dma_gpu_walk_done(void*, int ended) {
    ++stats.walks_completed;
    const uint64_t cycles = walk_cycles();
    note_walk_end(cycles);
    gpu_timeline_push(5, dma_gpu_walker.nodes, dma_gpu_walker.steps);
    dma_channels[DMA_GPU].madr = ended ? dma_gpu_walker.node : DMA_OT_END;
    gpu_dma_packet_index_clear();
    dma_channel_complete(DMA_GPU);
}

void dma_gpu_walk_start() {
    if (dma_gpu_walker.active) {
        ++stats.starts_while_active;
        return;
    }
    const uint32_t start = guest_addr_to_ram_offset(dma_channels[DMA_GPU].madr);
    gpu_dma_packet_index_reset();
    dma_device_ops.gpu_ot_prescan(start);
    dma_ot_walk_init(&dma_gpu_walker, start, DMA_OT_NODE_LIMIT);
    gpu_timeline_push(4, start, 0);
    event_ring_push(EV_SCHED, DMA_GPU, int32_t(dma_channels[DMA_GPU].chcr));
    ++stats.walks_started;
    walk_start_cycle = psx_cycle_count;
    walk_chcr_reads = 0;
    if (render_pass_window_active) {
        // A render pass gets the whole list at once and no hold.
        while (dma_gpu_walker.active)
            dma_ot_walk_step(&dma_gpu_walker, DMA_OT_RUN_TO_END, &dma_gpu_walk_ops, nullptr);
        return;
    }
    if (in_scheduler || lockstep_stepping || run_until_active) return;   // dma_tick carries it
    hold_cpu();
}

void dma_gpu_walk_cancel() {
    if (!dma_gpu_walker.active) return;
    const uint64_t cycles = walk_cycles();
    note_walk_end(cycles);
    DmaGpuOtCancel& c = stats.cancels[stats.cancel_index & 7];
    c.last_store_pc = last_store_pc;
    c.chcr = dma_channels[DMA_GPU].chcr;
    c.nodes = dma_gpu_walker.nodes;
    c.steps = dma_gpu_walker.steps;
    c.cycles = cycles > NONE ? NONE : uint32_t(cycles);
    c.chcr_reads = uint32_t(walk_chcr_reads);
    stats.cancel_index = (stats.cancel_index + 1) & 7;
    ++stats.walks_cancelled;
    gpu_dma_packet_index_clear();
    dma_ot_walk_clear(&dma_gpu_walker);
}

void dma_gpu_walk_tick(uint32_t cycles) {
    const int32_t saved = dma_ch;
    dma_ch = int32_t(DMA_GPU);
    dma_ot_walk_step(&dma_gpu_walker, cycles, &dma_gpu_walk_ops, nullptr);
    dma_ch = saved;
}

void dma_gpu_walk_after_load(bool was_active) {
    if (was_active) gpu_dma_packet_index_clear();
    if (!dma_gpu_walker.active) return;
    gpu_dma_packet_index_reset();
    dma_device_ops.gpu_ot_prescan(dma_gpu_walker.start);
    gpu_dma_packet_index_set(int16_t(dma_gpu_walker.packet_index));
}

// What a walk can hold between steps: never more words delivered than the packet has; a packet
// being started (phase 2) or delivered (phase 3) has at least one word, and in phase 3 at least
// one still to deliver. A state outside this would step into one that no longer passes the
// check, so a state that loads would save a file that does not.
bool dma_gpu_walker_valid(const DmaOtWalker* w) {
    if (w->phase >= 4 || w->word_index > w->packet_words) return false;
    if (w->active && w->phase == 2) return w->packet_words > 0 && w->word_index == 0;
    if (w->active && w->phase == 3) return w->word_index < w->packet_words;
    return true;
}

void dma_gpu_note_chcr_read() {
    ++stats.chcr_reads;
    if (dma_gpu_walker.active) {
        ++stats.chcr_reads_during_walk;
        ++walk_chcr_reads;
    }
}

void dma_gpu_ot_stats_get(DmaGpuOtStats* out) {
    if (out == nullptr) return;
    *out = stats;
    out->active = dma_gpu_walker.active;
    out->start_pc = dma_start_pc[DMA_GPU];
}

void dma_hold_stats_get(DmaHoldStats* out) {
    if (out != nullptr) *out = hold_stats;
}

const DmaHoldRecord* dma_hold_ring(uint64_t* count) {
    if (count) *count = hold_seq;
    return hold_ring;
}

void dma_gpu_reset() {
    dma_ot_walk_clear(&dma_gpu_walker);
    stats = DmaGpuOtStats{};
    walk_start_cycle = 0;
    walk_chcr_reads = 0;
    hold_stats = DmaHoldStats{};
    hold_seq = 0;
}
