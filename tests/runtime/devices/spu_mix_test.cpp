// SPU mixing: frame timing, the batch callback, SPUCNT off, CD audio input and its ring, the
// output queue, capture buffers and the reverb (against a model, with its write gate and
// half-rate phase).
#include "runtime/devices/spu_mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/core/scheduler.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_reverb.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/spu_voice.h"
#include "spu_testlib.h"

namespace {

// The SPU is global state, so it is reset on both sides of a test.
struct SpuMixTest : ::testing::Test {
    void SetUp() override { spu_test_reset(); }
    void TearDown() override { spu_test_reset(); }
};

// Two ramps that wrap at different periods, so swapped channels or a shifted frame show up. Left
// stays within -16000..15984 and right within -14000..13960, so neither overflows 16 bits. With
// seed 0, frame 1 is (97 - 1000) * 16 = -14448 on the left and (31 - 350) * 40 = -12760 on the
// right.
std::vector<AudioFrame> cd_signal(uint32_t n, int seed = 0) {
    std::vector<AudioFrame> f(n);
    for (uint32_t i = 0; i < n; ++i) {
        f[i].left = int16_t((int((i * 97 + seed) % 2000) - 1000) * 16);
        f[i].right = int16_t((int((i * 31 + seed * 7) % 700) - 350) * 40);
    }
    return f;
}

TEST_F(SpuMixTest, OneFramePer768CyclesAndTimeGoingBack) {
    spu_w(0x1AA, 0x8000);
    spu_test_at(767);
    EXPECT_EQ(spu_run_to_now(), 0u);
    spu_test_at(768);
    EXPECT_EQ(spu_run_to_now(), 1u);
    // One frame is already made, so 5001 * 768 + 100 cycles owe 5000 more and leave 100 over.
    spu_test_at(768 + 5000 * 768 + 100);
    EXPECT_EQ(spu_run_to_now(), 5000u);
    uint64_t anchor = 0;
    ASSERT_TRUE(spu_time_anchor(&anchor));
    EXPECT_EQ(anchor, 768u + 5000u * 768u);   // the remainder waits for the next call
    EXPECT_EQ(spu_output_queued(), 5001);
    spu_test_at(1000);   // time went back: re-anchor, make nothing
    EXPECT_EQ(spu_run_to_now(), 0u);
    ASSERT_TRUE(spu_time_anchor(&anchor));
    EXPECT_EQ(anchor, 1000u);
    spu_test_at(1000 + 768);
    EXPECT_EQ(spu_run_to_now(), 1u);
    // 1 + 5000 + 1 frames. The dry tap reaches the same total because the SPU was switched on at
    // the start.
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_SPU_OUT), 5002u);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_DRY), 5002u);
    SpuMixStats st;
    spu_mix_stats_get(&st);
    EXPECT_EQ(st.frames_rendered, 5002u);
}

// The callback is a plain function pointer without a context argument, so its log and its answer
// are static. A nonzero answer keeps the run out of the output queue; args holds the latest call.
struct BatchLog {
    static inline std::vector<uint64_t> args;
    static inline int answer = 0;
    static int cb(uint64_t elapsed, uint64_t frames, uint64_t anchor) {
        args = {elapsed, frames, anchor};
        return answer;
    }
};

TEST_F(SpuMixTest, BatchCallbackCanKeepARunOutOfTheQueue) {
    spu_set_batch_callback(BatchLog::cb);
    BatchLog::answer = 1;
    spu_test_at(3 * 768 + 5);
    EXPECT_EQ(spu_run_to_now(), 3u);
    // Elapsed is the full 2309 cycles, including the 5 that make no frame, and the anchor is the
    // one from before the run.
    EXPECT_EQ(BatchLog::args, (std::vector<uint64_t>{3 * 768 + 5, 3, 0}));
    EXPECT_EQ(spu_output_queued(), 0);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_SPU_OUT), 3u);   // still made and counted
    BatchLog::answer = 0;
    spu_test_advance_frames(2);
    EXPECT_EQ(spu_output_queued(), 2);
    spu_set_batch_callback(nullptr);
}

