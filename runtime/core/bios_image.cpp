/*
 * Brings guest memory to its cleared start state, then fills ROM from a host file and sums its
 * words. The RAM size is applied before anything is cleared, and a bad file ends the process
 * before ROM is written, so bios_image_wordsum is only set once a full image is in place.
 */
#include "runtime/core/bios_image.h"

#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

uint32_t bios_image_wordsum;

void load_bios_image(const char* path) {
    ram_size_apply();
    std::memset(guest_ram, 0, sizeof guest_ram);
    std::memset(guest_scratchpad, 0, sizeof guest_scratchpad);
    io_regs_reset();
    ram_tracking_reset();
    kernel_bless_reset();

    // Read one byte more than a ROM holds, so that a longer file is refused as well.
    std::vector<uint8_t> image;
    bool longer = false;
    if (!path || !fs_read_file(path, image, BIOS_ROM_SIZE, nullptr, &longer)) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "(null)");
        platform_exit(1);
    }
    if (image.size() != BIOS_ROM_SIZE || longer) {
        size_t bytes = image.size();
        // The read stops at its limit, so the vector's size would understate a longer file; the
        // message asks the file system for the real size and keeps the vector's size if that
        // fails.
        if (longer) {
            int64_t size = fs_file_size(path);
            bytes = size > 0 ? static_cast<size_t>(size) : bytes;
        }
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, bytes,
                     static_cast<int>(BIOS_ROM_SIZE));
        platform_exit(1);
    }
    std::memcpy(bios_rom, image.data(), BIOS_ROM_SIZE);

    uint32_t sum = 0;
    for (uint32_t i = 0; i < BIOS_ROM_SIZE; i += 4) sum += mem_read_le32(bios_rom + i);
    bios_image_wordsum = sum;
}
