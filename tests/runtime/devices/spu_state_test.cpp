// SPU state blob: sizes, a round trip that continues with identical output, older blobs,
// refusal of damaged blobs (nothing changes), digest ranges, the CD audio ring section and the
// diagnostic records.
#include "runtime/devices/spu_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/cdrom/hash.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_voice.h"
#include "spu_testlib.h"

namespace {

// Drives the global SPU through register writes, saves it to a blob and compares digests and
// rendered frames around a load. The tests share that one SPU, so the fixture resets it on both
// sides of each test, and most tests fill it through busy_spu first. The constants are byte
// offsets into the blob: 24 voice records of 114 bytes run from 512 to 3248 and 64 common bytes
// follow. Then comes either the 4-byte trailer alone (3316 in all) or 24 replacement records of
// 131 bytes and the trailer (6460).
constexpr uint32_t VOICE0 = 512, VOICE_BYTES = 114, COMMON = 3248, REPLACE0 = 3312, REPLACE_BYTES = 131;

struct SpuStateTest : ::testing::Test {
    void SetUp() override { spu_test_reset(); }
    void TearDown() override { spu_test_reset(); }
};

// A busy SPU: looping voices with sweeps and noise, reverb, CD audio, optionally a replacement voice.
void busy_spu(bool replacement) {
    std::vector<uint8_t> a;
    for (int b = 0; b < 6; ++b) {
        // The first block carries the loop start flag (4) and the last one end plus repeat (3), so
        // the voices circle through these six blocks and never run out during a long render.
        const auto blk = adpcm_block_fill(uint8_t(0x10 * (b % 5) + 2 + b), b == 0 ? 4 : (b == 5 ? 3 : 0), int8_t(b - 3));
        a.insert(a.end(), blk.begin(), blk.end());
    }
    upload_dma(0x2000, a);
    for (uint32_t v = 0; v < 8; ++v) {
        spu_voice_w(v, 0, uint16_t(0x1000 + v * 0x300));
        // Odd voices get a right volume in sweep mode and even ones a fixed level, which is why
        // DiagnosticRecords expects the right sweep mask 0xAA.
        spu_voice_w(v, 1, v & 1 ? uint16_t(0x8000 | 0x40 | v) : uint16_t(0x2000));
        spu_voice_w(v, 2, uint16_t(0x0700 + v * 0x5A3));
        // Start addresses are in units of 8 bytes, so this is 0x400 for the block uploaded at byte
        // 0x2000.
        spu_voice_w(v, 3, 0x2000 / 8);
        spu_voice_w(v, 4, uint16_t(0x0A00 | (v << 4) | v));   // attack within a few samples
        spu_voice_w(v, 5, uint16_t(0x0200 | (v * 3)));        // sustain rising
    }
    const uint16_t regs[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                               0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                               0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                               0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x7000, 0x7000};
    for (int i = 0; i < 32; ++i) spu_w(0x1C0 + 2 * i, regs[i]);
    spu_w(0x184, 0x2000);
    spu_w(0x186, 0x2000);
    spu_w(0x1A2, 0x7000);
    // Bit 6 puts voice 6 on noise, and the next write sends voices 0 to 3 to the reverb.
    spu_w(0x194, 0x40);
    spu_w(0x198, 0x0F);
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x8000 | 0x30);
    spu_w(0x1B0, 0x4000);
    spu_w(0x1B2, 0x4000);
    // Turns on the SPU, the reverb and CD audio and picks a noise rate. Bit 6 stays clear, so the
    // IRQ watch plays no part.
    spu_w(0x1AA, 0x8000 | 0x80 | 0x5 | (3 << 10) | (1 << 8));
    spu_key_on(0xFF);
    if (replacement) {
        const auto s = adpcm_block_fill(0x00, 0x07, 3);
        spu_replace_register_sample(7, s.data(), uint32_t(s.size()));   // already there on a second call
        const SpuReplaceParams p{0x2000, 0x8000 | 0x20, 0x0C00, 0, 0x000F, 0x0000, 0, 0};
        // ASSERT_TRUE leaves only this helper on failure: the calling test would go on, without
        // the CD audio pushed below.
        ASSERT_TRUE(spu_replace_key_on(2, 7, &p, 3));
    }
    // One CD frame is used per output sample, so 20000 frames outlast the longest run here, 1234 +
    // 3000 samples.
    std::vector<AudioFrame> cd(20000);
    for (uint32_t i = 0; i < cd.size(); ++i) cd[i] = {int16_t(i * 37), int16_t(i * -53)};
    cd_audio_push(cd.data(), int32_t(cd.size()));
}

