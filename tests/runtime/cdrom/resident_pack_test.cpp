// Resident packs: the builder's deduplication and size limit, the LBA lookup, and the ".pack"
// file's writer and reader with damaged files of every kind.
#include "runtime/cdrom/resident_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/cdrom/disc_testlib.h"
#include "runtime/cdrom/hash.h"

namespace {

// A pack of three files (LBAs 30, 24 and 40; the second twice the first's bytes) and one
// derived blob, finished.
struct SamplePack {
    ResidentPack pack;
    ResidentPackBuilder builder;
    SamplePack() {
        // The builder points at the pack member beside it, so the builder in a copied SamplePack
        // would still write to the original's pack. file_count has to be set before the derived
        // blob is added, because a file index that is not below it is refused.
        builder.pack = &pack;
        builder.file_count = 3;
        const Bytes a = pattern_bytes(3 * 2048, 1), b = pattern_bytes(2048, 2);
        // 5000 bytes take three sectors, so 6144 are stored. Files 0 and 2 share blob 0, file 1
        // has blob 1 and the derived text is blob 2, at data offsets 0, 6144 and 8192.
        add_file(30, 5000, a, 1);
        add_file(24, 2048, b, 0);
        add_file(40, 5000, a, 1);
        const uint8_t tag[16] = {'t', 'a', 'g'};
        EXPECT_EQ(resident_pack_add_blob(&builder, 2, 7, tag, "derived", 7), 1);
        resident_pack_finish(&pack);
    }
    void add_file(uint32_t lba, uint32_t size, const Bytes& bytes, uint32_t pristine) {
        ResidentFileRecord r;
        r.first_lba = lba;
        r.byte_size = size;
        r.stored_size = uint32_t(bytes.size());
        r.pristine = pristine;
        // Append returns a blob index, not an offset, and gives the existing index when the bytes
        // are already stored. Several file records can therefore carry the same number.
        r.blob = resident_pack_append(&builder, bytes.data(), uint32_t(bytes.size()));
        pack.files.push_back(r);
    }
};

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// A failed ASSERT leaves only this helper, and the calling test goes on. Blob records are compared
// by count alone; their contents are covered through data and the file records' blob indices.
void expect_same_pack(const ResidentPack& a, const ResidentPack& b) {
    ASSERT_EQ(a.files.size(), b.files.size());
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.lba_order, b.lba_order);
    EXPECT_EQ(a.modified_count, b.modified_count);
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].first_lba, b.files[i].first_lba);
        EXPECT_EQ(a.files[i].byte_size, b.files[i].byte_size);
        EXPECT_EQ(a.files[i].blob, b.files[i].blob);
    }
    ASSERT_EQ(a.derived.size(), b.derived.size());
    for (size_t i = 0; i < a.derived.size(); ++i) {
        EXPECT_EQ(a.derived[i].kind, b.derived[i].kind);
        EXPECT_EQ(0, std::memcmp(a.derived[i].tag, b.derived[i].tag, 16));
    }
    ASSERT_EQ(a.blobs.size(), b.blobs.size());
}

// The result is 64 bits wide so that table sizes computed from damaged counts do not wrap. A
// derived count of 0x40000001 times 28 would wrap to 28 in 32 bits, the size of a single record.
uint64_t le32(const Bytes& f, size_t at) {
    return uint64_t(f[at]) | uint64_t(f[at + 1]) << 8 | uint64_t(f[at + 2]) << 16 | uint64_t(f[at + 3]) << 24;
}

// Recomputes the table digest after an edit of the header or the tables (when the counts still
// leave room for it).
void reseal(Bytes& file) {
    // The header takes 64 bytes, followed by 20 per file, 28 per derived record and 48 per blob.
    // The digest of all that comes next, at 64 + 60 + 28 + 144 = 296 for the sample pack, and then
    // the data.
    const uint64_t t = 64 + 20 * le32(file, 12) + 28 * le32(file, 16) + 48 * le32(file, 20);
    if (t + 32 <= file.size()) sha256(file.data(), size_t(t), &file[size_t(t)]);
}

