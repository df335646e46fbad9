/*
 * Switches the guest between its threads, whose contexts are kept in thread control blocks (TCBs)
 * in guest memory. With the TCB scheduler on, change_thread saves the current context, names the
 * target as current and leaves through a scheduler escape. Otherwise change_thread_fibers gives
 * guest threads host fibers, and a switch swaps the host stack as well as the registers. All
 * threads share one CpuContext, so a context must be saved before another is restored over it.
 * Inside an exception, a change with a current TCB ends the exception instead. After a fiber
 * switch, the dispatcher depth and the stack guard are set for the stack now running.
 */
#include "runtime/core/guest_threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/host_frame.h"
#include "runtime/trace/crash_report.h"
#include "runtime/trace/parity_trace.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "runtime/core/data_shard_thread.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/run_loop.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_shadow.h"

ThreadFiberSlot thread_fiber_slots[THREAD_FIBER_SLOTS];
// Null until the first fiber change. Its slot is marked as not owned, so this fiber is not deleted
// with the others.
PsxFiber main_fiber = nullptr;

namespace {

constexpr uint32_t KSEG0 = 0x80000000;

struct ThreadState {
    int8_t tcb_mode;          // -1 unread
    // Used when the environment does not set the mode.
    bool tcb_mode_default;
    uint32_t stack_bytes;     // 0 unread
    ThreadCtxRecord ring[THREAD_CTX_RING_SIZE];
    // Records pushed since the last reset; also the sequence number of the next one. The ring
    // index is this number masked, so the ring size must be a power of two.
    uint64_t ring_total;
};
ThreadState ts{-1, false, 0, {}, 0};

// A TCB holds SR in its form inside an exception, but the host takes no exception for a thread
// change. Saving therefore pushes the mode stack and restoring pops it: 0x401 is stored as 0x404
// and comes back as 0x401.
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xF) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xF); }

// Logs one context transfer: op 0 is a save, 1 a restore. The registers are read from cpu, so a
// restore shows the values just loaded.
void ring_push(uint8_t op, uint32_t tcb, uint32_t resume, const CpuContext* cpu) {
    ThreadCtxRecord& r = ts.ring[ts.ring_total & (THREAD_CTX_RING_SIZE - 1)];
    r = ThreadCtxRecord{uint32_t(ts.ring_total), uint32_t(cur_frame), op, tcb, resume,
                        cpu->gpr[29], cpu->gpr[31], cpu->cop0[COP0_SR], cpu->cop0[COP0_EPC]};
    ts.ring_total += 1;
}

// The sentinel is a marker and not an address to run, so a thread saved with it could not be
// continued. Stopping at the save or restore names the TCB concerned.
[[noreturn]] void sentinel_in_tcb(uint32_t tcb, const char* where) {
    char line[160];
    std::snprintf(line, sizeof line, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  EXCEPTION_SENTINEL_EPC, tcb, where);
    crash_line(line);
}


// The word at 0x108: where the current TCB's address is kept.
uint32_t current_tcb_ptr(CpuContext* cpu) { return cpu->read32(KSEG0 | KERNEL_CURRENT_TCB_PTR); }

// The thread change could not be made: go on with the current thread's saved context.
int load_current_context(CpuContext* cpu, uint32_t ptr, uint32_t cur) {
    if (ptr == 0 || cur == 0) {
        if (!in_exception()) {
            // Outside an exception there is no exception to return from (the SYSCALL pushed no
            // mode and set no EPC): the call simply returns.
            cpu->pc = 0;
            return 0;
        }
        // With no TCB to load, this does what RFE and a jump to EPC would do: bits 2 to 5 move
        // down to 0 to 3, and bits 4 and 5 keep their values.
        uint32_t& sr = cpu->cop0[COP0_SR];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
        cpu->pc = cpu->cop0[COP0_EPC];
        return 1;
    }
    // Register i lies at word i - 1, as r0 is not stored. Unlike restore_context_from_tcb, this
    // also loads r26, and it sets cpu.pc itself.
    for (uint32_t i = 1; i < 32; ++i) cpu->gpr[i] = cpu->read32(cur + TCB_REGS + 4 * (i - 1));
    cpu->hi = cpu->read32(cur + TCB_HI);
    cpu->lo = cpu->read32(cur + TCB_LO);
    cpu->cop0[COP0_SR] = sr_pop(cpu->read32(cur + TCB_SR));
    cpu->pc = cpu->read32(cur + TCB_RESUME_PC);
    return 1;
}

