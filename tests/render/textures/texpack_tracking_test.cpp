// Upload-tracking blob and tracker data: round trips, the header checks against pack and VRAM,
// every malformed form refused with the tracker unchanged, and random damage.
#include <cstdlib>
#include <cstring>
#include <random>

#include "render/textures/session_fixture.h"
#include "runtime/savestate/hd_residency.h"
#include "runtime/savestate/slot_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes serialize(const UploadTracker* t) {
    uint8_t* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(tracker_serialize(t, &data, &len), 1);
    Bytes out(data, data + len);
    std::free(data);
    return out;
}

Bytes save_blob() {
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!texpack_save_tracking(&data, &len)) return {};
    Bytes out(data, data + len);
    std::free(data);
    return out;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Tracker data written by hand: header, then records of {id, crc, w, h, pieces}.
struct Rec {
    uint64_t id;
    uint16_t w, h;
    std::vector<UploadPiece> pieces;
};
Bytes make_data(uint64_t next, const std::vector<Rec>& recs, uint32_t reserved = 0) {
    Bytes b;
    put_u32le(b, 0x31544448);
    put_u32le(b, 1);
    put_u32le(b, uint32_t(next));
    put_u32le(b, uint32_t(next >> 32));
    put_u32le(b, uint32_t(recs.size()));
    put_u32le(b, reserved);
    for (const Rec& r : recs) {
        put_u32le(b, uint32_t(r.id));
        put_u32le(b, uint32_t(r.id >> 32));
        put_u32le(b, 0xABCD);
        b.push_back(uint8_t(r.w)), b.push_back(uint8_t(r.w >> 8));
        b.push_back(uint8_t(r.h)), b.push_back(uint8_t(r.h >> 8));
        put_u32le(b, uint32_t(r.pieces.size()));
        for (const UploadPiece& p : r.pieces)
            for (uint32_t v : {p.x, p.y, p.w, p.h, p.src_x, p.src_y}) b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    }
    return b;
}

struct TrackingTest : SessionTest {
    uint32_t crc = 0;
    void SetUp() override {
        SessionTest::SetUp();
        const std::vector<uint16_t> px = pixel_pattern(64, 5);
        crc = crc32_pixels(px.data(), px.size());
        write_key_png(dir("assets"), crc, 0, 2, 2, 0xFF00FF00);
        ASSERT_EQ(open(dir("assets"), 1, 0), 1);
        upload(100, 20, 8, 8, px);
        upload(1020, 40, 8, 4, pixel_pattern(32, 7));   // split at the right edge
    }
    UploadTracker* tracker() { return g_texpack_session->tracker; }
};

TEST_F(TrackingTest, BlobRoundTripAndHeaderChecks) {
    const Bytes blob = save_blob();
    ASSERT_EQ(blob.size(), 16 + 24 + 2 * 20 + 3 * 12u);
    EXPECT_EQ(std::memcmp(blob.data(), "PHDR", 4), 0);
    // The split upload: one record, two pieces with their source offsets.
    const TrackedUpload& split = tracker()->uploads.at(1);
    ASSERT_EQ(split.pieces.size(), 2u);
    const Bytes before = serialize(tracker());
    tracker_clear_uploads(tracker());
    ASSERT_EQ(texpack_load_tracking(blob.data(), blob.size()), 1);
    EXPECT_EQ(serialize(tracker()), before);
    EXPECT_EQ(tracker()->uploads.at(1).pieces.at(1).src_x, 4u);

    // One VRAM pixel changed: refused, tracker as it was.
    vram[5]++;
    tracker_clear_uploads(tracker());
    EXPECT_EQ(texpack_load_tracking(blob.data(), blob.size()), 0);
    EXPECT_EQ(tracker_upload_count(tracker()), 0u);
    vram[5]--;

    // Another pack (another key set) refuses it even with VRAM identical.
    write_key_png(dir("assets2"), crc, 0, 2, 2, 0xFF00FF00);
    write_key_png(dir("assets2"), 0x77, 0, 2, 2, 0xFF00FF00);
    ASSERT_EQ(open(dir("assets2"), 1, 0), 1);
    EXPECT_EQ(texpack_load_tracking(blob.data(), blob.size()), 0);

    // An empty tracker: 24 bytes of data, a 40-byte blob that loads back.
    const Bytes empty = save_blob();
    ASSERT_EQ(empty.size(), 40u);
    EXPECT_EQ(texpack_load_tracking(empty.data(), empty.size()), 1);

    // No tracker (pack mode) or no VRAM: nothing saved.
    ASSERT_EQ(open(dir("packdir"), 1, 0), 1);
    EXPECT_TRUE(save_blob().empty());
    uint8_t* p = reinterpret_cast<uint8_t*>(1);
    size_t n = 9;
    EXPECT_EQ(texpack_save_tracking(nullptr, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(texpack_save_tracking(&p, nullptr), 0);
    EXPECT_EQ(p, nullptr);
}

TEST_F(TrackingTest, MalformedDataIsRefusedAndChangesNothing) {
    const UploadPiece a{0, 0, 4, 4, 0, 0}, b{4, 0, 4, 4, 4, 0}, overlapping{2, 2, 4, 4, 2, 2};
    const Bytes good = make_data(5, {{1, 8, 4, {a, b}}, {3, 4, 4, {a}}});
    ASSERT_EQ(tracker_data_validate(good.data(), good.size()), 1);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes bad_magic = good;
    bad_magic[0] ^= 1;
    Bytes many = make_data(9000, {});
    put32(many, 16, 8193);
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"one extra byte", trailing},
        {"duplicated id", make_data(5, {{1, 8, 4, {a}}, {1, 8, 4, {a}}})},
        {"id equal to the next id", make_data(3, {{3, 8, 4, {a}}})},
        {"id zero", make_data(3, {{0, 8, 4, {a}}})},
        {"overlapping pieces", make_data(5, {{1, 8, 8, {a, overlapping}}})},
        {"no pieces", make_data(5, {{1, 8, 4, {}}})},
        {"piece beyond the upload", make_data(5, {{1, 4, 4, {b}}})},
        {"piece beyond VRAM", make_data(5, {{1, 8, 4, {{1022, 0, 4, 4, 0, 0}}}})},
        {"width 0", make_data(5, {{1, 0, 4, {a}}})},
        {"height 513", make_data(5, {{1, 8, 513, {a}}})},
        {"next id 0", make_data(0, {})},
        {"non-zero reserved word", make_data(5, {}, 1)},
        {"8,193 uploads", many},
        {"bad magic", bad_magic},
    };
    const Bytes before = serialize(tracker());
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tracker_data_validate(data.data(), data.size()), 0);
        EXPECT_EQ(tracker_deserialize(tracker(), data.data(), data.size()), 0);
        EXPECT_EQ(serialize(tracker()), before);
    }
    // Cut at every offset: only the whole data parses.
    for (size_t cut = 0; cut < good.size(); cut++)
        ASSERT_EQ(tracker_data_validate(good.data(), cut), 0) << cut;
    // The same cuts of a whole blob never load.
    const Bytes blob = save_blob();
    for (size_t cut = 0; cut < blob.size(); cut++) {
        ASSERT_EQ(texpack_load_tracking(blob.data(), cut), 0) << cut;
        ASSERT_EQ(serialize(tracker()), before);
    }
}

