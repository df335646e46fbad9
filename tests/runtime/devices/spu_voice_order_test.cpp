// The mix runs the voices one at a time over a batch where that cannot change the result; the
// same random sessions run with every batch frame by frame must give the same frames, sound RAM,
// event log, voice records and IRQ.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_voice.h"
#include "spu_testlib.h"

namespace {

// A xorshift generator: the same seed repeats the same session, which is what makes two runs
// comparable. The state must not be 0, because every later value would then be 0 too.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are included, so range(0, 3) == 0 holds about one time in four. The full 32-bit
    // range must not be asked for: hi - lo + 1 would wrap to 0 and the modulo would divide by
    // zero.
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }
};

// Copies of the SPU's state at the end of a session, since the next run_session resets the globals
// they come from.
struct Outcome {
    std::vector<AudioFrame> frames;
    std::vector<uint8_t> ram;
    std::vector<SpuEventEntry> events;
    std::vector<uint8_t> voices;
    uint32_t endx = 0;
    uint8_t irq_flag = 0;
    uint16_t noise = 0;
    int16_t sweep_levels[SPU_ALL_VOICES][2] = {};
};

// Sample data: runs of blocks with loop starts, repeats and plain ends, in the capture area now
// and then, mostly above it; a voice's start is one of the runs.
std::vector<uint32_t> upload_samples(Rng& r, bool low_too, bool edge_too) {
    std::vector<uint32_t> starts;
    for (int run = 0; run < 8; ++run) {
        const uint32_t blocks = r.range(1, 12);
        // The low run starts at 0xE00 at most and is at most 0xC0 bytes long, so it stays below
        // 0x1000, where the other random runs begin. Runs may overlap; the later upload then
        // overwrites the earlier one.
        uint32_t addr = (low_too && run == 0) ? r.range(0, 0xE0) * 16 : r.range(0x100, 0x3000) * 16;
        if (run == 1 && edge_too) addr = 0x7FFF0 - 16 * blocks;   // runs up to the end of sound RAM
        std::vector<uint8_t> bytes;
        for (uint32_t b = 0; b < blocks; ++b) {
            int8_t nib[28];
            for (auto& n : nib) n = int8_t(r.range(0, 15) - 8);
            uint8_t flags = b == 0 && r.range(0, 1) ? SPU_BLOCK_LOOP_START : 0;
            // A run of one block can carry loop start and end together. Without the repeat flag,
            // about one run in four, the voice stops at the end instead of looping.
            if (b == blocks - 1) flags |= SPU_BLOCK_END | (r.range(0, 3) ? SPU_BLOCK_REPEAT : 0);
            const auto blk = adpcm_block(uint8_t(r.range(0, 12) | r.range(0, 5) << 4), flags, nib);
            bytes.insert(bytes.end(), blk.begin(), blk.end());
        }
        upload_fifo(addr, bytes);
        starts.push_back(addr);
    }
    return starts;
}