int change_thread_fibers(CpuContext* cpu, uint32_t ptr, uint32_t cur, uint32_t target) {
    if (target == cur) return 0;
    // Asked before a slot or TCB is touched. cpu.pc still names the SYSCALL, so returning 1 lets
    // the dispatcher make the whole call again.
    if (overlay_shadow_abort_request()) return 1;
    if (main_fiber == nullptr) {
        main_fiber = psx_fiber_convert_thread();
        if (main_fiber == nullptr) crash_line("psx_fiber_convert_thread failed");
    }
    // 1. This thread's slot names the fiber it runs on.
    PsxFiber me = psx_fiber_current();
    ThreadFiberSlot* mine = fiber_slot_find(cur);
    if (mine == nullptr) mine = fiber_slot_alloc();
    mine->tcb = cur;
    mine->fiber = me;
    mine->cpu = cpu;
    mine->in_use = 1;
    // Only fibers created for guest threads are owned and may be deleted; the main fiber is the
    // host thread itself.
    mine->owned = me != main_fiber ? 1 : 0;
    mine->dead = 0;
    // 2.
    bool saved = false;
    const uint32_t cur_status = tcb_status(cpu, cur);
    if (cur_status == TCB_STATUS_IN_USE) {
        // The thread will go on at r31, the return address of the routine that made the call. This
        // must happen before the target's registers are loaded into the same cpu.
        save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        saved = true;
    } else if (cur_status == TCB_STATUS_FREE) {
        // The thread has freed its own TCB, so there is nothing to save. Marking it dead makes a
        // later switch to this TCB start a new fiber rather than go on with the old stack.
        mine->dead = 1;
    }
    // 3.
    if (tcb_status(cpu, target) != TCB_STATUS_IN_USE) return load_current_context(cpu, ptr, cur);
    // 4. The target's fiber: its own while it lives, else a new one.
    ThreadFiberSlot* theirs = fiber_slot_find(target);
    if (theirs == nullptr || theirs->fiber == nullptr || theirs->dead) {
        // The old stack is released only when its thread has ended and it is not the stack running
        // now, which cannot delete itself.
        if (theirs != nullptr && theirs->dead && theirs->fiber != nullptr && theirs->owned &&
            theirs->fiber != psx_fiber_current())
            psx_fiber_delete(theirs->fiber);
        if (theirs == nullptr) theirs = fiber_slot_alloc();
        *theirs = ThreadFiberSlot{target, nullptr, nullptr, 0, cpu, 1, 1, 0};
        // The new fiber receives the slot's address, which stays valid because the slots are a
        // static array.
        theirs->fiber = psx_fiber_create(fiber_stack_bytes(), thread_fiber_entry, theirs);
        if (theirs->fiber == nullptr) crash_line("psx_fiber_create failed for BIOS thread");
    }
    // 5.
    theirs->return_fiber = me;
    // The way back if the target's code ever returns to the host. It is rewritten at each switch,
    // so it names the thread that switched there last.
    theirs->return_tcb = cur;
    current_tcb_set(cpu, target);
    restore_context_from_tcb(cpu, target);
    // Returns only when another fiber switches back here. The locals survive on this stack, but
    // cpu and the current-TCB word then hold whatever the other thread left.
    psx_fiber_switch(theirs->fiber);
    // 6. Resumed: another thread switched back to this one.
    if (saved && tcb_valid(cpu, cur)) {
        // The TCB is tested again above because the guest may have changed its TCB array while
        // other threads ran.
        current_tcb_set(cpu, cur);
        restore_context_from_tcb(cpu, cur);
    }
    scheduler_escape_take_latched();
    // An exception exit may have been latched while another fiber was running, and it can be taken
    // only on the fiber that took the exception.
    exception_exit_latch_take();
    // No jump is needed: this fiber's host stack still holds the callers, and they go on after the
    // SYSCALL.
    cpu->pc = 0;
    return 0;
}

}  // namespace

