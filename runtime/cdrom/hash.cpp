// CRC-32 (through zlib) and SHA-256 per FIPS 180-4, plus the whole-file SHA-256.
#include "runtime/cdrom/hash.h"

#include "runtime/cdrom/disc_path.h"

#include "platform/fs.h"
#include "platform/hash_service.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include <zlib.h>

// ---------------------------------------------------------------------------------------------
// CRC-32
// ---------------------------------------------------------------------------------------------

// zlib computes the same reflected CRC (polynomial 0xEDB88320) about twice as fast as a
// slicing-by-8 table loop, and CRC-32 runs over whole discs and every frame in some modes.
// zlib inverts on entry and exit; crc32_update does neither, so the inversions are undone.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    // The early return also protects the running value: zlib answers a null pointer with its own
    // start value, which would discard the CRC built up so far.
    if (!data || len == 0) return crc;
    // With crc 0xFFFFFFFF the inner inversion hands zlib 0, its normal start value. The result
    // goes in unchanged as crc of the next call, so data split over several calls gives the same
    // value as one pass.
    return ~uint32_t(::crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), len));
}

uint32_t crc32(const void* data, size_t len) {
    // The ASCII text "123456789" gives 0xCBF43926, a quick check after changing either function.
    return ~crc32_update(0xFFFFFFFFu, data, len);
}

// ---------------------------------------------------------------------------------------------
// SHA-256
// ---------------------------------------------------------------------------------------------

namespace {

// Indexed by round number in sha256_transform, so both values and order matter; one changed word
// alters every digest from the built-in code.
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1..31, because n = 0 would shift left by 32, which is undefined. The callers
// here use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Must run before the first update, and again before a context is reused, since sha256_final
// leaves state and total as they were.
void sha256_init(Sha256Context* ctx) {
    static const uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, h0, sizeof h0);
    ctx->total = 0;
    ctx->buffered = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// Reads exactly 64 bytes and changes only state; total and buffered are left to the callers, which
// lets sha256_final push padding through without counting it as message.
void sha256_transform(Sha256Context* ctx, const uint8_t block[64]) {
    uint32_t w[64];
    // Words are assembled big-endian by shifts, so host byte order and alignment do not matter:
    // bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t(block[i * 4]) << 24) | (uint32_t(block[i * 4 + 1]) << 16) |
               (uint32_t(block[i * 4 + 2]) << 8) | uint32_t(block[i * 4 + 3]);
    // Each word needs those 2, 7, 15 and 16 places back, so the loop has to run upward. Sums wrap
    // modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + kSha256K[i] + w[i];
        uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        // The order of these moves matters: each variable is copied onward before it is
        // overwritten, and e takes the old d before d is replaced.
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    // The round result is added to the old state, not stored over it, which chains each block to
    // the ones before.
    ctx->state[0] += a; ctx->state[1] += b; ctx->state[2] += c; ctx->state[3] += d;
    ctx->state[4] += e; ctx->state[5] += f; ctx->state[6] += g; ctx->state[7] += h;
}

// Between calls buffer holds 0 to 63 bytes. With 10 waiting and 100 arriving, 54 complete a block,
// which is compressed, and the other 46 are buffered, leaving total at 110.
void sha256_update(Sha256Context* ctx, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || len == 0) return;
    ctx->total += len;
    if (ctx->buffered) {
        size_t take = 64 - size_t(ctx->buffered);
        if (take > len) take = len;
        std::memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        len -= take;
        // Still short of a block means all the input was taken, so nothing is left for the code
        // below.
        if (ctx->buffered < 64) return;
        sha256_transform(ctx, ctx->buffer);
        ctx->buffered = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, without a copy through
    // buffer.
    while (len >= 64) {
        sha256_transform(ctx, p);
        p += 64;
        len -= 64;
    }
    // The buffer is empty by now, so the tail of 1 to 63 bytes starts at its beginning.
    if (len) {
        std::memcpy(ctx->buffer, p, len);
        ctx->buffered = len;
    }
}

void sha256_final(Sha256Context* ctx, uint8_t digest[32]) {
    uint64_t bits = ctx->total * 8;
    size_t n = size_t(ctx->buffered);
    // At most 63 bytes are waiting, so the marker byte has room.
    ctx->buffer[n++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes waiting n becomes 56 and
    // one block is enough; with 56 it becomes 57 and an extra block is needed.
    if (n > 56) {
        std::memset(ctx->buffer + n, 0, 64 - n);
        sha256_transform(ctx, ctx->buffer);
        n = 0;
    }
    std::memset(ctx->buffer + n, 0, 56 - n);
    // The length is in bits and big-endian: a 3-byte message stores 24, so buffer[63] is 0x18 and
    // the seven bytes before it are 0.
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_transform(ctx, ctx->buffer);
    ctx->buffered = 0;
    for (int i = 0; i < 8; i++) {
        digest[i * 4] = uint8_t(ctx->state[i] >> 24);
        digest[i * 4 + 1] = uint8_t(ctx->state[i] >> 16);
        digest[i * 4 + 2] = uint8_t(ctx->state[i] >> 8);
        digest[i * 4 + 3] = uint8_t(ctx->state[i]);
    }
}

void sha256(const void* data, size_t len, uint8_t digest[32]) {
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, len);
    sha256_final(&ctx, digest);
}

std::string sha256_hex(const uint8_t digest[32]) {
    static const char hex[] = "0123456789abcdef";
    std::string s(64, '0');
    for (int i = 0; i < 32; i++) {
        // The high half of the byte comes first: 0x6a becomes "6a".
        s[i * 2] = hex[digest[i] >> 4];
        s[i * 2 + 1] = hex[digest[i] & 15];
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Whole-file SHA-256
// ---------------------------------------------------------------------------------------------

namespace {

constexpr size_t kFileChunk = 1048576;

// Closes the file on every return path of hash_file_sha256.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() { if (f) std::fclose(f); }
};

}  // namespace

int hash_file_sha256(const std::string& path, uint8_t digest[32]) {
    if (!digest) return 2;
    FileCloser file{fs_open_read(path)};
    // Something that is there but is not a regular file (a folder, a pipe) cannot be read.
    if (!file.f) return fs_entry_exists(path) ? 2 : 1;
    std::vector<uint8_t> buf(kFileChunk, 0);

    // The host's hash service first; it is much faster on whole discs.
    HostSha256* host = host_sha256_begin();
    if (host) {
        bool ok = true;
        for (;;) {
            size_t n = std::fread(buf.data(), 1, buf.size(), file.f);
            if (n > 0 && !host_sha256_update(host, buf.data(), n)) { ok = false; break; }
            // A short read means end of file or an error, told apart by ferror afterwards. A file
            // of an exact multiple of the chunk size ends with a read of 0 bytes, which is not
            // passed on.
            if (n < buf.size()) break;
        }
        if (ok && !std::ferror(file.f)) {
            bool done = host_sha256_finish(host, digest);
            host = nullptr;  // finish releases the hash object on every path
            if (done) return 0;
        }
        // Reached with a live object after a failed update or a read error; after finish the
        // pointer is null, so the object is not released twice.
        if (host) host_sha256_abort(host);
    }

    // Fallback: the built-in SHA-256, from the start of the file again. A hard read error is
    // not retried.
    if (std::ferror(file.f)) return 2;
    std::clearerr(file.f);
    // The first pass may have consumed some or all of the file; without the rewind the digest
    // would cover only the remainder.
    if (std::fseek(file.f, 0, SEEK_SET) != 0) return 2;
    Sha256Context ctx;
    sha256_init(&ctx);
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), file.f);
        if (n > 0) sha256_update(&ctx, buf.data(), n);
        if (n < buf.size()) break;
    }
    // Checked before finalising, so a truncated read does not yield a digest that looks valid.
    if (std::ferror(file.f)) return 2;
    sha256_final(&ctx, digest);
    return 0;
}

