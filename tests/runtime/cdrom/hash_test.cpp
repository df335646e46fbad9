/*
 * Checks the CRC-32 and SHA-256 code against published answers and against independent
 * implementations: a bitwise CRC written here and libcrypto's SHA256. Both hashes are also fed in
 * pieces, and wherever the input is cut the result must equal that of the whole buffer. File
 * hashing is tested last, by its return codes and by comparison with the in-memory digest.
 */
#include "runtime/cdrom/hash.h"

#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

namespace {

std::string hex_of(const uint8_t* d) { return sha256_hex(d); }

// Bit-at-a-time reflected CRC-32, polynomial 0xEDB88320: the reference.
uint32_t crc32_bitwise(const uint8_t* p, size_t n) {
    // The state starts as all ones and is inverted at the end, which is why crc32 of no bytes is
    // 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::string sha_of(const std::string& s) {
    uint8_t d[32];
    sha256(s.data(), s.size(), d);
    return hex_of(d);
}

}  // namespace

TEST(Crc32, KnownAnswersAndReferenceAgreement) {
    EXPECT_EQ(crc32("", 0), 0u);
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // The size leaves room for the largest offset plus the largest length: 7 + 99,991 is 99,998.
    Bytes data = pattern_bytes(100003, 1);
    // The offsets vary the start address, and the lengths lie on both sides of 8 and run up to
    // long buffers, so leftover bytes at either end are covered.
    for (size_t off : {0, 1, 3, 7}) {
        for (size_t len : {0, 1, 7, 8, 9, 15, 64, 1000, 99991}) {
            uint32_t ours = crc32(data.data() + off, len);
            EXPECT_EQ(ours, crc32_bitwise(data.data() + off, len)) << "offset " << off << " length " << len;
        }
    }
}

TEST(Crc32, SplitUpdatesEqualWholeBuffer) {
    Bytes data = pattern_bytes(4099, 2);
    // crc32_update works on the bare state: the caller supplies the all-ones start and does the
    // final inversion, as the last check shows.
    uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    // Cuts at 0 and 4,099 make one of the two pieces empty, which must leave the state unchanged.
    for (size_t cut : {0, 1, 5, 8, 13, 2048, 4098, 4099}) {
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), cut);
        c = crc32_update(c, data.data() + cut, data.size() - cut);
        EXPECT_EQ(c, whole) << "cut at " << cut;
    }
    EXPECT_EQ(~whole, crc32(data.data(), data.size()));
}

TEST(Sha256, Fips180Examples) {
    EXPECT_EQ(sha_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15,625 blocks of 64, so the padding fills a block of its own.
    std::string million(1000000, 'a');
    EXPECT_EQ(sha_of(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PaddingBoundariesAndSplitsMatchLibcrypto) {
    Bytes data = pattern_bytes(300, 3);
    // 55 bytes pad within one block, 56..63 need a second; 64 and 119/120 the same one block on.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
        uint8_t want[32], got[32];
        SHA256(data.data(), len, want);
        sha256(data.data(), len, got);
        EXPECT_EQ(hex_of(got), hex_of(want)) << "length " << len;
        for (size_t cut : {size_t(0), size_t(1), len / 2, len}) {
            // Needed for length 0, where a cut at 1 would make len - cut wrap around to a huge
            // size.
            if (cut > len) continue;
            // Each cut starts from a fresh context, with init, the updates and final in that
            // order.
            Sha256Context ctx;
            sha256_init(&ctx);
            sha256_update(&ctx, data.data(), cut);
            sha256_update(&ctx, data.data() + cut, len - cut);
            sha256_final(&ctx, got);
            EXPECT_EQ(hex_of(got), hex_of(want)) << "length " << len << " cut " << cut;
        }
    }
}

TEST(Sha256, FileHashing) {
    TempDir dir;
    uint8_t d[32];
    // 1 means the file could not be opened, 2 that reading failed, and 0 success.
    EXPECT_EQ(hash_file_sha256(dir / "missing.bin", d), 1);
    EXPECT_EQ(hash_file_sha256(dir.path, d), 2) << "a folder opens but cannot be read";

    write_file(dir / "empty.bin", {});
    // An empty file is no error and gives the digest of no bytes.
    ASSERT_EQ(hash_file_sha256(dir / "empty.bin", d), 0);
    EXPECT_EQ(hex_of(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Larger than the 1 MiB read piece, not a multiple of it.
    Bytes big = pattern_bytes((3u << 20) + 777, 4);
    // Three full pieces and a 777-byte tail, so both the loop and the short last read are
    // exercised.
    write_file(dir / "big.bin", big);
    uint8_t want[32];
    sha256(big.data(), big.size(), want);
    ASSERT_EQ(hash_file_sha256(dir / "big.bin", d), 0);
    EXPECT_EQ(hex_of(d), hex_of(want));
}
