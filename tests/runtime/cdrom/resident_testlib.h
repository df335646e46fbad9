// Fixtures of the resident disc cache tests: one small disc in three forms (a genisoimage ISO,
// its cue/bin with mode 2 sectors, and a chdman CHD of that), the digests of its files, and a
// JSON check through python3's json.tool.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cdrom/disc_testlib.h"

struct ResidentDisc {
    std::vector<std::pair<std::string, Bytes>> files;   // name on the disc, bytes
    std::string iso, cue, chd;                          // paths of the three forms
};

// Writes the disc into dir under the stem name. The CHD form is made only when with_chd is set
// (empty chd path and a test failure when chdman does not run). seed varies the file contents.
void resident_make_disc(const std::string& dir, const std::string& stem, uint32_t seed, bool with_chd,
                        ResidentDisc* out);
// SHA-256 of the bytes padded with zeros to whole 2048-byte sectors, in lowercase hexadecimal.
std::string resident_sector_digest(const Bytes& bytes);
// True when python3 -m json.tool accepts the text.
bool json_tool_accepts(const std::string& text);
