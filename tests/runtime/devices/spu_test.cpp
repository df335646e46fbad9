// SPU registers, transfers, the IRQ address watch, key-on/key-off, ENDX timing, replacement
// voices, sample events and the SPU event ring.
#include "runtime/devices/spu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/spu_voice.h"
#include "spu_testlib.h"

namespace {

// Exercises the SPU through its registers and checks three views of the result: register reads,
// fields of the global state and entries in the event ring. Sound is produced only when a test
// advances the clock by whole frames, and at pitch 0x1000 a voice fetches a new 28-sample block on
// samples 1, 29, 57 and so on, which is where the frame counts in the tests come from. Interrupts
// appear both as this bit in i_stat and as flag 0x40 in the status register 0x1AE, and the two are
// cleared separately.
constexpr uint32_t IRQ9 = 1u << IRQ_SPU;

// Reads up to 1024 of the newest events and keeps those of one kind in ring order, oldest first,
// so tests can index them by time.
std::vector<SpuEventEntry> events_of_kind(uint8_t kind) {
    std::vector<SpuEventEntry> all(1024);
    all.resize(spu_event_read(all.data(), uint32_t(all.size())));
    std::vector<SpuEventEntry> out;
    for (const SpuEventEntry& e : all) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

struct SpuTest : ::testing::Test {
    void SetUp() override { spu_test_reset(); }
    void TearDown() override { spu_test_reset(); }

    // Voice 0 playing blocks at addr with pitch 0x1000 and an envelope at full level at once.
    void play_voice0(uint32_t addr, uint32_t voice = 0) {
        spu_voice_w(voice, 2, 0x1000);
        spu_voice_w(voice, 3, uint16_t(addr / 8));
        spu_voice_w(voice, 4, 0x000F);   // fastest attack, sustain level 15
        spu_voice_w(voice, 5, 0x0000);
        spu_voice_w(voice, 0, 0x3FFF);
        spu_voice_w(voice, 1, 0x3FFF);
        spu_key_on(1u << voice);
    }
};

TEST_F(SpuTest, KeyOnAlignsTheStartAddressAndLogsIt) {
    spu_voice_w(0, 3, 0x1001);
    spu_voice_w(0, 7, 0x1003);
    spu_voice_w(0, 2, 0x0ABC);
    spu_key_on(1);
    // Addresses are rounded down to a 16-byte block: 0x1001 * 8 = 0x8008 becomes 0x8000, and the
    // repeat address 0x8018 becomes 0x8010.
    EXPECT_EQ(spu.voices[0].cur_addr, 0x8000u);
    EXPECT_EQ(spu.voices[0].loop_addr, 0x8010u);
    // 28 marks the block as used up, so the first sample rendered fetches one.
    EXPECT_EQ(spu.voices[0].index, 28);
    const auto on = events_of_kind(SPU_EV_KEYON);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].v, 0);
    EXPECT_EQ(on[0].addr, 0x8000u);
    EXPECT_EQ(on[0].pitch, 0x0ABC);
    SpuStatusSnapshot st;
    spu_status_get(&st);
    EXPECT_EQ(st.key_on_count, 1u);
    EXPECT_EQ(st.active_mask, 1u);
}

