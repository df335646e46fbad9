/*
 * Keeps host samples in a power-of-two ring addressed by a running sequence number, allocated on
 * the first push.
 */
#include "diagnostics/profile_rings.h"

#include <cstdlib>

namespace {
HostSample* host_ring = nullptr;
uint64_t host_total = 0;
}  // namespace

uint64_t starv_ring_count() { return 0; }
int starv_ring_get(uint64_t, StarvRecord*) { return 0; }

uint64_t host_sample_total() { return host_total; }

bool host_sample_get(uint64_t seq, HostSample* out) {
    // The first sequence test keeps the subtraction from wrapping. With 70,000 pushed, 4,464 is
    // the oldest held and 4,463 is refused.
    if (!host_ring || seq >= host_total || host_total - seq > HOST_SAMPLE_RING) return false;
    *out = host_ring[seq & (HOST_SAMPLE_RING - 1)];
    return true;
}

void host_sample_push(uint64_t address, uint32_t frame, uint32_t pass) {
    if (!host_ring) host_ring = static_cast<HostSample*>(std::calloc(HOST_SAMPLE_RING, sizeof(HostSample)));
    // Without memory the sample is dropped and the total stays put.
    if (!host_ring) return;
    host_ring[host_total & (HOST_SAMPLE_RING - 1)] = HostSample{address, frame, pass};
    host_total += 1;
}

int host_sample_supported() { return 0; }
uint64_t host_sample_image_base() { return 0; }

void host_sample_reset() {
    std::free(host_ring);
    host_ring = nullptr;
    host_total = 0;
}
