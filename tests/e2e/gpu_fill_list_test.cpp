// A guest that starts a self-looping GPU list with a whole-VRAM fill in its node, powered on the
// way start-up does it and run through the interpreter in scheduler_run. The fill's pixel work
// is charged to guest time, so the walk paces through the frames: VBlanks keep coming while the
// CPU is held, the run ends at its frame limit, and the nodes walked so far match the guest time
// that passed.
#include <gtest/gtest.h>

#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/machine/machine.h"

namespace {

constexpr const char* FIXTURE_ROM = GUEST_DIR "/gpu_fill_loop_rom.rom";
constexpr uint32_t STARTED_MARK = 0xF0200;   // RAM offset of the fixture's "list started" word
constexpr uint32_t NODE = 0x100000;          // RAM offset of the node

TEST(GpuFillList, VblanksKeepComingWhileTheHeldWalkPacesThroughItsFills) {
    MachineChoices c;
    c.bios_path = FIXTURE_ROM;
    c.bios_image_id = "TANVELISK SYNTHETIC ROM";   // the backend that runs a ROM of our own
    machine_power_on(c);
    g_cpu.pc = 0xBFC00000;
    const uint64_t raised_before = vblank_cycle_paced_raise();

    constexpr uint32_t FRAMES = 30;
    MachineRunLimit limit;
    limit.frames = FRAMES;
    const MachineRunResult r = machine_run_until(limit);
    EXPECT_TRUE(r.limit_reached);
    EXPECT_EQ(r.frames, FRAMES);
    EXPECT_EQ(mem_read_le32(guest_ram + STARTED_MARK), 0x0F111100u) << "the guest started its list";
    EXPECT_EQ(vblank_cycle_paced_raise() - raised_before, FRAMES) << "a VBlank per frame during the hold";

    // The walk is still going, at the node it loops on; each node costs its header, three words
    // and the fill's busy time.
    EXPECT_EQ(dma_gpu_ot_active(), 1);
    EXPECT_TRUE(dma_channels[DMA_GPU].chcr & DMA_CHCR_START);
    EXPECT_EQ(dma_gpu_walker.node, NODE);
    constexpr uint32_t FILL_BUSY = 1024 * 511 / GPU_PIXELS_PER_BUSY_CYCLE;
    constexpr uint64_t NODE_COST = 4 + FILL_BUSY;
    const uint64_t expected_nodes = r.cycles / NODE_COST;
    EXPECT_GE(dma_gpu_walker.nodes + 1, expected_nodes);
    EXPECT_LE(dma_gpu_walker.nodes, expected_nodes + 1);
    EXPECT_LT(dma_gpu_walker.nodes, DMA_OT_NODE_LIMIT / 100) << "far from the node limit";
    // One fill per node walked (the last node's may still be collecting its words).
    EXPECT_LE(gpu_fill_command_count, dma_gpu_walker.nodes);
    EXPECT_GE(gpu_fill_command_count + 1, dma_gpu_walker.nodes);
    EXPECT_EQ(gpu_vram_image()[510 * 1024 + 1023], 0x1882) << "the fill reached VRAM (0x302010 as 15 bits)";
}

}  // namespace