TEST_F(SpuTest, EndxSetsWhenTheEndBlockIsFetchedAndTheOneShotStopsInThatSample) {
    upload_fifo(0x2000, adpcm_block_fill(0x00, 0x00, 3));
    upload_fifo(0x2010, adpcm_block_fill(0x00, 0x01, 3));   // end without repeat
    upload_fifo(0x3000, adpcm_block_fill(0x00, 0x03, 3));   // where the end jumps: looping block
    // The end block jumps to a block that would loop for ever, so the voice can stop only through
    // the missing repeat flag.
    spu_voice_w(0, 7, 0x3000 / 8);
    spu_w(0x1AA, 0x8000);
    play_voice0(0x2000);
    spu_test_advance_frames(28);
    EXPECT_EQ(spu_r(0x19C) & 1, 0);
    spu_test_advance_frames(1);   // sample 29 fetches the end block
    EXPECT_EQ(spu_r(0x19C) & 1, 1);
    spu_test_advance_frames(27);
    // After 56 samples the end block has been played in full: the flag set at its fetch does not
    // cut it short.
    EXPECT_TRUE(spu.voices[0].active);
    EXPECT_GT(spu.voices[0].env_level, 0);
    spu_test_advance_frames(1);   // sample 57: the next block starts at level 0 and the voice ends
    EXPECT_FALSE(spu.voices[0].active);
    EXPECT_EQ(spu.voices[0].env_level, 0);
    EXPECT_EQ(spu_r(0x19C) & 1, 1);   // ENDX stays set
    const auto stop = events_of_kind(SPU_EV_END_STOP);
    ASSERT_EQ(stop.size(), 1u);
    // The stop is logged with the address jumped to, not that of the end block.
    EXPECT_EQ(stop[0].addr, 0x3000u);
    const auto frames = spu_pull_all();
    // 28 + 1 + 27 + 1 samples were rendered, so index 56 is the one in which the voice ended.
    ASSERT_EQ(frames.size(), 57u);
    EXPECT_EQ(frames[56].left, 0);
    spu_key_on(1);   // a key-on clears the voice's ENDX bit
    EXPECT_EQ(spu_r(0x19C) & 1, 0);
}

TEST_F(SpuTest, LoopingBlocksLogLoopEventsAndLoopStartSetsTheRepeatRegister) {
    upload_fifo(0x2000, adpcm_block_fill(0x00, 0x04, 2));   // loop start
    upload_fifo(0x2010, adpcm_block_fill(0x00, 0x03, 2));   // end + repeat
    spu_w(0x1AA, 0x8000);
    play_voice0(0x2000);
    spu_test_advance_frames(1);
    // Offset 0x0E is register 7 of voice 0. The test never wrote it; fetching the block with the
    // loop start flag did.
    EXPECT_EQ(spu_r(0x0E), 0x2000 / 8);
    spu_test_advance_frames(28 * 4);
    const auto loops = events_of_kind(SPU_EV_END_LOOP);
    // In 113 samples blocks are fetched at 1, 29, 57, 85 and 113, alternating between the two. The
    // end block comes up at 29 and 85, hence two events, each with the loop target as its address.
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0].addr, 0x2000u);
    EXPECT_TRUE(spu.voices[0].active);
}

TEST_F(SpuTest, IrqWatchOnVoiceFetchFiresOnceUntilAcknowledged) {
    upload_fifo(0x1000, adpcm_block_fill(0x00, 0x07, 1));   // loops on itself
    spu_w(0x1A4, 0x1000 / 8);
    spu_w(0x1AA, 0x8000 | 0x40);
    play_voice0(0x1000);
    // Key-on alone does not touch sound RAM, so the watch stays quiet until the first sample
    // fetches the block.
    EXPECT_EQ(i_stat & IRQ9, 0u);
    spu_test_advance_frames(1);
    EXPECT_EQ(i_stat & IRQ9, IRQ9);
    EXPECT_EQ(spu_r(0x1AE) & 0x40, 0x40);
    // Clears only the interrupt controller's bit. The SPU's own flag stays set and holds back
    // further interrupts, although the block is fetched again and again.
    i_stat = 0;
    spu_test_advance_frames(28 * 5);   // four more fetches of the same block
    EXPECT_EQ(i_stat & IRQ9, 0u);
    spu_w(0x1AA, 0x8000 | 0x40);       // writing bit 6 set keeps the flag
    EXPECT_EQ(spu_r(0x1AE) & 0x40, 0x40);
    spu_w(0x1AA, 0x8000);              // bit 6 clear acknowledges
    EXPECT_EQ(spu_r(0x1AE) & 0x40, 0);
    spu_w(0x1AA, 0x8000 | 0x40);
    // Any 28 samples in a row contain one fetch, enough to fire again after the acknowledge.
    spu_test_advance_frames(28);
    EXPECT_EQ(i_stat & IRQ9, IRQ9);
    const auto irqs = events_of_kind(SPU_EV_IRQ);
    ASSERT_EQ(irqs.size(), 2u);
    EXPECT_EQ(irqs[0].addr, 0x1000u);
    // IRQ entries carry 0xFF in place of a voice number, even when a voice fetch was the cause.
    EXPECT_EQ(irqs[0].v, 0xFF);
}

