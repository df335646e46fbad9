/*
 * Tests whether replaying the same frames gives the same machine state. It takes a snapshot,
 * records pads and state digests for a window of frames, then reloads the snapshot several times,
 * feeds the recorded pads and compares digests frame by frame. selfcheck_frame_tick drives the
 * state machine, selfcheck_bb_edge takes the snapshot where guest code can resume, and
 * selfcheck_replay_if_due starts the reloads. Progress lives in the static sc, outside the
 * restored machine, so it carries over each reload. selfcheck_replay_window leaves through
 * resume_at, and control returns here with the next frame tick.
 */
#include "runtime/savestate/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/core/bus.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/idle_skip_poll.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/irq_check_pc.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/pad_input.h"
#include "runtime/savestate/rb_digest.h"
#include "runtime/savestate/safe_point_hooks.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/selfcheck_replay.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"

namespace {

// Sizes the per-frame arrays in Selfcheck; selfcheck_settings_read clamps span to it, which keeps
// every frame index in bounds.
constexpr uint32_t MAX_SPAN = 120;
constexpr int PLAYERS = 8;

// The order counts: the query functions near the end test ranges with >=, so a new state has to go
// in at the right place.
enum State { OFF = 0, IDLE, SNAP_PENDING, RECORDING, RELOAD_PENDING, REPLAYING };

// One frame of a window: the pads applied in it and the digests of the state after it.
struct FrameRecord {
    PadReport pads[PLAYERS];
    RbFrameDigest d;
};

// Raw values of a frame, kept beside its digests: a digest shows that two frames differ, these
// show by how much.
struct FrameValues {
    uint64_t cycles;
    uint32_t vblank_accum, pc;
    uint32_t gpr[32];
};

struct Selfcheck {
    SelfcheckSettings cfg{};
    int state = OFF;
    CpuContext* ctx = nullptr;
    uint32_t bios = 0, entry = 0;
    // boundary counts frame ticks and is not wound back by a reload, so next_window and deadline,
    // both in the same unit, keep their meaning during replays.
    uint32_t boundary = 0, next_window = 900, deadline = 0;
    // k is the frame index inside the running replay. pass is the number of the counted replay, 1
    // to 3, and stays 0 during the priming passes.
    uint32_t window = 0, start = 0, k = 0, pass = 0, prime_left = 0;
    bool priming = false, armed = false;
    uint8_t* snap = nullptr;
    size_t snap_len = 0;
    uint32_t snap_vblank_accum = 0;
    uint64_t snap_host_frame = 0;
    PadReport input[PLAYERS]{};
    // recording holds the original run for the whole window; comparison and values hold the latest
    // of counted replays 1 and 2.
    FrameRecord recording[MAX_SPAN], comparison[MAX_SPAN];
    FrameValues values[MAX_SPAN];
    FrameRecord post_load{};
    // 32 general registers followed by the pc.
    uint32_t post_load_words[33]{};
    uint64_t post_load_cycles = 0, post_load_host_frame = 0;
    // Counts and marks of the window.
    uint32_t drifts = 0, drift_idx = 0, cold = 0, cold_idx = 0, warm = 0, warm_idx = 0;
    char drift_parts[128]{};
    uint32_t passes = 0, fails = 0;
    // Input mash.
    uint16_t mash_word = 0xFFFF;
    uint32_t mash_seed = 1, mash_hold = 0, mash_edges = 0, mash_frame = 0;
    bool mash_seen = false;
};

Selfcheck sc;

const uint16_t MASH_TABLE[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                 0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// An unsigned decimal setting: fallback when unset, empty or not a number.
uint32_t setting(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    uint64_t n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9') return fallback;
        // n is at most 0xFFFFFFFF before this step, so the product fits in 64 bits; larger numbers
        // then stick at the top, and "99999999999" reads as 4294967295. A sign is not a digit, so
        // "-5" gives the fallback.
        n = n * 10 + uint32_t(*p - '0');
        if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
    }
    return uint32_t(n);
}

// A xorshift step: the same seed gives the same button sequence in every run. Zero would map to
// itself, so it is swapped for a fixed non-zero value.
uint32_t draw(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x ? x : 0xA5A5A5A5u;
}

void clear_input() { std::memset(sc.input, 0, sizeof sc.input); }

void free_snapshot() {
    std::free(sc.snap);
    sc.snap = nullptr;
    sc.snap_len = 0;
}

void take_record(FrameRecord* r) {
    CpuContext copy = *sc.ctx;
    // The pc is zeroed before digesting, so two frames that differ only in the stored pc compare
    // as equal; take_values keeps the real one for the log.
    copy.pc = 0;
    std::memcpy(r->pads, sc.input, sizeof r->pads);
    rb_digest_frame(&copy, &r->d);
}

void take_values(FrameValues* v) {
    v->cycles = psx_cycle_count;
    v->vblank_accum = vblank_cycle_accum_get();
    v->pc = sc.ctx->pc;
    std::memcpy(v->gpr, sc.ctx->gpr, sizeof v->gpr);
}

// The differing part names of two records, comma-separated; true when any differ.
bool compare(const FrameRecord& a, const FrameRecord& b, char out[128]) { return rb_digest_frame_diff(a.d, b.d, out); }

void gpr_diff(const char* label, const uint32_t ref[32], const uint32_t cur[32]) {
    char list[512] = "";
    size_t used = 0;
    int n = 0;
    // Stops after 12 registers, so n is the number listed and not always the number that differ;
    // the closing dots appear whenever 12 were listed.
    for (int r = 0; r < 32 && n < 12; ++r) {
        if (ref[r] == cur[r]) continue;
        const int w = std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cur[r]);
        if (w < 0 || size_t(w) >= sizeof list - used) break;
        used += size_t(w);
        ++n;
    }
    std::fprintf(stderr, "tanvelisk: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
                 n == 12 ? " ..." : "");
}