PsxFiber psx_fiber_convert_thread() {
    // The thread may be a fiber already, as after guest_threads_reset; the flag is not needed
    // here.
    bool already = false;
    return platform_fiber_convert_thread(&already);
}

PsxFiber psx_fiber_current() { return platform_fiber_current(); }

PsxFiber psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* param) {
    return platform_fiber_create(stack_bytes, entry, param);
}

void psx_fiber_switch(PsxFiber fiber) {
    // Each fiber keeps its own dispatcher nesting: the one resumed continues with the depth it
    // had when it switched away.
    const int32_t depth = dispatch_depth;
    // A fiber that runs for the first time starts in thread_fiber_entry and not after this call,
    // so that function sets the depth and registers the stack itself.
    platform_fiber_switch(fiber);
    dispatch_depth = depth;
    register_current_stack();
}

void psx_fiber_delete(PsxFiber fiber) { platform_fiber_delete(fiber); }

// Also finds slots marked dead, since they stay in use; callers must check dead before they use
// the fiber.
ThreadFiberSlot* fiber_slot_find(uint32_t tcb) {
    for (ThreadFiberSlot& s : thread_fiber_slots)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

// Returns a cleared slot with only in_use set, for the caller to fill. A finished thread keeps its
// slot, which is used again for the same TCB. A full table ends the run.
ThreadFiberSlot* fiber_slot_alloc() {
    for (ThreadFiberSlot& s : thread_fiber_slots) {
        if (s.in_use) continue;
        s = ThreadFiberSlot{};
        s.in_use = 1;
        return &s;
    }
    crash_line("BIOS thread fiber table full");
}

void thread_fiber_entry(void* param) {
    ThreadFiberSlot* slot = static_cast<ThreadFiberSlot*>(param);
    register_current_stack();
    dispatch_depth = 0;   // this stack starts with no dispatch of its own
    CpuContext* cpu = slot->cpu;
    current_tcb_set(cpu, slot->tcb);
    const uint32_t pc = restore_context_from_tcb(cpu, slot->tcb);
    // Runs the thread's code from its resume PC on this stack.
    if (pc != 0) bios_backend_notify(cpu, pc);
    // The thread's code returned to the host: back to the thread that switched here, for good.
    slot->dead = 1;
    // The waiting thread's registers and current-TCB word are put back before the switch, as this
    // thread has overwritten both.
    if (slot->return_fiber != nullptr) {
        if (tcb_valid(cpu, slot->return_tcb)) {
            current_tcb_set(cpu, slot->return_tcb);
            restore_context_from_tcb(cpu, slot->return_tcb);
        }
        psx_fiber_switch(slot->return_fiber);
    }
    // Reached when no return fiber was recorded, or if something switches back to this finished
    // fiber.
    crash_line("BIOS thread fiber returned with no scheduler target");
}

uint32_t fiber_stack_bytes() {
    if (ts.stack_bytes == 0) {
        std::string v = env_string("PSX_FIBER_STACK_KB");
        long kb = 1024;
        if (!v.empty()) kb = std::strtol(v.c_str(), nullptr, 10);
        // Text that is not a number parses as 0 and so gives the minimum of 256 KB. Unset gives
        // 1024 KB, or 1,048,576 bytes. The upper limit also keeps the byte count within 32 bits.
        if (kb <= 256) kb = 256;
        if (kb > 1024 * 1024) kb = 1024 * 1024;   // a gigabyte per guest thread is plenty
        ts.stack_bytes = uint32_t(kb) * 1024;
    }
    return ts.stack_bytes;
}

// Must be called before the first hle_scheduler_enabled, which caches its answer until the next
// reset.
void hle_scheduler_set_default(bool tcb_mode) { ts.tcb_mode_default = tcb_mode; }

bool hle_scheduler_enabled() {
    if (ts.tcb_mode < 0) {
        std::string v = env_string("PSX_HLE_SCHEDULER");
        // Only the first character counts: "0" and "01" turn the mode off, other text turns it on.
        ts.tcb_mode = v.empty() ? (ts.tcb_mode_default ? 1 : 0) : (v[0] != '0' ? 1 : 0);
    }
    return ts.tcb_mode != 0;
}

// Two reads: the fixed word gives the address of the kernel's current-TCB word, and that word
// gives the TCB. The result is 0 while the first is not set up.
uint32_t current_tcb(CpuContext* cpu) {
    const uint32_t ptr = current_tcb_ptr(cpu);
    return ptr != 0 ? cpu->read32(ptr) : 0;
}

void current_tcb_set(CpuContext* cpu, uint32_t tcb) {
    const uint32_t ptr = current_tcb_ptr(cpu);
    if (ptr != 0) cpu->write32(ptr, tcb);
}

bool tcb_valid(CpuContext* cpu, uint32_t tcb) {
    const uint32_t base = cpu->read32(KSEG0 | KERNEL_TCB_ARRAY);
    const uint32_t size = cpu->read32(KSEG0 | KERNEL_TCB_ARRAY_SIZE);
    if (base == 0 || size == 0) return false;
    // Unsigned, so an address below the array wraps and fails the size test: base 0x8000E000 and
    // tcb 0x8000DF00 give 0xFFFFFF00. The remainder test rejects addresses inside a TCB.
    const uint32_t off = tcb - base;
    return off < size && off % TCB_SIZE == 0;
}

uint32_t tcb_status(CpuContext* cpu, uint32_t tcb) { return tcb_valid(cpu, tcb) ? cpu->read32(tcb) : 0; }

bool pc_is_resumable(uint32_t pc) { return pc != 0 && pc != EXCEPTION_SENTINEL_EPC; }

void save_context_to_tcb(CpuContext* cpu, uint32_t tcb, uint32_t resume_pc) {
    // Checked before the first write, so the TCB is still intact when the run ends.
    if (resume_pc == EXCEPTION_SENTINEL_EPC) sentinel_in_tcb(tcb, "save_context_to_tcb");
    // r26 is left out because a restore puts the resume PC there; its word in the TCB is not
    // written.
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) cpu->write32(tcb + TCB_REGS + 4 * (i - 1), cpu->gpr[i]);
    cpu->write32(tcb + TCB_RESUME_PC, resume_pc);
    cpu->write32(tcb + TCB_HI, cpu->hi);
    cpu->write32(tcb + TCB_LO, cpu->lo);
    cpu->write32(tcb + TCB_SR, sr_push(cpu->cop0[COP0_SR]));
    cpu->write32(tcb + TCB_CAUSE, cpu->cop0[COP0_CAUSE]);
    ring_push(0, tcb, resume_pc, cpu);
}