TEST_F(SpuTest, IrqWatchOnTransfers) {
    struct Case { const char* name; void (*access)(); bool expect; };
    // The watched unit 0x0123 covers bytes from 0x918 and the transfers start at 0x910. Four
    // 2-byte FIFO writes or two 4-byte DMA words fill the gap, so the fifth write or the third
    // word is the first to hit it.
    const Case cases[] = {
        {"transfer address equal", [] { spu_w(0x1A6, 0x0123); }, true},
        {"transfer address other", [] { spu_w(0x1A6, 0x0124); }, false},
        {"FIFO write into the unit", [] { spu_w(0x1A6, 0x0122); for (int i = 0; i < 5; ++i) spu_w(0x1A8, 1); }, true},
        {"FIFO write before the unit", [] { spu_w(0x1A6, 0x0122); for (int i = 0; i < 4; ++i) spu_w(0x1A8, 1); }, false},
        {"DMA word into the unit", [] { spu_w(0x1A6, 0x0122); for (int i = 0; i < 3; ++i) spu_dma_write_word(1); }, true},
        {"DMA words before the unit", [] { spu_w(0x1A6, 0x0122); for (int i = 0; i < 2; ++i) spu_dma_write_word(1); }, false},
        {"DMA read from the unit", [] { spu_w(0x1A6, 0x0122); for (int i = 0; i < 3; ++i) spu_dma_read_word(); }, true},
    };
    for (const Case& c : cases) {
        spu_test_reset();
        // The transfer address is moved away before the watch is enabled, because an address
        // already on the watched unit fires at once, as the end of this test shows.
        spu_w(0x1A6, 0x0000);
        spu_w(0x1A4, 0x0123);
        spu_w(0x1AA, 0x0040);   // IRQ enabled, SPU off: no sample touches sound RAM
        c.access();
        EXPECT_EQ((i_stat & IRQ9) != 0, c.expect) << c.name;
        // The interrupt and the status flag have to agree in both directions.
        EXPECT_EQ((spu_r(0x1AE) & 0x40) != 0, c.expect) << c.name;
    }
    // Enabling the IRQ while the transfer address sits on the watched unit fires at once.
    spu_test_reset();
    spu_w(0x1A6, 0x0040);
    spu_w(0x1A4, 0x0040);
    EXPECT_EQ(i_stat & IRQ9, 0u);
    spu_w(0x1AA, 0x0040);
    EXPECT_EQ(i_stat & IRQ9, IRQ9);
}

