/*
 * Appends the package's sector resource to the disc at activation and compares where it landed
 * with the LBA the package expects.
 */
#include "mods/plugins/demo_disc_file.h"

#include <cstdint>
#include <cstdio>

#include "mods/derived_disc.h"
#include "mods/mod_plugin_registry.h"
#include "mods/plugins/demo_options.h"

namespace {

constexpr const char* kPluginId = "demo.disc-file";
constexpr uint64_t kStoredSectorBytes = 2336;   // a Mode 2 sector without sync and header

}  // namespace

void demo_disc_file_activate() {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    // The size must be a whole number of stored sectors: 4672 bytes make two, while 4673 are
    // refused before the disc is touched.
    if (!mod_plugin_resource_find("sectors", &data, &size) || size == 0 || size % kStoredSectorBytes != 0) {
        std::fprintf(stderr, "tanvelisk: %s: no sectors to append (select the package's sectors file)\n", kPluginId);
        return;
    }
    uint32_t start = 0;
    if (!derived_disc_append_sectors("sectors", 0, uint32_t(size / kStoredSectorBytes), &start)) {
        std::fprintf(stderr, "tanvelisk: %s: the disc refused the appended sectors\n", kPluginId);
        return;
    }
    const uint32_t expected = demo_option_u32("lba", 0);
    // A mismatch is only reported; the sectors stay appended. Without the option the expected LBA
    // is 0.
    if (start != expected)
        std::fprintf(stderr, "tanvelisk: %s: sectors appended at LBA %u, but the package's file points at LBA %u\n",
                     kPluginId, start, expected);
    else
        std::printf("tanvelisk: %s: %u sectors appended at LBA %u\n", kPluginId, uint32_t(size / kStoredSectorBytes),
                    start);
}

namespace {

// Runs the registration during static initialisation; the variable itself is not read.
[[maybe_unused]] const bool registered =
    TanveliskV4::mod_plugin_register_activate(kPluginId, demo_disc_file_activate);

}  // namespace
