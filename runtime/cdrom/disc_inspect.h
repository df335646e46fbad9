// Disc inspection before boot: does the chosen image mount, what is its table of contents
// (with a SHA-256 fingerprint), which serial and region does it boot, and does it meet the
// title's netplay requirements. Opens private images; never touches the CD-ROM controller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct NetplayDiscRequirements {
    uint8_t     require_cue = 0;
    int32_t     required_tracks = 0;          // checked when above 0
    uint8_t     has_required_leadout_lba = 0;
    uint32_t    required_leadout_lba = 0;
    std::string required_disc_fp;             // checked when not empty
};

struct DiscInspection {
    uint8_t     file_opened = 0;
    uint8_t     iso_header_found = 0;
    std::string volume_id;
    std::string serial;
    std::string region;
    uint8_t     serial_expected = 0;
    uint8_t     serial_matched = 0;
    uint8_t     crc_computed = 0;
    uint32_t    image_crc32 = 0;
    uint8_t     crc_check = 0;
    uint8_t     crc_matched = 0;
    uint8_t     is_cue = 0;
    uint8_t     fell_back = 0;
    uint8_t     switched_to_cue = 0;
    uint8_t     toc_ok = 0;
    int32_t     track_count = 0;
    uint32_t    leadout_lba = 0;
    std::string toc_fingerprint;   // 64 lower-case hex digits
    uint8_t     netplay_ok = 1;
    std::string netplay_message;
    std::string message;           // the last problem met, empty when none
};

DiscInspection disc_inspect(const std::string& path, const std::string& expected_serial,
                            uint32_t expected_crc, bool compare_crc, bool compute_crc,
                            const NetplayDiscRequirements* requirements);
void        disc_netplay_requirements_check(DiscInspection& insp,
                                            const NetplayDiscRequirements& req);
std::string disc_serial_region(const std::string& serial);   // "PAL", "NTSC-U", "NTSC-J" or ""
std::string disc_parse_system_cnf(const uint8_t* data, size_t len);  // "ABCD-12345" or ""
bool        disc_buffer_contains(const uint8_t* data, size_t len, const std::string& text);
