// The in-memory checkpoint a render pass is re-run from: direct copies of the CPU context, RAM,
// scratchpad, cache tags, interrupt and timer state, the DMA blob, the GPU's own copy and the
// execution words of the host side, and its restore. Beside it the state digest that proves a
// restore complete, the balance check and nesting report of the execution words, and the two
// switches read once: verify and the guest-cycle watchdog budget.
#pragma once
#include <cstdint>

struct CpuContext;

constexpr uint64_t RENDER_PASS_WATCHDOG_DEFAULT = 8000000;
constexpr uint32_t RENDER_PASS_REPORT_SIZE = 192;

// 1, or 0 with the stage ("checkpoint_ram", "checkpoint_dma", "checkpoint_gpu") and nothing taken.
int32_t render_pass_checkpoint(CpuContext* cpu);
void render_pass_restore(CpuContext* cpu);
const char* render_pass_checkpoint_stage();   // null when the last checkpoint succeeded
uint64_t render_pass_state_digest(const CpuContext* cpu);
// 1 when every compared execution word equals its checkpointed value.
int32_t render_pass_nesting_balanced();
// Count of differing items; the text (items separated by ", ") is left in render_pass_nesting_text.
int32_t render_pass_nesting_report(int32_t saved_deferral_depth);
extern char render_pass_nesting_text[RENDER_PASS_REPORT_SIZE];

// PSX_RENDER_PASS_VERIFY (on when set, not empty and not beginning with '0'); read once.
int32_t render_pass_verify_enabled();
// PSX_RENDER_PASS_WATCHDOG can lower the budget to 1,000..7,999,999 guest cycles; read once.
uint64_t render_pass_watchdog_cycles();

// Tests: a device the next restores leave alone (0 none, 1 I_MASK), and forgetting the cached
// switches and the buffers' contents.
extern int32_t render_pass_restore_skip;
void render_pass_checkpoint_reset();