TEST_F(SpuMixTest, SpuOffIsSilentAndLeavesCdAudioAndCaptureAlone) {
    // Main and CD volumes are set high, so the silence below has to come from the SPU being off
    // and not from a zero volume.
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x1B0, 0x7FFF);
    spu_w(0x1B2, 0x7FFF);
    spu_w(0x1AA, 0x0001);   // CD audio enabled, SPU off
    const auto cd = cd_signal(100);
    cd_audio_push(cd.data(), 100);
    spu_test_advance_frames(50);
    const auto frames = spu_pull_all();
    ASSERT_EQ(frames.size(), 50u);
    for (const AudioFrame& f : frames) EXPECT_EQ(f.left | f.right, 0);
    CdAudioRingStats cs;
    cd_audio_stats_get(&cs);
    // All 100 frames are still in the ring after 50 output frames: while the SPU is off the ring
    // is not read.
    EXPECT_EQ(cs.fill, 100u);
    EXPECT_EQ(spu.capture_pos, 0u);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_DRY), 0u);   // the dry tap counts only while enabled
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_SPU_OUT), 50u);
}

TEST_F(SpuMixTest, CdAudioThroughVolumesAndCapture) {
    spu_w(0x180, 0x2000);   // main volume 0x4000
    spu_w(0x182, 0x3FFF);   // main volume 0x7FFE
    spu_w(0x1B0, 0x7FFF);
    spu_w(0x1B2, 0x4000);
    spu_w(0x1AA, 0x8001);
    const auto cd = cd_signal(300);
    cd_audio_push(cd.data(), 300);
    spu_test_advance_frames(300);
    const auto frames = spu_pull_all();
    ASSERT_EQ(frames.size(), 300u);
    for (uint32_t i = 0; i < 300; ++i) {
        // The CD volume is applied first and the main volume second, each with its own shift that
        // rounds down; merging them into one product could change the last bit. For frame 0 the
        // left sample -16000 becomes -16000 and then -8000, and the right sample -14000 becomes
        // -7000 and stays -7000.
        const int l = ((cd[i].left * 0x7FFF) >> 15) * 0x4000 >> 15;
        const int r = ((cd[i].right * 0x4000) >> 15) * 0x7FFE >> 15;
        ASSERT_EQ(frames[i].left, l) << i;
        ASSERT_EQ(frames[i].right, r) << i;
    }
    // The capture buffers hold the raw CD samples at 2 bytes per frame.
    const uint8_t* ram = spu_ram();
    // Samples are little-endian, left from 0 and right from 0x400, so frame 17 is at bytes 34 and
    // 35 of each buffer. The 0x400 bytes between the two starts hold 512 frames, so 300 frames do
    // not run from one into the other.
    for (uint32_t i : {0u, 17u, 299u}) {
        EXPECT_EQ(int16_t(ram[2 * i] | ram[2 * i + 1] << 8), cd[i].left) << i;
        EXPECT_EQ(int16_t(ram[0x400 + 2 * i] | ram[0x401 + 2 * i] << 8), cd[i].right) << i;
    }
    CdAudioRingStats cs;
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.fill, 0u);
    EXPECT_EQ(cs.underflow, 0u);
    spu_test_advance_frames(10);   // the ring ran dry while CD audio is enabled
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.underflow, 10u);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_CD_IN), 300u);
}

TEST_F(SpuMixTest, CdRingIsReadEvenWithCdAudioDisabled) {
    spu_w(0x1AA, 0x8000);
    const auto cd = cd_signal(40);
    cd_audio_push(cd.data(), 40);
    spu_test_advance_frames(50);
    CdAudioRingStats cs;
    cd_audio_stats_get(&cs);
    // The 40 frames are used up at the output rate although none is heard, so old CD audio does
    // not pile up to be played when the input is enabled later.
    EXPECT_EQ(cs.fill, 0u);
    EXPECT_EQ(cs.underflow, 0u);   // no underflow counted while CD audio is disabled
    for (const AudioFrame& f : spu_pull_all()) EXPECT_EQ(f.left | f.right, 0);
}

