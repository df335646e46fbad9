// CHD version 5 reader: opening, header and hunk reads.
#include "runtime/cdrom/chd/chd.h"

struct ChdFile {
    ChdHeader header{};
};

ChdFile* chd_open(const std::string& path, std::string* error) {
    if (error) *error = "CHD reader not available yet: " + path;
    return nullptr;
}

void chd_close(ChdFile* chd) { delete chd; }

const ChdHeader& chd_get_header(const ChdFile* chd) { return chd->header; }

ChdMetaResult chd_get_metadata(const ChdFile*, uint32_t, uint32_t, std::string*, std::string*) {
    return CHD_META_NOT_FOUND;
}

bool chd_get_tracks(const ChdFile*, std::vector<ChdTrack>* tracks, std::string* error) {
    if (tracks) tracks->clear();
    if (error) *error = "CHD image has no track";
    return false;
}

bool chd_read(ChdFile*, uint32_t, uint8_t*, std::string* error) {
    if (error) *error = "CHD reader not available yet";
    return false;
}

bool chd_read_frame(ChdFile*, uint64_t, uint8_t*, std::string* error) {
    if (error) *error = "CHD reader not available yet";
    return false;
}

std::string chd_codec_name(uint32_t tag) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += char((tag >> (i * 8)) & 0xFF);
    return s;
}
