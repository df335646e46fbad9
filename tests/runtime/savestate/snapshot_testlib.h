// Helpers for the snapshot tests: the demo ROM's machine as a source of real state, snapshots
// of it, a splitter and joiner for crafting files, and a fingerprint of everything a load could
// change (RAM, VRAM, scratchpad, CPU context and every device blob).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/savestate/snapshot_format.h"

constexpr uint32_t TEST_ENTRY = 0x80010000;

// Powers the demo machine on and runs it for frames host frames.
void demo_machine(uint32_t frames, bool ram_8mb = false);
// A snapshot of g_cpu and the machine with this build's identities.
std::vector<uint8_t> snapshot_of_machine(bool raw);
// snapshot_load of bytes into g_cpu with this build's identities.
int load_bytes(const std::vector<uint8_t>& bytes);

struct Section {
    uint32_t id;
    uint32_t encoding;
    std::vector<uint8_t> payload;   // as stored
    size_t offset;                  // of the section header in the file
};
struct SnapshotParts {
    SnapshotHeader header;
    std::vector<Section> sections;
};
SnapshotParts split_snapshot(const std::vector<uint8_t>& bytes);   // framing must be sound
// Joins the parts; section_count is taken from the header as it stands.
std::vector<uint8_t> join_snapshot(const SnapshotParts& parts);
// Index of the first section with that id, or -1.
int find_section(const SnapshotParts& parts, uint32_t id);

// Everything a load could change, captured for before/after comparisons.
struct MachineImage {
    std::vector<uint8_t> ram, vram, scratchpad, cpu;
    std::vector<std::vector<uint8_t>> blobs;   // every device blob, in section order
    bool operator==(const MachineImage& o) const = default;
};
MachineImage machine_image();
// Which part of two images differs first ("" when none).
std::string image_difference(const MachineImage& a, const MachineImage& b);
