// The mod runtime's hooks on interpreted code: function hooks that replace a guest function at
// its physical PC, and instruction-word hooks that run before an instruction. The mod runtime is
// not built yet: nothing is ever registered.
#pragma once
#include <cstdint>

struct CpuContext;

extern bool mod_function_hooks_registered;   // dispatch_dynamic calls mod_hooks_dispatch only when set
extern bool mod_word_hooks_registered;       // mips_interp_step calls mod_word_hooks_dispatch only when set

bool mod_hooks_dispatch(CpuContext* cpu, uint32_t pc);                 // true: a hook replaced the function
void mod_word_hooks_dispatch(CpuContext* cpu, uint32_t pc, uint32_t word);
