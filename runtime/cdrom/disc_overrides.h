// Files of the mounted disc by name as the game sees them (the mod runtime knows which disc is
// mounted, the derived one or the stock one, and applies its disc patches and overlays to every
// sector), the active mod plan's name, and the diagnostic event counters, as the resident-file
// cache asks for them. The mod runtime fills in the table at start-up; the defaults answer as
// with no disc known and no plan: no file, no name, nothing counted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kDiscFileMaxBytes = 737280000u;   // the largest file a disc can hold

struct DiscFileOps {
    // Clears the outputs; true with the file's first LBA and byte size when the name is a file of
    // 1..kDiscFileMaxBytes bytes on the disc.
    bool (*locate)(const char* name, int32_t* first_lba, uint32_t* byte_size);
    // Empties out and clears both numbers; then reads the file in whole 2,048-byte sectors (the
    // size 1..kDiscFileMaxBytes and not above max_bytes when that is not 0). False with error
    // (when given) "<name>: <why>".
    bool (*read)(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
                 uint32_t* byte_size, std::string* error);
    std::string (*plan_name)();   // the active plan's fingerprint; empty while none is active
    // Adds n to a named diagnostic counter; the name is a string literal (only the pointer is kept).
    void (*count)(const char* name, uint32_t n);
};
extern DiscFileOps disc_file_ops;
void disc_file_ops_default();
