// Guest threads: the kernel's thread control blocks (TCBs) in guest RAM, the context save and
// restore, and the thread change of SYSCALL function 3 in its two modes. TCB mode saves the
// running context, makes the new TCB current and escapes to the run loop; fiber mode runs every
// guest thread on a host fiber of the emulation thread and switches fibers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/cpu_context.h"

struct PlatformFiber;
using PsxFiber = PlatformFiber*;

// Kernel words and the TCB layout.
constexpr uint32_t KERNEL_CURRENT_TCB_PTR = 0x108;   // address of the word holding the current TCB
constexpr uint32_t KERNEL_TCB_ARRAY = 0x110;
constexpr uint32_t KERNEL_TCB_ARRAY_SIZE = 0x114;
constexpr uint32_t TCB_SIZE = 192;
constexpr uint32_t TCB_STATUS_FREE = 0x1000;
constexpr uint32_t TCB_STATUS_IN_USE = 0x4000;
constexpr uint32_t TCB_REGS = 0x0C;   // r1 at 0x0C .. r31 at 0x84 (r26 at 0x70)
constexpr uint32_t TCB_RESUME_PC = 0x88;
constexpr uint32_t TCB_HI = 0x8C;
constexpr uint32_t TCB_LO = 0x90;
constexpr uint32_t TCB_SR = 0x94;
constexpr uint32_t TCB_CAUSE = 0x98;

// Fiber wrappers over the platform.
PsxFiber psx_fiber_convert_thread();   // the thread as a fiber (its current fiber when it already is one)
PsxFiber psx_fiber_current();
PsxFiber psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* param);
void psx_fiber_switch(PsxFiber fiber);  // also registers the resumed fiber's stack with the stack guard
void psx_fiber_delete(PsxFiber fiber);  // null ignored
void register_current_stack();          // the running thread or fiber's stack -> the host-stack guard

// One guest thread's fiber.
struct ThreadFiberSlot {
    uint32_t tcb;
    PsxFiber fiber;
    PsxFiber return_fiber;   // resumed when this thread's code returns
    uint32_t return_tcb;
    CpuContext* cpu;
    uint32_t in_use;
    uint32_t owned;          // the fiber was created here and may be deleted
    uint32_t dead;           // the thread's fiber ended or the thread was closed
};
constexpr uint32_t THREAD_FIBER_SLOTS = 32;
extern ThreadFiberSlot thread_fiber_slots[THREAD_FIBER_SLOTS];
extern PsxFiber main_fiber;   // the emulation thread as a fiber (after the first fiber switch)

ThreadFiberSlot* fiber_slot_find(uint32_t tcb);   // first in-use slot holding tcb, or null
ThreadFiberSlot* fiber_slot_alloc();              // first free slot; fatal when all are in use
void thread_fiber_entry(void* slot);              // start routine of a guest-thread fiber
uint32_t fiber_stack_bytes();                     // PSX_FIBER_STACK_KB (default 1024, at least 256)

// Mode.
void hle_scheduler_set_default(bool tcb_mode);   // for an unset PSX_HLE_SCHEDULER
bool hle_scheduler_enabled();                    // TCB mode; read once and cached

// TCBs. Every call reads the kernel words afresh.
uint32_t current_tcb(CpuContext* cpu);
void current_tcb_set(CpuContext* cpu, uint32_t tcb);
bool tcb_valid(CpuContext* cpu, uint32_t tcb);
uint32_t tcb_status(CpuContext* cpu, uint32_t tcb);   // 0 for an invalid TCB
bool pc_is_resumable(uint32_t pc);
void save_context_to_tcb(CpuContext* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t restore_context_from_tcb(CpuContext* cpu, uint32_t tcb);   // the resume PC
// SYSCALL function 3. 0: continue after the SYSCALL (cpu.pc = 0); 1: continue at cpu.pc.
// May not return (TCB mode escapes to the run loop; inside an exception it ends the exception).
int change_thread(CpuContext* cpu, uint32_t target);
uint32_t tcb_trace_read32(CpuContext* cpu, uint32_t address);

// Context save/restore records ("thread_ctx_ring").
struct ThreadCtxRecord {
    uint32_t seq;
    uint32_t frame;
    uint8_t op;   // 0 "save", 1 "restore"
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
constexpr uint32_t THREAD_CTX_RING_SIZE = 256;
uint64_t thread_ctx_ring_total();
bool thread_ctx_ring_entry(uint64_t seq, ThreadCtxRecord* out);

// Power-on: slots freed (fibers created here deleted unless one is running), the mode and the
// stack size read again, the ring emptied.
void guest_threads_reset();