TEST_F(TrackingTest, MoreThan8192UploadsAreNotSerialised) {
    UploadTracker* t = tracker_create();
    const std::vector<uint16_t> px = pixel_pattern(1, 0);
    for (uint32_t i = 0; i < 8193; i++) {
        TrackedUpload u;
        u.id = t->next_upload_id++;
        u.width = u.height = 1;
        u.pieces.push_back(UploadPiece{i % 1024, i / 1024, 1, 1, 0, 0});
        u.bounds = UploadRect{i % 1024, i / 1024, 1, 1};
        t->uploads.push_back(std::move(u));
    }
    tracker_rebuild_index(t);
    ASSERT_EQ(tracker_upload_count(t), 8193u);
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    size_t len = 1;
    EXPECT_EQ(tracker_serialize(t, &data, &len), 0);
    EXPECT_EQ(data, nullptr);
    tracker_clear_uploads(t);
    tracker_record_upload(t, 0, 0, 1, 1, px.data(), 1, nullptr);
    ASSERT_EQ(tracker_serialize(t, &data, &len), 1);
    std::free(data);
    tracker_destroy(t);
}

TEST_F(TrackingTest, RandomDamageIsRefusedOrReadBackIdentically) {
    const Bytes blob = save_blob();
    const Bytes before = serialize(tracker());
    std::mt19937 rng(1234);
    for (int i = 0; i < 300; i++) {
        Bytes m = blob;
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; k++) m[16 + rng() % (m.size() - 16)] ^= uint8_t(1u << (rng() % 8));
        tracker_deserialize(tracker(), before.data(), before.size());
        if (texpack_load_tracking(m.data(), m.size()) == 1) {
            const Bytes now = serialize(tracker());
            ASSERT_EQ(now, Bytes(m.begin() + 16, m.end())) << i;
        } else {
            ASSERT_EQ(serialize(tracker()), before) << i;
        }
    }
}

// A slot's .hdres side file: after the load restages VRAM (which drops all tracking), the
// restored blob makes the texture replaced again without a new upload.
TEST_F(TrackingTest, SlotSideFileKeepsTheReplacementAcrossALoad) {
    savestate_slots_reset();
    savestate_configure(tmp.path().c_str(), 1, 2, "scph1001", 0);
    ASSERT_EQ(slot_write_hd_residency(3), 1);
    texpack_reset_tracking();
    // Without the side file nothing of the 8x8 upload at (100, 20) would be matched now...
    tracker_clear_uploads(tracker());
    g_texpack_session->recent_uploads.clear();
    TexpackLookup out{};
    EXPECT_EQ(texpack_find_replacement(0x101, 0, 0, TexelRect{36, 20, 43, 27}, 0, 0, &out), 0);
    // ...with it, the same upload is tracked and replaced again.
    testing::internal::CaptureStderr();
    slot_restore_hd_residency(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tracker_upload_count(tracker()), 2u);
    ASSERT_EQ(lookup_ready(0x101, 0, 0, TexelRect{36, 20, 43, 27}, &out), 1);
    EXPECT_EQ(out.key, uint64_t(crc) << 32);
    texpack_release_lookup(&out);
    savestate_slots_reset();
}

}  // namespace
