/*
 * Watches the 300 VBlanks after a state load by differencing snapshots of running counters. Arming
 * takes the first snapshot; each frame then takes another, subtracts the one before, prints or
 * skips a line, and leaves its snapshot behind as the next baseline. A VBlank whose GP0 word count
 * did not grow extends the current stall, and the first one that draws again reports and clears
 * it. The state sits in one object without a lock, and the armed flag goes true on arming and
 * false when the VBlanks run out.
 */
#include "app/frontend/post_load_probe.h"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/diag_context.h"
#include "platform/clock.h"
#include "render/gl/frontend_gl_seams.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/bus.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/vblank.h"
#include "runtime/core/vsync_query.h"
#include "runtime/core/irq_check_pc.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_shadow.h"

namespace {

// The armed message spells this number out as text, so change both together.
constexpr int kProbeVblanks = 300;

// The counters the probe line reports as growth. The scheduler keeps only its advance count:
// the summed and largest advance and the service passes read 0.
struct Baselines {
    uint64_t chk[6];
    uint64_t ci[6];     // overlay interrupt polls
    uint64_t vb[3];     // VBlank raised, delivered, acknowledged
    uint64_t dirty[3];  // dirty blocks, their instructions, pump passes
    uint64_t stores;
    uint64_t idle[2];   // idle skips, cycles skipped
    uint64_t hz[2];     // VSync-query horizon hits, cycles
    uint64_t gp0;
    uint64_t cycles;
    uint64_t advances;
    uint64_t counter;
};

// State of one run. The stall fields and both tables cover the stall in progress and are emptied
// when it ends, the four totals run from arming to the DONE line, and base moves on with each
// frame.
struct Probe {
    // Cached after the first load, so a later change of the environment variable has no effect
    // until post_load_probe_reset puts -1 back.
    int setting;      // -1 unread
    int remaining;
    int number;
    bool stalled;
    int stall_vblanks;
    ProbePcTable stall_pcs, live_pcs;
    uint64_t skip_tot, swap_tot, dirty_tot, gp0_tot;
    Baselines base;
};
Probe pr{-1, 0, 0, false, 0, {}, {}, 0, 0, 0, 0, {}};

// Reads the counters together so that the growth figures of one line cover the same stretch of
// time.
Baselines sample() {
    Baselines b{};
    irq_check_counters(&b.chk[0], &b.chk[1], &b.chk[2], &b.chk[3], &b.chk[4], &b.chk[5]);
    overlay_irq_counters_get(&b.ci[0], &b.ci[1], &b.ci[2], &b.ci[3], &b.ci[4], &b.ci[5]);
    b.vb[0] = vblank_cycle_paced_raise();
    b.vb[1] = irq_counters.delivered;
    b.vb[2] = vblank_ack_count;
    b.dirty[0] = dirty_counters.dirty_ram_blocks;
    b.dirty[1] = dirty_counters.dirty_ram_insns;
    b.dirty[2] = dirty_counters.dirty_pump_count;
    b.stores = guest_store_count;
    const IdleSkipStats idle = idle_skip_stats();
    b.idle[0] = idle.idle_skips;
    b.idle[1] = idle.idle_cycles_skipped;
    vsync_query_horizon_stats(&b.hz[0], &b.hz[1]);
    b.gp0 = gpu_gp0_write_count;
    b.cycles = scheduler_now();
    b.advances = catch_up_count;
    b.counter = perf_counter();
    return b;
}

void print_table(const char* what, const char* label, const ProbePcTable& t) {
    if (t.n == 0) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", what, label);
    for (int i = 0; i < t.n; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", t.pc[i], t.count[i]);
    std::fprintf(stderr, "\n");
}

void print_tables(const char* label) {
    print_table("stall_pcs", label, pr.stall_pcs);
    print_table("live_pcs", label, pr.live_pcs);
}

unsigned long long grow(uint64_t now, uint64_t was) { return (unsigned long long)(now - was); }

uint32_t guest_word(CpuContext* cpu, uint32_t addr) { return cpu && cpu->read32 ? cpu->read32(addr) : 0; }

}  // namespace

// PC 0 stands for unknown and is not recorded. Entries stay in the order they were first seen,
// which is also the print order.
void probe_pc_record(ProbePcTable* t, uint32_t pc) {
    if (pc == 0) return;
    for (int i = 0; i < t->n; ++i) {
        if (t->pc[i] != pc) continue;
        if (t->count[i] != 0xFFFFFFFFu) t->count[i] += 1;
        return;
    }
    // Checked after the search, so a PC already in a full table still counts.
    if (t->n >= 8) return;
    t->pc[t->n] = pc;
    t->count[t->n] = 1;
    t->n += 1;
}

// Loading again during a run starts over: totals and tables are cleared, and a stall in progress
// gets no STALL_END line.
void post_load_probe_on_load() {
    if (pr.setting < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        pr.setting = v && v[0] == '1' ? 1 : 0;
    }
    if (pr.setting == 0) {
        pr.remaining = 0;
        post_load_probe_armed = false;
        return;
    }
    pr.base = sample();
    post_load_probe_armed = true;
    catch_up_count = 0;
    // The sample above was taken before catch_up_count went to 0, so its advance count is stale.
    // Left at, say, 5000, a first VBlank with 3 advances would print 3 - 5000 wrapped to a huge
    // number.
    pr.base.advances = 0;
    pr.remaining = kProbeVblanks;
    pr.number = 0;
    pr.skip_tot = pr.swap_tot = pr.dirty_tot = pr.gp0_tot = 0;
    pr.stalled = false;
    pr.stall_vblanks = 0;
    pr.stall_pcs = ProbePcTable{};
    pr.live_pcs = ProbePcTable{};
    present_probe_reset();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

int post_load_probe_remaining() { return pr.remaining; }

void post_load_probe_frame(int turbo, int presented) {
    if (pr.remaining <= 0) return;
    pr.number += 1;
    // Counted down before the line is built: the last VBlank runs as #300 with 0 remaining, which
    // forces its line and the DONE line.
    pr.remaining -= 1;

    uint64_t reused = 0, swaps = 0, marks = 0;
    int countdown = 0;
    present_probe_take(&reused, &swaps, &marks, &countdown);
    pr.skip_tot += reused;
    pr.swap_tot += swaps;
    pr.dirty_tot += marks;
    const Baselines now = sample();
    const Baselines& was = pr.base;
    const uint64_t gp0 = now.gp0 - was.gp0;
    pr.gp0_tot += gp0;
    CpuContext* cpu = diag_registered_cpu();
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0, cause = cpu ? cpu->cop0[COP0_CAUSE] : 0;
    const uint32_t tcb = cpu ? current_tcb(cpu) : 0;
    const uint32_t gp = cpu ? cpu->gpr[28] : 0;
    const int32_t gp9f8 = int32_t(guest_word(cpu, gp + 0x9F8)), gpa48 = int32_t(guest_word(cpu, gp + 0xA48));
    const double host_ms = double(now.counter - was.counter) * 1000.0 / double(perf_frequency());
    DisplayGeometry g{};
    ws_display_metrics(&g);
    const int rect_dirty = g.width && g.height ? present_rect_dirty(g.display_x, g.display_y, g.width, g.height) : 0;
    CdromSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const uint32_t irq_pc = irq_check_pc_get(), resume = pc_hint_get();
    const uint32_t func = current_entry_pc, store = last_store_pc;
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatches = 0, in_exc = 0;
    exception_stats(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);

    // Stall tracking.
    if (gp0 == 0) {
        pr.stall_vblanks += 1;
        pr.stalled = true;
        // The interrupt-check PC is preferred, and the resume hint stands in when it is 0. This
        // and the function entry go into one table, so if they are equal for 10 stall VBlanks that
        // PC shows 20 hits.
        probe_pc_record(&pr.stall_pcs, irq_pc ? irq_pc : resume);
        probe_pc_record(&pr.stall_pcs, func);
        probe_pc_record(&pr.live_pcs, live);
    } else if (pr.stalled) {
        // If VBlanks #5 to #8 had no GP0 word and #9 has one, this prints #9 after 4 vblanks. The
        // PCs on the line belong to the drawing VBlank; those of the stall are in the tables,
        // which must be printed before the clearing below.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     pr.number, pr.stall_vblanks, irq_pc, resume, func, live, ra, overlay_irq_mode_get(),
                     dispatch_depth);
        print_tables("end");
        pr.stalled = false;
        pr.stall_vblanks = 0;
        pr.stall_pcs = ProbePcTable{};
        pr.live_pcs = ProbePcTable{};
    }

    // Without a stall the lines are #1 to #32, then every 15th from #45, 50 in all; a stall VBlank
    // always prints. A skipped VBlank's growth appears on no line, since base still moves on, but
    // its presenter and GP0 figures reach the totals.
    const bool quiet = gp0 != 0 && pr.number >= 33 && pr.number % 15 != 0 && pr.remaining > 0;
    if (!quiet) {
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X "
            "cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu "
            "none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
            "hz(n=%llu cyc=%llu)\n",
            pr.number, live, ra, irq_pc, resume, func, store, idle_skip_stats().last_skip_pc, overlay_irq_mode_get(), dispatch_depth, turbo,
            presented, (unsigned long long)swaps, (unsigned long long)reused, (unsigned long long)marks, countdown,
            rect_dirty, unsigned(g.width), unsigned(g.height), unsigned(g.display_x), unsigned(g.display_y),
            g.disabled ? 1 : 0, g.depth24 ? 1 : 0, (unsigned long long)gp0, cd.pending_active, cd.pending_cmd,
            cd.pending_left, cd.reading, cd.read_delay, cdrom_xa_stream_active() ? 1 : 0,
            cdrom_post_load_boost_pending() ? 1 : 0, cdrom_post_load_boost_frames(), in_exc ? 1 : 0,
            int(cooldown), i_stat, i_mask, grow(now.vb[0], was.vb[0]), grow(now.vb[1], was.vb[1]),
            grow(now.vb[2], was.vb[2]), tcb, gp9f8, gpa48, grow(now.dirty[0], was.dirty[0]),
            grow(now.dirty[1], was.dirty[1]), grow(now.dirty[2], was.dirty[2]), grow(now.stores, was.stores), sr,
            int(sr & 1), int((sr >> 10) & 1), cause, (unsigned long long)(now.cycles - was.cycles), host_ms,
            (unsigned long long)(now.chk[0] - was.chk[0]), (unsigned long long)(now.chk[1] - was.chk[1]),
            (unsigned long long)(now.chk[2] - was.chk[2]), (unsigned long long)(now.chk[3] - was.chk[3]),
            (unsigned long long)(now.chk[4] - was.chk[4]), (unsigned long long)(now.chk[5] - was.chk[5]),
            grow(now.ci[0], was.ci[0]), grow(now.ci[1], was.ci[1]), grow(now.ci[2], was.ci[2]),
            grow(now.ci[3], was.ci[3]), grow(now.ci[4], was.ci[4]), grow(now.ci[5], was.ci[5]),
            (unsigned long long)(now.advances - was.advances), 0ull, 0u, 0ull, grow(now.idle[0], was.idle[0]),
            grow(now.idle[1], was.idle[1]), grow(now.hz[0], was.hz[0]), grow(now.hz[1], was.hz[1]));
    }
    // Done on quiet VBlanks too, or the next line would cover several VBlanks and an earlier GP0
    // word would hide a stall.
    pr.base = now;

    if (pr.remaining == 0) {
        // No drawing VBlank is left to close this stall, so its tables are printed here.
        if (pr.stalled) print_tables("done-still-stalled");
        post_load_probe_armed = false;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     pr.number, (unsigned long long)pr.swap_tot, (unsigned long long)pr.skip_tot,
                     (unsigned long long)pr.dirty_tot, (unsigned long long)pr.gp0_tot);
    }
}

// The setting returns to unread, so the next load looks at the environment again. The initialiser
// lists the fields by position and must follow a change to Probe.
void post_load_probe_reset() {
    pr = Probe{-1, 0, 0, false, 0, {}, {}, 0, 0, 0, 0, {}};
    post_load_probe_armed = false;
}
