/*
 * Queues save and load requests and carries them out at a safe point of the guest. The request
 * functions check whether the session allows the operation and then just record it in st, the
 * state everything here shares; savestate_service later picks it up, the save before the load. A
 * save needs a code address to resume at and is put off until one is found or a time limit passes.
 * A load first takes an undo snapshot, and on success jumps into the restored guest code, so
 * nothing after that jump runs.
 */
#include "runtime/savestate/savestate_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/hook_context.h"
#include "runtime/core/irq_check_pc.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/boot_state.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/rollback_core.h"
#include "runtime/savestate/session_hooks.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"

// The service runs inside guest code and a successful load leaves through resume_at (a
// longjmp): every frame here holds plain data only.

namespace {

// How long service_save goes on trying for a resume address before it gives the save up.
constexpr double DEFER_LIMIT_MS = 2000.0;
// Upper bound for a queued blob: 0x4000000 bytes is 64 MiB.
constexpr size_t BLOB_MAX = 0x4000000;
const char* const BLOCKED_TEXT = "Save states are unavailable in this game mode";
const char* const FORBIDDEN_TEXT = "Save states are unavailable in this netplay mode";

// save_slot, load_slot and defer_slot hold -1 when idle, and a queued blob is only looked at while
// load_slot is 0 or above. save_failed, load_failed and loaded stay set until a take function
// reads them or a later request of the same kind clears them.
struct ServiceState {
    int save_slot;
    int defer_slot;
    double defer_start_ms;
    int load_slot;
    uint8_t* blob;
    size_t blob_len;
    bool blocked;
    int pending;
    int last_op;   // 0 save, 1 load
    int last_slot;
    int last_ok;
    uint32_t generation;
    uint32_t last_saved_pc;
    int save_failed;
    int load_failed;
    int loaded;
};

const ServiceState START = {-1, -1, 0.0, -1, nullptr, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0};
ServiceState st = START;
double (*clock_fn)() = nullptr;

// The start of a deferral and its later checks both read this, so changing the clock in between
// would mix two time bases.
double host_now_ms() { return clock_fn != nullptr ? clock_fn() : double(platform_tick_ms()); }

void drop_blob() {
    std::free(st.blob);
    st.blob = nullptr;
    st.blob_len = 0;
}

// Why save states are refused in this session, or null.
const char* refusal_text() {
    if (st.blocked) return BLOCKED_TEXT;
    return session_hook_ops.allows_savestates() ? nullptr : FORBIDDEN_TEXT;
}

// Request steps shared by every request: netplay (when guarded), blocks, configuration.
// Returns 1 when the request may go on.
int request_allowed(int op, int slot, bool netplay_guard) {
    // Callers that pass false skip this test but still meet the block, session and configuration
    // tests below.
    if (netplay_guard && netplay_active()) {
        std::fputs(netplay_is_host() ? "savestate: during netplay use host Shift+F / F (synced path)\n"
                                     : "savestate: netplay guest cannot save/load (host-only)\n",
                   stderr);
        return 0;
    }
    const char* refusal = refusal_text();
    if (refusal != nullptr) {
        std::fprintf(stderr, "savestate: %s\n", refusal);
        savestate_frontend_notice(op, slot, refusal);
        return 0;
    }
    if (!savestate_configured()) {
        std::fputs("savestate: not configured\n", stderr);
        savestate_frontend_notice(op, slot, "Save states are not available yet");
        return 0;
    }
    // A slot out of range is turned down without a message, unlike the cases above.
    return slot >= 0 && slot < SLOT_COUNT ? 1 : 0;
}

int queue_save(int slot, bool guard) {
    if (!request_allowed(0, slot, guard)) return 0;
    // A new save replaces one still waiting, and clearing defer_slot gives it the full waiting
    // time again.
    st.save_failed = 0;
    st.last_saved_pc = 0;
    st.defer_slot = -1;
    st.save_slot = slot;
    st.pending = 1;
    st.last_op = 0;
    st.last_slot = slot;
    return 1;
}

int queue_load(int slot, bool guard) {
    if (!request_allowed(1, slot, guard)) return 0;
    // Tested when the load is requested, so a run without the HLE scheduler never gets a load into
    // the queue; savestate_load_blob makes the same test.
    if (!hle_scheduler_enabled()) {
        std::fputs("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                   "states.\n",
                   stderr);
        savestate_frontend_notice(1, slot, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    st.load_failed = 0;
    st.loaded = 0;
    st.load_slot = slot;
    st.pending = 1;
    st.last_op = 1;
    st.last_slot = slot;
    return 1;
}

bool exception_vector(uint32_t pc) { return pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u; }

// A resume address must be non-zero, on a 4-byte boundary, not an exception entry point and
// accepted by pc_is_resumable. 0x80010002 fails, for instance, because its low two bits are 2.
bool resume_candidate(uint32_t pc) { return pc != 0 && (pc & 3) == 0 && !exception_vector(pc) && pc_is_resumable(pc); }

uint32_t pick_resume_pc(const CpuContext* ctx, uint32_t hint) {
    // The order is the preference, and the first candidate that passes wins: the address kept for
    // an active safe-point site comes before the hint, and the return address register comes last.
    // A result of 0 means that none fits.
    const uint32_t candidates[7] = {
        safe_point_site != 0 ? dirty_safe_resume_pc : 0u, hint, ctx->pc, pc_hint_get(), irq_check_pc_get(),
        rb_sticky_pc(), ctx->gpr[31]};
    for (uint32_t pc : candidates)
        if (resume_candidate(pc)) return pc;
    return 0;
}

// Closes a request in the status. generation rises by one on success and failure alike, so a
// poller can tell that an operation ended even when last_ok keeps the same value.
void finish_op(int ok) {
    st.pending = 0;
    st.last_ok = ok;
    st.generation += 1;
}

// Writes the slot with resume_pc as the resume point; prints the result line.
void save_slot(CpuContext* ctx, int slot, uint32_t resume_pc) {
    char path[SLOT_PATH_MAX];
    if (!slot_pst_path(slot, path, sizeof path)) {
        // Without a path the request must still be closed, or pending would stay at 1.
        st.last_saved_pc = 0;
        st.save_failed = 1;
        finish_op(0);
        savestate_frontend_toast(0, slot, 0);
        return;
    }
    // The chosen address goes into a copy, so the running guest keeps its own pc.
    CpuContext copy = *ctx;
    copy.pc = resume_pc;
    const int ok = snapshot_write_file(&copy, savestate_bios_identity(), savestate_entry_identity(), path);
    if (ok) {
        st.last_saved_pc = resume_pc;
        st.save_failed = 0;
        // The slot's side files are written only once the snapshot itself has succeeded.
        slot_write_thumbnail(slot);
        slot_write_hd_residency(slot);
    } else {
        st.last_saved_pc = 0;
        st.save_failed = 1;
    }
    finish_op(ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, resume_pc,
                 path);
    savestate_frontend_toast(0, slot, ok);
}

// Returns false while a save waits for a safe resume PC (everything else waits with it).
bool service_save(CpuContext* ctx, uint32_t hint) {
    const int slot = st.save_slot;
    const uint32_t resume_pc = pick_resume_pc(ctx, hint);
    const bool safe = savestate_safe_at(resume_pc);
    // With a zero hint the address must also name the same place as ctx->pc, compared without the
    // top three bits: 0x80010000 and 0xA0010000 differ only there and match. A non-zero hint needs
    // just the safety test.
    if (resume_pc != 0 && safe && (hint != 0 || ((resume_pc ^ ctx->pc) & 0x1FFFFFFFu) == 0)) {
        // Cleared before the write, so the next safe point does not repeat the request, whatever
        // the result.
        st.save_slot = -1;
        st.defer_slot = -1;
        if (hint == 0)
            std::fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot,
                         resume_pc);
        save_slot(ctx, slot, resume_pc);
        return true;
    }
    const uint32_t cpu_pc = ctx->pc, compiled = pc_hint_get(), last = irq_check_pc_get(), sticky = rb_sticky_pc(),
                   ra = ctx->gpr[31], site = safe_point_site;
    // The first try that finds no address starts the clock and logs the candidates; later tries
    // for the same slot stay quiet.
    if (st.defer_slot != slot) {
        st.defer_slot = slot;
        st.defer_start_ms = host_now_ms();
        std::fprintf(stderr,
                     "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                     "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                     slot, hint, cpu_pc, compiled, last, sticky, ra, safe ? 1 : 0, int(site));
    }
    // A wait begun at 5000 ms returns false at 6999 and gives up at 7000. Until then save_slot
    // stays set, and that is what brings the next try.
    if (host_now_ms() - st.defer_start_ms < DEFER_LIMIT_MS) return false;
    st.save_slot = -1;
    st.defer_slot = -1;
    st.last_saved_pc = 0;
    st.save_failed = 1;
    finish_op(0);
    std::fprintf(stderr,
                 "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X cpu=0x%08X "
                 "compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 slot, hint, cpu_pc, compiled, last, sticky, ra, safe ? 1 : 0, int(site));
    savestate_frontend_toast(0, slot, 0);
    return true;
}

// Puts the machine back as the undo snapshot holds it.
void restore_undo(CpuContext* ctx, const uint8_t* undo, size_t undo_len) {
    if (undo != nullptr) snapshot_load(undo, undo_len, savestate_bios_identity(), savestate_entry_identity(), ctx);
}

void service_load(CpuContext* ctx) {
    const int slot = st.load_slot;
    // Taken off the queue at once, because a successful load does not come back here to do it.
    st.load_slot = -1;
    const double t_start = snapshot_now_ms();
    const uint32_t bios = savestate_bios_identity(), entry = savestate_entry_identity();
    uint8_t* undo = nullptr;
    size_t undo_len = 0;
    // Must come before any load touches the machine; restore_undo puts this state back and does
    // nothing when the pointer is null.
    snapshot_write_raw_blob(ctx, bios, entry, &undo, &undo_len);

    // A queued blob wins over the slot file; the slot number then serves only for messages.
    const bool from_blob = st.blob != nullptr;
    int ok = 0;
    if (from_blob) {
        const size_t len = st.blob_len;
        ok = snapshot_load(st.blob, len, bios, entry, ctx);
        // Freed after a single attempt, so a blob that fails is not tried again.
        drop_blob();
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", len, entry);
    } else {
        char path[SLOT_PATH_MAX];
        if (slot_pst_path(slot, path, sizeof path)) {
            ok = boot_state_load_file(path, bios, entry, ctx);
            if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
        } else {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        }
    }
    // A load that failed after it began to apply sections left a partly restored machine:
    // the undo snapshot puts back the state from before the request.
    if (!ok && snapshot_load_touched_machine()) restore_undo(ctx, undo, undo_len);

    const char* suffix = from_blob ? " [blob]" : "";
    // A load can succeed and still bring a pc that cannot be dispatched. Putting the undo state
    // back turns this into an ordinary failure before anything jumps there.
    if (ok && !resume_candidate(ctx->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n",
                     slot, ctx->pc, suffix);
        restore_undo(ctx, undo, undo_len);
        ok = 0;
    }
    if (!ok) {
        st.load_failed = 1;
        savestate_frontend_toast(1, slot, 0);
        std::free(undo);
        finish_op(0);
        return;
    }

    // resume_at leaves by longjmp, so the undo memory has to be released before it.
    std::free(undo);
    const double t_loaded = snapshot_now_ms();
    scheduler_reset_after_load(ctx);
    exception_state_reset_after_load();
    cdrom_post_load_boost_arm();
    // Status, notices, log line and toast are all finished before the jump, since no line after
    // resume_at runs.
    st.loaded = 1;
    finish_op(1);
    savestate_frontend_state_loaded();
    if (!from_blob) slot_restore_hd_residency(slot);
    const double boot_ms = t_loaded - t_start, frontend_ms = snapshot_now_ms() - t_loaded;
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, ctx->pc, boot_ms, frontend_ms, boot_ms + frontend_ms, suffix);
    savestate_frontend_toast(1, slot, 1);
    resume_at(ctx->pc);
}

}  // namespace

int savestate_request_save(int slot) { return queue_save(slot, true); }
int savestate_request_load(int slot) { return queue_load(slot, true); }
int savestate_request_save_unsynced(int slot) { return queue_save(slot, false); }

int savestate_request_load_unsynced(int slot) {
    // service_load prefers a blob to a slot file, so an older blob has to go before a slot is
    // queued.
    drop_blob();
    return queue_load(slot, false);
}

int savestate_load_blob(const uint8_t* data, size_t len) {
    const char* refusal = refusal_text();
    if (refusal != nullptr) {
        std::fprintf(stderr, "savestate: %s\n", refusal);
        savestate_frontend_notice(1, -1, refusal);
        return 0;
    }
    if (!savestate_configured()) {
        std::fputs("savestate: load_blob \xE2\x80\x94 not configured\n", stderr);
        return 0;
    }
    if (data == nullptr || len < 1 || len > BLOB_MAX) return 0;
    if (!hle_scheduler_enabled()) {
        std::fputs("savestate: load_blob requires the HLE scheduler\n", stderr);
        return 0;
    }
    // The queue owns this copy and drop_blob frees it. It is made before the old blob is dropped,
    // so a failed malloc leaves an earlier queued load as it was.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(len));
    if (copy == nullptr) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, data, len);
    drop_blob();
    st.blob = copy;
    st.blob_len = len;
    st.load_failed = 0;
    st.loaded = 0;
    // A blob has no slot of its own; 0 only marks that a load is waiting.
    st.load_slot = 0;
    return 1;
}

