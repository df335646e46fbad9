// CHD hunk codecs on zlib, liblzma, libzstd and libFLAC.
#include "runtime/cdrom/chd/chd_codecs.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/chd/chd.h"
#include "runtime/cdrom/chd/chd_huffman.h"

struct ChdCodecContext {
    z_stream             inflater{};
    bool                 inflater_ready = false;
    lzma_stream          lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx*           zstd = nullptr;
    ChdFlacState*        flac = nullptr;
    std::vector<uint8_t> cd_buffer;    // sector data then subcode of one CD hunk
};

ChdCodecContext* chd_codec_context_new() { return new ChdCodecContext; }

void chd_codec_context_free(ChdCodecContext* ctx) {
    if (!ctx) return;
    if (ctx->inflater_ready) inflateEnd(&ctx->inflater);
    lzma_end(&ctx->lzma);
    ZSTD_freeDCtx(ctx->zstd);
    chd_flac_state_free(ctx->flac);
    delete ctx;
}

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Raw deflate (no zlib header or checksum) into exactly dest_len bytes.
bool inflate_raw(ChdCodecContext* ctx, const uint8_t* src, uint32_t src_len, uint8_t* dest,
                 uint32_t dest_len, std::string* error) {
    z_stream& z = ctx->inflater;
    if (!ctx->inflater_ready) {
        z = z_stream{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(error, "deflate decoder could not start");
        ctx->inflater_ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return fail(error, "deflate decoder could not reset");
    }
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = src_len;
    z.next_out = dest;
    z.avail_out = dest_len;
    int rc = inflate(&z, Z_FINISH);
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR || rc == Z_OK)) return fail(error, "deflate data is corrupt");
    if (z.total_out != dest_len) return fail(error, "deflate data is short");
    return true;
}

// Raw LZMA (lc 3, lp 0, pb 2, no end marker needed) into exactly dest_len bytes.
bool lzma_raw(ChdCodecContext* ctx, const uint8_t* src, uint32_t src_len, uint8_t* dest,
              uint32_t dest_len, std::string* error) {
    lzma_options_lzma opt{};
    // Matches never reach further back than the hunk itself, so a dictionary the size of the
    // hunk holds every distance the encoder could use.
    opt.dict_size = dest_len < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dest_len;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt.ext_size_low = dest_len;
    opt.ext_size_high = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Starting the same stream again without lzma_end keeps liblzma's decoder and its dictionary
    // (same size for every hunk): each hunk only resets the probabilities, whatever the last
    // hunk left behind, a failed one included.
    if (lzma_raw_decoder(&ctx->lzma, filters) != LZMA_OK) return fail(error, "LZMA decoder could not start");
    ctx->lzma.next_in = src;
    ctx->lzma.avail_in = src_len;
    ctx->lzma.next_out = dest;
    ctx->lzma.avail_out = dest_len;
    lzma_ret rc = lzma_code(&ctx->lzma, LZMA_FINISH);
    if (rc != LZMA_STREAM_END || ctx->lzma.avail_out != 0) return fail(error, "LZMA data is corrupt or short");
    return true;
}

// Zstandard frame(s) into exactly dest_len bytes.
bool zstd_raw(ChdCodecContext* ctx, const uint8_t* src, uint32_t src_len, uint8_t* dest,
              uint32_t dest_len, std::string* error) {
    if (!ctx->zstd && !(ctx->zstd = ZSTD_createDCtx())) return fail(error, "Zstandard decoder could not start");
    ZSTD_DCtx_reset(ctx->zstd, ZSTD_reset_session_only);
    ZSTD_inBuffer in{src, src_len, 0};
    ZSTD_outBuffer out{dest, dest_len, 0};
    while (out.pos < out.size) {
        const size_t in_before = in.pos, out_before = out.pos;
        size_t rc = ZSTD_decompressStream(ctx->zstd, &out, &in);
        if (ZSTD_isError(rc)) return fail(error, std::string("Zstandard data is corrupt: ") + ZSTD_getErrorName(rc));
        if (in.pos == in_before && out.pos == out_before) break;   // input used up, nothing buffered
    }
    if (out.pos != dest_len) return fail(error, "Zstandard data is short");
    return true;
}