TEST_F(SpuTest, TransfersStepWrapAndDropAtTheEndOfSoundRam) {
    spu_w(0x1A6, 0x0010);
    spu_w(0x1A8, 0xBEEF);
    // The FIFO write advanced the address by 2, so this word lands at 0x82 with its low byte
    // first.
    spu_dma_write_word(0x11223344);
    EXPECT_EQ(spu_ram()[0x80], 0xEF);
    EXPECT_EQ(spu_ram()[0x81], 0xBE);
    EXPECT_EQ(spu_ram()[0x82], 0x44);
    EXPECT_EQ(spu_ram()[0x85], 0x11);
    spu_w(0x1A6, 0x0010);
    EXPECT_EQ(spu_dma_read_word(), 0x3344BEEFu);
    // Continues at 0x84: the bytes 0x22 and 0x11 of the DMA word, then two untouched zeros.
    EXPECT_EQ(spu_dma_read_word(), 0x00001122u);

    spu_w(0x1A6, 0xFFFF);                      // 0x7FFF8
    for (int i = 0; i < 3; ++i) spu_w(0x1A8, 0x5555);   // up to 0x7FFFE
    spu_dma_write_word(0xDEADBEEF);            // above 0x7FFFC: dropped, address wraps to 2
    EXPECT_EQ(spu_ram()[0x7FFFC], 0x55);
    EXPECT_EQ(spu_ram()[0x7FFFE], 0x00);
    EXPECT_EQ(spu_ram()[0x7FFFF], 0x00);
    spu_dma_write_word(0x01020304);
    // The dropped word still moved the address by 4: 0x7FFFE + 4 wraps to 2, so bytes 0 and 1 stay
    // untouched.
    EXPECT_EQ(spu_ram()[2], 0x04);
    EXPECT_EQ(spu_ram()[0], 0x00);
    spu_w(0x1A6, 0xFFFF);
    for (int i = 0; i < 3; ++i) spu_w(0x1A8, 0x5555);
    EXPECT_EQ(spu_dma_read_word(), 0u);

    uint8_t buf[8] = {};
    // A read is cut at the end of sound RAM: 0x80000 - 0x7FFFC leaves 4 bytes of the 8 asked for.
    EXPECT_EQ(spu_ram_read(0x7FFFC, buf, 8), 4u);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(spu_ram_read(0x80000, buf, 8), 0u);
    EXPECT_EQ(spu_ram_read(0, nullptr, 8), 0u);
    EXPECT_EQ(spu_ram_size(), 0x80000u);
}

TEST_F(SpuTest, RegisterReads) {
    spu_voice_w(2, 0, 0x1234);                  // fixed: reads the shadow
    // The fixed write sets the level to 0x2000. The sweep written next keeps it, which gives the
    // read a value that differs from the register shadow.
    spu_voice_w(2, 1, 0x1000);
    spu_voice_w(2, 1, 0x8000 | 0x7F);           // sweep mode, never steps: reads the level
    spu_voice_w(2, 4, 0xABCD);
    spu_w(0x180, 0x2000);
    spu_w(0x182, 0x0100);
    spu_w(0x182, 0xC07F);
    spu_w(0x1AA, 0x8000 | 0x30 | 0x05);
    spu_w(0x19C, 0xFFFF);                       // ENDX writes only reach the shadow
    spu_w(0x1BC, 0x7777);                       // stored only
    spu_voice_w(2, 6, 0x4444);                  // envelope level writes reach the shadow only
    struct Case { uint32_t addr; uint16_t expect; };
    // Voice 2 has its registers at 0x20 to 0x2E and its current volumes at 0x1F801E08, 4 bytes per
    // voice; 0x1F801E60 is the first address after voice 23. The main volumes read the shadow when
    // fixed (0x2000) and the level when sweeping (0x0200), while 0x1B8 and 0x1BA give the levels.
    // The low six bits of the status repeat those of the control register.
    const Case cases[] = {
        {SPU_BASE + 0x20, 0x1234}, {SPU_BASE + 0x22, 0x2000}, {SPU_BASE + 0x28, 0xABCD},
        {SPU_BASE + 0x2C, 0x0000}, {SPU_BASE + 0x180, 0x2000}, {SPU_BASE + 0x182, 0x0200},
        {SPU_BASE + 0x19C, 0x0000}, {SPU_BASE + 0x1B8, 0x4000}, {SPU_BASE + 0x1BA, 0x0200},
        {SPU_BASE + 0x1BC, 0x7777}, {SPU_BASE + 0x1AE, 0x0035 | 0x80},
        {0x1F801E08, 0x2468}, {0x1F801E0A, 0x2000}, {0x1F801E60, 0}, {0x1F801FFE, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(spu_reg_read(c.addr), c.expect) << std::hex << c.addr;
    spu_reg_write(0x1F801E08, 0x1111);   // outside the register file: ignored
    EXPECT_EQ(spu_reg_read(0x1F801E08), 0x2468u);
    EXPECT_EQ(spu_get_ctrl(), 0x8035);
}

TEST_F(SpuTest, CaptureHalfShowsInSpustat) {
    spu_w(0x1AA, 0x8000);
    // The capture position moves 2 bytes per sample in a 0x400-byte buffer, so the second 0x100
    // samples bring it back to 0.
    spu_test_advance_frames(0x100);   // capture position 0x200: second half
    EXPECT_EQ(spu_r(0x1AE) & 0x800, 0x800);
    spu_test_advance_frames(0x100);
    EXPECT_EQ(spu_r(0x1AE) & 0x800, 0);
}

TEST_F(SpuTest, KeyOffReleasesOnlyActiveVoices) {
    spu_key_off(0x6);   // nothing playing: no event, nothing changes
    EXPECT_TRUE(events_of_kind(SPU_EV_KEYOFF).empty());
    // Attack is the phase an idle voice has after a reset; a key-off that touched it would leave
    // release here.
    EXPECT_EQ(spu.voices[1].env_phase, SPU_ENV_ATTACK);
    upload_fifo(0x1000, adpcm_block_fill(0x00, 0x07, 1));
    spu_w(0x1AA, 0x8000);
    play_voice0(0x1000, 2);
    spu_test_advance_frames(5);
    spu_key_off(0x6);
    const auto off = events_of_kind(SPU_EV_KEYOFF);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].v, 2);
    // The address is that of the next fetch. The block at 0x1000 is already read, and its loop
    // jump happens only when the following block is due.
    EXPECT_EQ(off[0].addr, 0x1010u);
    EXPECT_EQ(spu.voices[2].env_phase, SPU_ENV_RELEASE);
    SpuRegsSnapshot r;
    spu_regs_get(&r);
    // The register snapshot keeps the whole mask as written, including voice 1, which was not
    // playing.
    EXPECT_EQ(r.koff, 0x6u);
    EXPECT_EQ(r.kon, 0x4u);
}

