// Guest call-profile sampler: every gcp_period guest cycles (PSX_GCP_PERIOD, default 4,096;
// 0 turns it off) the scheduler's catch-up hands it the cycle and how many periods passed, and
// it records which guest code is running in a 524,288-sample ring (allocated when sampling
// starts). Emulation thread only.
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t GCP_RING_CAPACITY = 524288;

struct GcpSample {
    uint64_t cycle;
    uint32_t frame;    // low 32 bits of the host frame count
    uint32_t block;    // current-block word of the execution core (nothing writes it: 0)
    uint32_t fn;       // current_entry_pc
    uint32_t ra;       // r31 of the registered CPU context, 0 without one
    uint32_t native;   // native overlay function running, 0 when none
    uint32_t disp;     // current_func
    uint32_t weight;   // periods this sample stands for
    uint8_t phase;     // exec_phase
    uint8_t flags;     // 1 inside the guest's exception handler
};

// Reads PSX_GCP_PERIOD and installs the sampler in the scheduler; the period.
uint32_t gcp_sampler_init();
void gcp_sample_callback(uint64_t cycle, uint32_t weight);

uint32_t gcp_period();
uint64_t gcp_ring_count();
uint32_t gcp_ring_capacity();
uint64_t gcp_ring_oldest();
// The sample with sequence seq: 1 when still held, else 0.
int gcp_ring_get(uint64_t seq, GcpSample* out);
// The held samples whose frame lies in [frame_lo, frame_hi] as CSV text (header line first);
// the rows and the sum of their weights go to the out-pointers.
std::string gcp_ring_csv(uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight);
// The same text written to path (a temporary file renamed into place); 1, or 0 when the file
// cannot be written.
int gcp_ring_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows, uint64_t* weight);

void gcp_ring_reset();   // tests: empty ring, sampler uninstalled
