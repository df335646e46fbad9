// Donor media: a file, PlayStation disc or N64 ROM from outside the game that a package
// resource asks the player for. Verification loads exactly the bytes the manifest's digest
// names (the whole file; a disc's 2,048-byte user data of its data track; a ROM in big-endian
// order), checks their size and SHA-256, and hands them back as one shared buffer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct DiscImage;

namespace TanveliskV4 {

// Verified donor bytes, shared (never copied) by the plan and whoever it hands them to.
using DonorMedia = std::shared_ptr<const std::vector<uint8_t>>;

// Largest donor accepted (512 MiB).
constexpr uint64_t kDonorMaxBytes = 0x20000000;

// format "file", "psx-disc" or "n64-rom"; size the byte count of the verified data; sha256 its
// digest as 64 lowercase hex digits. True with the bytes in media_out; false with media_out
// empty and the reason in *error_out (when given). Never throws for bad data.
bool donor_media_verify(const std::filesystem::path& path, const std::string& format, uint64_t size,
                        const std::string& sha256, DonorMedia& media_out, std::string* error_out);

// The 2,048 user bytes of one sector of a donor disc (mode 1 or mode 2 form 1). Throws
// std::runtime_error "donor volume contains a non-data sector" or "cannot read donor volume
// sector".
void donor_volume_read(DiscImage& disc, int32_t lba, uint8_t* dst);

}  // namespace TanveliskV4
