// NOT YET BUILT: the native overlay dispatch and its call log: no module runs a PC, nothing is
// logged. The native-entry test is the cache index's.
#include "runtime/overlay/overlay_dispatch.h"

#include <cstring>

#include "platform/env.h"
#include "runtime/core/cpu_context.h"
#include "runtime/overlay/overlay_cache.h"

namespace {
EnvSwitch fp_log_switch{"PSX_OVERLAY_FP_LOG", EnvRule::NonZero};
}

bool overlay_native_dispatch(CpuContext*, uint32_t) { return false; }
bool overlay_interp_hook(CpuContext*, uint32_t) { return false; }
bool overlay_pc_executed(uint32_t pc) { return overlay_native_entry_test(pc & 0x1FFFFFFFu); }
bool overlay_fp_log_enabled() { return env_switch(fp_log_switch); }

void overlay_regs_snapshot(uint32_t* out, const CpuContext* cpu) {
    std::memcpy(out, cpu->gpr, sizeof cpu->gpr);
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

void overlay_fp_log_push(uint32_t, const uint32_t*, const CpuContext*, uint32_t) {}

uint32_t overlay_last_range_crc(uint32_t, uint32_t* out) {
    if (out) *out = 0;
    return 0;
}
