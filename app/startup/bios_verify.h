// Verification of a BIOS image before it is loaded into guest ROM: the image must be one a
// registered BIOS backend was made from (same size and CRC-32); that backend then becomes the
// active one. Anything else is refused with a notice that lists what this build accepts.
#pragma once
#include <cstdint>
#include <string>

struct BiosBackend;

// The first registered backend made from the image at path, else null. size (when given) gets
// the file's length once it could be opened, crc (when given) the CRC-32 once the whole file
// was read. A file whose size no registered image has is not read at all.
const BiosBackend* identify_bios_image(const std::string& path, uint32_t* crc, uint64_t* size);
// True when the image matched (or a module could be prepared for it) and its backend was made
// active; otherwise the player is told once why, and false.
bool verify_bios_image(const std::string& path);
// The accepted images, for the prompt and the mismatch notice.
std::string describe_accepted_bios();