TEST_F(SpuTest, ReplacementSampleRules) {
    std::vector<uint8_t> sample(64, 0);
    std::vector<uint8_t> other(64, 1);
    struct Case { uint32_t slot; const uint8_t* bytes; uint32_t len; bool ok; };
    // Slots run from 1 to 31, and a length must be a nonzero multiple of the 16-byte block no
    // larger than sound RAM. The order matters: the later entries for slot 1 depend on the sample
    // registered before them, where repeating the same bytes succeeds and different ones are
    // refused.
    const Case cases[] = {
        {0, sample.data(), 64, false}, {32, sample.data(), 64, false}, {1, nullptr, 64, false},
        {1, sample.data(), 0, false},  {1, sample.data(), 40, false},  {1, sample.data(), 0x80010, false},
        {1, sample.data(), 64, true},  {1, sample.data(), 64, true},   // the same bytes again
        {1, other.data(), 64, false},  {1, sample.data(), 48, false},  // a registered slot stays
        {31, other.data(), 64, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spu_replace_register_sample(c.slot, c.bytes, c.len), c.ok) << c.slot << " " << c.len;
    }
    EXPECT_FALSE(spu_replace_bind(24, 1));
    EXPECT_FALSE(spu_replace_bind(0, 32));
    EXPECT_FALSE(spu_replace_bind(0, 2));   // empty slot
    // Slot 0 means no replacement, so binding it is allowed while registering or keying it on is
    // not.
    EXPECT_TRUE(spu_replace_bind(0, 0));
    const SpuReplaceParams p{0x3FFF, 0x3FFF, 0x1000, 0, 0x000F, 0, 0, 0};
    EXPECT_FALSE(spu_replace_key_on(0, 0, &p, 0));
    EXPECT_FALSE(spu_replace_key_on(0, 2, &p, 0));
    EXPECT_FALSE(spu_replace_key_on(24, 1, &p, 0));
    // Flags go up to 3, the same limit the state blob check applies.
    EXPECT_FALSE(spu_replace_key_on(0, 1, &p, 4));
    EXPECT_FALSE(spu_replace_key_on(0, 1, nullptr, 0));
    EXPECT_FALSE(spu_replace_set_volume(24, 0, 0));
    EXPECT_EQ(spu_state_size(), 3316u);   // nothing changed by the refusals
}

