// CHD version 5 reader: opening, header, hunk map and hunk reads.
#include "runtime/cdrom/chd/chd.h"

#include <climits>
#include <cstring>
#include <string>

#include "runtime/cdrom/chd/chd_codecs.h"
#include "runtime/cdrom/chd/chd_crc16.h"
#include "runtime/cdrom/chd/chd_huffman.h"
#include "runtime/cdrom/chd/chd_internal.h"

#include "platform/fs.h"

namespace {

constexpr uint32_t kHeaderBytes = 0x7C;
constexpr uint32_t kMaxHunkBytes = 16u << 20;   // far above chdman's largest hunk
constexpr uint32_t kMaxHunks = 1u << 21;        // over 5 GB of CD frames even in 1-frame hunks
// Most self references that read_hunk follows for one request. check_entry refuses only a hunk
// that names itself, so a loop such as 3 -> 7 -> 3 passes the map check and is stopped by this
// limit.
constexpr int      kMaxSelfChain = 16;

// Codes of the compressed map's first pass beyond the stored kinds 0..6.
enum : uint32_t {
    // These codes exist only while the map is being decoded: run codes are replaced by the kind
    // they repeat, and the self and parent codes by CHD_HUNK_SELF and CHD_HUNK_PARENT.
    MAP_RLE_SMALL = 7, MAP_RLE_LARGE = 8, MAP_SELF_0 = 9, MAP_SELF_1 = 10,
    MAP_PARENT_SELF = 11, MAP_PARENT_0 = 12, MAP_PARENT_1 = 13,
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be48(const uint8_t* p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// Returns false so that callers can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string num(uint64_t v) { return std::to_string(v); }

// Checks one decoded map entry against the header and the file.
bool check_entry(const ChdFile* chd, uint32_t hunk, const ChdMapEntry& e, std::string* error) {
    const std::string which = "CHD hunk " + num(hunk);
    switch (e.kind) {
    case 0: case 1: case 2: case 3:
        if (chd->header.compressors[e.kind] == 0)
            return fail(error, which + " uses compression slot " + num(e.kind) + ", which names no codec");
        // The length is compared with what remains after the offset, so no sum can wrap. In a
        // 1,000-byte file, offset 900 allows lengths up to 100.
        if (e.offset > chd->file_size || e.length > chd->file_size - e.offset)
            return fail(error, which + " lies beyond the end of the file");
        return true;
    case CHD_HUNK_UNCOMPRESSED:
        if (e.offset > chd->file_size || chd->header.hunk_bytes > chd->file_size - e.offset)
            return fail(error, which + " lies beyond the end of the file");
        return true;
    case CHD_HUNK_SELF:
        // For this kind the offset is a hunk number, not a byte position.
        if (e.offset >= chd->header.total_hunks || e.offset == hunk)
            return fail(error, which + " refers to hunk " + num(e.offset) + ", which it cannot use");
        return true;
    case CHD_HUNK_PARENT:
        return fail(error, which + " refers to a parent image, which is not supported");
    // A code that load_compressed_map has no case for, such as 14, keeps its value and ends here.
    default:
        return fail(error, "CHD hunk map has an unknown hunk type " + num(e.kind));
    }
}

// The map of an image written without compression: one 32-bit hunk position (in hunks) each.
bool load_raw_map(ChdFile* chd, uint64_t map_offset, std::string* error) {
    // Computed in 64 bits and checked against the file before the buffer is allocated.
    const uint64_t bytes = uint64_t(chd->header.total_hunks) * 4;
    if (!chd_in_file(chd, map_offset, bytes)) return fail(error, "CHD hunk map lies beyond the end of the file");
    std::vector<uint8_t> raw(bytes);
    if (!chd_read_at(chd, map_offset, raw.data(), raw.size()))
        return fail(error, "CHD hunk map lies beyond the end of the file");
    chd->map.resize(chd->header.total_hunks);
    for (uint32_t i = 0; i < chd->header.total_hunks; ++i) {
        ChdMapEntry& e = chd->map[i];
        // Position 3 with 19,584-byte hunks gives byte offset 58,752. This map carries no
        // checksums, so crc stays 0 and read_hunk returns raw hunks without a CRC check.
        e = ChdMapEntry{uint64_t(be32(&raw[size_t(i) * 4])) * chd->header.hunk_bytes, chd->header.hunk_bytes,
                        0, CHD_HUNK_RAW};
        // Position 0 means that nothing is stored for the hunk; read_hunk fills it with zeros.
        if (e.offset != 0 && (e.offset > chd->file_size || e.length > chd->file_size - e.offset))
            return fail(error, "CHD hunk " + num(i) + " lies beyond the end of the file");
    }
    return true;
}

// The compressed map: a 16-byte header, Huffman-coded hunk kinds (with run lengths), then the
// lengths, CRCs and references as fixed-width fields; checked against a CRC-16 of the entries in
// their 12-byte stored form.
bool load_compressed_map(ChdFile* chd, uint64_t map_offset, std::string* error) {
    uint8_t mh[16];
    if (!chd_read_at(chd, map_offset, mh, sizeof mh))
        return fail(error, "CHD hunk map lies beyond the end of the file");
    const uint32_t map_bytes = be32(mh);
    const uint64_t first_offset = be48(mh + 4);
    const uint16_t map_crc = be16(mh + 10);
    // Bit widths of the length, self-reference and parent-reference fields, fixed for the whole
    // map. A width of 0 is accepted.
    const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        return fail(error, "CHD hunk map header is invalid");
    // Size checked against the file before anything is allocated for it.
    if (!chd_in_file(chd, map_offset + 16, map_bytes)) return fail(error, "CHD hunk map lies beyond the end of the file");
    std::vector<uint8_t> packed(map_bytes);
    if (!chd_read_at(chd, map_offset + 16, packed.data(), packed.size()))
        return fail(error, "CHD hunk map cannot be read");

    ChdBitReader br;
    chd_bits_init(&br, packed.data(), map_bytes);
    ChdHuffman huff;
    chd_huff_init(&huff, 16, 8);
    if (!chd_huff_import_rle(&huff, &br)) return fail(error, "CHD hunk map code table is invalid");

    const uint32_t hunks = chd->header.total_hunks;
    chd->map.assign(hunks, ChdMapEntry{});
    // repeat counts the hunks after the current one that still take the kind in last. A run longer
    // than the remaining hunks simply ends with the loop.
    uint32_t repeat = 0;
    uint8_t last = 0;
    for (uint32_t i = 0; i < hunks; ++i) {
        if (repeat > 0) {
            chd->map[i].kind = last;
            --repeat;
            continue;
        }
        int v = chd_huff_decode(&huff, &br);
        if (v < 0) return fail(error, "CHD hunk map is corrupt");
        // The current hunk takes the kind as well, so n = 0 covers 3 hunks and n = 15 covers 18.
        if (v == MAP_RLE_SMALL) {
            int n = chd_huff_decode(&huff, &br);
            if (n < 0) return fail(error, "CHD hunk map is corrupt");
            chd->map[i].kind = last;
            repeat = 2 + uint32_t(n);
        } else if (v == MAP_RLE_LARGE) {
            // hi must be decoded before lo; separate declarators keep that order.
            int hi = chd_huff_decode(&huff, &br), lo = chd_huff_decode(&huff, &br);
            if (hi < 0 || lo < 0) return fail(error, "CHD hunk map is corrupt");
            chd->map[i].kind = last;
            // Continues where the short form ends: hi = lo = 0 covers 19 hunks, and hi = 1, lo = 2
            // gives repeat = 36, or 37 hunks.
            repeat = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
        } else {
            chd->map[i].kind = last = uint8_t(v);
        }
        if (chd_bits_overflow(&br)) return fail(error, "CHD hunk map is truncated");
    }

    // Hunk data lies back to back in map order, so only lengths are stored and cur adds them up.
    // From first_offset 1000, lengths 300 and 200 place hunks at 1000 and 1300 and the next one at
    // 1500. References leave cur alone.
    uint64_t cur = first_offset;
    uint64_t last_self = 0, last_parent = 0;
    // Exact, and never a division by zero: open_image has checked both sizes before it loads the
    // map.
    const uint64_t units_per_hunk = chd->header.hunk_bytes / chd->header.unit_bytes;
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < hunks; ++i) {
        ChdMapEntry& e = chd->map[i];
        e.offset = cur;
        e.length = 0;
        e.crc = 0;
        switch (e.kind) {
        case 0: case 1: case 2: case 3:
            e.length = chd_bits_read(&br, length_bits);
            cur += e.length;
            e.crc = uint16_t(chd_bits_read(&br, 16));
            break;
        case CHD_HUNK_UNCOMPRESSED:
            e.length = chd->header.hunk_bytes;
            cur += e.length;
            e.crc = uint16_t(chd_bits_read(&br, 16));
            break;
        case CHD_HUNK_SELF:
            // The target is remembered for the short codes, which have no field of their own:
            // after an explicit 40, MAP_SELF_1 gives 41 and a following MAP_SELF_0 gives 41 again.
            e.offset = last_self = chd_bits_read(&br, self_bits);
            break;
        case CHD_HUNK_PARENT:
            e.offset = last_parent = chd_bits_read(&br, parent_bits);
            break;
        case MAP_SELF_1:
            ++last_self;
            [[fallthrough]];
        case MAP_SELF_0:
            e.kind = CHD_HUNK_SELF;
            e.offset = last_self;
            break;
        case MAP_PARENT_SELF:
            e.kind = CHD_HUNK_PARENT;
            // Parent positions count units, not hunks: hunk 5 with 8 units per hunk gives 40.
            e.offset = last_parent = uint64_t(i) * units_per_hunk;
            break;
        case MAP_PARENT_1:
            last_parent += units_per_hunk;
            [[fallthrough]];
        case MAP_PARENT_0:
            e.kind = CHD_HUNK_PARENT;
            e.offset = last_parent;
            break;
        default:
            break;   // refused by check_entry
        }
        if (chd_bits_overflow(&br)) return fail(error, "CHD hunk map is truncated");
        // Runs after the short codes have been replaced, since check_entry knows only the final
        // kinds. It also bounds each stored length by the file size, which limits the buffer
        // read_hunk later allocates.
        if (!check_entry(chd, i, e, error)) return false;
        // Big-endian: kind, 24-bit length, 48-bit offset, 16-bit CRC. The kind must be the final
        // one, so a MAP_SELF_0 hunk enters the checksum as CHD_HUNK_SELF with the resolved hunk
        // number.
        uint8_t stored[12] = {e.kind,
                              uint8_t(e.length >> 16), uint8_t(e.length >> 8), uint8_t(e.length),
                              uint8_t(e.offset >> 40), uint8_t(e.offset >> 32), uint8_t(e.offset >> 24),
                              uint8_t(e.offset >> 16), uint8_t(e.offset >> 8), uint8_t(e.offset),
                              uint8_t(e.crc >> 8), uint8_t(e.crc)};
        crc = chd_crc16(crc, stored, sizeof stored);
    }
    if (crc != map_crc) return fail(error, "CHD hunk map fails its CRC check");
    return true;
}

// Fills chd step by step and may fail with the file already open; chd_open then does the cleanup.
// The header fields must be validated before the map is loaded, because both map loaders size and
// divide by them.
bool open_image(ChdFile* chd, const std::string& path, std::string* error) {
    std::string why;
    chd->file = fs_open_read(path, &why);
    if (!chd->file) return fail(error, "cannot open CHD image " + path + " (" + why + ")");
    // Reads are whole hunks at known offsets: unbuffered, each is one read of the file.
    std::setvbuf(chd->file, nullptr, _IONBF, 0);
    if (std::fseek(chd->file, 0, SEEK_END) != 0) return fail(error, "cannot read CHD image " + path);
    const long size = std::ftell(chd->file);
    if (size < 0) return fail(error, "cannot read CHD image " + path);
    chd->file_size = uint64_t(size);

    uint8_t h[kHeaderBytes];
    // Signature and version come from the first 16 bytes alone, so a short file or another version
    // gets its own message instead of a truncation error.
    if (chd->file_size < 16 || !chd_read_at(chd, 0, h, 16)) return fail(error, "CHD header is truncated");
    if (std::memcmp(h, "MComprHD", 8) != 0) return fail(error, "not a CHD image (no MComprHD signature)");
    const uint32_t version = be32(h + 12);
    if (version != 5) return fail(error, "CHD version " + num(version) + " is not supported (only version 5)");
    // The header's own length field must cover every field read below; the second read replaces h
    // from the start.
    if (be32(h + 8) < kHeaderBytes || !chd_read_at(chd, 0, h, kHeaderBytes)) return fail(error, "CHD header is truncated");

    ChdHeader& hd = chd->header;
    hd.version = version;
    for (int i = 0; i < 4; ++i) hd.compressors[i] = be32(h + 0x10 + i * 4);
    hd.logical_bytes = be64(h + 0x20);
    const uint64_t map_offset = be64(h + 0x28);
    chd->meta_offset = be64(h + 0x30);
    hd.hunk_bytes = be32(h + 0x38);
    hd.unit_bytes = be32(h + 0x3C);
    bool has_parent = false;
    // One nonzero byte among these 20 is enough to mark the image as dependent on a parent.
    for (int i = 0; i < 20; ++i) has_parent |= h[0x68 + i] != 0;
    if (has_parent) return fail(error, "CHD image needs a parent image, which is not supported");
    // Zero is refused here because the size is a divisor below.
    if (hd.hunk_bytes == 0 || hd.hunk_bytes > kMaxHunkBytes)
        return fail(error, "CHD hunk size " + num(hd.hunk_bytes) + " is invalid");
    if (hd.unit_bytes == 0 || hd.hunk_bytes % hd.unit_bytes != 0)
        return fail(error, "CHD unit size " + num(hd.unit_bytes) + " does not divide the hunk size");
    // Rounds up without adding to logical_bytes first, which could wrap: 100,000 bytes in
    // 19,584-byte hunks give 5 + 1 = 6.
    const uint64_t hunks = hd.logical_bytes / hd.hunk_bytes + (hd.logical_bytes % hd.hunk_bytes != 0);
    // Tested while still 64 bits wide, before the count is narrowed and the map is sized by it.
    if (hunks > kMaxHunks) return fail(error, "CHD image claims " + num(hunks) + " hunks, more than a CD holds");
    hd.total_hunks = uint32_t(hunks);
    for (int i = 0; i < 4; ++i)
        if (hd.compressors[i] != 0 && !chd_codec_known(hd.compressors[i]))
            return fail(error, "CHD codec '" + chd_codec_name(hd.compressors[i]) + "' is not supported");

    // An empty first codec slot marks an image written without compression, which has the plain
    // map.
    if (hd.compressors[0] == 0 ? !load_raw_map(chd, map_offset, error)
                               : !load_compressed_map(chd, map_offset, error))
        return false;
    chd->codecs = chd_codec_context_new();
    return true;
}

// Delivers one hunk into dest, which must hold hunk_bytes. Stored and compressed hunks leave the
// switch for the CRC check at the end; raw hunks and references return from inside it. On failure
// dest may already be partly written.
bool read_hunk(ChdFile* chd, uint32_t hunk, uint8_t* dest, std::string* error, int depth) {
    if (hunk >= chd->header.total_hunks)
        return fail(error, "CHD hunk " + num(hunk) + " is past the end of the image");
    const ChdMapEntry& e = chd->map[hunk];
    const uint32_t hunk_bytes = chd->header.hunk_bytes;
    switch (e.kind) {
    case CHD_HUNK_RAW:
        if (e.offset == 0) {
            std::memset(dest, 0, hunk_bytes);
            return true;
        }
        if (!chd_read_at(chd, e.offset, dest, hunk_bytes))
            return fail(error, "CHD hunk " + num(hunk) + " cannot be read");
        return true;
    case CHD_HUNK_UNCOMPRESSED:
        if (!chd_read_at(chd, e.offset, dest, hunk_bytes))
            return fail(error, "CHD hunk " + num(hunk) + " cannot be read");
        break;
    case CHD_HUNK_SELF:
        // Callers start at depth 0, so 16 references are followed and one more is refused.
        if (depth >= kMaxSelfChain) return fail(error, "CHD hunk " + num(hunk) + " has a self-reference loop");
        // The inner call checks the target's data against the target's own CRC; the referring
        // entry has none.
        return read_hunk(chd, uint32_t(e.offset), dest, error, depth + 1);
    case CHD_HUNK_PARENT:
        return fail(error, "CHD hunk " + num(hunk) + " refers to a parent image, which is not supported");
    default: {
        // Kinds 0 to 3 select the codec slot, and check_entry has made sure that the slot is
        // filled.
        const uint32_t tag = chd->header.compressors[e.kind & 3];
        // This buffer belongs to chd and is reused by every compressed hunk, so one ChdFile can
        // serve only one read at a time.
        chd->compressed.resize(e.length);
        if (!chd_read_at(chd, e.offset, chd->compressed.data(), e.length))
            return fail(error, "CHD hunk " + num(hunk) + " cannot be read");
        std::string why;
        if (!chd_codec_decompress(chd->codecs, tag, chd->compressed.data(), e.length, dest, hunk_bytes, &why))
            return fail(error, "CHD hunk " + num(hunk) + " (" + chd_codec_name(tag) + "): " + why);
        break;
    }
    }
    // The CRC covers the decoded bytes, so it catches a wrong decode as well as damaged file data.
    if (chd_crc16(0xFFFF, dest, hunk_bytes) != e.crc)
        return fail(error, "CHD hunk " + num(hunk) + " fails its CRC check");
    return true;
}

}  // namespace

bool chd_in_file(const ChdFile* chd, uint64_t offset, uint64_t size) {
    // The first test keeps the subtraction from wrapping. An empty range exactly at the end of the
    // file counts as inside.
    return offset <= chd->file_size && size <= chd->file_size - offset;
}

bool chd_read_at(const ChdFile* chd, uint64_t offset, void* dest, size_t size) {
    if (!chd_in_file(chd, offset, size)) return false;
    // dest may be null here, as with the empty map buffer of an image that has no hunks.
    if (size == 0) return true;
    // Hunks are mostly read in file order, so the stream usually stands where the read starts
    // and needs no seek.
    if (offset != chd->file_pos) {
        // Set before the seek, so that after a failed one the next read seeks again instead of
        // relying on an old position.
        chd->file_pos = CHD_POS_UNKNOWN;
        // fseek takes a long; where that has 32 bits, a larger offset is refused rather than cut
        // short.
        if (offset > uint64_t(LONG_MAX) || std::fseek(chd->file, long(offset), SEEK_SET) != 0) return false;
    }
    if (std::fread(dest, 1, size, chd->file) != size) {
        // After a short read the stream position is uncertain.
        chd->file_pos = CHD_POS_UNKNOWN;
        return false;
    }
    // A 19,584-byte read at 1000 leaves 20,584 here, and a read starting there skips the seek.
    chd->file_pos = offset + size;
    return true;
}

ChdFile* chd_open(const std::string& path, std::string* error) {
    ChdFile* chd = new ChdFile;
    if (!open_image(chd, path, error)) {
        // Also closes the file if it was opened, so a caller that gets null has nothing to
        // release.
        chd_close(chd);
        return nullptr;
    }
    return chd;
}

void chd_close(ChdFile* chd) {
    if (!chd) return;
    if (chd->file) std::fclose(chd->file);
    chd_codec_context_free(chd->codecs);
    delete chd;
}

// The reference is valid until chd_close; chd must not be null.
const ChdHeader& chd_get_header(const ChdFile* chd) { return chd->header; }

// Reads straight into dest and leaves the frame cache of chd_read_frame untouched.
bool chd_read(ChdFile* chd, uint32_t hunk, uint8_t* dest, std::string* error) {
    if (!chd || !dest) return fail(error, "CHD image is not open");
    return read_hunk(chd, hunk, dest, error, 0);
}

// Copies one frame out of a cached hunk, so reading frames in sequence decodes each hunk once.
bool chd_read_frame(ChdFile* chd, uint64_t frame, uint8_t* dest, std::string* error) {
    if (!chd || !dest) return fail(error, "CHD image is not open");
    const uint32_t hunk_bytes = chd->header.hunk_bytes;
    if (hunk_bytes % CHD_FRAME_BYTES != 0)
        return fail(error, "CHD hunk size " + num(hunk_bytes) + " is not a whole number of CD frames");
    const uint32_t per_hunk = hunk_bytes / CHD_FRAME_BYTES;
    // With 8 frames per hunk, frame 21 is in hunk 2 at place 5.
    const uint64_t hunk = frame / per_hunk;
    if (hunk >= chd->header.total_hunks)
        return fail(error, "CD frame " + num(frame) + " is past the end of the CHD image");
    if (int64_t(hunk) != chd->frame_hunk_index) {
        chd->frame_hunk.resize(hunk_bytes);
        // A failed read can leave the buffer half overwritten. With -1, which matches no hunk, a
        // later request for the old hunk reads it again.
        chd->frame_hunk_index = -1;
        if (!read_hunk(chd, uint32_t(hunk), chd->frame_hunk.data(), error, 0)) return false;
        chd->frame_hunk_index = int64_t(hunk);
    }
    std::memcpy(dest, chd->frame_hunk.data() + size_t(frame % per_hunk) * CHD_FRAME_BYTES, CHD_FRAME_BYTES);
    return true;
}

// Spells the tag from its top byte down: 0x7A6C6962 gives "zlib". One byte outside 0x21..0x7E, a
// space included, turns the whole name into hex.
std::string chd_codec_name(uint32_t tag) {
    std::string s;
    for (int i = 3; i >= 0; --i) {
        const char c = char((tag >> (i * 8)) & 0xFF);
        if (c < 0x21 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", tag);
            return hex;
        }
        s += c;
    }
    return s;
}