// Huffman-coded bytes: the code lengths, then one code per byte.
bool huff_raw(const uint8_t* src, uint32_t src_len, uint8_t* dest, uint32_t dest_len,
              std::string* error) {
    ChdBitReader br;
    chd_bits_init(&br, src, src_len);
    ChdHuffman h;
    chd_huff_init(&h, 256, 16);
    if (!chd_huff_import_huffman(&h, &br)) return fail(error, "Huffman code table is invalid");
    for (uint32_t i = 0; i < dest_len; ++i) {
        int sym = chd_huff_decode(&h, &br);
        if (sym < 0) return fail(error, "Huffman data is corrupt");
        dest[i] = uint8_t(sym);
    }
    if (chd_bits_overflow(&br)) return fail(error, "Huffman data is short");
    return true;
}

// The general FLAC codec: one byte 'L' or 'B' names the byte order of the samples, then frames.
bool flac_raw(ChdCodecContext* ctx, const uint8_t* src, uint32_t src_len, uint8_t* dest,
              uint32_t dest_len, std::string* error) {
    if (src_len < 1) return fail(error, "FLAC data is empty");
    bool big;
    if (src[0] == 'L') big = false;
    else if (src[0] == 'B') big = true;
    else return fail(error, "FLAC data has an unknown byte order mark");
    if (dest_len % 4 != 0) return fail(error, "FLAC hunk is not a whole number of stereo samples");
    uint32_t used = 0;
    return chd_flac_decode(&ctx->flac, src + 1, src_len - 1, dest, dest_len, big, &used, error);
}

enum class CdData { deflate, lzma, zstd, flac };

// The CD front end. Unless the data are FLAC: a bitmap (one bit per frame, first frame in bit 0
// of byte 0) of sectors whose sync and parity were dropped, then the compressed size of the
// sector data (2 bytes, or 3 for hunks of 64 KiB and more), the sector data, then the subcode.
// FLAC has neither bitmap nor size: the subcode follows the last FLAC frame.
bool cd_decompress(ChdCodecContext* ctx, CdData kind, const uint8_t* src, uint32_t src_len,
                   uint8_t* dest, uint32_t dest_len, std::string* error) {
    if (dest_len == 0 || dest_len % CHD_FRAME_BYTES != 0)
        return fail(error, "CD codec used on a hunk that is not a whole number of 2448-byte frames");
    const uint32_t frames = dest_len / CHD_FRAME_BYTES;
    const uint32_t data_bytes = frames * CHD_SECTOR_BYTES;
    const uint32_t sub_bytes = frames * CHD_SUBCODE_BYTES;
    ctx->cd_buffer.resize(size_t(data_bytes) + sub_bytes);
    uint8_t* data = ctx->cd_buffer.data();
    uint8_t* sub = data + data_bytes;

    const uint8_t* ecc_bits = nullptr;
    uint32_t sub_at = 0;
    if (kind == CdData::flac) {
        uint32_t used = 0;
        if (!chd_flac_decode(&ctx->flac, src, src_len, data, data_bytes, true, &used, error)) return false;
        sub_at = used;
    } else {
        const uint32_t ecc_bytes = (frames + 7) / 8;
        const uint32_t size_bytes = dest_len < 65536 ? 2 : 3;
        const uint32_t header = ecc_bytes + size_bytes;
        if (src_len < header) return fail(error, "CD codec header is truncated");
        uint32_t base_len = uint32_t(src[ecc_bytes]) << 8 | src[ecc_bytes + 1];
        if (size_bytes == 3) base_len = base_len << 8 | src[ecc_bytes + 2];
        if (base_len > src_len - header) return fail(error, "CD codec data size runs past the hunk");
        ecc_bits = src;
        const uint8_t* base = src + header;
        bool ok = kind == CdData::deflate ? inflate_raw(ctx, base, base_len, data, data_bytes, error)
                : kind == CdData::lzma    ? lzma_raw(ctx, base, base_len, data, data_bytes, error)
                                          : zstd_raw(ctx, base, base_len, data, data_bytes, error);
        if (!ok) return false;
        sub_at = header + base_len;
    }
    if (sub_at > src_len) return fail(error, "CD codec subcode runs past the hunk");
    const bool ok = kind == CdData::zstd
                        ? zstd_raw(ctx, src + sub_at, src_len - sub_at, sub, sub_bytes, error)
                        : inflate_raw(ctx, src + sub_at, src_len - sub_at, sub, sub_bytes, error);
    if (!ok) return false;

    for (uint32_t f = 0; f < frames; ++f) {
        uint8_t* frame = dest + size_t(f) * CHD_FRAME_BYTES;
        std::memcpy(frame, data + size_t(f) * CHD_SECTOR_BYTES, CHD_SECTOR_BYTES);
        std::memcpy(frame + CHD_SECTOR_BYTES, sub + size_t(f) * CHD_SUBCODE_BYTES, CHD_SUBCODE_BYTES);
        if (ecc_bits && (ecc_bits[f / 8] >> (f % 8)) & 1) {
            std::memcpy(frame, cd_sync_pattern, sizeof cd_sync_pattern);
            cd_ecc_generate(frame);
        }
    }
    return true;
}

}  // namespace

