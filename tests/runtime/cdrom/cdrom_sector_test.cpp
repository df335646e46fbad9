// Sector delivery: which sectors become data and which become XA audio, the slot sizes, XA
// streams through the CD audio ring, end of file with auto-pause, and CD audio playback with
// its reports and track changes.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_sector.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_state.h"

using V = std::vector<uint8_t>;

namespace {
// LBAs of the XA fixture.
enum : uint32_t {
    XA_DATA = 0,       // 0..3 data (Mode 2 Form 1)
    XA_STEREO = 4,     // file 1 channel 0, stereo 37,800 Hz
    XA_MONO = 5,       // file 1 channel 0, mono 18,900 Hz
    XA_8BIT = 6,       // file 1 channel 0, 8-bit samples (not decoded)
    XA_OTHER_CH = 7,   // file 1 channel 1, stereo
    XA_EOF = 8,        // file 1 channel 0, stereo, end of file
    XA_HIST_CH0 = 9,   // file 1 channel 0, stereo, zero nibbles through filter 1
    XA_COUNT = 12,     // 10..11 data
};

// Left 4096 and right -4096 for 28 frames, then zeros (see the decoder tests).
Bytes stereo_payload() { return xa_payload({0, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint32_t>(28, 0xF1)); }

// Unit 0 filter 1 from one impulse: 4096, 3840, 3600, ...
Bytes decay_payload() {
    std::vector<uint32_t> w(28, 0);
    w[0] = 0x01;
    return xa_payload({0x10, 0, 0, 0, 0, 0, 0, 0}, w);
}

// Unit 0 filter 1 with zero nibbles: only the history speaks.
Bytes history_payload() { return xa_payload({0x10, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint32_t>(28, 0)); }

std::string write_xa_bin(const TempDir& dir) {
    Bytes bin;
    auto add = [&](const Bytes& s) { bin.insert(bin.end(), s.begin(), s.end()); };
    for (uint32_t l = 0; l < XA_COUNT; ++l) {
        switch (l) {
        case XA_STEREO: add(xa_raw_sector(l, 1, 0, 0x64, 0x01, stereo_payload())); break;
        case XA_MONO: add(xa_raw_sector(l, 1, 0, 0x64, 0x04, decay_payload())); break;
        case XA_8BIT: add(xa_raw_sector(l, 1, 0, 0x64, 0x11, stereo_payload())); break;
        case XA_OTHER_CH: add(xa_raw_sector(l, 1, 1, 0x64, 0x01, history_payload())); break;
        case XA_EOF: add(xa_raw_sector(l, 1, 0, 0xE4, 0x01, stereo_payload())); break;
        case XA_HIST_CH0: add(xa_raw_sector(l, 1, 0, 0x64, 0x01, history_payload())); break;
        default: add(raw_sector(l, data_sector(l).data(), 2)); break;
        }
    }
    write_file(dir / "xa.bin", bin);
    return dir / "xa.bin";
}

uint64_t pushed() {
    CdAudioRingStats s{};
    cd_audio_stats_get(&s);
    return s.pushed;
}

// The frames in the CD audio ring, oldest first.
std::vector<AudioFrame> ring_frames() {
    std::vector<uint8_t> blob(cd_audio_state_size());
    cd_audio_state_save(blob.data());
    uint32_t n;
    std::memcpy(&n, blob.data(), 4);
    std::vector<AudioFrame> f(n);
    std::memcpy(f.data(), blob.data() + 4, size_t(n) * 4);
    return f;
}

bool read_lba(uint32_t lba) {
    const uint32_t a = lba + 150;
    return cdrom_read_sector(int32_t(a / 4500), int32_t((a / 75) % 60), int32_t(a % 75));
}
}  // namespace

TEST(CdromSector, DeliveryAndXaDecodingFollowModeFilterAndCoding) {
    struct Case {
        const char* name;
        uint32_t lba;
        uint8_t mode;
        uint8_t filter_channel;
        bool muted;
        int32_t delivered_size;   // 0: not delivered
        uint64_t frames;          // pushed to the CD audio ring
    };
    const Case cases[] = {
        {"real-time audio, filter on, XA off", XA_STEREO, 0x08, 0, false, 0, 0},
        {"8-bit XA, filter off, XA on", XA_8BIT, 0x40, 0, false, 2048, 0},
        {"8-bit XA, whole sectors", XA_8BIT, 0x60, 0, false, 2340, 0},
        {"8-bit XA, filter on", XA_8BIT, 0x48, 0, false, 0, 0},
        {"stereo 37.8 kHz", XA_STEREO, 0x40, 0, false, 0, 2352},
        {"mono 18.9 kHz", XA_MONO, 0x40, 0, false, 0, 9408},
        {"stereo through a matching filter", XA_STEREO, 0x48, 0, false, 0, 2352},
        {"filtered out", XA_STEREO, 0x48, 1, false, 0, 0},
        {"muted: handed over as data", XA_STEREO, 0x40, 0, true, 2048, 0},
        {"data sector in XA mode", XA_DATA, 0x48, 0, false, 2048, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd_power_on();
        TempDir dir;
        ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
        g_cdrom.mode = c.mode;
        g_cdrom.filter_file = 1;
        g_cdrom.filter_channel = c.filter_channel;
        g_cdrom.muted = c.muted ? 1 : 0;
        const bool delivered = read_lba(c.lba);
        EXPECT_EQ(delivered, c.delivered_size != 0);
        EXPECT_EQ(g_cdrom.write_slot, delivered ? 1u : 0u);
        if (delivered) {
            EXPECT_EQ(g_cdrom.slots[1].sector_size, c.delivered_size);
        }
        EXPECT_EQ(pushed(), c.frames);
        EXPECT_EQ(cdrom_xa_stream_active(), c.frames != 0);
        EXPECT_EQ(cdrom_last_sector_lba(), int32_t(c.lba));
        EXPECT_EQ(g_cdrom.last.size, delivered ? c.delivered_size : 2048);
        EXPECT_EQ(g_cdrom.last.xa_file, c.lba == XA_DATA ? 0 : 1);
    }
}

TEST(CdromSector, XaSamplesReachTheRingResampledAndThroughTheVolumes) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
    g_cdrom.mode = 0x40;
    ASSERT_FALSE(read_lba(XA_STEREO));
    std::vector<AudioFrame> f = ring_frames();
    ASSERT_EQ(f.size(), 2352u);
    // Output k lies at input k * 6/7: outputs 0..31 fall between inputs 0..27, all +-4096;
    // output 32 lies 3/7 of the way from input 27 to the zeros of input 28.
    EXPECT_EQ(f[0].left, 4096);
    EXPECT_EQ(f[0].right, -4096);
    EXPECT_EQ(f[31].left, 4096);
    EXPECT_EQ(f[32].left, 4096 - 4096 * 18900 / 44100);
    EXPECT_EQ(f[32].right, -(4096 - 4096 * 18900 / 44100));
    EXPECT_EQ(f[40].left, 0);

    // Swapped channels at half volume.
    cd_audio_reset();
    const uint8_t swap[4] = {0, 0x40, 0x40, 0};
    std::memcpy(g_cdrom.cd_volume_applied, swap, 4);
    cdrom_xa_reset();
    read_lba(XA_STEREO);
    f = ring_frames();
    EXPECT_EQ(f[0].left, -2048);
    EXPECT_EQ(f[0].right, 2048);
}

TEST(CdromSector, DecoderHistoryCarriesWithinAStreamAndResetsOnAChannelChange) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
    g_cdrom.mode = 0x40;
    // Both sectors decode only their history through filter 1: the first output frame is
    // (s1 * 60 + 32) >> 6 of the history they start from.
    read_lba(XA_HIST_CH0);
    EXPECT_EQ(g_cdrom.xa_stream_key[1], 0);
    g_cdrom.xa_history[0] = 1000;   // as if channel 0's stream had left it there
    cd_audio_reset();
    read_lba(XA_OTHER_CH);
    std::vector<AudioFrame> f = ring_frames();
    ASSERT_EQ(f.size(), 2352u);
    EXPECT_EQ(f[0].left, 0) << "a new channel starts from a zero history";
    EXPECT_EQ(g_cdrom.xa_stream_key[1], 1);
    g_cdrom.xa_history[0] = 1000;
    cd_audio_reset();
    read_lba(XA_OTHER_CH);
    f = ring_frames();
    EXPECT_EQ(f[0].left, 938) << "the same stream continues from its history";
}

TEST(CdromSector, WholeSectorModeOnAPlainImageSynthesizesTheHeader) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 300)));
    g_cdrom.mode = 0x20;
    ASSERT_TRUE(read_lba(250));   // 00:05:25
    const SectorSlot& s = g_cdrom.slots[1];
    ASSERT_EQ(s.sector_size, 2060);
    EXPECT_EQ(V(s.data, s.data + 12), (V{0x00, 0x05, 0x25, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes user = data_sector(250);
    EXPECT_EQ(0, std::memcmp(s.data + 12, user.data(), 2048));
    EXPECT_EQ(g_cdrom.last.have_raw, 0);
}

TEST(CdromSector, EndOfFileWithAutoPauseStopsTheReadAndAnswersInt4) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
    EXPECT_EQ(cd_exchange(0x0D, {0x01, 0x00}), (V{3, 0x02}));
    EXPECT_EQ(cd_exchange(0x0E, {0xCA}), (V{3, 0x02}));   // double speed, XA, filter, auto-pause
    EXPECT_EQ(cd_exchange(0x02, msf_of(XA_EOF)), (V{3, 0x02}));
    EXPECT_EQ(cd_exchange(0x1B), (V{3, 0x22}));
    EXPECT_EQ(cd_next_response(), (V{4, 0x22})) << "data end, status keeps the reading bit";
    EXPECT_EQ(g_cdrom.reading, 0);
    EXPECT_EQ(pushed(), 2352u) << "the last sector of the file still plays";
    EXPECT_EQ(cd_next_response(2000000), V{}) << "the read stopped";
}

TEST(CdromSector, EndOfFileWaitsForTheAcknowledgeOfAnEarlierResponse) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
    g_cdrom.mode = 0x4A;
    g_cdrom.filter_file = 1;
    ASSERT_FALSE(read_lba(XA_EOF));
    EXPECT_EQ(g_cdrom.xa_eof_pending, 1);
    cd_command(0x01);   // a response waits
    cd_advance(10000);
    EXPECT_EQ(cd_irq_type(), 3);
    EXPECT_EQ(g_cdrom.xa_eof_pending, 1);
    cd_response();
    cd_ack();
    EXPECT_EQ(cd_next_response(), (V{4, 0x02}));
}

