// Hunk codecs of CHD version 5: the general codecs (zlib, lzma, zstd, huff, flac) and the CD
// front ends (cdzl, cdlz, cdzs, cdfl) that split a hunk of 2,448-byte frames into sector data
// and subcode, compress them apart, and drop sync and parity from sectors that can regain them.
#pragma once
#include <cstdint>
#include <string>

struct ChdCodecContext;   // decoder state kept per open image (inflate, LZMA, Zstandard, FLAC)

ChdCodecContext* chd_codec_context_new();
void chd_codec_context_free(ChdCodecContext* ctx);

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint32_t(uint8_t(d));
}

bool chd_codec_known(uint32_t tag);   // one this reader can decompress

// Decompresses src (src_len bytes) into exactly dest_len bytes with the codec tag.
// False with *error on any malformed or short stream.
bool chd_codec_decompress(ChdCodecContext* ctx, uint32_t tag, const uint8_t* src, uint32_t src_len,
                          uint8_t* dest, uint32_t dest_len, std::string* error);

// FLAC frames (stereo, 16-bit) into dest_len bytes of interleaved samples, written big-endian when
// big_endian is set. *consumed gets the bytes of src the frames took (the CD codec's subcode
// follows them). The decoder lives in *state, created on first use. Lives in chd_flac.cpp.
struct ChdFlacState;
bool chd_flac_decode(ChdFlacState** state, const uint8_t* src, uint32_t src_len, uint8_t* dest,
                     uint32_t dest_len, bool big_endian, uint32_t* consumed, std::string* error);
void chd_flac_state_free(ChdFlacState* state);