// Reads only the low byte of each count, which is enough for an undamaged pack with fewer than 256
// records of each kind. The sample gives 64 + 60 + 28 = 152.
size_t blob_table_at(const Bytes& file) {
    return 64 + 20 * size_t(file[12]) + 28 * size_t(file[16]);
}

}  // namespace

TEST(ResidentPack, AppendDeduplicatesAndPadsBlobsTo16) {
    ResidentPack pack;
    ResidentPackBuilder b{&pack, {}, 1, {}};
    const uint32_t first = resident_pack_append(&b, "abc", 3);
    const size_t size_after_first = pack.data.size();
    EXPECT_EQ(resident_pack_append(&b, "abc", 3), first);
    EXPECT_EQ(pack.data.size(), size_after_first);
    EXPECT_EQ(pack.blobs.size(), 1u);

    // A null pointer is accepted when the length is 0. The empty blob is aligned like the others
    // but occupies nothing, so "xyz" below starts at offset 16 as well.
    const uint32_t empty = resident_pack_append(&b, nullptr, 0);
    EXPECT_EQ(pack.blobs[empty].offset, 16u);   // 3 bytes padded up to 16
    EXPECT_EQ(pack.blobs[empty].size, 0u);
    EXPECT_EQ(resident_pack_append(&b, "", 0), empty);
    const uint32_t next = resident_pack_append(&b, "xyz", 3);
    EXPECT_EQ(pack.blobs[next].offset, 16u);
    EXPECT_EQ(pack.data.size(), 19u);
    EXPECT_EQ(pack.data[3], 0);                 // the gap is zeros

    // The derived-blob call refuses what it cannot record and adds nothing.
    EXPECT_EQ(resident_pack_add_blob(&b, 1, 0, nullptr, "q", 1), 0);   // file index = file count
    EXPECT_EQ(resident_pack_add_blob(&b, 0, 0, nullptr, nullptr, 1), 0);
    EXPECT_EQ(resident_pack_add_blob(nullptr, 0, 0, nullptr, "q", 1), 0);
    EXPECT_TRUE(pack.derived.empty());
    EXPECT_EQ(pack.blobs.size(), 3u);
    // A derived record is still added when its bytes are already stored; it just points at the
    // existing blob. A null tag is allowed.
    EXPECT_EQ(resident_pack_add_blob(&b, 0, 9, nullptr, "abc", 3), 1);   // the same bytes: no new blob
    ASSERT_EQ(pack.derived.size(), 1u);
    EXPECT_EQ(pack.derived[0].blob, first);
    EXPECT_EQ(pack.blobs.size(), 3u);
}