TEST(CdromSector, XaSectorsKeepRealTimeAtDoubleSpeed) {
    cd_power_on();
    TempDir dir;
    ASSERT_TRUE(cd_mount(write_xa_bin(dir)));
    g_cdrom.active_divisor = 4;   // a faster configured speed does not touch XA streaming
    cd_exchange(0x0E, {0xC0});
    cd_exchange(0x02, msf_of(XA_STEREO));
    cd_exchange(0x06);
    cd_advance(451584 + 10);
    EXPECT_EQ(pushed(), 2352u) << "first XA sector after one double-speed sector time";
    cd_advance(225792);
    EXPECT_EQ(pushed(), 2352u + 9408u) << "the next one sector time later";
}

// CD audio on the three-track fixture.
class CdromCdda : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        cd_power_on();
        ASSERT_TRUE(cd_mount(write_mixed_cue(dir)));
    }
};

TEST_F(CdromCdda, PlaysSeventyFiveSectorsASecondAtEitherSpeed) {
    for (uint8_t mode : {uint8_t(0x00), uint8_t(0x80)}) {
        SCOPED_TRACE(int(mode));
        cd_power_on();
        ASSERT_TRUE(cd_mount(write_mixed_cue(dir)));
        cd_exchange(0x0E, {mode});
        EXPECT_EQ(cd_exchange(0x03, {0x02}), (V{3, 0x82}));
        const uint64_t before = g_cdrom.cdda_sectors;
        cd_advance(451584 * 10 + 100);
        EXPECT_EQ(g_cdrom.cdda_sectors - before, 10u);
        EXPECT_EQ(pushed() % 588, 0u);
        EXPECT_GE(pushed(), 588u * 10);
    }
}