void schedule_next() {
    sc.state = IDLE;
    // The interval runs from the end of a window: one that ends at boundary 1000 with interval 600
    // lets the next start at 1600 or later.
    sc.next_window = sc.boundary + sc.cfg.interval;
}

// Gives up the window without counting a pass or a fail. It also lifts the overlay freeze set when
// the window opened, which would otherwise last into normal play.
void abort_window(const char* why) {
    std::fprintf(stderr, "tanvelisk: selfcheck win#%u aborted (%s)\n", sc.window, why);
    free_snapshot();
    overlay_loading_freeze_set(0);
    sc.armed = false;
    sc.priming = false;
    schedule_next();
}

void to_reload() {
    sc.state = RELOAD_PENDING;
    // While armed is set, selfcheck_bb_edge leaves the reload to selfcheck_replay_if_due. If none
    // happens within 10 ticks, selfcheck_frame_tick aborts the window.
    sc.armed = true;
    sc.deadline = sc.boundary + 10;
}

void report() {
    char drift[192];
    if (sc.drifts)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", sc.drifts, sc.cfg.span,
                      sc.drift_idx, sc.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", sc.cfg.span);
    // Only the comparison of replays 2 and 3 decides pass or fail; drift against the recording and
    // the difference between replays 1 and 2 are printed for information. The counter is raised
    // first, so the printed totals include this window.
    if (sc.warm) {
        ++sc.fails;
        std::fprintf(stderr,
                     "tanvelisk: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     sc.window, sc.warm, sc.cfg.span, sc.warm_idx, sc.cold, sc.cfg.span, sc.cold_idx, drift, sc.passes,
                     sc.fails);
    } else {
        ++sc.passes;
        std::fprintf(stderr,
                     "tanvelisk: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     sc.window, sc.cfg.span, sc.cfg.span, sc.cold, sc.cfg.span, drift, sc.passes, sc.fails);
    }
    if (sc.cfg.mash) std::fprintf(stderr, " mash_edges=%u", sc.mash_edges);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    overlay_loading_freeze_set(0);
}

void replay_frame() {
    // A save or load asked for by the user has priority, so the window is dropped.
    if (savestate_request_pending()) return abort_window("user savestate during replay");
    const uint32_t k = sc.k;
    for (int p = 0; p < PLAYERS; ++p) {
        PadReport r = sc.recording[k].pads[p];
        // Players without a report in this frame were zeroed by clear_input and are skipped.
        if (!r.present) continue;
        if (r.type > 3) r.type = 0;
        sio_pad_apply_report(p, r);
    }
    FrameRecord fresh;
    take_record(&fresh);
    char parts[128];
    // Priming passes replay the window but compare nothing. With prime = 1 and span = 32 there is
    // one such pass and then three counted ones: four reloads and 128 replayed frames.
    if (sc.priming) {
        if (++sc.k < sc.cfg.span) return;
        --sc.prime_left;
        if (sc.prime_left)
            std::fprintf(stderr, "tanvelisk: selfcheck win#%u ambient-prime pass done (%u left)\n", sc.window,
                         sc.prime_left);
        else {
            std::fprintf(stderr, "tanvelisk: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                         sc.window);
            sc.priming = false;
            // Makes the next reload count as replay 1 and clear the window's counters.
            sc.pass = 0;
        }
        return to_reload();
    }
    // selfcheck_record_input ignores pads during a replay, so the record's own pads are empty; the
    // recorded ones that were fed take their place.
    std::memcpy(fresh.pads, sc.recording[k].pads, sizeof fresh.pads);
    FrameValues now;
    take_values(&now);
    if (sc.pass == 1) {
        // The counter rises on every differing frame, but the body runs for the first one only; &&
        // keeps it still when the frames match. The two cases below count in the same way.
        if (compare(sc.recording[k], fresh, parts) && sc.drifts++ == 0) {
            sc.drift_idx = k;
            std::memcpy(sc.drift_parts, parts, sizeof parts);
        }
    } else if (sc.pass == 2) {
        if (compare(sc.comparison[k], fresh, parts) && sc.cold++ == 0) {
            sc.cold_idx = k;
            std::fprintf(stderr, "tanvelisk: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", sc.window, k,
                         parts, sc.values[k].pc, now.pc);
            char label[64];
            std::snprintf(label, sizeof label, "win#%u cold idx=%u", sc.window, k);
            gpr_diff(label, sc.values[k].gpr, now.gpr);
            irq_context_ring_print(label);
        }
    } else if (compare(sc.comparison[k], fresh, parts)) {
        // Reached in replay 3 only, where comparison holds replay 2. Every differing frame gets a
        // line here, the registers just the first.
        const FrameRecord& o = sc.comparison[k];
        const FrameValues& ov = sc.values[k];
        std::fprintf(stderr,
                     "tanvelisk: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                     "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                     "host_f=%llu raw_pc=%08x/%08x\n",
                     sc.window, k, parts, o.d.core.total, fresh.d.core.total, o.d.core.ram, fresh.d.core.ram, o.d.core.cpu,
                     fresh.d.core.cpu, o.d.core.clk, fresh.d.core.clk, o.d.av, fresh.d.av, o.d.cd, fresh.d.cd, o.d.sio.timing,
                     fresh.d.sio.timing, (unsigned long long)ov.cycles, (unsigned long long)now.cycles,
                     (long long)(now.cycles - ov.cycles), ov.vblank_accum, now.vblank_accum,
                     (unsigned long long)cur_frame, ov.pc, now.pc);
        if (sc.warm++ == 0) {
            sc.warm_idx = k;
            char label[64];
            std::snprintf(label, sizeof label, "win#%u idx=%u", sc.window, k);
            gpr_diff(label, ov.gpr, now.gpr);
            irq_context_ring_print(label);
        }
    }
    // Stored after the comparison, so replay 2 is checked against replay 1 before it takes its
    // place as the reference for replay 3.
    if (sc.pass < 3) {
        sc.comparison[k] = fresh;
        sc.values[k] = now;
    }
    if (++sc.k < sc.cfg.span) return;
    if (sc.pass == 1 && sc.cfg.fault) {
        sc.comparison[sc.cfg.span / 2].d.core.ram ^= 1;
        std::fprintf(stderr, "tanvelisk: selfcheck win#%u fault injected idx=%u\n", sc.window, sc.cfg.span / 2);
    }
    // Replays 1 and 2 ask for another reload; the third goes on to the verdict and frees the
    // snapshot.
    if (sc.pass < 3) return to_reload();
    report();
    free_snapshot();
    sc.armed = false;
    schedule_next();
}

// What the execution core looked like just before a reload, for telling a reload that went wrong
// from a replay that did. No native overlay candidates exist in this build (ovl 0).
void load_line(const char* via) {
    KernelBlessStats kb{};
    kernel_bless_stats(&kb);
    // The pass shown is the one about to begin, hence pass + 1: selfcheck_replay_window raises the
    // counter only after the load. Priming passes show 0.
    std::fprintf(stderr,
                 "tanvelisk: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 sc.window, sc.priming ? 0 : int(sc.pass + 1), via, dirty_safe_resume_pc_get(), irq_check_pc_value(),
                 irq_check_pc_get(), (unsigned long long)irq_check_cycle_get(), (unsigned long long)total_checks_get(),
                 irq_check_fast_count_get(), ram_tracking_generation(), (unsigned long long)guest_store_count,
                 (unsigned long long)irq_context_total(), int(lockstep_stepping), int(lockstep_mode),
                 idle_skip_env() ? 1 : 0, 0, text_diverged_pages(), (unsigned long long)kb.clean_marks,
                 (unsigned long long)kb.mismatches);
}

bool pc_fits(uint32_t pc) {
    if (pc == 0 || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    if (!pc_is_resumable(pc)) return false;
    // ROM addresses are accepted as they are. For others the segment bits are removed and the
    // result must lie in RAM above the first 4096 bytes: 0x80010000 becomes 0x10000 and fits,
    // 0x80000F00 becomes 0xF00 and does not.
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 4096 && phys < guest_ram_size;
}

}  // namespace

SelfcheckSettings selfcheck_settings_read() {
    SelfcheckSettings s{};
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    // Any non-empty value that does not start with 0 turns the check on, so "yes" does and "01"
    // does not.
    s.on = on && *on && on[0] != '0';
    s.interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600);
    // Out-of-range numbers are pulled to the nearest limit instead of being refused: interval 120
    // to 1000000, span 4 to 120, prime 0 to 4, mash rate 1 to 100.
    if (s.interval <= 120) s.interval = 120;
    if (s.interval > 1000000) s.interval = 1000000;
    s.span = setting("PSX_RB_SELFCHECK_SPAN", 32);
    if (s.span < 5) s.span = 4;
    if (s.span > MAX_SPAN) s.span = MAX_SPAN;
    s.fault = setting("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s.prime = setting("PSX_RB_SELFCHECK_PRIME", 1);
    if (s.prime > 4) s.prime = 4;
    s.mash = setting("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s.mash_rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75);
    if (s.mash_rate == 0) s.mash_rate = 1;
    if (s.mash_rate > 100) s.mash_rate = 100;
    s.mash_seed = setting("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    if (s.mash_seed == 0) s.mash_seed = 1;
    return s;
}

const SelfcheckSettings& selfcheck_settings() { return sc.cfg; }

void selfcheck_init(CpuContext* ctx, uint32_t bios, uint32_t entry) {
    const SelfcheckSettings s = selfcheck_settings_read();
    // Returning here leaves the state at OFF, which makes the tick, the edge hook and the input
    // functions do nothing.
    if (!s.on) return;
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "tanvelisk: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    sc.ctx = ctx;
    sc.bios = bios;
    sc.entry = entry;
    sc.cfg = s;
    sc.mash_word = 0xFFFF;
    sc.mash_hold = 0;
    sc.mash_seen = false;
    sc.mash_edges = 0;
    sc.mash_seed = s.mash_seed;
    sc.state = IDLE;
    // No window opens before the 900th frame tick.
    sc.next_window = 900;
    if (idle_skip_env()) {
        idle_skip_set_enabled(false);
        std::fprintf(stderr, "tanvelisk: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    }
    std::fprintf(stderr, "tanvelisk: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s.interval, s.span, s.fault ? 1 : 0, s.prime, s.mash ? 1 : 0, s.mash_rate, s.mash_seed);
}

void selfcheck_frame_tick(int hold_off) {
    if (sc.state == OFF) return;
    // Netplay ends the check for good, not just the current window: the state goes to OFF and only
    // selfcheck_init leaves it.
    if (netplay_active()) {
        std::fprintf(stderr, "tanvelisk: selfcheck off (netplay active)\n");
        free_snapshot();
        overlay_loading_freeze_set(0);
        sc.state = OFF;
        return;
    }
    if (sc.state == REPLAYING) resume_pending_clear();
    ++sc.boundary;
    switch (sc.state) {
    case IDLE:
        // A window opens only when the caller does not hold it off, the game has started, the
        // display is not in 24-bit mode and no user save or load is waiting. If a test fails it is
        // simply tried again at the next tick.
        if (!hold_off && sc.boundary >= sc.next_window && game_started() && !gpu_display_is_24bit() &&
            !savestate_request_pending()) {
            ++sc.window;
            clear_input();
            overlay_loading_freeze_set(1);
            sc.state = SNAP_PENDING;
            sc.deadline = sc.boundary + 10;
        }
        break;
    case SNAP_PENDING:
        // Pads are already accepted while the snapshot is pending; those from a frame that ended
        // without one do not belong to the window and are dropped.
        clear_input();
        if (sc.boundary > sc.deadline) abort_window("no BB-edge save opportunity");
        break;
    case RECORDING: {
        if (savestate_request_pending()) return abort_window("user savestate during record");
        // The tick after the snapshot closes frame 0: with start = 900 and span = 32, tick 901
        // stores record 0 and tick 932 stores record 31 and asks for the reload.
        const uint32_t i = (sc.boundary - 1) - sc.start;
        if (i < sc.cfg.span) take_record(&sc.recording[i]);
        // Cleared after the record is taken, so a pad that stops reporting is absent in the next
        // frame instead of repeating its last value.
        clear_input();
        if (sc.boundary - sc.start >= sc.cfg.span) {
            sc.pass = 0;
            sc.prime_left = sc.cfg.prime;
            sc.priming = sc.cfg.prime != 0;
            to_reload();
        }
        break;
    }
    case RELOAD_PENDING:
        if (sc.boundary > sc.deadline) abort_window("no BB-edge load opportunity");
        break;
    case REPLAYING:
        if (sc.k >= sc.cfg.span) {
            schedule_next();
            break;
        }
        replay_frame();
        break;
    }
}

void selfcheck_bb_edge(CpuContext* ctx, uint32_t hint) {
    if (!ctx) return;
    if (sc.state == RELOAD_PENDING) {
        if (!netplay_active() && !sc.armed) selfcheck_replay_window(ctx, "poll");
        return;
    }
    if (sc.state != SNAP_PENDING) return;
    // Tried in this order, with the hint of the current check first; the log line adds "(picked)"
    // when another address was used.
    const uint32_t candidates[] = {hint, irq_check_pc_get(), pc_hint_get(), ctx->gpr[31], ctx->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (pc_fits(c)) {
            pc = c;
            break;
        }
    // No usable address at this edge: the state stays SNAP_PENDING and the next edge tries again
    // until the deadline.
    if (!pc) return;
    // The resume address is set in a copy, so taking the snapshot does not change where the
    // running guest continues.
    CpuContext copy = *ctx;
    copy.pc = pc;
    free_snapshot();
    if (!snapshot_write_raw_blob(&copy, sc.bios, sc.entry, &sc.snap, &sc.snap_len)) {
        sc.snap = nullptr;
        sc.snap_len = 0;
        return abort_window("snap save failed");
    }
    sc.start = sc.boundary;
    // Kept beside the blob and put back by hand after each load, so a replay starts with the same
    // counts as the recording.
    sc.snap_vblank_accum = vblank_cycle_accum_get();
    sc.snap_host_frame = cur_frame;
    sc.state = RECORDING;
    std::fprintf(stderr, "tanvelisk: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 sc.window, sc.boundary, pc, sc.snap_len, sc.cfg.span, sc.snap_vblank_accum,
                 (unsigned long long)sc.snap_host_frame,
                 pc != hint ? " (picked)" : "");
}

void selfcheck_replay_if_due() {
    if (sc.state == RELOAD_PENDING && sc.armed && !netplay_active()) selfcheck_replay_window(sc.ctx, "present");
}

void selfcheck_replay_window(CpuContext* ctx, const char* via) {
    if (!ctx) return abort_window("load with null cpu");
    if (!sc.snap) return abort_window("no snap blob");
    // Disarmed before the load, so this request cannot start a second reload.
    sc.armed = false;
    load_line(via);
    if (snapshot_load(sc.snap, sc.snap_len, sc.bios, sc.entry, ctx) != 1) return abort_window("snap load failed");
    scheduler_reset_after_load(ctx);
    exception_state_reset_after_load();
    vblank_cycle_accum_set(sc.snap_vblank_accum);
    cur_frame = sc.snap_host_frame;
    overlay_candidates_invalidate_all();
    cd_audio_reset();
    savestate_frontend_state_loaded();
    gpu_clear_present_busy();
    gpu_clear_present_request();
    sc.k = 0;
    sc.ctx = ctx;
    // resume_at does not return, so a priming pass ends here and never reaches the counting code
    // below.
    if (sc.priming) {
        sc.state = REPLAYING;
        std::fprintf(stderr, "tanvelisk: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", sc.window,
                     ctx->pc, sc.cfg.span, via);
        resume_at(ctx->pc);
    }
    if (sc.pass == 0) {
        sc.drifts = sc.drift_idx = sc.cold = sc.cold_idx = sc.warm = sc.warm_idx = 0;
        sc.drift_parts[0] = 0;
    }
    // Raised after the counters were cleared for the first replay; from here on pass is 1, 2 or 3.
    ++sc.pass;
    sc.state = REPLAYING;
    FrameRecord now;
    clear_input();
    // Digests the machine right after the load, before any guest code runs. A mismatch here points
    // at the load itself, one that shows up only in later frames at the replay.
    take_record(&now);
    const unsigned freeze = 1;
    if (sc.pass == 1) {
        sc.post_load = now;
        // Copies the first 33 words of CpuContext and so relies on its layout: gpr[32] at the very
        // start and pc directly after it. The comparisons below read them back that way.
        std::memcpy(sc.post_load_words, ctx, sizeof sc.post_load_words);
        sc.post_load_cycles = psx_cycle_count;
        sc.post_load_host_frame = cur_frame;
        std::fprintf(stderr,
                     "tanvelisk: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                     "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%u\n",
                     sc.window, ctx->pc, sc.cfg.span, now.d.core.total, now.d.core.ram, now.d.core.cpu, now.d.core.clk,
                     (unsigned long long)psx_cycle_count, (unsigned long long)cur_frame, 0, freeze);
    } else {
        char parts[128];
        const bool differ = compare(sc.post_load, now, parts);
        const FrameRecord& r = sc.post_load;
        std::fprintf(stderr,
                     "tanvelisk: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                     "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                     "freeze=%u\n",
                     sc.window, int(sc.pass), ctx->pc, sc.cfg.span, differ ? "MISMATCH" : "MATCH", differ ? parts : "-",
                     r.d.core.total, now.d.core.total, r.d.core.ram, now.d.core.ram, r.d.core.cpu, now.d.core.cpu, r.d.core.clk,
                     now.d.core.clk, (unsigned long long)sc.post_load_cycles, (unsigned long long)psx_cycle_count,
                     (unsigned long long)sc.post_load_host_frame, (unsigned long long)cur_frame,
                     0, freeze);
        char label[48];
        const bool gpr_only = std::memcmp(sc.post_load_words, ctx->gpr, 32 * 4) != 0;
        if (differ) std::snprintf(label, sizeof label, "win#%u post_load", sc.window);
        else std::snprintf(label, sizeof label, "win#%u post_load_gpr", sc.window);
        if (differ || gpr_only) gpr_diff(label, sc.post_load_words, ctx->gpr);
        // Compared on its own because take_record zeroes the pc and the digest cannot show a
        // difference in it.
        if (ctx->pc != sc.post_load_words[32])
            std::fprintf(stderr, "tanvelisk: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", sc.window, ctx->pc,
                         sc.post_load_words[32]);
    }
    resume_at(ctx->pc);
}

void selfcheck_record_input(int player, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t mode) {
    // Pads count only while a snapshot is pending or frames are recorded; a second report for a
    // player in the same frame replaces the first.
    if (player < 0 || player >= PLAYERS || (sc.state != SNAP_PENDING && sc.state != RECORDING)) return;
    sc.input[player] = PadReport{buttons, {lx, ly, rx, ry}, mode, 1};
}

int selfcheck_input_mash(uint16_t* buttons) {
    // While a reload waits or a replay runs, the caller's buttons are left alone, because the
    // recorded pads are in charge.
    if (!sc.cfg.mash || !buttons || sc.state == OFF || sc.state == RELOAD_PENDING || sc.state == REPLAYING) return 0;
    // The word changes at most once per frame tick, so several calls within one frame all get the
    // same buttons.
    if (!sc.mash_seen || sc.mash_frame != sc.boundary) {
        sc.mash_seen = true;
        sc.mash_frame = sc.boundary;
        const uint16_t before = sc.mash_word;
        if (sc.mash_hold > 0) {
            --sc.mash_hold;
        } else {
            const uint32_t x1 = draw(sc.mash_seed);
            // With rate 75, remainders 0 to 74 press buttons and 75 to 99 release them all. A
            // release is held for 0 to 2 further frames, a press for 1 to 3.
            if (x1 % 100 >= sc.cfg.mash_rate) {
                const uint32_t x2 = draw(x1);
                sc.mash_word = 0xFFFF;
                sc.mash_seed = x2;
                sc.mash_hold = x2 % 3;
            } else {
                uint32_t x = draw(x1);
                const uint32_t extra = x % 3;
                x = draw(x);
                uint16_t mask = MASH_TABLE[x % 12];
                // Up to two more buttons join the first; drawing the same one twice changes
                // nothing.
                for (uint32_t e = 0; e < extra; ++e) {
                    x = draw(x);
                    mask |= MASH_TABLE[x % 12];
                }
                x = draw(x);
                if (x % 100 < 8) mask |= 0x0008;
                // The pad word is active low, a pressed button being a 0 bit: mask 0x5000 becomes
                // 0xAFFF, and 0xFFFF means nothing is pressed.
                sc.mash_word = uint16_t(~mask);
                sc.mash_seed = draw(x);
                sc.mash_hold = sc.mash_seed % 3 + 1;
            }
        }
        if (sc.mash_word != before) ++sc.mash_edges;
    }
    *buttons = sc.mash_word;
    return 1;
}

bool selfcheck_active() { return sc.state != OFF; }
// True from the start of recording, so also before the first reload; selfcheck_replaying begins
// only when a reload is pending.
bool selfcheck_in_replay() { return sc.state >= RECORDING; }
bool selfcheck_window_active() { return sc.state >= RECORDING; }
bool selfcheck_replaying() { return sc.state >= RELOAD_PENDING; }
int selfcheck_state() { return sc.state; }

void selfcheck_reset() {
    // Selfcheck holds the snapshot as a plain pointer and its destructor does not free it, so this
    // has to come first.
    free_snapshot();
    sc.~Selfcheck();
    // Rebuilding in place gives every member, settings included, its initial value without a
    // temporary copy of the large record arrays.
    new (&sc) Selfcheck();
}
