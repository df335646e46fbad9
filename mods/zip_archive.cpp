/*
 * Reads a ZIP archive held in memory, in two steps. zip_read_directory finds the end record and
 * turns the central directory into entries; zip_extract_entry then takes one of them, finds its
 * payload through the local header, expands it and checks its CRC. Both need the same archive
 * bytes, since an entry holds offsets into them and no data. Sizes and checksums come from the
 * central directory, not the local header.
 */
#include "mods/zip_archive.h"

#include "mods/mod_files.h"
#include "mods/zip_inflate.h"
#include "runtime/cdrom/hash.h"

namespace TanveliskV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kCentralHeaderBytes = 46;
constexpr uint64_t kLocalHeaderBytes = 30;
// The comment length is a 16-bit field, which bounds how far back the end record can lie.
constexpr uint64_t kMaxCommentBytes = 65535;

// Callers have checked that the field lies inside the archive.
uint16_t u16_at(const std::vector<uint8_t>& a, uint64_t at) {
    // ZIP fields are little-endian, so the bytes are combined by hand, whatever the host's byte
    // order or alignment.
    return uint16_t(a[at] | a[at + 1] << 8);
}
uint32_t u32_at(const std::vector<uint8_t>& a, uint64_t at) {
    return uint32_t(a[at]) | uint32_t(a[at + 1]) << 8 | uint32_t(a[at + 2]) << 16 | uint32_t(a[at + 3]) << 24;
}

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

// On failure entries can hold the records read so far, so the list is usable only after a true
// result.
bool zip_read_directory(const std::vector<uint8_t>& a, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const uint64_t size = a.size();
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");

    // The end record sits at the very end unless a comment follows it; the nearest match to
    // the end wins. Offsets are 64-bit, so no sum below can wrap.
    uint64_t end = size - kEndRecordBytes;
    // A 100000-byte archive is searched back to offset 34443, which is 100000 - 22 - 65535; a
    // smaller one of up to 65557 bytes is searched back to 0.
    const uint64_t lowest = size > kEndRecordBytes + kMaxCommentBytes ? size - (kEndRecordBytes + kMaxCommentBytes) : 0;
    for (;;) {
        // The signature is tested before the limit, so the lowest offset is examined too and end
        // cannot drop below zero.
        if (u32_at(a, end) == kEndSignature) break;
        if (end == lowest) return fail(error, "ZIP end record is missing");
        --end;
    }
    const uint64_t count = u16_at(a, end + 10);
    const uint64_t directory_size = u32_at(a, end + 12);
    const uint64_t directory_offset = u32_at(a, end + 16);
    // The count is checked before it sizes the reserve below, and the directory must lie within
    // the archive.
    if (count > kZipMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");

    uint64_t at = directory_offset;
    uint64_t expanded = 0;
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // The bounds test comes first, so the signature and the fixed fields read below are inside
        // the archive.
        if (at + kCentralHeaderBytes > size || u32_at(a, at) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        if (u16_at(a, at + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry e;
        e.method = u16_at(a, at + 10);
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        e.crc = u32_at(a, at + 16);
        e.compressed_size = u32_at(a, at + 20);
        e.uncompressed_size = u32_at(a, at + 24);
        const uint64_t name_len = u16_at(a, at + 28);
        // The next record follows the 46-byte header, the name, the extra field and the comment: a
        // record at 100 with a 5-byte name and nothing else ends at 151.
        const uint64_t next = at + kCentralHeaderBytes + name_len + u16_at(a, at + 30) + u16_at(a, at + 32);
        e.local_header_offset = u32_at(a, at + 42);
        if (next > size) return fail(error, "ZIP entry name is truncated");

        e.name.assign(reinterpret_cast<const char*>(a.data() + at + kCentralHeaderBytes), name_len);
        // Separators are unified before the directory and path checks, so "a\b\" is seen as the
        // directory "a/b".
        for (char& c : e.name)
            if (c == '\\') c = '/';
        if (!e.name.empty() && e.name.back() == '/') {
            e.is_directory = true;
            e.name.pop_back();
        }
        // A name is raw bytes; one holding a NUL would end early as a file path, so it is
        // refused, and the message shows it as far as a path would read it.
        if (!is_safe_relative_path(e.name))
            return fail(error, "unsafe ZIP path: " + e.name.substr(0, e.name.find('\0')));

        // The limit applies to the sum of the declared sizes, so an oversized archive is refused
        // before anything is expanded.
        expanded += e.uncompressed_size;
        if (expanded > kZipMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        at = next;
    }
    return true;
}

bool zip_extract_entry(const std::vector<uint8_t>& a, const ZipEntry& e, std::vector<uint8_t>& data,
                       std::string* error) {
    const uint64_t size = a.size();
    const uint64_t header = e.local_header_offset;
    if (header + kLocalHeaderBytes > size || u32_at(a, header) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra lengths, which can differ from the central ones,
    // so the payload start is worked out from these.
    const uint64_t start = header + kLocalHeaderBytes + u16_at(a, header + 26) + u16_at(a, header + 28);
    if (start + e.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* payload = a.data() + start;
    // Method 0 is stored data and must have equal sizes. The other branch is deflate, as
    // zip_read_directory admits only 0 and 8.
    if (e.method == 0) {
        if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        data.assign(payload, payload + e.compressed_size);
    } else if (!zip_inflate(payload, e.compressed_size, e.uncompressed_size, data)) {
        return fail(error, "cannot inflate ZIP entry: " + e.name);
    }
    // The checksum covers the expanded bytes, so data is already filled when this fails and must
    // not be used after a false result.
    if (crc32(data.data(), data.size()) != e.crc) return fail(error, "ZIP entry checksum failed: " + e.name);
    return true;
}

}  // namespace TanveliskV4
