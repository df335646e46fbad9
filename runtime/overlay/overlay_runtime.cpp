/*
 * Holds the settings and interrupt-poll state of native overlay execution and serves the calls
 * native code makes back into the host. Start-up stores the paths, prepares the shard cache, reads
 * the environment switches and only then marks the runtime initialised. Afterwards interrupt polls
 * pass the chain of tests in poll_passes before delivery, and cycle charges advance the guest
 * clock and run events that are due. State read on hot paths lives in overlay_hot, the rest in rt;
 * overlay_hook_armed and overlay_native_plain are derived from overlay_hot and must be recomputed
 * when their inputs change.
 */
#include "runtime/overlay/overlay_runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/env.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shadow.h"
#include "runtime/trace/event_ring.h"
#include "runtime/trace/xprobe.h"

uint32_t overlay_warm_delay_ms = 5000;
OverlayRuntimeHot overlay_hot;
bool overlay_hook_armed = false;
bool overlay_native_plain = false;

namespace {

// Marks that no poll has been timed yet. All ones is used because 0 is an ordinary cycle number.
constexpr uint64_t NO_POLL = ~uint64_t(0);
// Indexes of Runtime::counters, one per outcome of a poll. overlay_irq_counters_get relies on this
// order.
enum { IRQ_UNIT, IRQ_SUPP, IRQ_NONE, IRQ_SR, IRQ_DELIV, IRQ_ENTER };

// Reset assigns Runtime{}, which zeroes every member without an initialiser. A new member whose
// idle value is not zero needs its own initialiser, as last_poll has.
struct Runtime {
    char cache_root[512];
    char game_id[64];
    uint32_t config_hash;
    uint32_t diff_addr;
    bool warm;
    bool unit_defer;
    // Interrupt polls of native code.
    int supp_on;
    // Counts only while supp_on is set: 0 suppresses every poll, N lets each Nth one through.
    uint32_t every_n;
    uint32_t poll_counter;
    uint64_t suppressed_total;
    // Least number of guest cycles between two polls that pass; 0 turns the limit off.
    uint32_t budget;
    uint64_t last_poll = NO_POLL;
    bool no_cdrom, defer_cdrom;
    // A depth and not a flag, because units can nest: polling resumes only when the outermost one
    // has left.
    int32_t unit_depth;
    uint64_t counters[6];
    char last_msg[256];
    // Native block list (its length is in overlay_hot).
    uint32_t block[NATIVE_BLOCK_MAX];
    uint64_t block_hits;
};

Runtime rt;

// The canonical root is computed on first need by whichever thread asks first.
std::mutex canonical_lock;
bool canonical_known;
std::string canonical_root;

bool flag_env(const char* name) {
    const std::string v = env_string(name);
    return env_truth(v.c_str(), EnvRule::NonZero);
}

void copy_text(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Delivers through the interrupt check with the CD-ROM line held back when asked.
template <typename Deliver>
void deliver_with_cd_deferral(Deliver deliver) {
    // Bit 2 of i_stat is the CD-ROM request. It is hidden only if it was pending, so that the
    // restore below cannot raise a request that never happened.
    const bool hold = rt.defer_cdrom && (i_stat & 0x4) != 0;
    if (hold) i_stat &= ~0x4u;
    deliver();
    // Only this bit is put back, not the whole old i_stat, so that lines acknowledged or raised
    // during delivery keep their new state. The CD-ROM request stays pending.
    if (hold) i_stat |= 0x4u;
}

// Rules 1-5 of a poll: true when the poll goes on to delivery.
bool poll_passes(CpuContext* cpu) {
    // Tested first, so a poll inside a unit leaves the every-N counter and the budget clock
    // untouched.
    if (rt.unit_depth > 0) {
        ++rt.counters[IRQ_UNIT];
        return false;
    }
    bool suppressed = overlay_in_shadow();
    // With every_n = 4 the counter runs 1, 2, 3, 4 and only the fourth poll passes. The test for 0
    // comes first and also keeps the remainder from dividing by zero.
    if (!suppressed && rt.supp_on) suppressed = rt.every_n == 0 || (++rt.poll_counter % rt.every_n) != 0;
    // Applies only when the CD-ROM is the sole unmasked request: a pending value of 0x4 is
    // suppressed, 0x5 goes on.
    if (!suppressed && rt.no_cdrom && (i_stat & i_mask) == 0x4) suppressed = true;
    if (!suppressed && rt.budget != 0) {
        const uint64_t now = scheduler_now();
        // last_poll moves only when a poll gets through, so suppressed polls do not extend the
        // wait. With budget 1000 and last_poll 5000, a poll at 5999 is suppressed and one at 6000
        // passes. It moves even if nothing turns out to be pending below.
        if (rt.last_poll != NO_POLL && now - rt.last_poll < rt.budget) suppressed = true;
        else rt.last_poll = now;
    }
    if (suppressed) {
        ++rt.counters[IRQ_SUPP];
        ++rt.suppressed_total;
        return false;
    }
    if ((i_stat & i_mask) == 0) {
        ++rt.counters[IRQ_NONE];
        return false;
    }
    // Bit 0 of SR enables interrupts and bit 10 unmasks the hardware interrupt line. Both must be
    // set, or the CPU would not take the interrupt.
    if ((cpu->cop0[COP0_SR] & 0x401) != 0x401) {
        ++rt.counters[IRQ_SR];
        return false;
    }
    if (!irq_delivery_needed(cpu)) {
        ++rt.counters[IRQ_DELIV];
        return false;
    }
    ++rt.counters[IRQ_ENTER];
    return true;
}

void catch_up_if_due() {
    // The in_scheduler test keeps the scheduler from being entered again from its own work. A
    // next_event_cycle of 0 asks for a catch-up whatever the present cycle is.
    if (!in_scheduler && (next_event_cycle == 0 || psx_cycle_count >= next_event_cycle)) scheduler_catch_up();
}

void read_native_block_list() {
    const std::string text = env_string("PSX_NATIVE_BLOCK");
    if (text.empty()) return;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',') ++j;
        if (j > i) {
            const std::string token = text.substr(i, j - i);
            // Base 0 reads 0x80010000 as hex, 4096 as decimal and a leading 0 as octal. Text that
            // is no number gives 0 and is dropped with real zeros.
            const unsigned long v = std::strtoul(token.c_str(), nullptr, 0);
            if (v != 0) native_block_add(uint32_t(v));
        }
        i = j;
    }
    // The count is taken from the list itself, so duplicates and mirrors of one address count
    // once.
    overlay_loader_note("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", overlay_hot.block_count,
                        overlay_hot.block_count == 1 ? "y" : "ies", text.c_str());
}