uint32_t restore_context_from_tcb(CpuContext* cpu, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26) cpu->gpr[i] = cpu->read32(tcb + TCB_REGS + 4 * (i - 1));
    cpu->hi = cpu->read32(tcb + TCB_HI);
    cpu->lo = cpu->read32(tcb + TCB_LO);
    cpu->cop0[COP0_SR] = sr_pop(cpu->read32(tcb + TCB_SR));
    cpu->cop0[COP0_CAUSE] = cpu->read32(tcb + TCB_CAUSE);
    // The saved CAUSE carries the interrupt-pending bit from the time of the save, so it is
    // brought in line with the interrupt lines as they are now.
    exception_sync_cause(cpu);
    const uint32_t resume = cpu->read32(tcb + TCB_RESUME_PC);
    cpu->gpr[26] = resume;
    if (resume == EXCEPTION_SENTINEL_EPC) sentinel_in_tcb(tcb, "restore_context_from_tcb");
    ring_push(1, tcb, resume, cpu);
    // cpu.pc is not set here; a caller that needs the PC takes it from the result.
    return resume;
}

int change_thread(CpuContext* cpu, uint32_t target) {
    const uint32_t ptr = current_tcb_ptr(cpu);
    const uint32_t cur = ptr != 0 ? cpu->read32(ptr) : 0;
    // A. Inside an exception the handler's thread change becomes the exception's exit.
    if (in_exception()) {
        if (ptr == 0 || cur == 0) return load_current_context(cpu, ptr, cur);
        // Loads the context of the TCB the kernel now names as current; target is not used on this
        // path. It has to be done first, since exception_exit_error does not return.
        load_current_context(cpu, ptr, cur);
        exception_mark_thread_exit();
        exception_exit_error();
    }
    const bool tcb_mode = hle_scheduler_enabled();
    if (!tcb_mode) data_shard_poison_thread();
    // D. Threads not set up (or not these): go on with the current context.
    if (!tcb_valid(cpu, cur) || !tcb_valid(cpu, target)) return load_current_context(cpu, ptr, cur);
    if (!tcb_mode) return change_thread_fibers(cpu, ptr, cur, target);
    // B. TCB mode.
    if (target == cur) return 0;
    if (tcb_status(cpu, target) != TCB_STATUS_IN_USE) return load_current_context(cpu, ptr, cur);
    if (overlay_shadow_abort_request()) return 1;
    // A thread that has freed its TCB will not be resumed, so its context is not saved.
    if (tcb_status(cpu, cur) == TCB_STATUS_IN_USE) save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    current_tcb_set(cpu, target);
    pending_switch_back = cur;
    if (parity_trace_enabled())
        parity_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, tcb_trace_read32, cpu);
    // Does not return, so the save, the new current TCB and pending_switch_back must all be in
    // place by now.
    scheduler_escape_post(ESCAPE_RUN_TCB, target, 0);
}