// Every choice is drawn from r, and by_voice must never affect which draws are made or their
// order, or the two runs would play different sessions.
Outcome run_session(uint32_t seed, bool by_voice) {
    spu_test_reset();
    spu_event_reset();
    spu_mix_set_voice_order(by_voice);
    Rng r{seed};
    const bool low = r.range(0, 3) == 0, edge = r.range(0, 3) == 0;
    const std::vector<uint32_t> starts = upload_samples(r, low, edge);
    for (int i = 0; i < 32; ++i) spu_w(0x1C0 + 2 * i, uint16_t(r.range(0, 0x400)));
    // The register counts 8-byte units, so 0x6000 is byte 0x30000, about where the randomly placed
    // runs end. The lower bases, about one session in four, can put the reverb area over sample
    // data.
    spu_w(0x1A2, uint16_t(r.range(0, 3) ? r.range(0x6000, 0xFFFE) : r.range(0, 0x6000)));   // mBASE
    spu_w(0x184, 0x3000);
    spu_w(0x186, 0x3000);
    spu_w(0x180, uint16_t(r.range(0, 1) ? 0x3FFF : (0x8000 | r.range(0, 0x7FFF))));
    spu_w(0x182, 0x3FFF);
    spu_w(0x1A4, uint16_t(r.range(0, 0xFFFF)));   // IRQ address
    const bool irq = r.range(0, 3) == 0;
    spu_w(0x1AA, uint16_t(0x8000 | (r.range(0, 1) ? 0x80 : 0) | (irq ? 0x40 : 0) | r.range(0, 3) << 8 |
                          r.range(0, 15) << 10));
    for (uint32_t v = 0; v < SPU_HW_VOICES; ++v) {
        // Bit 15 selects a volume sweep, here for about one left volume in four; the right volumes
        // stay fixed.
        const uint32_t sweep = r.range(0, 3) == 0 ? 0x8000 | r.range(0, 0x7FFF) : r.range(0, 0x7FFF);
        spu_voice_w(v, SPU_V_VOL_L, uint16_t(sweep));
        spu_voice_w(v, SPU_V_VOL_R, uint16_t(r.range(0, 0x7FFF)));
        // Most pitches stay below 0x4000; the rest reach up to 0xFFFF, where the step is clipped
        // to 0x4000.
        spu_voice_w(v, SPU_V_PITCH, uint16_t(r.range(0, 4) ? r.range(0, 0x3FFF) : r.range(0x3000, 0xFFFF)));
        spu_voice_w(v, SPU_V_START, uint16_t(starts[r.range(0, uint32_t(starts.size()) - 1)] / 8));
        spu_voice_w(v, SPU_V_ADSR1, uint16_t(r.next()));
        spu_voice_w(v, SPU_V_ADSR2, uint16_t(r.next()));
        // Drawn apart from the start address, so a voice whose run has no loop start can loop into
        // a different run.
        spu_voice_w(v, SPU_V_REPEAT, uint16_t(starts[r.range(0, uint32_t(starts.size()) - 1)] / 8));
    }
    const uint32_t noise = r.range(0, 3) == 0 ? r.next() & 0xFFFFFF : 0;
    spu_w(0x194, uint16_t(noise));
    spu_w(0x196, uint16_t(noise >> 16));
    const uint32_t reverb = r.next() & 0xFFFFFF;
    spu_w(0x198, uint16_t(reverb));
    spu_w(0x19A, uint16_t(reverb >> 16));
    spu_key_on(r.next() & 0xFFFFFF);
    // Key changes fall between advances of random length, so they land at varying points in the
    // output.
    for (int step = 0; step < 6; ++step) {
        spu_test_advance_frames(r.range(1, 3000));
        if (r.range(0, 2) == 0) spu_key_off(r.next() & 0xFFFFFF);
        if (r.range(0, 2) == 0) spu_key_on(r.next() & 0xFFFFFF);
    }
    Outcome o;
    o.frames = spu_pull_all();
    o.ram.assign(spu_sound_ram, spu_sound_ram + SPU_RAM_SIZE);
    // Sized for a full ring first, then cut to the number of entries the read returned.
    o.events.resize(SPU_EVENT_RING_SIZE);
    o.events.resize(spu_event_read(o.events.data(), SPU_EVENT_RING_SIZE));
    // Taken as raw bytes, so a difference in any field of a voice record shows up without naming
    // the fields here.
    const auto* vb = reinterpret_cast<const uint8_t*>(spu.voices);
    o.voices.assign(vb, vb + sizeof spu.voices);
    o.endx = spu.endx;
    o.irq_flag = spu.irq_flag;
    o.noise = spu.noise_level;
    for (uint32_t v = 0; v < SPU_ALL_VOICES; ++v)
        for (int s = 0; s < 2; ++s) o.sweep_levels[v][s] = spu.voice_sweep[v][s].level;
    // The order is a global switch; voice-at-a-time is put back so that later tests do not inherit
    // frame-by-frame mixing.
    spu_mix_set_voice_order(true);
    return o;
}

TEST(SpuVoiceOrder, VoiceAtATimeMatchesFrameByFrame) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The multiplier is odd, so none of the seeds 1 to 40 becomes 0, and it spreads these
        // small numbers over 32 bits.
        const Outcome a = run_session(seed * 2654435761u, true);
        const Outcome b = run_session(seed * 2654435761u, false);
        // The sizes must match before memcmp, which reads a's byte count from both buffers.
        ASSERT_EQ(a.frames.size(), b.frames.size());
        ASSERT_EQ(0, std::memcmp(a.frames.data(), b.frames.data(), a.frames.size() * sizeof(AudioFrame)));
        ASSERT_EQ(a.ram, b.ram);
        ASSERT_EQ(a.voices, b.voices);
        ASSERT_EQ(a.events.size(), b.events.size());
        for (size_t i = 0; i < a.events.size(); ++i) {
            ASSERT_EQ(a.events[i].kind, b.events[i].kind) << i;
            ASSERT_EQ(a.events[i].v, b.events[i].v) << i;
            ASSERT_EQ(a.events[i].addr, b.events[i].addr) << i;
        }
        EXPECT_EQ(a.endx, b.endx);
        EXPECT_EQ(a.irq_flag, b.irq_flag);
        EXPECT_EQ(a.noise, b.noise);
        EXPECT_EQ(0, std::memcmp(a.sweep_levels, b.sweep_levels, sizeof a.sweep_levels));
    }
}

}  // namespace
