// Upload-tracking blob: every tracked upload of the asset-root tracker, behind a header that
// ties it to the pack's key set and the exact VRAM contents. The save-state code keeps it beside
// a slot; a reload of the same pack carries the tracker data alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "render/textures/texpack_session.h"
#include "runtime/savestate/hd_residency.h"

namespace {

// Turns the live session's tracker into a checked byte blob and back. Saving wraps the serialized
// tracker in a 16-byte header, and loading refuses the blob unless the header matches the current
// pack identity and the checksum of current VRAM. Parsing goes through tracker_data_parse, which
// hands results out only after its last check, so a refused blob leaves the tracker as it was.
// Saving and loading both work on g_texpack_session and g_texpack_vram.
constexpr uint32_t kBlobMagic = 0x52444850;   // "PHDR"
constexpr uint32_t kBlobVersion = 2;
constexpr size_t kBlobHeader = 16;
constexpr uint32_t kDataMagic = 0x31544448;   // "HDT1"
constexpr uint32_t kDataVersion = 1;
// Six 32-bit words: magic, version, next id (low, then high), upload count, and a zero word that
// the parser insists on.
constexpr size_t kDataHeader = 24;
constexpr size_t kUploadsMax = 8192;
constexpr size_t kPiecesMax = 0x40000;
constexpr size_t kDataBytesMax = 0x800000;
// 1024 * 512 = 524288 pixels, the same area piece_valid confines pieces to.
constexpr size_t kVramPixels = 0x80000;

// Bytes are assembled one by one, so the format stays little-endian on any host and p needs no
// alignment.
uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

// Keeps only the low 16 bits of v. The serializer validates uploads first, so what it passes here
// is at most 1024 and nothing is cut off.
void put_u16le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// A piece has to fit twice: its destination inside 1024x512 VRAM and its source inside the upload.
// For a 64x32 upload, src_x 48 with w 16 passes (64 <= 64), while w 17 fails.
bool piece_valid(const UploadPiece& p, uint32_t width, uint32_t height) {
    return p.w >= 1 && p.h >= 1 && p.x <= 1023 && p.y <= 511 && p.x + p.w <= 1024 && p.y + p.h <= 512 &&
           p.src_x < width && p.src_y < height && p.src_x + p.w <= width && p.src_y + p.h <= height;
}

// Ids run from 1 to next_id - 1; 0 is never valid. An upload without pieces is refused as well.
bool upload_valid(const TrackedUpload& u, uint64_t next_id) {
    if (u.id == 0 || u.id >= next_id || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512) return false;
    if (u.pieces.empty()) return false;
    for (const UploadPiece& p : u.pieces)
        if (!piece_valid(p, u.width, u.height)) return false;
    return true;
}

// Edges are half-open, so touching pieces do not overlap: x 0 with w 64 ends where x 64 begins,
// and 64 < 64 is false.
bool overlaps(const UploadPiece& a, const UploadPiece& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

void put_u32le(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(value >> (8 * i)));
}

// Validates and measures in a first pass, then writes, so nothing is allocated for a tracker that
// breaks the limits. On success the caller owns *out and releases it with free; on failure *out is
// null and *out_len is 0, where those pointers were given.
int tracker_serialize(const UploadTracker* t, uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    if (t == nullptr || out == nullptr || out_len == nullptr) return 0;
    if (t->next_upload_id == 0 || t->uploads.size() > kUploadsMax) return 0;
    size_t pieces = 0, size = kDataHeader;
    for (const TrackedUpload& u : t->uploads) {
        if (!upload_valid(u, t->next_upload_id)) return 0;
        pieces += u.pieces.size();
        // 20 bytes per upload (id 8, crc 4, width 2, height 2, piece count 4) plus 12 per piece
        // (six 16-bit fields). These sizes must stay in step with the writes below and with the
        // parser's offsets.
        size += 20 + 12 * u.pieces.size();
        if (pieces > kPiecesMax || size > kDataBytesMax) return 0;
    }
    try {
        std::vector<uint8_t> data;
        data.reserve(size);
        put_u32le(data, kDataMagic);
        put_u32le(data, kDataVersion);
        put_u32le(data, uint32_t(t->next_upload_id));
        put_u32le(data, uint32_t(t->next_upload_id >> 32));
        put_u32le(data, uint32_t(t->uploads.size()));
        put_u32le(data, 0);
        for (const TrackedUpload& u : t->uploads) {
            put_u32le(data, uint32_t(u.id));
            put_u32le(data, uint32_t(u.id >> 32));
            put_u32le(data, u.crc);
            put_u16le(data, u.width);
            put_u16le(data, u.height);
            put_u32le(data, uint32_t(u.pieces.size()));
            for (const UploadPiece& p : u.pieces)
                for (uint32_t v : {p.x, p.y, p.w, p.h, p.src_x, p.src_y}) put_u16le(data, v);
        }
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(data.size()));
        if (copy == nullptr) return 0;
        std::memcpy(copy, data.data(), data.size());
        *out = copy;
        *out_len = data.size();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Either output may be null; passing both as null makes this a pure check. The outputs are written
// only once the whole input has been accepted.
int tracker_data_parse(const uint8_t* data, size_t len, uint64_t* next_id, std::vector<TrackedUpload>* uploads) {
    if (data == nullptr || len < kDataHeader || len > kDataBytesMax) return 0;
    if (get_u32(data) != kDataMagic || get_u32(data + 4) != kDataVersion) return 0;
    const uint64_t next = get_u64(data + 8);
    const uint32_t count = get_u32(data + 16);
    if (next == 0 || get_u32(data + 20) != 0 || count > kUploadsMax) return 0;
    try {
        std::vector<TrackedUpload> list;
        std::vector<uint64_t> ids;
        size_t pos = kDataHeader, pieces = 0;
        uint64_t largest = 0;
        for (uint32_t i = 0; i < count; i++) {
            // pos never passes len, so the subtraction cannot wrap.
            if (len - pos < 20) return 0;
            TrackedUpload u;
            u.id = get_u64(data + pos);
            u.crc = get_u32(data + pos + 8);
            u.width = get_u16(data + pos + 12);
            u.height = get_u16(data + pos + 14);
            const uint32_t n = get_u32(data + pos + 16);
            pos += 20;
            if (u.id == 0 || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 || n == 0) return 0;
            if (n > kPiecesMax - pieces) return 0;
            pieces += n;
            // Dividing the remaining bytes avoids overflow in n * 12, and testing before the
            // reserve keeps a false count from claiming memory that the input does not back.
            if ((len - pos) / 12 < n) return 0;
            u.pieces.reserve(n);
            for (uint32_t k = 0; k < n; k++, pos += 12) {
                const uint8_t* q = data + pos;
                UploadPiece p{get_u16(q), get_u16(q + 2), get_u16(q + 4), get_u16(q + 6), get_u16(q + 8), get_u16(q + 10)};
                if (!piece_valid(p, u.width, u.height)) return 0;
                for (const UploadPiece& earlier : u.pieces)
                    if (overlaps(p, earlier)) return 0;
                // b refers to u.bounds itself, so the corners are worked out in full before bounds
                // is assigned. Pieces (0,0,64,32) and (64,16,32,32) give x1 = 96 and y1 = 48,
                // hence bounds (0,0,96,48).
                const UploadRect& b = u.bounds;
                if (u.pieces.empty()) {
                    u.bounds = UploadRect{p.x, p.y, p.w, p.h};
                } else {
                    const uint32_t x0 = std::min(b.x, p.x), y0 = std::min(b.y, p.y);
                    const uint32_t x1 = std::max(b.x + b.w, p.x + p.w), y1 = std::max(b.y + b.h, p.y + p.h);
                    u.bounds = UploadRect{x0, y0, x1 - x0, y1 - y0};
                }
                u.pieces.push_back(p);
            }
            // Ids have their own list because the upload list stays empty when the caller only
            // validates.
            for (uint64_t id : ids)
                if (id == u.id) return 0;
            ids.push_back(u.id);
            largest = std::max(largest, u.id);
            if (uploads) list.push_back(std::move(u));
        }
        // Trailing bytes are refused, and next must lie above every id read, so that the next id
        // handed out cannot repeat a stored one. With no uploads, largest stays 0 and any nonzero
        // next passes.
        if (pos != len || largest >= next) return 0;
        if (next_id) *next_id = next;
        if (uploads) *uploads = std::move(list);
        return 1;
    } catch (...) {
        return 0;
    }
}

int tracker_data_validate(const uint8_t* data, size_t len) { return tracker_data_parse(data, len, nullptr, nullptr); }

// Parses into locals first, so a failure does not touch the tracker. The index is rebuilt last
// because it has to reflect the replaced upload list.
int tracker_deserialize(UploadTracker* t, const uint8_t* data, size_t len) {
    if (t == nullptr) return 0;
    uint64_t next = 0;
    std::vector<TrackedUpload> list;
    if (!tracker_data_parse(data, len, &next, &list)) return 0;
    t->next_upload_id = next;
    t->uploads = std::move(list);
    tracker_rebuild_index(t);
    return 1;
}

// Produces a malloc'd blob that the caller must free. Needs an open session with a tracker, and
// VRAM to checksum.
int texpack_save_tracking(uint8_t** out_data, size_t* out_len) {
    if (out_data == nullptr) {
        if (out_len) *out_len = 0;
        return 0;
    }
    *out_data = nullptr;
    if (out_len == nullptr) return 0;
    *out_len = 0;
    const TexturePackSession* s = g_texpack_session;
    if (s == nullptr || s->tracker == nullptr || g_texpack_vram == nullptr) return 0;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!tracker_serialize(s->tracker, &data, &len)) return 0;
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(kBlobHeader + len));
    if (blob == nullptr) {
        std::free(data);
        return 0;
    }
    std::vector<uint8_t> header;
    put_u32le(header, kBlobMagic);
    put_u32le(header, kBlobVersion);
    put_u32le(header, crc32_pixels(g_texpack_vram, kVramPixels));
    put_u32le(header, tracker_identity(s->tracker));
    std::memcpy(blob, header.data(), kBlobHeader);
    std::memcpy(blob + kBlobHeader, data, len);
    std::free(data);
    *out_data = blob;
    *out_len = kBlobHeader + len;
    return 1;
}

// VRAM must already hold the pixels it held at save time when this runs, or the checksum refuses
// the blob.
int texpack_load_tracking(const uint8_t* blob, size_t size) {
    TexturePackSession* s = g_texpack_session;
    if (blob == nullptr || size < kBlobHeader || s == nullptr || s->tracker == nullptr || g_texpack_vram == nullptr)
        return 0;
    if (get_u32(blob) != kBlobMagic || get_u32(blob + 4) != kBlobVersion) return 0;
    // The identity is compared before the checksum, so a blob from a different key set is turned
    // away without hashing all of VRAM.
    if (get_u32(blob + 12) != tracker_identity(s->tracker)) return 0;
    if (get_u32(blob + 8) != crc32_pixels(g_texpack_vram, kVramPixels)) return 0;
    if (!tracker_data_validate(blob + kBlobHeader, size - kBlobHeader)) return 0;
    return tracker_deserialize(s->tracker, blob + kBlobHeader, size - kBlobHeader);
}