void savestate_block(bool on) {
    seam_note("savestate_block");   // start-up's tests follow the order of its policy resets
    st.blocked = on;
    if (!on) return;
    // Cancelled requests are marked as failed, so whoever polls the take functions gets an answer.
    // finish_op is not called, so generation and last_ok keep their values.
    if (st.save_slot >= 0 || st.defer_slot >= 0) st.save_failed = 1;
    if (st.load_slot >= 0) st.load_failed = 1;
    st.save_slot = st.defer_slot = st.load_slot = -1;
    st.last_saved_pc = 0;
    st.pending = 0;
    drop_blob();
}

bool savestate_blocked() { return st.blocked; }

void savestate_status_json(char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    // A buffer that is too short gets a cut-off but terminated text.
    std::snprintf(buffer, capacity, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  st.generation, st.pending, st.last_ok, st.last_op == 1 ? "load" : "save", st.last_slot);
}

bool savestate_request_pending() { return st.save_slot >= 0 || st.load_slot >= 0; }
uint32_t savestate_last_saved_pc() { return st.last_saved_pc; }

int savestate_take_loaded() {
    const int v = st.loaded;
    st.loaded = 0;
    return v;
}

int savestate_take_load_failed() {
    const int v = st.load_failed;
    st.load_failed = 0;
    return v;
}

int savestate_take_save_failed() {
    const int v = st.save_failed;
    st.save_failed = 0;
    return v;
}

void savestate_service(CpuContext* ctx, uint32_t hint) {
    // While a hook context is active nothing is done, and the requests stay queued for a later
    // call.
    if ((st.save_slot < 0 && st.load_slot < 0) || ctx == nullptr || hook_context_ops.active()) return;
    // With both queued, the save captures the state before the load replaces it; a deferred save
    // holds the load back too.
    if (st.save_slot >= 0 && !service_save(ctx, hint)) return;
    if (st.load_slot >= 0) service_load(ctx);
}

void savestate_service_set_clock(double (*now_ms)()) { clock_fn = now_ms; }

void savestate_service_reset() {
    // The blob must be freed before st is overwritten, or its only pointer is lost.
    drop_blob();
    st = START;
    clock_fn = nullptr;
}