TEST_F(SpuTest, ReplacementVoicesPlayFromTheirSample) {
    // A looping sample registered in slot 3 and played by replacement voice 24 + 5.
    const auto bytes = adpcm_block_fill(0x00, 0x07, 5);
    ASSERT_TRUE(spu_replace_register_sample(3, bytes.data(), uint32_t(bytes.size())));
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x1AA, 0x8000);
    const SpuReplaceParams p{0x3FFF, 0x1000, 0x1000, 0, 0x000F, 0, 0, 0};
    ASSERT_TRUE(spu_replace_key_on(5, 3, &p, 0));
    EXPECT_EQ(spu_state_size(), 6460u);
    EXPECT_EQ(spu_replace_active_mask(), 1u << 5);
    spu_test_advance_frames(100);
    const auto frames = spu_pull_all();
    ASSERT_EQ(frames.size(), 100u);
    EXPECT_GT(frames[50].left, 1000);
    // The right volume 0x1000 is about a quarter of the left 0x3FFF; the tolerance covers
    // rounding.
    EXPECT_NEAR(frames[50].right, frames[50].left / 4, 2);
    EXPECT_TRUE(spu_replace_set_volume(5, 0, 0));
    spu_test_advance_frames(2);
    // Looks at the second frame after the volume change.
    EXPECT_EQ(spu_pull_all()[1].left, 0);
    EXPECT_EQ(spu_r(0x19C), 0);   // replacement voices have no ENDX bit
    spu_replace_key_off(1u << 5);
    EXPECT_EQ(spu.voices[29].env_phase, SPU_ENV_RELEASE);
    const auto on = events_of_kind(SPU_EV_KEYON);
    ASSERT_EQ(on.size(), 1u);
    // Events number replacement voices from 24, so voice 5 is logged as 29, matching its place in
    // spu.voices.
    EXPECT_EQ(on[0].v, 29);
    spu_reset();
    EXPECT_EQ(spu_state_size(), 3316u);
    EXPECT_FALSE(spu_replace_key_on(5, 3, &p, 0));   // the reset freed the sample
}

TEST_F(SpuTest, BoundHardwareVoiceReadsTheSampleForOneKeyOn) {
    const auto bytes = adpcm_block_fill(0x00, 0x07, 7);
    ASSERT_TRUE(spu_replace_register_sample(2, bytes.data(), uint32_t(bytes.size())));
    // With silent data in sound RAM, sound in the output can only come from the registered sample.
    upload_fifo(0x1000, adpcm_block_fill(0x00, 0x07, 0));   // sound RAM: silence
    spu_w(0x1AA, 0x8000);
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    ASSERT_TRUE(spu_replace_bind(0, 2));
    play_voice0(0);   // offset 0 in the sample
    // The bind waits in pending_slot; the key-on moves it to replace_slot and clears it, so the
    // binding serves one key-on.
    EXPECT_EQ(spu.voices[0].replace_slot, 2u);
    EXPECT_EQ(spu.voices[0].pending_slot, 0u);
    spu_test_advance_frames(50);
    EXPECT_NE(spu_pull_all()[40].left, 0);
    // No new bind was made, so the slot falls back to 0 and the address refers to sound RAM again.
    play_voice0(0x1000);   // the next key-on reads sound RAM again
    EXPECT_EQ(spu.voices[0].replace_slot, 0u);
}

TEST_F(SpuTest, ReplacementSampleTooShortPlaysTheSilentEndBlock) {
    const auto bytes = adpcm_block_fill(0x00, 0x00, 7);
    ASSERT_TRUE(spu_replace_register_sample(4, bytes.data(), uint32_t(bytes.size())));
    spu_w(0x1AA, 0x8000);
    // The start is in units of 8 bytes: 2 means byte 16, exactly the length of this one-block
    // sample.
    const SpuReplaceParams p{0x3FFF, 0x3FFF, 0x1000, 0x10 / 8, 0x000F, 0, 0, 0};   // starts past the end
    ASSERT_TRUE(spu_replace_key_on(0, 4, &p, 0));
    spu_test_advance_frames(28);
    EXPECT_TRUE(spu.voices[24].active);
    spu_test_advance_frames(1);   // the built-in block ends without repeat: release at level 0
    EXPECT_FALSE(spu.voices[24].active);
    EXPECT_EQ(spu_replace_active_mask(), 0u);
}