TEST_F(CdromCdda, SamplesAreTheTrackBytesLittleEndian) {
    cd_exchange(0x03, {0x02});
    cd_audio_reset();
    cd_advance(451584 + 10);
    std::vector<AudioFrame> f = ring_frames();
    ASSERT_GE(f.size(), 588u);
    // audio_sectors(.., 0x11) from LBA 20: byte i of the track region is (0x11 + i) & 0xFF.
    const uint32_t base = (MIXED_T2_START - MIXED_T2_START2) * 2352;
    auto byte = [&](uint32_t i) { return uint8_t(0x11 + base + i); };
    EXPECT_EQ(uint16_t(f[0].left), uint16_t(byte(0) | byte(1) << 8));
    EXPECT_EQ(uint16_t(f[0].right), uint16_t(byte(2) | byte(3) << 8));
    EXPECT_EQ(uint16_t(f[587].right), uint16_t(byte(587 * 4 + 2) | byte(587 * 4 + 3) << 8));
}

TEST_F(CdromCdda, ReportsEveryTenFramesWhileTheFlagIsClear) {
    cd_exchange(0x0E, {0x04});
    EXPECT_EQ(cd_exchange(0x03, {0x02}), (V{3, 0x82}));
    // Track 2 plays from LBA 22 (absolute frame 172 = 00:02:22): reports at frames 30, 40, 50...
    std::vector<V> reports;
    for (int i = 0; i < 3; ++i) reports.push_back(cd_next_response());
    for (const V& r : reports) {
        ASSERT_EQ(r.size(), 9u);
        EXPECT_EQ(r[0], 1) << "INT1";
        EXPECT_EQ(r[1], 0x82);
        EXPECT_EQ(r[2], 0x02) << "track";
        EXPECT_EQ(r[3], 0x01) << "inside INDEX 01";
    }
    // Frame 30 (odd tens): relative time, LBA 30 - 22 = 8 frames, second byte with bit 7.
    // Frame 40 (even): absolute 00:02:40. Frame 50: relative 28 frames.
    EXPECT_EQ(V(reports[0].begin() + 4, reports[0].begin() + 7), (V{0x00, 0x80, 0x08}));
    EXPECT_EQ(V(reports[1].begin() + 4, reports[1].begin() + 7), (V{0x00, 0x02, 0x40}));
    EXPECT_EQ(V(reports[2].begin() + 4, reports[2].begin() + 7), (V{0x00, 0x80, 0x28}));
    // The peak: the largest left sample of the sector reported (LBA 30).
    const uint32_t lba = 30;
    const uint32_t base = (lba - MIXED_T2_START2) * 2352;
    int32_t peak = 0;
    for (uint32_t i = 0; i < 588; ++i) {
        const int16_t l = int16_t(uint16_t(uint8_t(0x11 + base + i * 4) | uint8_t(0x11 + base + i * 4 + 1) << 8));
        peak = std::max(peak, std::abs(int32_t(l)));
    }
    peak = std::min(peak, 0x7FFF);
    EXPECT_EQ(reports[0][7] | reports[0][8] << 8, peak);
}