TEST_F(SpuMixTest, CdRingOverflowKeepsTheNewestFrames) {
    std::vector<AudioFrame> big(400000);
    // Left carries the low 16 bits of the frame's index and right the high bits, so a frame taken
    // from the ring tells its position in the push.
    for (uint32_t i = 0; i < big.size(); ++i) big[i] = {int16_t(i), int16_t(i >> 16)};
    cd_audio_push(big.data(), int32_t(big.size()));
    CdAudioRingStats cs;
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.fill, CD_AUDIO_RING_FRAMES);
    EXPECT_EQ(cs.overflow, 47200u);
    // 400000 - 47200 = 352800 frames fit. The pushed count covers the frames that were kept, not
    // those offered.
    EXPECT_EQ(cs.pushed, uint64_t(CD_AUDIO_RING_FRAMES));
    cd_audio_push(big.data(), 10);   // a full ring drops its oldest frames
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.overflow, 47210u);
    std::vector<uint8_t> blob(cd_audio_state_size());
    ASSERT_EQ(cd_audio_state_save(blob.data()), blob.size());
    AudioFrame oldest;
    // In the saved state the frames start after the first 4 bytes, oldest first. 47200 + 10 frames
    // were lost, so the oldest left is index 47210, which as a signed 16-bit value is -18326.
    std::memcpy(&oldest, blob.data() + 4, 4);
    EXPECT_EQ(oldest.left, int16_t(47210));
    // A null pointer or a zero count must leave the overflow count as it is.
    cd_audio_push(nullptr, 5);
    cd_audio_push(big.data(), 0);
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.overflow, 47210u);
    cd_audio_reset();
    cd_audio_stats_get(&cs);
    EXPECT_EQ(cs.fill + cs.pushed + cs.overflow + cs.underflow, 0u);
}

TEST_F(SpuMixTest, OutputQueueDropsTheOldestWhenFull) {
    spu_w(0x1AA, 0x8001);
    spu_w(0x180, 0x3FFF);
    spu_w(0x1B0, 0x7FFF);
    std::vector<AudioFrame> cd(20000);
    // The sample value is the frame's index, so a pulled frame shows how many were dropped before
    // it. 20000 still fits a signed 16-bit sample.
    for (uint32_t i = 0; i < cd.size(); ++i) cd[i] = {int16_t(i), 0};
    cd_audio_push(cd.data(), 20000);
    spu_test_advance_frames(20000);
    EXPECT_EQ(spu_output_queued(), int32_t(SPU_OUTPUT_QUEUE_FRAMES));
    // 20000 frames made less the 16384 the queue holds.
    EXPECT_EQ(spu_output_drops(), 3616u);
    AudioFrame f[3];
    ASSERT_EQ(spu_output_pull(f, 3), 3);
    // Index 3616 passes through the CD volume as 3615 and through the main volume as 3614, since
    // each shift rounds down.
    const int first = ((3616 * 0x7FFF) >> 15) * 0x7FFE >> 15;
    EXPECT_EQ(f[0].left, first);
    spu_output_drop(100);
    EXPECT_EQ(spu_output_queued(), int32_t(SPU_OUTPUT_QUEUE_FRAMES) - 103);
    ASSERT_EQ(spu_output_pull(f, 1), 1);
    // 3 frames pulled and 100 dropped put the head at index 3616 + 103 = 3719.
    EXPECT_EQ(f[0].left, ((3719 * 0x7FFF) >> 15) * 0x7FFE >> 15);
    // Dropping more frames than are queued empties the queue, and a pull from it then returns 0.
    spu_output_drop(1 << 20);
    EXPECT_EQ(spu_output_queued(), 0);
    EXPECT_EQ(spu_output_pull(f, 3), 0);
    spu_test_advance_frames(5);
    spu_output_reset();
    EXPECT_EQ(spu_output_queued(), 0);
}

// ---- Reverb against a model ------------------------------------------------------------------

