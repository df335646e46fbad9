/*
 * Powers the machine on with the ROM, runs it and reads the outcome from guest RAM and VRAM.
 * rom_demo_run lends a local vector and the caller's hook to record_frame through two file-level
 * pointers, as the run loop's callback gets only a frame number. Both are cleared afterwards, so
 * runs must not nest. The readers look at the live machine, so use them before the next power-on.
 */
#include "rom_demo_testlib.h"

#include <cstdio>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "runtime/cdrom/hash.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/machine/machine.h"

namespace {

constexpr const char* ROM_PATH = GUEST_DIR "/synthetic_rom.rom";
constexpr const char* ROM_IMAGE_ID = "TANVELISK SYNTHETIC ROM";

RomDemoFrameHook frame_hook = nullptr;
std::vector<uint64_t>* frame_cycles = nullptr;

void record_frame(uint32_t frame) {
    // Noted before the hook runs, so the hook cannot affect the recorded cycle.
    frame_cycles->push_back(scheduler_now());
    if (frame_hook != nullptr) frame_hook(frame);
}

}  // namespace

void rom_demo_power_on(bool pal, bool ram_8mb, const char* disc_path) {
    MachineChoices c;
    c.disc_path = disc_path;
    c.bios_path = ROM_PATH;
    c.bios_image_id = ROM_IMAGE_ID;
    c.ram_8mb = ram_8mb;
    c.pal = pal;
    machine_power_on(c);
}

std::vector<uint64_t> rom_demo_run(uint32_t frames, RomDemoFrameHook hook) {
    std::vector<uint64_t> cycles;
    frame_hook = hook;
    frame_cycles = &cycles;
    MachineRunLimit limit;
    limit.frames = frames;
    g_cpu.pc = 0xBFC00000;
    machine_run_until(limit, record_frame);
    frame_hook = nullptr;
    frame_cycles = nullptr;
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
        // Widens 5 bits to 8 by repeating the top three below: 31 gives 248 | 7 = 255, 16 gives
        // 128 | 4 = 132.
        for (int k = 0; k < 3; ++k) rgb[3 * i + k] = uint8_t(c[k] << 3 | c[k] >> 2);
    }
    return stbi_write_png(path.c_str(), W, H, 3, rgb.data(), W * 3) != 0;
}

uint32_t rom_demo_exe_entry(const char* exe_path) {
    uint8_t h[0x14] = {};
    std::FILE* f = std::fopen(exe_path, "rb");
    if (!f) return 0;
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    // The entry is the word at 0x10, so 0x14 bytes are enough; a shorter file gives 0 too.
    return n == sizeof h ? mem_read_le32(h + 0x10) : 0;
}