// The callback is a plain function pointer with no context argument, so the count lives in a
// static that the test resets itself.
struct SampleCalls {
    static inline int calls = 0;
    static void cb(uint64_t, uint64_t) { ++calls; }
};

TEST_F(SpuTest, SampleEventsAtSampleBoundaries) {
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    // The variable is remembered after it is read, so each change to the environment needs this
    // call to take effect.
    spu_sample_events_env_forget();
    EXPECT_EQ(spu_sample_next_event(), 0xFFFFFFFFu);   // no callback
    SampleCalls::calls = 0;
    spu_sample_set_callback(SampleCalls::cb);
    EXPECT_EQ(spu_sample_next_event(), 0xFFFFFFFFu);   // IRQ disabled
    spu_w(0x1AA, 0x0040);
    spu_test_at(100);
    // 768 - 100 cycles remain until the next sample boundary.
    EXPECT_EQ(spu_sample_next_event(), 668u);
    spu_test_at(1536);
    // Exactly on a boundary (2 * 768) the answer is a full sample, never 0.
    EXPECT_EQ(spu_sample_next_event(), 768u);
    spu_sample_tick();
    spu_test_at(1537);
    spu_sample_tick();
    // Only the tick at 1536 is on a boundary; the one at 1537 counts as a tick but does not call
    // back.
    EXPECT_EQ(SampleCalls::calls, 1);
    SpuSampleStats st;
    spu_sample_stats_get(&st);
    EXPECT_EQ(st.ticks, 2u);
    EXPECT_EQ(st.boundary_hits, 1u);
    // The two refusals come from the queries at the top, made before the callback was set and
    // before the IRQ was enabled.
    EXPECT_EQ(st.refused_no_callback, 1u);
    EXPECT_EQ(st.refused_irq_off, 1u);

    struct Case { const char* value; bool on; };
    // Only the exact text "0" turns the events off; "00" and "off" leave them on. The callback and
    // the IRQ stay enabled, so the variable alone decides.
    const Case cases[] = {{"0", false}, {"00", true}, {"1", true}, {"", true}, {"off", true}};
    for (const Case& c : cases) {
        setenv("PSX_SPU_SAMPLE_EVENTS", c.value, 1);
        spu_sample_events_env_forget();
        EXPECT_EQ(spu_sample_next_event() != 0xFFFFFFFFu, c.on) << c.value;
    }
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    spu_sample_events_env_forget();
}

TEST_F(SpuTest, EventRingReadsTheNewestOldestFirst) {
    for (int i = 0; i < 30; ++i) {
        // Each key-on gets its own index as pitch, which ties an entry to its sequence number even
        // where voices 0 to 5 are used twice.
        spu_voice_w(i % 24, 2, uint16_t(i));
        spu_key_on(1u << (i % 24));
    }
    EXPECT_EQ(spu_event_total(), 30u);
    SpuEventEntry e[10];
    ASSERT_EQ(spu_event_read(e, 10), 10u);
    for (int i = 0; i < 10; ++i) {
        // Sequence numbers start at 0, so the newest 10 of 30 are 20 to 29, returned in rising
        // order.
        EXPECT_EQ(e[i].seq, uint64_t(20 + i));
        EXPECT_EQ(e[i].pitch, 20 + i);
        EXPECT_EQ(e[i].zero, 0u);
    }
    EXPECT_STREQ(spu_event_name(SPU_EV_END_LOOP), "END_LOOP");
    // A kind without a name gives "?" rather than a null pointer.
    EXPECT_STREQ(spu_event_name(9), "?");
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_read(e, 10), 0u);
}

}  // namespace
