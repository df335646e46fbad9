/*
 * Boots the machine on the synthetic ROM, then copies the demo EXE into guest RAM and points the
 * CPU at it, so the next run starts in the game instead of the ROM.
 */
#include "demo_game_testlib.h"

#include <cstring>

#include "runtime/config/psx_exe.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/machine/machine.h"

namespace {
constexpr const char* ROM_PATH = GUEST_DIR "/synthetic_rom.rom";
constexpr const char* ROM_IMAGE_ID = "TANVELISK SYNTHETIC ROM";
constexpr const char* DEMO_EXE = GUEST_DIR "/demo_disc_root/DEMO.EXE";
}  // namespace

bool demo_game_power_on(std::string& error, const char* disc_path) {
    MachineChoices c;
    c.bios_path = ROM_PATH;
    c.bios_image_id = ROM_IMAGE_ID;
    c.disc_path = disc_path;
    machine_power_on(c);
    const auto exe = psx_exe_load_file(DEMO_EXE, error);
    if (!exe) return false;
    // Keeps the low 21 bits as the RAM offset: 0x80010000 becomes 0x10000, and the payload must
    // then end by 0x200000.
    const uint32_t at = exe->t_addr() & 0x1FFFFF;
    if (at + exe->payload.size() > 0x200000) {
        error = "EXE does not fit in RAM";
        return false;
    }
    std::memcpy(guest_ram + at, exe->payload.data(), exe->payload.size());
    g_cpu.pc = exe->pc0();
    // Register 29 is the MIPS stack pointer.
    g_cpu.gpr[29] = exe->word(kPsxExeSAddr);
    return true;
}

void demo_game_run(uint32_t frames, DemoFrameHook hook) {
    MachineRunLimit limit;
    limit.frames = frames;
    machine_run_until(limit, hook);
}

uint32_t demo_status(uint32_t offset) { return mem_read_le32(guest_ram + DEMO_STATUS_OFFSET + offset); }