std::vector<uint8_t> save_blob() {
    std::vector<uint8_t> b(spu_state_size());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(spu_state_save(b.data()), b.size());
    return b;
}

// Moves the clock to an absolute cycle, renders up to it and drains the output, so the result
// holds just the frames made since the previous drain.
std::vector<AudioFrame> run_until(uint64_t cycle) {
    spu_test_at(cycle);
    spu_run_to_now();
    return spu_pull_all();
}

TEST_F(SpuStateTest, SizesFollowTheReplacementVoices) {
    EXPECT_EQ(spu_state_size(), 3316u);
    // With a null buffer the save only reports the size it needs.
    EXPECT_EQ(spu_state_save(nullptr), 3316u);
    // Four lengths are valid: with or without the replacement records (3144 bytes), and each with
    // or without the 4-byte trailer.
    for (uint32_t s : {3312u, 3316u, 6456u, 6460u}) EXPECT_TRUE(spu_state_check(s)) << s;
    for (uint32_t s : {0u, 3315u, 3317u, 6459u, 6461u}) EXPECT_FALSE(spu_state_check(s)) << s;
    busy_spu(true);
    EXPECT_EQ(spu_state_size(), 6460u);
    EXPECT_EQ(spu_state_save(nullptr), 6460u);
    // Loading a small blob ends the replacement voices.
    spu_test_reset();
    const auto small = save_blob();
    busy_spu(true);
    ASSERT_TRUE(spu_state_load(small.data(), uint32_t(small.size())));
    EXPECT_EQ(spu_state_size(), 3316u);
    EXPECT_EQ(spu_replace_active_mask(), 0u);
}

TEST_F(SpuStateTest, RoundTripContinuesWithIdenticalOutput) {
    for (bool replacement : {false, true}) {
        spu_test_reset();
        busy_spu(replacement);
        // A sample lasts 768 cycles. Stopping 300 cycles into one makes the trailer nonzero, so a
        // load that ignored it would show up in the anchor.
        const uint64_t t = 1234 * 768 + 300;   // between two samples
        run_until(t);
        const auto blob = save_blob();
        ASSERT_EQ(blob.size(), replacement ? 6460u : 3316u);
        uint32_t since;
        std::memcpy(&since, blob.data() + blob.size() - 4, 4);
        EXPECT_EQ(since, 300u);
        // Sound RAM and the CD ring are not part of the SPU blob, so they are kept here and put
        // back by hand before the replay.
        std::vector<uint8_t> ram(spu_ram(), spu_ram() + SPU_RAM_SIZE);
        std::vector<uint8_t> cd(cd_audio_state_size());
        ASSERT_EQ(cd_audio_state_save(cd.data()), cd.size());
        uint32_t digest[3];
        spu_digest(digest);

        // 300 cycles are already spent at t and 400 are added: 700 is still below 768, so exactly
        // 3000 samples fall due.
        const uint64_t end = t + 3000 * 768 + 400;
        const auto first = run_until(end);
        spu_key_on(0xF0);   // disturb the state after the save
        spu_w(0x1AA, 0x8000);

        // The clock must be back at t before the load, which computes the anchor as the current
        // cycle minus the stored remainder.
        spu_test_at(t);
        std::memcpy(spu_ram(), ram.data(), ram.size());
        ASSERT_TRUE(cd_audio_state_load(cd.data(), uint32_t(cd.size())));
        ASSERT_TRUE(spu_state_load(blob.data(), uint32_t(blob.size())));
        uint64_t anchor = 0;
        ASSERT_TRUE(spu_time_anchor(&anchor));
        EXPECT_EQ(anchor, t - 300);
        // Frames left in the queue would shift the second run against the first.
        EXPECT_EQ(spu_output_queued(), 0);
        uint32_t again[3];
        spu_digest(again);
        EXPECT_EQ(std::vector<uint32_t>(again, again + 3), std::vector<uint32_t>(digest, digest + 3));
        const auto second = run_until(end);
        ASSERT_EQ(first.size(), second.size());
        ASSERT_EQ(first.size(), 3000u);
        int nonzero = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            ASSERT_EQ(first[i].left, second[i].left) << i << " replacement " << replacement;
            ASSERT_EQ(first[i].right, second[i].right) << i << " replacement " << replacement;
            nonzero += first[i].left != 0;
        }
        // Two silent runs would also match, so most of the 3000 frames must carry sound.
        EXPECT_GT(nonzero, 2000);
    }
}

