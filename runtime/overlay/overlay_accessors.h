// Small shared values of the native overlay pipeline that the dispatcher, the capture and the
// debug commands read and store: the bail-out request of native code, the dispatch probe, the
// memory-write validation epoch with the miss-stamp table it expires, and the last
// revalidation CRC. The loading freeze is in overlay_freeze.h.
#pragma once
#include <cstdint>

struct CpuContext;

// Slot api_bailout: native code asks the dispatcher to take its call back (context unused).
void overlay_host_bailout(CpuContext* cpu, uint32_t pc, uint32_t reason);
struct OverlayBailRequest {
    bool requested;
    uint32_t pc;
    uint32_t reason;
    uint64_t count;
};
extern OverlayBailRequest overlay_bail;   // checked after every native call
inline OverlayBailRequest& overlay_bail_request() { return overlay_bail; }

// Dispatch probe at one physical PC.
struct OverlayCpsProbe {
    uint32_t probe_pc;
    bool armed;
    uint32_t count;
    uint32_t chosen_addr;
    int32_t ci;
    int32_t chosen_nranges;
    int32_t crc_matched;
    int32_t outcome;
    uint32_t cands_in_range;
};
void overlay_cps_probe_arm(uint32_t pc);
void overlay_cps_probe_get(uint32_t* probe_pc, uint32_t* count, uint32_t* chosen_addr, int32_t* ci,
                           int32_t* chosen_nranges, int32_t* crc_matched, int32_t* outcome, uint32_t* cands_in_range);
OverlayCpsProbe& overlay_cps_probe();

// The CRC of the last candidate revalidation; *flag (when given) is set to 0.
uint32_t overlay_last_reval_crc_get(uint32_t* flag);
void overlay_last_reval_crc_set(uint32_t crc);

// Miss stamps: per guest PC (bits 2..15), the epochs current when it had no runnable candidate.
struct MissStamp {
    uint32_t pc;
    uint32_t dirty_epoch;
    uint32_t write_epoch;
    uint32_t validation_epoch;
};
constexpr uint32_t MISS_STAMP_COUNT = 16384;
extern MissStamp overlay_miss_stamps[MISS_STAMP_COUNT];
void overlay_miss_stamps_clear();
uint32_t overlay_write_epoch();            // memory-write validation epoch, first value 1

void overlay_accessors_reset();