bool chd_codec_known(uint32_t tag) {
    switch (tag) {
    case chd_tag('z', 'l', 'i', 'b'): case chd_tag('l', 'z', 'm', 'a'): case chd_tag('z', 's', 't', 'd'):
    case chd_tag('h', 'u', 'f', 'f'): case chd_tag('f', 'l', 'a', 'c'):
    case chd_tag('c', 'd', 'z', 'l'): case chd_tag('c', 'd', 'l', 'z'): case chd_tag('c', 'd', 'z', 's'):
    case chd_tag('c', 'd', 'f', 'l'):
        return true;
    default:
        return false;
    }
}

bool chd_codec_decompress(ChdCodecContext* ctx, uint32_t tag, const uint8_t* src, uint32_t src_len,
                          uint8_t* dest, uint32_t dest_len, std::string* error) {
    switch (tag) {
    case chd_tag('z', 'l', 'i', 'b'): return inflate_raw(ctx, src, src_len, dest, dest_len, error);
    case chd_tag('l', 'z', 'm', 'a'): return lzma_raw(ctx, src, src_len, dest, dest_len, error);
    case chd_tag('z', 's', 't', 'd'): return zstd_raw(ctx, src, src_len, dest, dest_len, error);
    case chd_tag('h', 'u', 'f', 'f'): return huff_raw(src, src_len, dest, dest_len, error);
    case chd_tag('f', 'l', 'a', 'c'): return flac_raw(ctx, src, src_len, dest, dest_len, error);
    case chd_tag('c', 'd', 'z', 'l'): return cd_decompress(ctx, CdData::deflate, src, src_len, dest, dest_len, error);
    case chd_tag('c', 'd', 'l', 'z'): return cd_decompress(ctx, CdData::lzma, src, src_len, dest, dest_len, error);
    case chd_tag('c', 'd', 'z', 's'): return cd_decompress(ctx, CdData::zstd, src, src_len, dest, dest_len, error);
    case chd_tag('c', 'd', 'f', 'l'): return cd_decompress(ctx, CdData::flac, src, src_len, dest, dest_len, error);
    default: return fail(error, "CHD codec '" + chd_codec_name(tag) + "' is not supported");
    }
}
