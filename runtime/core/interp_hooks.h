// The mod hooks the execution core calls on its hot paths: function hooks at guest function
// entries (dynamic dispatch and native overlay modules), instruction-word hooks before an
// interpreted instruction, dispatch hooks the BIOS dispatcher offers a PC to, and the step every
// dispatched PC passes through first. The core owns the flags and the entry filter; the mod
// runtime sets them and fills in the table at start-up. With nothing installed the callers pay
// one flag test; with hooks installed a function entry pays one bit test of a filter over the
// hooked PCs before any search, and the decoded blocks send only the hooked words through the
// interpreter's step.
#pragma once
#include <cstdint>

struct CpuContext;

extern bool mod_function_hooks_registered;   // dispatch_dynamic calls mod_hooks_dispatch only when set
extern bool mod_word_hooks_registered;       // mips_interp_step calls mod_word_hooks_dispatch only when set

// One bit per hash of a hooked physical PC (plan and static function hooks).
constexpr uint32_t MOD_HOOK_FILTER_BITS = 16;
extern uint64_t mod_function_hook_filter[(1u << MOD_HOOK_FILTER_BITS) / 64];
inline uint32_t mod_function_hook_filter_key(uint32_t pc) {
    return (((pc & 0x1FFFFFFF) >> 2) * 0x9E3779B1u) >> (32 - MOD_HOOK_FILTER_BITS);
}

// What the mod runtime answers. The defaults answer as with no mod: no function replaced, no
// word hook anywhere, no dispatch hook, nothing done at boot.
struct InterpHookOps {
    // The function hooks at pc: true when one replaced the function (cpu->pc then holds its
    // gpr[31] and the caller continues there); false: run the function.
    bool (*function_hooks_run)(CpuContext* cpu, uint32_t pc);
    // The word hooks at addr whose expected word is `word` and still in memory there.
    void (*word_hooks_run)(CpuContext* cpu, uint32_t addr, uint32_t word);
    // A word hook is installed at pc (compared on its physical address).
    bool (*word_hook_at)(uint32_t pc);
    // A dispatch hook served pc: 1 with cpu->pc = gpr[31]; else 0.
    int (*dispatch_hook_run)(CpuContext* cpu, uint32_t pc);
    // Called first with every dispatched guest PC (the plan's boot patches wait for the boot PC).
    void (*dispatch_step)(uint32_t pc);
};
extern InterpHookOps interp_hook_ops;
void interp_hook_ops_default();   // the answers with no mod; the flags and the filter are left alone

inline bool mod_hooks_dispatch(CpuContext* cpu, uint32_t pc) {
    const uint32_t k = mod_function_hook_filter_key(pc);
    return ((mod_function_hook_filter[k >> 6] >> (k & 63)) & 1) != 0 && interp_hook_ops.function_hooks_run(cpu, pc);
}
inline void mod_word_hooks_dispatch(CpuContext* cpu, uint32_t addr, uint32_t word) {
    interp_hook_ops.word_hooks_run(cpu, addr, word);
}
// Decoding reads this so that the hooked instructions run through the step, which calls
// mod_word_hooks_dispatch.
inline bool mod_word_hook_at(uint32_t pc) { return interp_hook_ops.word_hook_at(pc); }
// The BIOS dispatcher's and the native BIOS modules' entry to the dispatch hooks.
int bios_dispatch_hook_run(CpuContext* cpu, uint32_t pc);