TEST(ResidentPack, SizeLimitIsTwoGibibytesOfData) {
    // The start is data_size rounded up to a multiple of 16, and start plus len may reach
    // 0x80000000 but not pass it. For example, 0x7FFFFFE1 rounds to 0x7FFFFFF0, where 16 bytes fit
    // and 17 do not. At 0x80000001 the rounding alone passes the limit, so even a length of 0 is
    // refused.
    struct Case { uint64_t data_size, len; bool ok; uint64_t offset; };
    const Case cases[] = {
        {0, 0x80000000ull, true, 0},
        {0, 0x80000001ull, false, 0},
        {0x7FFFFFF0ull, 16, true, 0x7FFFFFF0ull},     // ends exactly at the limit
        {0x7FFFFFF0ull, 17, false, 0},
        {0x7FFFFFE1ull, 16, true, 0x7FFFFFF0ull},     // padding counts
        {0x7FFFFFE1ull, 17, false, 0},
        {0x80000000ull, 0, true, 0x80000000ull},
        {0x80000001ull, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t off = 0;
        EXPECT_EQ(resident_pack_place(c.data_size, c.len, &off), c.ok) << c.data_size << " + " << c.len;
        if (c.ok) {
            EXPECT_EQ(off, c.offset) << c.data_size;
        }
    }
}

TEST(ResidentPack, LookupFindsTheSectorOfTheFileHoldingTheLba) {
    SamplePack s;
    const ResidentPack* p = &s.pack;
    // File indices sorted by first LBA: 24, 30, 40.
    ASSERT_EQ(p->lba_order, (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(resident_modified_count(p), 1u);
    const uint8_t* base = p->data.data();
    struct Case { uint32_t lba, bytes; int64_t offset; uint32_t file; };
    // Reads are bounded by the stored size, not the byte size: LBA 32 is sector 2 of the file at
    // 30, and its 2048 bytes end at 6144 although the file has only 5000. LBA 40 leads to the same
    // data as LBA 30, so only the reported file index tells the two apart.
    const Case cases[] = {
        {23, 1, -1, 0},                         // below every file
        {0, 2048, -1, 0},
        {24, 2048, int64_t(p->blobs[1].offset), 1},
        {25, 1, -1, 0},                         // gap after B: past its stored bytes
        {25, 0, int64_t(p->blobs[1].offset) + 2048, 1},   // the end of B, reading nothing
        {32, 2048, int64_t(p->blobs[0].offset) + 2 * 2048, 0},   // last sector of A
        {32, 2049, -1, 0},
        {40, 6144, int64_t(p->blobs[0].offset), 2},
        {43, 1, -1, 0},
    };
    for (const Case& c : cases) {
        // 99 is no valid index here, so it shows that a failed lookup leaves the output untouched.
        uint32_t file = 99;
        const uint8_t* got = resident_lookup_lba(p, c.lba, c.bytes, &file);
        if (c.offset < 0) {
            EXPECT_EQ(got, nullptr) << "lba " << c.lba << " bytes " << c.bytes;
            EXPECT_EQ(file, 99u);
        } else {
            EXPECT_EQ(got, base + c.offset) << "lba " << c.lba << " bytes " << c.bytes;
            EXPECT_EQ(file, c.file) << "lba " << c.lba;
        }
    }
    EXPECT_EQ(resident_lookup_lba(nullptr, 30, 1, nullptr), nullptr);
    ResidentPack empty;
    EXPECT_EQ(resident_lookup_lba(&empty, 30, 1, nullptr), nullptr);
}

TEST(ResidentPack, AccessorsAnswerNothingOutOfRange) {
    SamplePack s;
    // The value 5 serves as a marker: a refused call must not change its outputs.
    uint32_t bs = 5, ss = 5, file = 5, kind = 5, size = 5;
    uint8_t tag[16] = {};
    EXPECT_EQ(resident_file_get(&s.pack, 3, &bs, &ss), nullptr);
    EXPECT_EQ(bs, 5u);
    EXPECT_EQ(resident_file_get(nullptr, 0, &bs, &ss), nullptr);
    EXPECT_EQ(resident_derived_get(&s.pack, 1, &file, &kind, tag, &size), nullptr);
    EXPECT_EQ(resident_file_first_lba(&s.pack, 3), 0u);
    EXPECT_EQ(resident_file_pristine(nullptr, 0), 0u);
    EXPECT_EQ(resident_file_count(nullptr), 0u);
    EXPECT_EQ(resident_derived_count(nullptr), 0u);

    // Output pointers may be null when the caller wants only the data.
    EXPECT_NE(resident_file_get(&s.pack, 1, nullptr, nullptr), nullptr);
    ASSERT_NE(resident_file_get(&s.pack, 0, &bs, &ss), nullptr);
    EXPECT_EQ(bs, 5000u);
    EXPECT_EQ(ss, 6144u);
    const uint8_t* d = resident_derived_get(&s.pack, 0, &file, &kind, tag, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size), "derived");
    EXPECT_EQ(file, 2u);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(tag[0], 't');
    EXPECT_EQ(tag[15], 0);
}

TEST(ResidentPackFile, RoundTripsAndRefusesDamagedFilesWithoutTouchingThem) {
    TempDir tmp;
    SamplePack s;
    const std::string path = tmp / "fmt-0.pack";
    resident_pack_write(&s.pack, kKey, path, path + ".1.tmp");
    const Bytes good = read_file(path);
    // 96 is the 64-byte header plus the 32-byte table digest; the data follows without further
    // padding.
    ASSERT_EQ(good.size(), 96 + 3 * 20 + 28 + 3 * 48 + s.pack.data.size());

    ResidentPack back;
    ASSERT_TRUE(resident_pack_read(path, kKey, 3, &back));
    expect_same_pack(s.pack, back);

    const size_t blobs = blob_table_at(good);
    struct Case { const char* what; void (*damage)(Bytes&, size_t blobs); bool accepted; };
    // Without a reseal the table digest already gives an edit of the tables away. The resealed
    // cases get past that check, so the refusal has to come from the test of the field itself. The
    // exception is the huge derived count, where reseal finds no room and leaves the file as it
    // is. A data byte is outside the table digest and is caught by its blob's own digest.
    const Case cases[] = {
        {"63 bytes", [](Bytes& f, size_t) { f.resize(63); }, false},
        {"table digest", [](Bytes& f, size_t b) { f[b + 3 * 48 + 5] ^= 1; }, false},
        {"a record under the table digest", [](Bytes& f, size_t) { f[64] ^= 1; }, false},
        {"blob digest, resealed", [](Bytes& f, size_t b) { f[b + 48 + 16 + 9] ^= 1; reseal(f); }, false},
        {"a data byte", [](Bytes& f, size_t) { f[f.size() - 1] ^= 1; }, false},
        {"one byte more", [](Bytes& f, size_t) { f.push_back(0); }, false},
        {"one byte less", [](Bytes& f, size_t) { f.pop_back(); }, false},
        {"version 2", [](Bytes& f, size_t) { f[8] = 2; reseal(f); }, false},
        {"magic", [](Bytes& f, size_t) { f[0] = 'Q'; reseal(f); }, false},
        {"blob offset past the data", [](Bytes& f, size_t b) { f[b + 3] = 0x10; reseal(f); }, false},
        {"derived record names file 3", [](Bytes& f, size_t) { f[64 + 60] = 3; reseal(f); }, false},
        {"file record names blob 3", [](Bytes& f, size_t) { f[64 + 16] = 3; reseal(f); }, false},
        {"huge derived count", [](Bytes& f, size_t) { f[19] = 0x40; reseal(f); }, false},
        {"reserved words", [](Bytes& f, size_t b) { for (int i = 0; i < 3; ++i) f[b + 48 * i + 12] = 0xEE; reseal(f); }, true},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad, blobs);
        write_file(path, bad);
        ResidentPack got;
        // Stale content put in beforehand, so that a refusal which merely returned false would be
        // noticed.
        got.files.resize(9);   // cleared on refusal
        EXPECT_EQ(resident_pack_read(path, kKey, 3, &got), c.accepted) << c.what;
        if (c.accepted) {
            expect_same_pack(s.pack, got);
        } else {
            EXPECT_TRUE(got.files.empty() && got.data.empty()) << c.what;
        }
        // Reading must not repair, truncate or delete the file, whether it was accepted or
        // refused.
        EXPECT_EQ(read_file(path), bad) << c.what;
    }

    // With the undamaged file back in place, a wrong key or a wrong file count is the only reason
    // left to refuse it.
    write_file(path, good);
    uint8_t other[32] = {};
    EXPECT_FALSE(resident_pack_read(path, other, 3, &back));
    EXPECT_FALSE(resident_pack_read(path, kKey, 2, &back));
    EXPECT_FALSE(resident_pack_read(tmp / "missing.pack", kKey, 3, &back));
    EXPECT_FALSE(resident_pack_read(tmp.path, kKey, 3, &back));   // a folder
}

// The stored size must be the byte size rounded up to whole 2048-byte sectors: 2049 needs 4096,
// while 100 may not have 4096 because 2048 is enough. The writer takes every pair, so the refusal
// comes from the reader.
TEST(ResidentPackFile, RefusesFileRecordsThatDoNotHoldWholeSectorsOfTheFile) {
    TempDir tmp;
    struct Case { uint32_t byte_size, stored_size; bool accepted; };
    const Case cases[] = {
        {2048, 2048, true}, {1, 2048, true}, {2049, 4096, true},
        {100, 2148, false},    // not whole sectors
        {100, 4096, false},    // a whole sector past the file
        {2048, 4096, false},
        {4097, 4096, false},   // the file does not fit
    };
    for (const Case& c : cases) {
        ResidentPack pack;
        ResidentPackBuilder b{&pack, {}, 1, {}};
        const Bytes bytes = pattern_bytes(c.stored_size, c.byte_size);
        ResidentFileRecord r;
        r.first_lba = 20;
        r.byte_size = c.byte_size;
        r.stored_size = c.stored_size;
        // The blob has exactly stored_size bytes, so the record and its blob agree and only the
        // relation to byte_size is under test.
        r.blob = resident_pack_append(&b, bytes.data(), uint32_t(bytes.size()));
        pack.files.push_back(r);
        resident_pack_finish(&pack);
        const std::string path = tmp / "x.pack";
        resident_pack_write(&pack, kKey, path, path + ".tmp");
        ResidentPack back;
        EXPECT_EQ(resident_pack_read(path, kKey, 1, &back), c.accepted) << c.byte_size << "/" << c.stored_size;
    }
}

TEST(ResidentPackFile, RandomDamageIsRefusedOrReadsTheOriginal) {
    TempDir tmp;
    SamplePack s;
    const std::string path = tmp / "fmt-0.pack";
    resident_pack_write(&s.pack, kKey, path, path + ".tmp");
    const Bytes good = read_file(path);
    // The fixed seed gives the same damage on every run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 rng(1234);
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = good;
        switch (rng() % 4) {
        case 0: bad.resize(rng() % good.size()); break;                     // truncated
        // Adding 1 keeps the XOR value between 1 and 255, so each step changes its byte, though
        // two hits on one byte can cancel out.
        case 1: for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255); break;
        case 2: bad[rng() % 64] = uint8_t(rng()); reseal(bad); break;        // header, resealed
        // Picks one of the 232 table bytes, offsets 64 to 295, and stops short of the digest that
        // reseal rewrites.
        case 3: bad[64 + rng() % (good.size() - 64 - s.pack.data.size() - 32)] = uint8_t(rng()); reseal(bad); break;
        }
        write_file(path, bad);
        ResidentPack got;
        if (resident_pack_read(path, kKey, 3, &got)) {
            ++accepted;
            // Only damage the reader ignores (a reserved word, or a byte set to its own value).
            EXPECT_EQ(got.data, s.pack.data) << "round " << round;
            // Data equality alone would miss a record pointing at the wrong blob, so each file's
            // bytes are hashed and compared with the digest of its original blob.
            for (size_t i = 0; i < got.files.size(); ++i) {
                uint32_t bs = 0, ss = 0;
                const uint8_t* p = resident_file_get(&got, uint32_t(i), &bs, &ss);
                ASSERT_NE(p, nullptr);
                uint8_t d[32];
                sha256(p, ss, d);
                EXPECT_EQ(0, std::memcmp(d, s.pack.blobs[s.pack.files[i].blob].sha256, 32)) << "round " << round;
            }
        }
        EXPECT_EQ(read_file(path), bad);
    }
    // Fails if not a single round was refused, which would mean the damage had no effect.
    EXPECT_LT(accepted, 300);
}
