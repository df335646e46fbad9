// Hash helpers: CRC-32 (the reflected IEEE 802.3 / zlib polynomial) and SHA-256 (FIPS 180-4).
// CRC-32 digests state blobs, the BIOS image and overlay identities; SHA-256 names discs,
// tables of contents, packages and cache files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 advanced over the bytes, with no inversion on entry or exit.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
// The usual CRC-32: NOT crc32_update(0xFFFFFFFF, data, len). Zero bytes give 0.
uint32_t crc32(const void* data, size_t len);

struct Sha256Context {
    uint32_t state[8];      // hash words
    uint64_t total;         // bytes absorbed so far
    uint8_t  buffer[64];    // partial block
    uint64_t buffered;      // bytes waiting in buffer (0..63)
};

struct Sha256Digest {
    uint8_t bytes[32];
};

void sha256_init(Sha256Context* ctx);                                   // initial hash words, counts 0
void sha256_update(Sha256Context* ctx, const void* data, size_t len);   // absorbs the bytes
void sha256_transform(Sha256Context* ctx, const uint8_t block[64]);     // compresses one block
void sha256_final(Sha256Context* ctx, uint8_t digest[32]);              // pads, writes the digest
void sha256(const void* data, size_t len, uint8_t digest[32]);          // one-shot digest

// Whole-file SHA-256 through the host's hash service, falling back to sha256_* above.
// 0 digest written; 1 the file cannot be opened; 2 a read or hash step failed.
int hash_file_sha256(const std::string& path, uint8_t digest[32]);
// SHA-256 of bytes held in memory through the same service, falling back to sha256() above.
void hash_buffer_sha256(const void* data, size_t len, uint8_t digest[32]);

// Streaming SHA-256 through the host's hash service, or the built-in one when the service is
// unavailable. finish returns false (no digest) when the service failed midway; the caller
// then hashes the bytes again with hash_buffer_sha256.
struct HostSha256;
struct Sha256Stream {
    HostSha256*   host;
    Sha256Context ctx;
    bool          failed;
};
void sha256_stream_begin(Sha256Stream* s);
void sha256_stream_update(Sha256Stream* s, const void* data, size_t len);
bool sha256_stream_finish(Sha256Stream* s, uint8_t digest[32]);

// Lower-case hexadecimal text of a digest ("%02x" per byte).
std::string sha256_hex(const uint8_t digest[32]);
