/*
 * Builds, saves, reloads and queries a pack whose records name blobs by index and whose blobs
 * point into one shared data buffer. While a pack is built, appending stores each distinct content
 * once and hands back the index that records keep. Finishing then sorts the files by first sector,
 * which the sector lookup depends on, and counts the modified ones. Writer and reader share one
 * little-endian layout: a 64-byte header, the file, derived and blob tables, a digest of all that,
 * then the data. Loading verifies the tables, then the blobs, and finishes the pack itself.
 */
#include "runtime/cdrom/resident_pack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/fs_publish.h"
#include "runtime/cdrom/hash.h"

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint64_t kHeaderBytes = 64;
// Bytes per record in the file, not sizeof: a file record is five 32-bit words (20), a derived
// record 4 + 4 + 16 + 4 (28), a blob record 8 + 4 + 4 reserved + 32 (48). A change of field has to
// be made here, in read_pack and in resident_pack_write together, with a new kVersion so that
// older files are refused.
constexpr uint64_t kFileRecordBytes = 20, kDerivedRecordBytes = 28, kBlobRecordBytes = 48;

// Least significant byte first, whatever the host's own order: 0x12345678 becomes 78 56 34 12.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

bool read_exact(std::FILE* f, void* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }

// Checks and fills the pack from an open pack file of file_size bytes. Every count, offset and
// size is held against the file size before anything is allocated for it.
bool read_pack(std::FILE* f, uint64_t file_size, const uint8_t key[32], uint32_t file_count, ResidentPack* pack) {
    uint8_t header[kHeaderBytes];
    if (!read_exact(f, header, sizeof header)) return false;
    if (std::memcmp(header, kMagic, 8) != 0 || get32(header + 8) != kVersion) return false;
    const uint32_t F = get32(header + 12), D = get32(header + 16), B = get32(header + 20);
    if (F != file_count || std::memcmp(header + 24, key, 32) != 0) return false;
    const uint64_t S = get64(header + 56);
    // The sum is done in 64 bits, and three counts of 0xFFFFFFFF still give less than 96 * 2^32,
    // so it cannot wrap. The next check then requires header, tables, digest and data to fill the
    // file exactly.
    const uint64_t T = kFileRecordBytes * F + kDerivedRecordBytes * D + kBlobRecordBytes * B;
    if (96 + T > file_size || S != file_size - 96 - T) return false;

    std::vector<uint8_t> tables(size_t(kHeaderBytes + T + 32));
    std::memcpy(tables.data(), header, kHeaderBytes);
    if (!read_exact(f, tables.data() + kHeaderBytes, size_t(T + 32))) return false;
    uint8_t digest[32];
    // The tables are verified before any record is parsed. This digest does not cover the data
    // directly, but the tables hold each blob's own digest, which is checked below once the data
    // has been read.
    sha256(tables.data(), size_t(kHeaderBytes + T), digest);
    if (std::memcmp(digest, tables.data() + kHeaderBytes + T, 32) != 0) return false;

    const uint8_t* p = tables.data() + kHeaderBytes;
    pack->files.resize(F);
    for (ResidentFileRecord& r : pack->files) {
        r = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRecordBytes;
    }
    pack->derived.resize(D);
    for (ResidentDerivedRecord& r : pack->derived) {
        r.file = get32(p);
        r.kind = get32(p + 4);
        std::memcpy(r.tag, p + 8, 16);
        r.blob = get32(p + 24);
        p += kDerivedRecordBytes;
    }
    pack->blobs.resize(B);
    for (ResidentBlobRecord& r : pack->blobs) {
        r.offset = get64(p);
        r.size = get32(p + 8);   // p + 12: reserved, ignored
        std::memcpy(r.sha256, p + 16, 32);
        p += kBlobRecordBytes;
        // Testing the offset first keeps S - r.offset from wrapping below zero.
        if (r.offset > S || S - r.offset < r.size) return false;
    }
    for (const ResidentFileRecord& r : pack->files) {
        // stored_size must be the smallest whole number of sectors that holds byte_size: 3000
        // bytes go with 4096, while 6144 is refused because 3144 bytes of padding exceed a sector.
        // The blob index is tested first because the next term uses it.
        if (r.blob >= B || pack->blobs[r.blob].size != r.stored_size || r.stored_size % 2048 != 0 ||
            r.byte_size > r.stored_size || r.stored_size - r.byte_size >= 2048)
            return false;
    }
    for (const ResidentDerivedRecord& r : pack->derived)
        if (r.blob >= B || r.file >= F) return false;

    pack->data.resize(size_t(S));
    if (!read_exact(f, pack->data.data(), size_t(S))) return false;
    for (const ResidentBlobRecord& r : pack->blobs) {
        sha256(pack->data.data() + r.offset, r.size, digest);
        if (std::memcmp(digest, r.sha256, 32) != 0) return false;
    }
    resident_pack_finish(pack);
    return true;
}

}  // namespace