int clamp16(int x) { return std::clamp(x, -32768, 32767); }
// Multiplies by a gain in which 0x8000 is 1.0. The product is 64 bits wide because x may be a sum
// beyond 16 bits, and the shift rounds toward minus infinity, so mul(-1, 1) is -1 and not 0.
int mul(int x, int g) { return int((int64_t(x) * g) >> 15); }

// A plain second implementation of the reverb to compare the device with. It works on its own copy
// of sound RAM, so its writes do not disturb the device's, and the two memories can be compared at
// the end. One step stands for two output frames in the mixer.
struct ReverbModel {
    std::vector<uint8_t> ram;
    uint16_t reg[32];
    int vlout, vrout;
    // Byte addresses, with cur staying in base..0x7FFFE. Register offsets count from cur, which
    // moves with each step, so a value written now is found at a lower offset later.
    uint32_t base, cur;
    bool write;

    // Turns an offset of 8-byte units plus bytes into an address inside base..0x7FFFF. The
    // remainder of a negative number is negative in C++, hence the correction. With base and cur
    // at 0x38000, 0 units and -2 bytes give -2, then 0x47FFE, and so address 0x7FFFE.
    uint32_t at(int units, int bytes) const {
        const int64_t size = 0x80000 - base;
        int64_t off = (int64_t(cur) + units * 8 + bytes - base) % size;
        if (off < 0) off += size;
        return uint32_t(base + off) & 0x7FFFE;
    }
    int rd(uint32_t a) const { return int16_t(ram[a] | ram[a + 1] << 8); }
    // With the gate closed the reads go on and the memory keeps its contents. The clamp is needed
    // because the filter sums can pass 16 bits, and storing the low bytes alone would flip the
    // sign.
    void wr(uint32_t a, int v) {
        if (!write) return;
        v = clamp16(v);
        ram[a] = uint8_t(v);
        ram[a + 1] = uint8_t(v >> 8);
    }
    // The same registers are read in two ways: gains are signed through g(), offsets unsigned
    // through m().
    int g(int i) const { return int16_t(reg[i]); }
    int m(int i) const { return reg[i]; }

    void step(int lin, int rin, int& lo, int& ro) {
        lin = mul(lin, g(30));
        rin = mul(rin, g(31));
        // same side, then different side reflections
        const int ls2 = rd(at(m(10), -2)), ld = rd(at(m(16), 0));
        // A low-pass filter: the old value moves toward input plus feedback by the fraction g(2).
        // The old value lies 2 bytes below the write address because cur has moved 2 bytes since
        // the last step. With an old value of 1000, a target of 3000 and a gain of 0x4000, the
        // result is 2000.
        wr(at(m(10), 0), ls2 + mul(lin + mul(ld, g(7)) - ls2, g(2)));
        const int rs2 = rd(at(m(11), -2)), rd_ = rd(at(m(17), 0));
        wr(at(m(11), 0), rs2 + mul(rin + mul(rd_, g(7)) - rs2, g(2)));
        // Here the feedback crosses over: left reads through register 25 and right through 24.
        // These reads come after the two writes above, and in a small work area they can hit the
        // same address, so the order of the four blocks matters.
        const int lf2 = rd(at(m(18), -2)), lx = rd(at(m(25), 0));
        wr(at(m(18), 0), lf2 + mul(lin + mul(lx, g(7)) - lf2, g(2)));
        const int rf2 = rd(at(m(19), -2)), rx = rd(at(m(24), 0));
        wr(at(m(19), 0), rf2 + mul(rin + mul(rx, g(7)) - rf2, g(2)));
        int l = mul(rd(at(m(12), 0)), g(3)) + mul(rd(at(m(14), 0)), g(4)) + mul(rd(at(m(20), 0)), g(5)) +
                mul(rd(at(m(22), 0)), g(6));
        int r = mul(rd(at(m(13), 0)), g(3)) + mul(rd(at(m(15), 0)), g(4)) + mul(rd(at(m(21), 0)), g(5)) +
                mul(rd(at(m(23), 0)), g(6));
        // All-pass stage. src is read a second time after the write on purpose: when the distance
        // m(di) is a multiple of the work area's size, src is the address just written, and the
        // sum must then use the new value. With an 8-byte area this is the case for every
        // distance.
        auto apf = [&](int x, int mi, int di, int gi) {
            const uint32_t src = at(m(mi) - m(di), 0);
            x = clamp16(x - mul(rd(src), g(gi)));
            wr(at(m(mi), 0), x);
            return mul(x, g(gi)) + rd(src);
        };
        l = apf(l, 26, 0, 8);
        r = apf(r, 27, 0, 8);
        // The first stage's result goes on unclamped, since the second stage clamps its own input
        // difference; the final sum is clamped before the output volume.
        l = clamp16(apf(l, 28, 1, 9));
        r = clamp16(apf(r, 29, 1, 9));
        lo = mul(l, vlout);
        ro = mul(r, vrout);
        // Past the end the mask gives 0, and the maximum lifts that back to base: 0x7FFFE + 2
        // becomes 0 and then, for a base of 0x38000, 0x38000.
        cur = std::max(base, (cur + 2) & 0x7FFFE);
    }
};

