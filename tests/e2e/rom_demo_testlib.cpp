#include "rom_demo_testlib.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/icache.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/overlay/bios_backend.h"

namespace {

constexpr const char* ROM_PATH = GUEST_DIR "/synthetic_rom.rom";
constexpr const char* ROM_IMAGE_ID = "TANVELISK SYNTHETIC ROM";

struct RunState {
    uint32_t frames_seen;
    uint32_t stop_after;
    RomDemoFrameHook hook;
    std::vector<uint64_t>* cycles;
};
RunState run{};

void host_frame() {
    run.frames_seen += 1;
    run.cycles->push_back(scheduler_now());
    if (run.hook != nullptr) run.hook(run.frames_seen);
    if (run.frames_seen == run.stop_after) scheduler_request_stop();
}

}  // namespace

void rom_demo_power_on(bool pal, bool ram_8mb) {
    // Core: memory, bus, clock with the real devices, dispatchers with the generated tables.
    memory_map_reset();
    bus_reset();
    arenas_reset();
    io_dispatch_reset();
    ram_tracking_reset();
    scheduler_device_ops_default();
    dma_device_ops_default();
    scheduler_reset();
    clock_scale = CLOCK_SCALE_ONE;
    clock_scale_remainder = 0;
    irq_reset();
    exception_state_reset();
    exception_diag_reset();
    fault_reports_reset();
    interp_reset();
    icache_reset();
    callout_reset();
    dynamic_dispatch_reset();
    dispatch_reset();
    dispatch_tables_set(nullptr, nullptr);
    bios_dispatch_reset();
    dispatch_trace_reset();
    code_guard_reset();
    guest_threads_reset();
    run_loop_reset();
    hle_bios_reset();
    hle_bios_configure(false, false);

    // The BIOS: the build's own image, its backend active.
    bios_backend_registry_reset();
    const BiosBackend* backend = bios_backend_find(ROM_IMAGE_ID);
    if (backend != nullptr) bios_backend_activate(backend);
    ram_8mb_request(ram_8mb ? 1 : 0);
    load_bios_image(ROM_PATH);

    cpu_context_init(&g_cpu);
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    irq_bind_cause_word(&g_cpu.cop0[COP0_CAUSE]);

    // Devices.
    set_video_standard(pal);
    vblank_reset();
    timers_reset();
    dma_reset();
    mdec_reset();
    sio_reset();
    pad_reset_all();
    pad_set_connected(0, 1);
    spu_reset();
    cdrom_reset();

    // GPU with the software renderer drawing into its VRAM image.
    soft_raster_reset();
    renderer_backend_reset();
    gpu_state_power_on();
    gpu_vram_dirty_reset();
    gpu_ports_reset();
    gpu_vblank_reset();
    g_render_ops = &soft_backend_ops;
    g_render_type = 0;
    gpu_set_pal_default(pal ? 1 : 0);
    gpu_reset_with_video_mode();
    scheduler_reset();
}

std::vector<uint64_t> rom_demo_run(uint32_t frames, RomDemoFrameHook hook) {
    std::vector<uint64_t> cycles;
    run = RunState{0, frames, hook, &cycles};
    gpu_set_present_callback(host_frame);
    g_cpu.pc = 0xBFC00000;
    scheduler_run(&g_cpu);
    scheduler_clear_stop();
    gpu_set_present_callback(nullptr);
    run = RunState{};
    return cycles;
}

uint32_t rom_demo_word(uint32_t kernel_offset) { return mem_read_le32(guest_ram + kernel_offset); }

uint8_t rom_demo_byte(uint32_t kernel_offset) { return guest_ram[kernel_offset]; }

uint32_t rom_demo_vram_crc() { return crc32(gpu_vram_image(), VRAM_BYTES); }

bool rom_demo_write_vram_png(const std::string& path) {
    constexpr int W = 1024, H = 512;
    const uint16_t* vram = gpu_vram_image();
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const uint16_t p = vram[i];
        const uint8_t c[3] = {uint8_t(p & 31), uint8_t((p >> 5) & 31), uint8_t((p >> 10) & 31)};
        for (int k = 0; k < 3; ++k) rgb[3 * i + k] = uint8_t(c[k] << 3 | c[k] >> 2);
    }
    return stbi_write_png(path.c_str(), W, H, 3, rgb.data(), W * 3) != 0;
}