TEST_F(SpuStateTest, OlderBlobAnchorsAtTheCurrentCycle) {
    busy_spu(false);
    run_until(500 * 768 + 100);
    const auto blob = save_blob();
    spu_test_at(900 * 768 + 123);
    // Passing 3312 cuts off the trailer. With no remainder to subtract, the anchor is the current
    // cycle, not the last sample boundary.
    ASSERT_TRUE(spu_state_load(blob.data(), 3312));
    uint64_t anchor = 0;
    ASSERT_TRUE(spu_time_anchor(&anchor));
    EXPECT_EQ(anchor, 900u * 768 + 123);
    // A remainder larger than the current cycle anchors at the current cycle itself.
    std::vector<uint8_t> b = blob;
    // Subtracting 700 from cycle 10 would wrap below zero, so the load has to clamp.
    const uint32_t r = 700;
    std::memcpy(b.data() + b.size() - 4, &r, 4);
    spu_test_at(10);
    ASSERT_TRUE(spu_state_load(b.data(), uint32_t(b.size())));
    ASSERT_TRUE(spu_time_anchor(&anchor));
    EXPECT_EQ(anchor, 10u);
}

TEST_F(SpuStateTest, DamagedBlobsAreRefusedAndChangeNothing) {
    busy_spu(true);
    run_until(200 * 768);
    const auto good = save_blob();
    ASSERT_EQ(good.size(), 6460u);
    struct Case { const char* name; uint32_t offset; uint32_t value; uint32_t width; };
    // Each entry breaks one field just past its limit. A voice index may reach 28, meaning the
    // 28-sample block is used up. A replacement record holds 17 bytes of its own and then a full
    // voice record, so the last case lands at 3312 + 9 * 131 + 17 + 82 = 4590.
    const Case cases[] = {
        {"voice index above 28", VOICE0 + 3 * VOICE_BYTES + 82, 29, 4},
        {"voice index negative", VOICE0 + 3 * VOICE_BYTES + 82, 0xFFFFFFFF, 4},
        {"replace slot above 31", VOICE0 + 5 * VOICE_BYTES + 12, 32, 4},
        {"pending slot above 31", VOICE0 + 23 * VOICE_BYTES + 16, 40, 4},
        {"envelope phase above 3", VOICE0 + 7 * VOICE_BYTES + 101, 4, 1},
        {"transfer address past sound RAM", COMMON + 0, 0x80000, 4},
        {"capture position past its buffer", COMMON + 48, 0x400, 4},
        {"reverb phase not a toggle", COMMON + 31, 2, 1},
        {"replacement flags above 3", REPLACE0 + 4 * REPLACE_BYTES + 16, 4, 1},
        {"replacement voice index above 28", REPLACE0 + 9 * REPLACE_BYTES + 17 + 82, 100, 4},
    };
    uint32_t before[3];
    spu_digest(before);
    for (const Case& c : cases) {
        // A fresh copy per case keeps one damage from hiding behind another.
        std::vector<uint8_t> b = good;
        // Copies the low bytes of value, so a width of 1 relies on a little-endian host.
        std::memcpy(b.data() + c.offset, &c.value, c.width);
        EXPECT_FALSE(spu_state_check_blob(b.data(), uint32_t(b.size()))) << c.name;
        EXPECT_FALSE(spu_state_load(b.data(), uint32_t(b.size()))) << c.name;
        uint32_t after[3];
        spu_digest(after);
        // Comparing with the digest from before the loop also catches a load that wrote some
        // fields and then refused.
        EXPECT_EQ(std::vector<uint32_t>(after, after + 3), std::vector<uint32_t>(before, before + 3)) << c.name;
    }
    EXPECT_FALSE(spu_state_load(good.data(), 6459));
    EXPECT_FALSE(spu_state_load(good.data(), 0));
    EXPECT_FALSE(spu_state_load(nullptr, 6460));
    EXPECT_EQ(spu_state_size(), 6460u);
    EXPECT_TRUE(spu_state_check_blob(good.data(), uint32_t(good.size())));
    uint32_t checked[3];
    spu_digest(checked);
    EXPECT_EQ(std::vector<uint32_t>(checked, checked + 3), std::vector<uint32_t>(before, before + 3))
        << "a check changes nothing";
    // The intact blob still loads, so the refusals above came from the damage and not from the
    // state the SPU was in.
    EXPECT_TRUE(spu_state_load(good.data(), uint32_t(good.size())));

    // The CD audio ring: the count must match the frames that follow and fit the ring.
    const uint32_t two[3] = {2, 0x11112222, 0x33334444};
    const uint32_t huge[1] = {CD_AUDIO_RING_FRAMES + 1};
    EXPECT_TRUE(cd_audio_state_check(reinterpret_cast<const uint8_t*>(two), 12));
    EXPECT_FALSE(cd_audio_state_check(reinterpret_cast<const uint8_t*>(two), 8));
    EXPECT_FALSE(cd_audio_state_check(reinterpret_cast<const uint8_t*>(huge), 4));
    EXPECT_FALSE(cd_audio_state_check(nullptr, 4));
}