// Switches are written straight into overlay_hot and rt without refreshing the derived flags, so
// init must recompute those afterwards. Full suppression wins over the rate limit, which is not
// even read when both are set.
void read_irq_switches() {
    if (flag_env("PSX_OVERLAY_NATIVE_OFF")) {
        overlay_hot.native_exec = false;
        overlay_loader_note("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (flag_env("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_irq_suppress_set(1, 0);
        overlay_loader_note("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else {
        const std::string n = env_string("PSX_OVERLAY_IRQ_RATELIMIT");
        if (!n.empty()) {
            uint32_t every = uint32_t(std::strtoul(n.c_str(), nullptr, 0));
            // A rate of 0 would mean suppress everything to overlay_irq_suppress_set, so it is
            // raised to 1, with which every poll passes this rule.
            if (every == 0) every = 1;
            overlay_irq_suppress_set(1, every);
            overlay_loader_note("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", every);
        }
    }
    const std::string budget = env_string("PSX_OVERLAY_IRQ_BUDGET");
    if (!budget.empty()) {
        rt.budget = uint32_t(std::strtoul(budget.c_str(), nullptr, 0));
        rt.last_poll = NO_POLL;
        overlay_loader_note("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", rt.budget);
    }
    if (flag_env("PSX_OVERLAY_IRQ_NO_CDROM")) {
        rt.no_cdrom = true;
        overlay_loader_note("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (flag_env("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        rt.defer_cdrom = true;
        overlay_loader_note("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (flag_env("PSX_OVERLAY_IRQ_POST_PUMP")) {
        overlay_hot.post_pump = true;
        rt.last_poll = NO_POLL;
        overlay_loader_note("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (flag_env("PSX_OVERLAY_DIFF")) {
        overlay_hot.diff_mode = 1;
        overlay_loader_note("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    const std::string addr = env_string("PSX_OVERLAY_DIFF_ADDR");
    if (!addr.empty()) {
        rt.diff_addr = uint32_t(std::strtoul(addr.c_str(), nullptr, 0));
        overlay_loader_note("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", rt.diff_addr);
    }
}

// The dispatcher's plain path: native execution on with none of the switches that add work to
// a native call.
void plain_refresh() {
    const OverlayRuntimeHot& h = overlay_hot;
    // The result is cached, so code that changes one of these terms after start-up has to call
    // this again. perf_diag and post_pump get by without a setter because they are written during
    // init, before its refresh.
    overlay_native_plain = h.initialised && h.native_exec && h.diff_mode == 0 && !h.perf_diag && !h.post_pump &&
                           h.block_count == 0;
}

}  // namespace

void overlay_runtime_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
    overlay_hot.perf_diag = flag_env("PSX_RUNTIME_PERF_DIAG");
    overlay_candidates_reset();
    copy_text(rt.cache_root, sizeof rt.cache_root, cache_root);
    copy_text(rt.game_id, sizeof rt.game_id, game_id);
    rt.config_hash = config_hash;
    {
        // Other threads may be asking for the canonical root, and the one remembered belongs to
        // the previous cache_root.
        std::lock_guard<std::mutex> hold(canonical_lock);
        canonical_known = false;
        canonical_root.clear();
    }
    data_shards_set_store(rt.cache_root, rt.game_id);
    overlay_host_api();
    overlay_cache_index();
    overlay_resident_preload();
    const std::string warm = env_string("PSX_OVERLAY_IMAGE_WARM");
    // On unless the value begins with 0, N or n. Only the first character counts, so "no" turns it
    // off and an empty value leaves it on. It is settled before overlay_warm_start so that
    // overlay_warm_enabled already answers for this run.
    rt.warm = warm.empty() || (warm[0] != '0' && warm[0] != 'N' && warm[0] != 'n');
    overlay_warm_start();
    const std::string defer = env_string("PSX_OVERLAY_UNIT_DEFER");
    rt.unit_defer = defer.empty() || (defer[0] != '0' && defer[0] != 'N' && defer[0] != 'n');
    read_native_block_list();
    read_irq_switches();
    // Comes after the switches are read because both flags below are computed from it and from
    // them.
    overlay_hot.initialised = true;
    overlay_hook_armed = overlay_hot.native_exec;
    plain_refresh();
}

void overlay_runtime_reset() {
    // Must stay first: warm-up work still running could otherwise use the state being cleared
    // below.
    overlay_warm_wait_idle();
    rt = Runtime{};
    // The member initialiser turns native_exec back on, but the hook stays unarmed until the next
    // init because initialised is false.
    overlay_hot = OverlayRuntimeHot{};
    overlay_hook_armed = false;
    overlay_native_plain = false;
    {
        std::lock_guard<std::mutex> hold(canonical_lock);
        canonical_known = false;
        canonical_root.clear();
    }
    overlay_candidates_reset();
    overlay_loader_reset();
    overlay_cache_reset();
    overlay_dispatch_reset();
    overlay_shadow_reset();
    overlay_fp_log_reset();
}

const char* overlay_cache_root() { return rt.cache_root; }
const char* overlay_game_id() { return rt.game_id; }
uint32_t overlay_config_hash() { return rt.config_hash; }

bool overlay_canonical_root(std::string* out) {
    std::lock_guard<std::mutex> hold(canonical_lock);
    if (!canonical_known) {
        std::string path;
        // A failure is not remembered, so the next caller tries again, for instance after the
        // directory has come into being.
        if (!final_path_of_name(rt.cache_root, &path)) return false;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        canonical_root = path;
        canonical_known = true;
    }
    *out = canonical_root;
    return true;
}

uint32_t overlay_diff_addr() { return rt.diff_addr; }
bool overlay_warm_enabled() { return rt.warm; }
bool overlay_unit_defer() { return rt.unit_defer; }

int overlay_native_exec_set(int flag) {
    overlay_hot.native_exec = flag != 0;
    // Before init the choice is only stored and the hook stays off.
    overlay_hook_armed = overlay_hot.initialised && overlay_hot.native_exec;
    plain_refresh();
    return overlay_hot.native_exec ? 1 : 0;
}

int overlay_diff_mode_set(int flag) {
    overlay_hot.diff_mode = flag != 0 ? 1 : 0;
    plain_refresh();
    return overlay_hot.diff_mode;
}

void overlay_host_call_guest(CpuContext* cpu, uint32_t target_pc, uint32_t return_pc) {
    xprobe_boundary_crossing(cpu, target_pc, return_pc, 0);
    // The previous mode is kept on the host stack, so nested guest calls each put back the mode of
    // their own caller. The probe sees the crossing before and after, told apart by its last
    // argument.
    const uint32_t saved = exec_mode;
    exec_mode = 3;
    bios_backend_call(cpu, target_pc, return_pc);
    exec_mode = saved;
    xprobe_boundary_crossing(cpu, target_pc, return_pc, 1);
}

void overlay_host_irq_poll(CpuContext* cpu) {
    if (!poll_passes(cpu)) return;
    deliver_with_cd_deferral([cpu] { check_interrupts_core(cpu); });
}

void overlay_host_irq_poll_at(CpuContext* cpu, uint32_t resume_pc) {
    if (!poll_passes(cpu)) return;
    // Decides whether the interrupted code resumes in native code: at the return address in ra, or
    // within the running candidate's ranges.
    bool inside = resume_pc == cpu->gpr[31];
    if (!inside && overlay_hot.depth > 0) {
        const NativeCandidate* c = overlay_candidate_at(overlay_hot.stack[overlay_hot.depth - 1]);
        // The ranges are physical, so the segment is compared first. For a candidate of segment
        // 0x80000000 with a range at 0x00010000 of length 0x200, resuming at 0x800101FC counts as
        // inside, but 0xA00101FC does not.
        if (c != nullptr && c->seg == (resume_pc & 0xE0000000u)) {
            const uint32_t phys = resume_pc & 0x1FFFFFFFu;
            for (int i = 0; i < c->nranges && !inside; ++i)
                inside = phys >= c->range_start[i] && uint64_t(phys) < uint64_t(c->range_start[i]) + c->range_len[i];
        }
    }
    // Raised only around the delivery and lowered by the same condition, so nested polls stay
    // balanced.
    if (inside) ++idle_native_poll_depth;
    deliver_with_cd_deferral([cpu, resume_pc] { check_interrupts(cpu, resume_pc); });
    if (inside) --idle_native_poll_depth;
}

void overlay_host_add_cycles(uint32_t n) {
    if (clock_scale != CLOCK_SCALE_ONE) {
        // Scales in 16-bit fixed point and carries the fraction to the next charge. With a scale
        // of 0x8000 and no remainder, 3 cycles give 0x18000: 1 is charged and 0x8000 kept. The
        // next 3 give 0x20000, so 2 are charged and none are lost.
        const uint64_t c = uint64_t(n) * clock_scale + (clock_scale_remainder & 0xFFFF);
        clock_scale_remainder = uint32_t(c & 0xFFFF);
        n = uint32_t(c >> 16);
        if (n == 0) return;
    }
    if (deferred_cycles != 0) {
        const uint32_t d = deferred_cycles;
        // Cycles put off earlier are charged together with this call. Both deferral fields are
        // cleared before the scheduler can run, or the same cycles could be counted twice.
        deferred_cycles = 0;
        deferral_limit = 0;
        // The sum would not fit in 32 bits, so the deferred part is charged by itself and n
        // follows below. For example, n = 0xFFFFFFF0 with d = 0x20 takes this path.
        if (uint64_t(n) + d > 0xFFFFFFFFull) {
            psx_cycle_count += d;
            catch_up_if_due();
        } else {
            n += d;
        }
    }
    if (n == 0) return;
    // These modes hand the whole charge to the scheduler instead of moving the clock in one jump
    // here.
    if (conservative_stepping || lockstep_stepping != 0) {
        scheduler_add_cycles(n);
        return;
    }
    psx_cycle_count += n;
    catch_up_if_due();
}

// Also restarts the every-N count and the suppressed total, so a new rate of 4 lets the fourth
// poll from now through.
int overlay_irq_suppress_set(int on, uint32_t every_n) {
    rt.supp_on = on ? 1 : 0;
    rt.every_n = every_n;
    rt.poll_counter = 0;
    rt.suppressed_total = 0;
    return rt.supp_on;
}

void overlay_irq_suppress_get(int* on, uint32_t* every_n, uint64_t* suppressed_total) {
    if (on) *on = rt.supp_on;
    if (every_n) *every_n = rt.every_n;
    if (suppressed_total) *suppressed_total = rt.suppressed_total;
}

void overlay_irq_counters_get(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                              uint64_t* enter) {
    // Listed in the order of the IRQ_ values, as the index below pairs them with the counters.
    uint64_t* out[6] = {unit, supp, none, sr, deliv, enter};
    for (int i = 0; i < 6; ++i)
        if (out[i]) *out[i] = rt.counters[i];
}

int32_t overlay_irq_mode_get() { return rt.unit_depth; }
void overlay_irq_mode_clear() { rt.unit_depth = 0; }
void overlay_call_unit_enter() { ++rt.unit_depth; }
void overlay_call_unit_leave() {
    // overlay_irq_mode_clear can zero the depth while units are still open. Their later leaves
    // must then do nothing, since a negative depth would make the next enter look like no unit at
    // all.
    if (rt.unit_depth > 0) --rt.unit_depth;
}
uint32_t overlay_irq_budget() { return rt.budget; }

OverlayIrqSaved overlay_irq_save() { return {rt.supp_on, rt.every_n, rt.poll_counter}; }

// Writes the fields directly because overlay_irq_suppress_set would restart poll_counter and wipe
// the suppressed total.
void overlay_irq_restore(const OverlayIrqSaved& saved) {
    rt.supp_on = saved.supp_on;
    rt.every_n = saved.every_n;
    rt.poll_counter = saved.poll_counter;
}
uint64_t overlay_irq_last_poll_cycle() { return rt.last_poll; }
// Passing back a value read earlier restores the budget's window, including the all-ones value for
// no poll yet.
void overlay_irq_last_poll_cycle_set(uint64_t cycle) { rt.last_poll = cycle; }

void overlay_region_stack_get(int* depth, uint32_t* in_progress_pc) {
    if (depth) *depth = overlay_hot.depth;
    if (in_progress_pc) *in_progress_pc = overlay_hot.in_progress;
}

void overlay_region_stack_set(int depth, uint32_t in_progress_pc) {
    // A depth outside 0 to 64 is ignored, but the PC is stored regardless. Entries are not
    // cleared, so raising the depth again exposes whatever those levels last held.
    if (depth >= 0 && depth <= OVERLAY_REGION_STACK_MAX) overlay_hot.depth = depth;
    overlay_hot.in_progress = in_progress_pc;
}

int32_t overlay_region_at(int level) { return level >= 0 && level < overlay_hot.depth ? overlay_hot.stack[level] : -1; }
int32_t overlay_region_top() { return overlay_hot.depth > 0 ? overlay_hot.stack[overlay_hot.depth - 1] : -1; }
uint32_t overlay_current_pc() { return overlay_hot.in_progress; }

// Each note replaces the one before, so after start-up only the last of the switches found set can
// still be read.
void overlay_loader_note(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(rt.last_msg, sizeof rt.last_msg, format, ap);
    va_end(ap);
}

const char* overlay_loader_last_msg_get() { return rt.last_msg; }

int native_block_add(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    for (int i = 0; i < overlay_hot.block_count; ++i)
        if (rt.block[i] == phys) return overlay_hot.block_count;
    if (overlay_hot.block_count >= NATIVE_BLOCK_MAX) return -1;
    rt.block[overlay_hot.block_count++] = phys;
    // The first entry takes the dispatcher off its plain path, which does not look at the list.
    plain_refresh();
    return overlay_hot.block_count;
}

void native_block_clear() {
    // The entries stay in place; the count alone decides what is listed.
    overlay_hot.block_count = 0;
    rt.block_hits = 0;
    plain_refresh();
}

int native_block_list_get(uint32_t* buffer, int n) {
    // Copies at most n entries but returns the full count: with 5 listed and n = 2, two are copied
    // and 5 is returned. A null buffer just asks for the count.
    for (int i = 0; i < n && i < overlay_hot.block_count && buffer; ++i) buffer[i] = rt.block[i];
    return overlay_hot.block_count;
}

uint64_t native_block_hits() { return rt.block_hits; }

bool native_block_contains(uint32_t phys) {
    phys &= 0x1FFFFFFFu;
    for (int i = 0; i < overlay_hot.block_count; ++i)
        if (rt.block[i] == phys) return true;
    return false;
}

bool native_block_check_listed(uint32_t pc) {
    if (!native_block_contains(pc)) return false;
    ++rt.block_hits;
    return true;
}
