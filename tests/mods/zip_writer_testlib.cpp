#include "zip_writer_testlib.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace {

void put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

ZipTestEntry zip_file(const std::string& name, const std::string& data, int level) {
    ZipTestEntry e;
    e.name = name;
    e.data = data;
    e.level = level;
    return e;
}

ZipTestEntry zip_dir(const std::string& name) {
    ZipTestEntry e;
    e.name = name + "/";
    return e;
}

uint32_t zip_crc(const std::string& data) {
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string raw_deflate(const std::string& data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

std::string zip_build(const ZipTestArchive& a) {
    std::string out, central;
    for (const ZipTestEntry& e : a.entries) {
        const uint32_t crc = zip_crc(e.data);
        const std::string payload = e.payload ? *e.payload : e.level == 0 ? e.data : raw_deflate(e.data, e.level);
        const uint16_t method = e.level == 0 ? 0 : 8;
        const uint16_t flags = e.descriptor ? 8 : 0;
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put32(out, 0);   // time and date
        put32(out, e.descriptor ? 0 : e.local_crc.value_or(crc));
        put32(out, e.descriptor ? 0 : uint32_t(payload.size()));
        put32(out, e.descriptor ? 0 : uint32_t(e.data.size()));
        put16(out, uint32_t(e.name.size()));
        put16(out, 4);
        out += e.name;
        out += std::string("\x01\x00\x00\x00", 4);   // an empty extra field of made-up type 1
        out += payload;
        if (e.descriptor) {
            put32(out, 0x08074b50);
            put32(out, e.local_crc.value_or(crc));
            put32(out, uint32_t(payload.size()));
            put32(out, uint32_t(e.data.size()));
        }
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, e.flags.value_or(flags));
        put16(central, e.method.value_or(method));
        put32(central, 0);
        put32(central, e.crc.value_or(crc));
        put32(central, e.compressed_size.value_or(uint32_t(payload.size())));
        put32(central, e.uncompressed_size.value_or(uint32_t(e.data.size())));
        put16(central, uint32_t(e.name.size()));
        put16(central, 0);
        put16(central, 3);   // a short entry comment, skipped by readers
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, e.local_offset.value_or(offset));
        central += e.name;
        central += "c:/";
    }
    const uint32_t directory_offset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, a.count.value_or(uint16_t(a.entries.size())));
    put16(out, a.count.value_or(uint16_t(a.entries.size())));
    put32(out, a.directory_size.value_or(uint32_t(central.size())));
    put32(out, a.directory_offset.value_or(directory_offset));
    put16(out, uint32_t(a.comment.size()));
    out += a.comment;
    out += a.trailing;
    return out;
}

std::vector<uint8_t> to_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}