TEST_F(CdromCdda, NoReportWhileAResponseWaits) {
    cd_exchange(0x0E, {0x04});
    cd_exchange(0x03, {0x02});
    cd_command(0x01);   // its INT3 stays unacknowledged
    cd_advance(451584 * 30);
    EXPECT_EQ(cd_irq_type(), 3);
    EXPECT_EQ(cd_response(), (V{0x82}));
}

TEST_F(CdromCdda, PlayRunsIntoTheNextAudioTrackAndEndsAtTheLeadOut) {
    cd_exchange(0x02, msf_of(MIXED_T3_START - 3));
    cd_exchange(0x03);
    EXPECT_EQ(g_cdrom.play_track, 2);
    cd_advance(451584 * 4 + 100);
    EXPECT_EQ(g_cdrom.play_track, 3) << "track 2 ran into track 3";
    EXPECT_EQ(cd_exchange(0x11)[1], 0x03) << "GetlocP names track 3";
    cd_advance(451584 * 20);
    EXPECT_EQ(g_cdrom.playing, 0) << "stopped at the lead-out";
    EXPECT_EQ(g_cdrom.stat & 0x80, 0);
    EXPECT_EQ(cd_next_response(), (V{4, 0x02}));
}

TEST_F(CdromCdda, AutoPauseStopsAtTheEndOfTheTrack) {
    cd_exchange(0x0E, {0x02});
    cd_exchange(0x02, msf_of(MIXED_T3_START - 2));
    cd_exchange(0x03);
    cd_advance(451584 * 3 + 100);
    EXPECT_EQ(g_cdrom.playing, 0);
    EXPECT_EQ(g_cdrom.cdda_sectors, 2u);
    EXPECT_EQ(cd_next_response(), (V{4, 0x02}));
}

TEST_F(CdromCdda, MutedPlaybackPushesSilence) {
    cd_exchange(0x0B);
    cd_exchange(0x03, {0x02});
    cd_audio_reset();
    cd_advance(451584 + 10);
    std::vector<AudioFrame> f = ring_frames();
    ASSERT_GE(f.size(), 588u);
    for (size_t i = 0; i < 588; ++i) {
        ASSERT_EQ(f[i].left | f[i].right, 0) << i;
    }
}