// In register order from 0x1C0 upward, which the model relies on when it picks entries by index.
// Entries 2 to 9, 30 and 31 are signed gains, so 0x9C00 is -25600, about -0.78; the others are
// unsigned offsets in units of 8 bytes.
const uint16_t REVERB_REGS[32] = {
    0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x0904,
    0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
    0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x7000,
};

// The model over a copy of sound RAM as it is now, with output volumes 0x3000 and 0xD000.
ReverbModel reverb_model(const uint16_t* regs, uint16_t mbase, bool write) {
    ReverbModel m;
    m.ram.assign(spu_ram(), spu_ram() + SPU_RAM_SIZE);
    std::copy(regs, regs + 32, m.reg);
    m.vlout = 0x3000;
    // The cast keeps the sign: 0xD000 is -12288, so the right output is inverted at the same level
    // as the left.
    m.vrout = int16_t(0xD000);
    // The register counts in units of 8 bytes, so 0x7000 is address 0x38000.
    m.base = m.cur = mbase * 8u;
    m.write = write;
    return m;
}

TEST_F(SpuMixTest, ReverbMatchesTheModelWithAndWithoutItsWriteGate) {
    for (bool enabled : {true, false}) {
        spu_test_reset();
        constexpr uint16_t MBASE = 0x7000;   // work area 0x38000..0x7FFFF
        // A work area that already holds something, so a write-gated reverb still sounds.
        std::vector<uint8_t> fill(0x48000);
        for (uint32_t i = 0; i < fill.size(); ++i) fill[i] = uint8_t((i * 131) >> 3);
        upload_dma(0x38000, fill);
        for (int i = 0; i < 32; ++i) spu_w(0x1C0 + 2 * i, REVERB_REGS[i]);
        spu_w(0x184, 0x3000);
        spu_w(0x186, 0xD000);
        spu_w(0x1A2, MBASE);
        spu_w(0x180, 0x3FFF);
        spu_w(0x182, 0x3FFF);
        spu_w(0x1B0, 0x6000);
        spu_w(0x1B2, 0x5000);
        // 0x8085 with the reverb's write gate open and 0x8005 with it closed. The other bits keep
        // the SPU, the CD input and its reverb send on in both rounds.
        const uint16_t cnt = uint16_t(0x8000 | 0x5 | (enabled ? 0x80 : 0));
        spu_w(0x1AA, cnt);

        // Built after the upload and before the first frame, so both sides start from the same
        // memory.
        ReverbModel m = reverb_model(REVERB_REGS, MBASE, enabled);

        const uint32_t n = 3000;
        const auto cd = cd_signal(n, 3);
        cd_audio_push(cd.data(), int32_t(n));
        std::vector<AudioFrame> expect;
        // State of the half-rate stage: prev is the dry frame waiting for its partner, last is the
        // latest reverb output.
        int prev_l = 0, prev_r = 0, last_l = 0, last_r = 0;
        bool phase = false;
        for (uint32_t i = 0; i < n; ++i) {
            const int sl = (0x6000 * cd[i].left) >> 15, sr = (0x5000 * cd[i].right) >> 15;
            int wl, wr;
            // Every second frame the reverb takes the mean of two dry frames, and its output is
            // smoothed halfway from the last value. If the output goes from 0 to 1000, this frame
            // gets 500 and the next one, which makes no step, gets 1000.
            if (phase) {
                int nl, nr;
                m.step(clamp16((sl + prev_l) >> 1), clamp16((sr + prev_r) >> 1), nl, nr);
                wl = (last_l + nl) >> 1;
                wr = (last_r + nr) >> 1;
                last_l = nl;
                last_r = nr;
            } else {
                prev_l = sl;
                prev_r = sr;
                wl = last_l;
                wr = last_r;
            }
            phase = !phase;
            // The wet and dry sum is clamped before the main volume, so an overload is limited at
            // full scale and then scaled.
            const int l = std::min((clamp16(wl + sl) * 0x7FFE) >> 15, 0x7FFF);
            const int r = std::min((clamp16(wr + sr) * 0x7FFE) >> 15, 0x7FFF);
            expect.push_back({int16_t(l), int16_t(r)});
        }
        spu_test_advance_frames(1000);
        // 500 steps of 2 bytes each. Rendering the rest in a second run also checks that the
        // reverb's state carries over between runs.
        EXPECT_EQ(spu.reverb_addr, MBASE * 8u + 1000u);   // the reverb ran on every second frame
        spu_test_advance_frames(n - 1000);
        const auto got = spu_pull_all();
        ASSERT_EQ(got.size(), n);
        int differ_from_dry = 0;
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(got[i].left, expect[i].left) << "frame " << i << " enabled " << enabled;
            ASSERT_EQ(got[i].right, expect[i].right) << "frame " << i << " enabled " << enabled;
            differ_from_dry += got[i].left != ((((0x6000 * cd[i].left) >> 15) * 0x7FFE) >> 15);
        }
        EXPECT_GT(differ_from_dry, int(n / 2)) << "the reverb is audible, enabled " << enabled;
        // The work area is exactly the model's: untouched while the write gate is closed.
        EXPECT_EQ(std::memcmp(spu_ram() + 0x38000, m.ram.data() + 0x38000, 0x48000), 0);
        // With the gate open the work area has to differ from the uploaded pattern; otherwise a
        // reverb that writes nothing could go unnoticed.
        EXPECT_EQ(std::memcmp(spu_ram() + 0x38000, fill.data(), fill.size()) == 0, !enabled);
    }
}

