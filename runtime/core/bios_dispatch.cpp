#include "runtime/core/bios_dispatch.h"
#include "runtime/core/scheduler.h"

#include "runtime/core/host_frame.h"
#include "runtime/trace/dispatch_miss.h"
#include "runtime/trace/guest_call_trace.h"
#include "generated/bios_descriptors.h"
#include "generated/translated_tables.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/bios_backend.h"

BiosCallHook bios_call_hook;
bool dispatch_hooks_enabled;
uint64_t static_hits;
uint32_t current_func;

namespace {

constexpr uint32_t SCRATCHPAD_PAGE = 0x1F800000;

inline bool in_scratchpad(uint32_t sp) { return (sp & 0xFFFFFC00) == SCRATCHPAD_PAGE; }
inline uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }

// The A0/B0/C0 vector stubs the kernel installs in low RAM are run here, instruction by
// instruction, so that they cost what they cost on the console without a table row of their own.
// True when the words at phys are one of the two stub shapes; the jump target is then in cpu.pc.
bool run_vector_stub(CpuContext* cpu, uint32_t target, uint32_t phys) {
    const uint32_t w0 = cpu->read32(phys), w1 = cpu->read32(phys + 4);
    const uint32_t w2 = cpu->read32(phys + 8), w3 = cpu->read32(phys + 12);
    uint32_t t;
    if ((w0 >> 16) == 0x3C08 && (w1 >> 16) == 0x2508 && w2 == 0x01000008 && w3 == 0) {
        // LUI t0, hi / ADDIU t0, t0, lo / JR t0 / NOP
        t = (w0 << 16) + sext16(w1);
        static const uint32_t masks[4] = {0x100, 0x100, 0x101, 0x001};
        for (uint32_t i = 0; i < 4; ++i) {
            icache_fetch_hook(cpu, target | (i * 4));
            step_retire(cpu, masks[i]);
        }
    } else if ((w0 >> 16) == 0x2408 && w1 == 0x01000008 && w2 == 0 && w3 == 0) {
        // ADDIU t0, zero, imm / JR t0 / NOP / NOP
        t = sext16(w0);
        static const uint32_t masks[3] = {0x101, 0x101, 0x001};
        for (uint32_t i = 0; i < 3; ++i) {
            icache_fetch_hook(cpu, target | (i * 4));
            step_retire(cpu, masks[i]);
        }
    } else {
        return false;
    }
    cpu->gpr[8] = t;
    cpu->pc = t;
    return true;
}

// Table key of a physical PC: RAM folded to its mirror, kernel code addressed through its ROM
// source becomes its RAM copy, shell code in RAM becomes its ROM source form.
uint32_t table_key(const BiosDispatchTable& t, uint32_t phys) {
    uint32_t a = phys & (phys < 0x800000 ? ram_mirror_mask : 0x1FFFFFFF);
    if (a - t.kernel_rom_lo < t.kernel_size) a = a - t.kernel_rom_lo + t.kernel_ram_lo;
    if (a - t.shell_ram_lo < t.shell_size) a = a - t.shell_ram_lo + t.shell_rom_lo;
    return a;
}

const BiosDispatchEntry* table_find(const BiosDispatchTable& t, uint32_t key) {
    int64_t lo = 0, hi = int64_t(t.row_count) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t v = t.rows[mid].pc;
        if (v == key) return &t.rows[mid];
        if (v > key) hi = mid - 1; else lo = mid + 1;
    }
    return nullptr;
}

// The address the translation of a row was made under, for the segment-miss record; 0 when the
// row has no single home form.
uint32_t canonical_address(const BiosDispatchTable& t, uint32_t key) {
    if (key < 0x10000) return key;
    if (key - t.shell_rom_lo < t.shell_size) return 0x80000000 + t.shell_ram_lo + (key - t.shell_rom_lo);
    if ((key & 0x1FF80000) == 0x1FC00000) return key | 0xA0000000;
    return 0;
}

}  // namespace

