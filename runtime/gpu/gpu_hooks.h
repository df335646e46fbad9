// What GP0 execution and VBlank ask of the mod runtime: the tag and hint positions of packets
// that patched game code sends from the hint regions a mod registered, and the per-frame step
// of the active plug-ins. The GPU owns the region count, so a packet costs one test while no
// region exists; the mod runtime keeps the count and fills in the table at start-up. The
// defaults answer as with no mod: no tag, no hint, nothing per frame.
#pragma once
#include <cstdint>

extern uint32_t mod_hint_region_count;   // GP0 execution asks nothing while it is 0

struct GpuHookOps {
    // The tag of a 9-word packet of command 0x34..0x37 lying wholly inside a hint region, else 0.
    uint32_t (*packet_tag)(uint32_t addr, const uint32_t* packet, uint32_t count);
    // The hint block after the tagged packet at addr: three depths and six coordinates; false
    // when there is none or a value breaks its rule.
    bool (*hint_read)(uint32_t addr, float xyz[3], float coords[6]);
    void (*frame)();   // once per VBlank, before the interrupt is raised
};
extern GpuHookOps gpu_hook_ops;
void gpu_hook_ops_default();

inline uint32_t gpu_mod_packet_tag(uint32_t addr, const uint32_t* packet, uint32_t count) {
    return mod_hint_region_count ? gpu_hook_ops.packet_tag(addr, packet, count) : 0;
}