void hash_buffer_sha256(const void* data, size_t len, uint8_t digest[32]) {
    HostSha256* host = host_sha256_begin();
    if (host) {
        if (host_sha256_update(host, data, len)) {
            if (host_sha256_finish(host, digest)) return;
        } else {
            host_sha256_abort(host);
        }
    }
    // Reached when the service is unavailable or any of its steps failed; the bytes are still in
    // memory, so hashing starts over from the first one.
    sha256(data, len, digest);
}

// Chooses the engine for the whole stream; ctx is initialised only when there is no host object.
void sha256_stream_begin(Sha256Stream* s) {
    s->host = host_sha256_begin();
    s->failed = false;
    if (!s->host) sha256_init(&s->ctx);
}

void sha256_stream_update(Sha256Stream* s, const void* data, size_t len) {
    if (s->failed) return;
    if (!s->host) {
        sha256_update(&s->ctx, data, len);
    } else if (!host_sha256_update(s->host, data, len)) {
        // The bytes already given to the service are not kept, so the built-in code cannot take
        // over here. The failure sticks, and later updates are ignored.
        host_sha256_abort(s->host);
        s->host = nullptr;
        s->failed = true;
    }
}

// Ends the stream: call it once, and run sha256_stream_begin before using the struct again.
bool sha256_stream_finish(Sha256Stream* s, uint8_t digest[32]) {
    if (s->failed) return false;
    if (!s->host) {
        sha256_final(&s->ctx, digest);
        return true;
    }
    const bool ok = host_sha256_finish(s->host, digest);
    s->host = nullptr;
    return ok;
}