TEST_F(SpuMixTest, VoiceReverbSendFollowsEon) {
    // The same voice with and without its EON bit: only the routed one changes the work area.
    for (bool eon : {false, true}) {
        spu_test_reset();
        upload_fifo(0x1000, adpcm_block_fill(0x00, 0x07, 6));
        for (int i = 0; i < 32; ++i) spu_w(0x1C0 + 2 * i, REVERB_REGS[i]);
        spu_w(0x1A2, 0x7000);
        // One bit per voice: 0x10 is voice 4, the one keyed on below.
        spu_w(0x198, eon ? 0x10 : 0);
        spu_w(0x1AA, 0x8080);
        spu_voice_w(4, 0, 0x3FFF);
        spu_voice_w(4, 1, 0x3FFF);
        spu_voice_w(4, 2, 0x1000);
        // The start address is in units of 8 bytes, so the uploaded block at 0x1000 is 0x200.
        spu_voice_w(4, 3, 0x1000 / 8);
        spu_voice_w(4, 4, 0x000F);
        spu_key_on(1u << 4);
        spu_test_advance_frames(200);
        const uint8_t* ram = spu_ram();
        // This counts on the reset leaving the work area zeroed. The reverb output volumes are not
        // set here and do not matter, as they apply after the work area is written.
        const bool touched = std::any_of(ram + 0x38000, ram + 0x80000, [](uint8_t b) { return b != 0; });
        EXPECT_EQ(touched, eon);
        // Capture of voices 1 and 3 stays silent; only voice 4 plays.
        EXPECT_TRUE(std::all_of(ram + 0x800, ram + 0x1000, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(SpuMixTest, CaptureBuffersHoldVoicesOneAndThree) {
    upload_fifo(0x1000, adpcm_block_fill(0x00, 0x07, 4));
    spu_w(0x1AA, 0x8000);
    for (uint32_t v : {1u, 3u}) {
        spu_voice_w(v, 2, 0x1000);
        spu_voice_w(v, 3, 0x1000 / 8);
        spu_voice_w(v, 4, 0x000F);
    }
    // Bits 1 and 3. Both voices play the same block at the same pitch, so their captures must be
    // equal.
    spu_key_on(0xA);
    spu_test_advance_frames(40);
    const uint8_t* ram = spu_ram();
    // Frame 30 is at byte 60 of each buffer, voice 1 from 0x800 and voice 3 from 0xC00.
    const int16_t v1 = int16_t(ram[0x800 + 2 * 30] | ram[0x801 + 2 * 30] << 8);
    const int16_t v3 = int16_t(ram[0xC00 + 2 * 30] | ram[0xC01 + 2 * 30] << 8);
    EXPECT_GT(v1, 10000);   // post-envelope, before the (zero) voice volumes
    EXPECT_EQ(v1, v3);
    // The position counts bytes: 40 frames of 2 bytes.
    EXPECT_EQ(spu.capture_pos, 80u);
    for (const AudioFrame& f : spu_pull_all()) EXPECT_EQ(f.left | f.right, 0);   // volumes are 0
}

}  // namespace

// The work-area wrap over areas of every size: the whole sound RAM, one the register offsets
// run past several times over, and the smallest ones, against the model's modulo rule.
TEST_F(SpuMixTest, ReverbWrapsEveryWorkAreaSizeLikeTheModel) {
    // Times 8 these give areas of 512 KiB, 256 KiB, 32 KiB, 128 bytes and 8 bytes. The largest
    // offset, 0x0904 units or 18464 bytes, goes round the 128-byte area 144 times.
    const uint16_t bases[] = {0x0000, 0x8000, 0xF000, 0xFFF0, 0xFFFF};
    // All-pass distances beyond their taps too, so the all-pass reads reach back past the start.
    uint16_t regs[32];
    std::copy(REVERB_REGS, REVERB_REGS + 32, regs);
    // Tap 0x0264 less 0x0400 is -412 units, or 3296 bytes before the current position. With a base
    // of 0x78000 the first such read wraps to 0x7F320.
    regs[0] = 0x0400;
    regs[1] = 0x0300;
    for (uint16_t mbase : bases) {
        spu_test_reset();
        for (int i = 0; i < 32; ++i) spu_w(0x1C0 + 2 * i, regs[i]);
        spu_w(0x184, 0x3000);
        spu_w(0x186, 0xD000);
        spu_w(0x1A2, mbase);
        // The whole RAM is filled, and before the model copies it, so a read from any wrong
        // address is likely to bring back a different value.
        for (uint32_t i = 0; i < SPU_RAM_SIZE; ++i) spu_sound_ram[i] = uint8_t((i * 131) >> 3);
        ReverbModel m = reverb_model(regs, mbase, true);
        for (int i = 0; i < 600; ++i) {
            const int in_l = (i * 977) % 30000 - 15000, in_r = (i * 613) % 24000 - 12000;
            int32_t l, r;
            int ml, mr;
            // Calls the reverb directly, without the mixer's averaging over two frames, so one
            // device step matches one model step.
            spu_reverb_step(in_l, in_r, true, &l, &r);
            m.step(in_l, in_r, ml, mr);
            ASSERT_EQ(l, ml) << "mBASE " << mbase << " step " << i;
            ASSERT_EQ(r, mr) << "mBASE " << mbase << " step " << i;
        }
        // Comparing all of sound RAM also catches a write that falls below the work area.
        EXPECT_EQ(std::memcmp(spu_ram(), m.ram.data(), SPU_RAM_SIZE), 0) << "mBASE " << mbase;
    }
}