bool resident_pack_place(uint64_t data_size, uint64_t len, uint64_t* offset) {
    // Rounds up to a multiple of 16: 20 becomes 32 and 32 stays 32. Once at is known to be within
    // the limit, subtracting it from the limit cannot wrap, while at + len could for a huge len.
    const uint64_t at = (data_size + 15) & ~uint64_t(15);
    if (at > kResidentPackLimit || len > kResidentPackLimit - at) return false;
    if (offset) *offset = at;
    return true;
}

// Content is identified by its SHA-256, so equal bytes return the earlier index and the data does
// not grow. Otherwise the data vector may move: pointers into it taken earlier go stale, and the
// source bytes must not lie inside it.
uint32_t resident_pack_append(ResidentPackBuilder* builder, const void* data, uint32_t len) {
    ResidentPack* pack = builder->pack;
    static const uint8_t kNoBytes[1] = {0};
    if (data == nullptr) data = kNoBytes;   // only with len 0
    std::array<uint8_t, 32> digest;
    sha256(data, len, digest.data());
    const auto found = builder->dedup.find(digest);
    if (found != builder->dedup.end()) return found->second;
    uint64_t offset = 0;
    if (!resident_pack_place(pack->data.size(), len, &offset)) throw std::runtime_error("pack size limit");
    // Fills the gap up to the aligned offset with zeros, so that the insert below starts exactly
    // at offset.
    pack->data.resize(size_t(offset));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (len > 0) pack->data.insert(pack->data.end(), bytes, bytes + len);
    ResidentBlobRecord blob;
    blob.offset = offset;
    blob.size = len;
    std::memcpy(blob.sha256, digest.data(), 32);
    pack->blobs.push_back(blob);
    const uint32_t index = uint32_t(pack->blobs.size() - 1);
    builder->dedup.emplace(digest, index);
    return index;
}

int resident_pack_add_blob(ResidentPackBuilder* builder, uint32_t file, uint32_t kind, const uint8_t* tag,
                           const void* data, uint32_t len) {
    if (builder == nullptr || builder->pack == nullptr || file >= builder->file_count) return 0;
    if (data == nullptr && len != 0) return 0;
    try {
        ResidentDerivedRecord rec;
        rec.file = file;
        rec.kind = kind;
        if (tag != nullptr) std::memcpy(rec.tag, tag, 16);
        // Done before the record is pushed, so a refused blob leaves no derived record behind.
        rec.blob = resident_pack_append(builder, data, len);
        builder->pack->derived.push_back(rec);
    } catch (const std::exception& e) {
        builder->error = e.what();
        return 0;
    }
    return 1;
}

// Rebuilds both results from the file records alone, so it may run again. It has to run after the
// last file is added and before any sector lookup.
void resident_pack_finish(ResidentPack* pack) {
    const uint32_t n = uint32_t(pack->files.size());
    pack->lba_order.resize(n);
    for (uint32_t i = 0; i < n; ++i) pack->lba_order[i] = i;
    std::sort(pack->lba_order.begin(), pack->lba_order.end(), [pack](uint32_t a, uint32_t b) {
        return pack->files[a].first_lba < pack->files[b].first_lba;
    });
    pack->modified_count = 0;
    for (const ResidentFileRecord& f : pack->files)
        if (f.pristine == 0) ++pack->modified_count;
}