uint32_t tcb_trace_read32(CpuContext* cpu, uint32_t address) { return cpu->read32(address); }

uint64_t thread_ctx_ring_total() { return ts.ring_total; }

bool thread_ctx_ring_entry(uint64_t seq, ThreadCtxRecord* out) {
    // Only the newest THREAD_CTX_RING_SIZE records remain: when the total is that size plus 5,
    // sequence 5 is the oldest left and 4 is refused. out may be null to test for presence alone.
    if (seq >= ts.ring_total || ts.ring_total - seq > THREAD_CTX_RING_SIZE) return false;
    if (out) *out = ts.ring[seq & (THREAD_CTX_RING_SIZE - 1)];
    return true;
}

void guest_threads_reset() {
    PsxFiber here = psx_fiber_current();
    for (ThreadFiberSlot& s : thread_fiber_slots) {
        // The fiber running this reset is spared, as it cannot delete its own stack.
        if (s.in_use && s.owned && s.fiber != nullptr && s.fiber != here) psx_fiber_delete(s.fiber);
        s = ThreadFiberSlot{};
    }
    main_fiber = nullptr;   // the next change asks again; the thread stays a fiber
    // The mode and stack size are read from the environment again at next use; tcb_mode_default is
    // kept.
    ts.tcb_mode = -1;
    ts.stack_bytes = 0;
    ts.ring_total = 0;
    std::memset(ts.ring, 0, sizeof ts.ring);
}

// Registers the stack of the fiber now running with the dispatcher's host-stack guard.
void register_current_stack() {
    uintptr_t top = 0;
    size_t size = 0;
    PsxFiber f = psx_fiber_current();
    // Before the host thread has become a fiber there is no current fiber, and the thread's own
    // stack bounds are used.
    if (f != nullptr) platform_fiber_stack(f, &top, &size);
    else platform_thread_stack(&top, &size);
    host_stack_base_set(top, size);
}
