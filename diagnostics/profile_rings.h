// Two profiling rings the debug commands read. The starvation ring is an empty interface: no
// producer exists, so it always holds nothing. The host-sample ring (65,536 host code addresses
// with their host frame and render pass) has no producer either; its support flag and image base
// are 0, so the "host_profile" command reports an empty profile.
#pragma once
#include <cstdint>

struct StarvRecord {
    uint64_t seq;
    uint8_t kind;
    uint64_t cyc, us;
    uint32_t func, store_pc;
    uint8_t in_exc;
};
uint64_t starv_ring_count();                           // 0
int starv_ring_get(uint64_t seq, StarvRecord* out);    // 0: not available

constexpr uint32_t HOST_SAMPLE_RING = 65536;
struct HostSample {
    uint64_t address;
    uint32_t frame, pass;
};
uint64_t host_sample_total();
// The record with sequence seq; false when it is not held (never written or overwritten).
bool host_sample_get(uint64_t seq, HostSample* out);
// Appends one record (the ring is allocated on the first push).
void host_sample_push(uint64_t address, uint32_t frame, uint32_t pass);
int host_sample_supported();       // 0
uint64_t host_sample_image_base(); // 0
void host_sample_reset();          // power-on (tests): empty, freed