uint32_t resident_file_count(const ResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* resident_file_get(const ResidentPack* pack, uint32_t i, uint32_t* byte_size, uint32_t* stored_size) {
    if (pack == nullptr || i >= pack->files.size()) return nullptr;
    const ResidentFileRecord& f = pack->files[i];
    if (byte_size) *byte_size = f.byte_size;
    if (stored_size) *stored_size = f.stored_size;
    return pack->data.data() + pack->blobs[f.blob].offset;
}

uint32_t resident_file_first_lba(const ResidentPack* pack, uint32_t i) {
    return pack && i < pack->files.size() ? pack->files[i].first_lba : 0;
}

uint32_t resident_file_pristine(const ResidentPack* pack, uint32_t i) {
    return pack && i < pack->files.size() ? pack->files[i].pristine : 0;
}

uint32_t resident_modified_count(const ResidentPack* pack) { return pack ? pack->modified_count : 0; }

uint32_t resident_derived_count(const ResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t* resident_derived_get(const ResidentPack* pack, uint32_t i, uint32_t* file, uint32_t* kind,
                                    uint8_t tag[16], uint32_t* size) {
    if (pack == nullptr || i >= pack->derived.size()) return nullptr;
    const ResidentDerivedRecord& d = pack->derived[i];
    const ResidentBlobRecord& b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (tag) std::memcpy(tag, d.tag, 16);
    if (size) *size = b.size;
    return pack->data.data() + b.offset;
}

// Finds the last file that starts at or before lba and tests only that one. With files starting at
// 100 and 200, lba 150 picks the first at offset 50 * 2048 = 102400, and a 2048-byte read then
// needs a stored_size of at least 104448. A sector in a gap between files fails the same size
// test.
const uint8_t* resident_lookup_lba(const ResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
    if (pack == nullptr || pack->lba_order.empty()) return nullptr;
    const auto after = std::upper_bound(pack->lba_order.begin(), pack->lba_order.end(), lba,
                                        [pack](uint32_t l, uint32_t i) { return l < pack->files[i].first_lba; });
    if (after == pack->lba_order.begin()) return nullptr;
    const uint32_t index = *(after - 1);
    const ResidentFileRecord& f = pack->files[index];
    // Widened before multiplying, since a distance of 2097152 sectors already makes 2^32 bytes.
    const uint64_t offset = uint64_t(lba - f.first_lba) * 2048;
    if (offset > f.stored_size || f.stored_size - offset < bytes) return nullptr;
    if (file) *file = index;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

void resident_pack_write(const ResidentPack* pack, const uint8_t key[32], const std::string& path,
                         const std::string& temp_path) {
    std::vector<uint8_t> head;
    head.reserve(size_t(96 + kFileRecordBytes * pack->files.size() + kDerivedRecordBytes * pack->derived.size() +
                        kBlobRecordBytes * pack->blobs.size()));
    head.insert(head.end(), kMagic, kMagic + 8);
    put32(head, kVersion);
    put32(head, uint32_t(pack->files.size()));
    put32(head, uint32_t(pack->derived.size()));
    put32(head, uint32_t(pack->blobs.size()));
    head.insert(head.end(), key, key + 32);
    put64(head, pack->data.size());
    for (const ResidentFileRecord& r : pack->files) {
        put32(head, r.first_lba);
        put32(head, r.byte_size);
        put32(head, r.stored_size);
        put32(head, r.pristine);
        put32(head, r.blob);
    }
    for (const ResidentDerivedRecord& r : pack->derived) {
        put32(head, r.file);
        put32(head, r.kind);
        head.insert(head.end(), r.tag, r.tag + 16);
        put32(head, r.blob);
    }
    for (const ResidentBlobRecord& r : pack->blobs) {
        put64(head, r.offset);
        put32(head, r.size);
        put32(head, 0);
        head.insert(head.end(), r.sha256, r.sha256 + 32);
    }
    uint8_t digest[32];
    // Hashes the header and the three tables, the same bytes that read_pack hashes; the blob
    // digests among them cover the contents of the blobs.
    sha256(head.data(), head.size(), digest);
    head.insert(head.end(), digest, digest + 32);

    // Passing two pieces avoids building a second copy of the data just to join it to the tables.
    const FsPiece pieces[2] = {{head.data(), head.size()}, {pack->data.data(), pack->data.size()}};
    if (!fs_write_pieces_synced(temp_path, pieces, 2)) throw std::runtime_error("cannot write " + temp_path);
    if (!fs_publish_rename(temp_path, path)) {
        std::remove(temp_path.c_str());
        throw std::runtime_error("cannot publish " + path);
    }
}

bool resident_pack_read(const std::string& path, const uint8_t key[32], uint32_t file_count, ResidentPack* out) {
    *out = ResidentPack{};
    const int64_t size = fs_file_size(path);
    // The first comparison is signed, so a negative size is refused before the cast to unsigned.
    // The upper bound also limits what read_pack can be made to allocate.
    if (size < int64_t(kHeaderBytes) || uint64_t(size) > kResidentPackLimit) return false;
    std::FILE* f = fs_open_read(path);
    if (f == nullptr) return false;
    bool ok = false;
    try {
        ok = read_pack(f, uint64_t(size), key, file_count, out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(f);
    // read_pack fills the tables before its later checks run, so a failure can leave records that
    // must be dropped.
    if (!ok) *out = ResidentPack{};
    return ok;
}