TEST_F(SpuStateTest, DigestCoversRegistersVoicesAndTheRest) {
    busy_spu(false);
    run_until(100 * 768);
    const auto blob = save_blob();
    uint32_t d[3];
    spu_digest(d);
    // The digest is three CRCs over consecutive ranges of the saved blob. The last range includes
    // the trailer, so the clock must not move between the save and the digest.
    EXPECT_EQ(d[0], crc32(blob.data(), 512));
    EXPECT_EQ(d[1], crc32(blob.data() + 512, 3248 - 512));
    EXPECT_EQ(d[2], crc32(blob.data() + 3248, blob.size() - 3248));
    struct Case { const char* name; void (*change)(); int part; };
    const Case cases[] = {
        {"register shadow", [] { spu.regs[0x40] ^= 1; }, 0},
        {"voice record", [] { spu.voices[6].counter ^= 1; }, 1},
        {"voice sweep", [] { spu.voice_sweep[23][1].counter ^= 1; }, 1},
        {"transfer address", [] { spu.transfer_addr ^= 8; }, 2},
        {"main sweep", [] { spu.main_sweep[1].level ^= 1; }, 2},
    };
    // The changes pile up over the loop, so each is compared with a digest taken just before it. A
    // CRC-32 always notices a single flipped bit, and exactly one part may differ.
    for (const Case& c : cases) {
        uint32_t a[3], b[3];
        spu_digest(a);
        c.change();
        spu_digest(b);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i] != b[i], i == c.part) << c.name << " part " << i;
    }
}

