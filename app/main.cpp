// Program entry. Until start-up is built this runs a short check of the guest memory map: it
// creates the CPU context with its bus callbacks, loads the build's own ROM image into guest
// ROM and prints a few words read back through the bus.
//
//   tanvelisk-game [ROM image]   (default: the synthetic ROM built beside the program)
#include "generated/bios_descriptors.h"
#include "platform/fs.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    std::string rom = argc > 1 ? argv[1] : fs_executable_dir() + "/../guest/synthetic_rom.rom";

    cpu_context_init(&g_cpu);
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
    bus_bind_status_word(&g_cpu.cop0[COP0_SR]);

    ram_8mb_request_clear();
    load_bios_image(rom.c_str());

    const char* known = "not an image this build was made from";
    for (uint32_t i = 0; i < generated_bios_descriptor_count; ++i)
        if (generated_bios_descriptors[i].image_wordsum == bios_image_wordsum) known = generated_bios_descriptors[i].image_id;
    std::printf("tanvelisk: BIOS image %s loaded, word sum %08X (%s)\n", rom.c_str(), bios_image_wordsum, known);
    for (uint32_t a = 0xBFC00000; a < 0xBFC00010; a += 4)
        std::printf("tanvelisk: read32(0x%08X) = 0x%08X\n", a, g_cpu.read32(a));

    // A word stored through KSEG0 reads back through KSEG1 and the 2 MB mirror.
    g_cpu.write32(0x80000100, 0x50530001);
    std::printf("tanvelisk: write32(0x80000100) -> read32(0xA0000100) = 0x%08X, read32(0x80200100) = 0x%08X\n",
                g_cpu.read32(0xA0000100), g_cpu.read32(0x80200100));
    std::printf("tanvelisk: start-up is not available in this build yet\n");
    return 0;
}