void bios_dispatch(CpuContext* cpu, uint32_t target, uint32_t stop) {
    const int32_t outer = dispatch_depth;
    dispatch_depth += 1;
    const uint32_t sp0 = cpu->gpr[29];
    const BiosDispatchTable& table = *bios_dispatch_table();

    for (;;) {
        fntrace_hook(cpu, target);
        cpu->pc = 0;
        const uint32_t phys = target & 0x1FFFFFFF;
        bool pending = true;   // the target still needs running
        if (phys == 0xA0 || phys == 0xB0 || phys == 0xC0)   // a BIOS call: vector, function number in r9
            bios_call_record(phys, cpu->gpr[9], target, cpu->gpr[4], cpu->gpr[5], cpu->gpr[6], cpu->gpr[7],
                             cpu->gpr[31]);

        if (dispatch_hooks_enabled && interp_hook_ops.dispatch_hook_run(cpu, target) != 0) {
            pending = false;   // a mod hook replaced the function and set cpu.pc
        } else if (bios_call_hook != nullptr && bios_call_hook(cpu, phys) != 0) {
            cpu->pc = cpu->gpr[31];   // the HLE BIOS layer served the call
            pending = false;
        }

        if (pending && (phys == 0xA0 || phys == 0xB0 || phys == 0xC0) && run_vector_stub(cpu, target, phys))
            pending = false;

        const bool started = game_started();
        const bool in_shell = phys - table.shell_ram_lo < table.shell_size;
        const bool in_window = guest_in_game_window(target);
        const bool native_text = in_shell && in_window && text_native_allowed(phys);
        if (pending && ((started && in_shell) || native_text || (in_window && text_addr_needs_interp(phys)))) {
            if (dispatch_dynamic(cpu, target, stop)) pending = false;
        }

        if (pending) {
            const uint32_t key = table_key(table, phys);
            const BiosDispatchEntry* row = table_find(table, key);
            if (row != nullptr && key - table.kernel_ram_lo < table.kernel_size && !kernel_bless_check(key))
                row = nullptr;   // the kernel copy in RAM no longer matches ROM: interpret it
            if (row != nullptr) {
                current_func = key;
                guest_call_trace_hook(key);
                const uint32_t v = canonical_address(table, key);
                if (v != 0 && (v ^ target) >= 0x20000000)
                    segment_miss_record(target, v, cpu->gpr[31], cpu->gpr[29], uint32_t(cur_frame), 1);
                row->fn(cpu);
                ++static_hits;
            } else if (!dispatch_dynamic(cpu, target, stop)) {
                fail_fast_unknown_dispatch(cpu, target, key);
            }
        }

        exception_return_jump(cpu);

        const uint32_t sp = cpu->gpr[29], ra = cpu->gpr[31];
        bool clear_and_finish = false;
        if (bail_pending) {
            if (stop != 0) {
                cpu->pc = stop;
                cpu->gpr[29] = sp0;
                bail_pending = false;
                ++bail_resolved;
                clear_and_finish = true;
            } else if (outer != 0) {
                dispatch_depth -= 1;   // the latch travels outward
                return;
            } else {
                bail_pending = false;
                ++bail_flattened;
                target = cpu->pc;
                continue;
            }
        } else {
            target = cpu->pc;
            if (target == 0) {
                if (stop == 0) {
                    dispatch_depth -= 1;
                    if (outer == 0) check_interrupts_core(cpu);
                    return;
                }
                if (!(sp == sp0 && ra == stop)) {
                    // The code ended without a continuation while a call was expected back.
                    ++bail_first;
                    bail_pending = true;
                    cpu->pc = ra;
                    if (outer != 0) {
                        dispatch_depth -= 1;
                        return;
                    }
                    bail_pending = false;
                    ++bail_flattened;
                    target = ra;
                    continue;
                }
                // Returned to the stop PC with the entry stack: finish.
            } else if (target != stop) {
                continue;
            } else if (sp == sp0 || run_until_reached || (ra == stop && in_scratchpad(sp0) != in_scratchpad(sp))) {
                // (a stop-mode window that ran out of budget ends the call whatever the stack)
                clear_and_finish = true;
            } else {
                continue;   // a deeper frame returning to the same address
            }
        }

        if (clear_and_finish) cpu->pc = 0;
        dispatch_depth -= 1;
        if (outer == 0) {
            check_interrupts(cpu, stop);
            if (cpu->pc == stop) cpu->pc = 0;
        }
        return;
    }
}

void bios_entry_dispatch(CpuContext* cpu, uint32_t pc) { bios_dispatch(cpu, pc, 0); }

void bios_entry_call(CpuContext* cpu, uint32_t pc, uint32_t stop_pc) { bios_dispatch(cpu, pc, stop_pc); }

const BiosBackend* const* bios_builtin_backends(uint32_t* count) {
    // One backend per descriptor of the build's own BIOS images, all sharing this dispatcher
    // and the generated kernel tables.
    static BiosBackend records[BIOS_BACKEND_MAX];
    static const BiosBackend* list[BIOS_BACKEND_MAX];
    static uint32_t n = [] {
        uint32_t k = 0;
        for (uint32_t i = 0; i < generated_bios_descriptor_count && k < BIOS_BACKEND_MAX; ++i) {
            const BiosBackendDescriptor* d = &generated_bios_descriptors[i];
            records[k] = BiosBackend{d, bios_entry_dispatch, bios_entry_call,
                                     generated_kernel_labels, generated_kernel_label_count,
                                     generated_kernel_patch_ranges, generated_kernel_patch_range_count};
            list[k] = &records[k];
            ++k;
        }
        return k;
    }();
    if (count) *count = n;
    return list;
}

void bios_dispatch_reset() {
    bios_call_hook = nullptr;
    dispatch_hooks_enabled = false;
    static_hits = 0;
    current_func = 0;
}