TEST_F(SpuStateTest, CdAudioRingSection) {
    std::vector<AudioFrame> f = {{1, 2}, {3, 4}, {5, 6}};
    cd_audio_push(f.data(), 3);
    EXPECT_EQ(cd_audio_state_size(), 16u);
    std::vector<uint8_t> blob(16);
    EXPECT_EQ(cd_audio_state_save(blob.data()), 16u);
    // Little-endian: a count of 1, then left 0x1234 and right 0x5678.
    const uint8_t one[8] = {1, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
    EXPECT_TRUE(cd_audio_state_load(one, 8));
    // 8 bytes rather than 24 shows that a load replaces the queued frames instead of adding to
    // them.
    EXPECT_EQ(cd_audio_state_size(), 8u);
    uint8_t two[8] = {2, 0, 0, 0, 0x34, 0x12, 0x78, 0x56};
    EXPECT_FALSE(cd_audio_state_load(two, 8));
    EXPECT_FALSE(cd_audio_state_load(two, 3));
    EXPECT_FALSE(cd_audio_state_load(nullptr, 8));
    const uint32_t huge[2] = {CD_AUDIO_RING_FRAMES + 1, 0};
    EXPECT_FALSE(cd_audio_state_load(reinterpret_cast<const uint8_t*>(huge), 8));
    EXPECT_EQ(cd_audio_state_size(), 8u);   // refusals changed nothing
    spu_w(0x1AA, 0x8001);
    spu_w(0x180, 0x3FFF);
    spu_w(0x1B0, 0x7FFF);
    spu_test_advance_frames(1);
    const auto out = spu_pull_all();
    ASSERT_EQ(out.size(), 1u);
    // The fixed main volume 0x3FFF acts as 0x7FFE, while the CD volume is used as written. 0x1234
    // is 4660, which becomes 4659 after the CD volume and 4658 after the main volume.
    EXPECT_EQ(out[0].left, ((0x1234 * 0x7FFF) >> 15) * 0x7FFE >> 15);
    ASSERT_TRUE(cd_audio_state_load(blob.data(), 16));
    std::vector<uint8_t> again(cd_audio_state_size());
    cd_audio_state_save(again.data());
    // One frame was consumed before this load, yet the saved bytes match: the format does not
    // depend on how far the ring had been read.
    EXPECT_EQ(again, blob);
}

TEST_F(SpuStateTest, DiagnosticRecords) {
    busy_spu(false);
    run_until(50 * 768);
    spu_key_off(0x2);
    SpuStatusSnapshot st;
    spu_status_get(&st);
    EXPECT_EQ(st.ctrl, spu_get_ctrl());
    // Voice 1 was just released but still counts as active, since a voice ends only when its
    // envelope reaches 0.
    EXPECT_EQ(st.active_mask, 0xFFu);
    EXPECT_EQ(st.main_l, 0x3FFF);
    EXPECT_EQ(st.cd_l, 0x4000);
    // Counts voices started, not writes: one key-on with mask 0xFF gives 8.
    EXPECT_EQ(st.key_on_count, 8u);
    EXPECT_EQ(st.render_frames, 50u);
    EXPECT_GT(st.nonzero_frames, 10u);
    EXPECT_GE(st.peak, st.last_peak);
    EXPECT_EQ(st.cd_frames, 20000u - 50u);
    EXPECT_EQ(st.cd_push_frames, 20000u);

    SpuRegsSnapshot r;
    spu_regs_get(&r);
    EXPECT_EQ(r.main_r, 0x8030);
    EXPECT_EQ(r.kon, 0xFFu);
    EXPECT_EQ(r.koff, 0x2u);
    EXPECT_EQ(r.non, 0x40u);
    EXPECT_EQ(r.eon, 0x0Fu);
    EXPECT_EQ(r.reverb_enabled, 1);
    EXPECT_EQ(r.reverb_start, 0x38000u);
    // After 50 samples the reverb address is 50 bytes past its start, and the capture position has
    // moved two bytes per sample.
    EXPECT_EQ(r.reverb_addr, 0x38000u + 50u);
    EXPECT_EQ(r.capture_pos, 100u);
    EXPECT_EQ(r.sweep_l_mask, 0u);
    EXPECT_EQ(r.sweep_r_mask, 0xAAu);
    // Bit 1 stands for the right main volume, which busy_spu put in sweep mode.
    EXPECT_EQ(r.main_sweep, 2u);
    EXPECT_EQ(r.zero, 0);

    SpuVoiceSnapshot v;
    spu_voice_get(1, &v);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.pitch, 0x0700 + 0x5A3);
    EXPECT_EQ(v.adsr_lo, 0x0A11);
    EXPECT_EQ(v.env_phase, SPU_ENV_RELEASE);
    // Fixed volumes are doubled into the current level: 0x1300 becomes 0x2600.
    EXPECT_EQ(v.vol_cur_l, (0x1300) * 2);
    EXPECT_EQ(v.phase, uint16_t(spu.voices[1].counter));
    // No replacement voice runs here, so index 24 must overwrite the data of voice 1 with an
    // inactive record.
    spu_voice_get(24, &v);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.pitch, 0);
    // Null outputs have to be tolerated; these calls pass by returning.
    spu_voice_get(0, nullptr);
    spu_status_get(nullptr);
    spu_regs_get(nullptr);
}

}  // namespace
