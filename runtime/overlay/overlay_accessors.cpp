#include "runtime/overlay/overlay_accessors.h"

#include <cstring>

#include "runtime/overlay/native_validation.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_freeze.h"

MissStamp overlay_miss_stamps[MISS_STAMP_COUNT];

OverlayBailRequest overlay_bail;

namespace {

struct Shared {
    OverlayCpsProbe probe;
    uint32_t last_reval_crc;
    uint32_t write_epoch = 1;
    bool frozen;
};

Shared sh;

}  // namespace

void overlay_host_bailout(CpuContext*, uint32_t pc, uint32_t reason) {
    overlay_bail.requested = true;
    overlay_bail.pc = pc;
    overlay_bail.reason = reason;
    ++overlay_bail.count;
}


void overlay_cps_probe_arm(uint32_t pc) {
    sh.probe = OverlayCpsProbe{};
    sh.probe.probe_pc = pc & 0x1FFFFFFFu;
    sh.probe.armed = true;
    sh.probe.ci = -2;
    sh.probe.chosen_nranges = -1;
    sh.probe.crc_matched = -1;
    sh.probe.outcome = -1;
}

void overlay_cps_probe_get(uint32_t* probe_pc, uint32_t* count, uint32_t* chosen_addr, int32_t* ci,
                           int32_t* chosen_nranges, int32_t* crc_matched, int32_t* outcome, uint32_t* cands_in_range) {
    if (probe_pc) *probe_pc = sh.probe.probe_pc;
    if (count) *count = sh.probe.count;
    if (chosen_addr) *chosen_addr = sh.probe.chosen_addr;
    if (ci) *ci = sh.probe.ci;
    if (chosen_nranges) *chosen_nranges = sh.probe.chosen_nranges;
    if (crc_matched) *crc_matched = sh.probe.crc_matched;
    if (outcome) *outcome = sh.probe.outcome;
    if (cands_in_range) *cands_in_range = sh.probe.cands_in_range;
}

OverlayCpsProbe& overlay_cps_probe() { return sh.probe; }

uint32_t overlay_last_reval_crc_get(uint32_t* flag) {
    if (flag) *flag = 0;
    return sh.last_reval_crc;
}

void overlay_last_reval_crc_set(uint32_t crc) { sh.last_reval_crc = crc; }

void overlay_loading_freeze_set(int on) { sh.frozen = on != 0; }
bool overlay_loading_frozen() { return sh.frozen; }

void overlay_miss_stamps_clear() { std::memset(overlay_miss_stamps, 0, sizeof overlay_miss_stamps); }

void overlay_validation_epoch_bump() {
    overlay_entry_cache_invalidate();
    if (++sh.write_epoch == 0) {
        overlay_miss_stamps_clear();
        sh.write_epoch = 1;
    }
}

uint32_t overlay_write_epoch() { return sh.write_epoch; }

void overlay_accessors_reset() {
    sh = Shared{};
    overlay_bail = OverlayBailRequest{};
    overlay_miss_stamps_clear();
}
