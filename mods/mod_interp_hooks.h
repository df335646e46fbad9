// The mod hooks the execution core calls on its hot paths: function hooks at guest function
// entries (dynamic dispatch and native overlay modules) and instruction-word hooks before an
// interpreted instruction. With nothing installed the callers pay one flag test; with hooks
// installed a function entry pays one bit test of a filter over the hooked PCs before any
// search, and the decoded blocks send only the hooked words through the interpreter's step.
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

// The function hooks at pc: true when one replaced the function (cpu->pc then holds its gpr[31]
// and the caller continues there); false: run the function.
bool mod_function_hooks_run(CpuContext* cpu, uint32_t pc);
inline bool mod_hooks_dispatch(CpuContext* cpu, uint32_t pc) {
    const uint32_t k = mod_function_hook_filter_key(pc);
    return ((mod_function_hook_filter[k >> 6] >> (k & 63)) & 1) != 0 && mod_function_hooks_run(cpu, pc);
}

// The word hooks at addr whose expected word is `word` and still in memory there.
void mod_word_hooks_dispatch(CpuContext* cpu, uint32_t addr, uint32_t word);
// A word hook is installed at pc (compared on its physical address). Decoding reads this so that
// the hooked instructions run through the step, which calls mod_word_hooks_dispatch.
bool mod_word_hook_at(uint32_t pc);
