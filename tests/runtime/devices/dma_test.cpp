#include "runtime/devices/dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"

namespace {

constexpr uint32_t DPCR = 0x1F8010F0;
constexpr uint32_t DICR = 0x1F8010F4;
uint32_t madr(uint32_t ch) { return 0x1F801080 + 16 * ch; }
uint32_t bcr(uint32_t ch) { return madr(ch) + 4; }
uint32_t chcr(uint32_t ch) { return madr(ch) + 8; }
constexpr uint32_t DMA_BIT = 1u << IRQ_DMA;

// What the fake device ends saw.
struct Fakes {
    std::vector<std::pair<uint32_t, uint32_t>> gp0;   // (source address, word)
    uint32_t gpuread_next = 0x1000;
    std::vector<uint32_t> spu_in;
    uint32_t spu_out_next = 0x500;
    std::vector<uint32_t> cd_words;                   // data the CD-ROM controller holds
    size_t cd_pos = 0;
    uint32_t cd_sector_words = 4;
    int32_t cd_lba = 1234;
    std::vector<std::pair<uint32_t, uint32_t>> preserved;
    std::vector<std::pair<uint32_t, uint32_t>> seeds;
};
Fakes fk;

struct DmaTest : ::testing::Test {
    void SetUp() override {
        memory_map_reset();
        bus_reset();
        io_dispatch_reset();
        scheduler_reset();
        scheduler_device_ops_default();
        dma_context_reset();
        dma_gpu_reset();
        dma_reset();
        mdec_reset();
        fk = Fakes{};
        dma_device_ops.gpu_set_next_source_addr = [](uint32_t a) { fk.gp0.push_back({a, 0}); };
        dma_device_ops.gpu_gp0_write = [](uint32_t w) { fk.gp0.back().second = w; };
        dma_device_ops.gpu_read_gpuread = [] { return fk.gpuread_next++; };
        dma_device_ops.spu_dma_write_word = [](uint32_t w) { fk.spu_in.push_back(w); };
        dma_device_ops.spu_dma_read_word = [] { return fk.spu_out_next++; };
        dma_device_ops.cdrom_dma_sector_words = [] { return fk.cd_sector_words; };
        dma_device_ops.cdrom_dma_word_ready = [] { return fk.cd_pos < fk.cd_words.size(); };
        dma_device_ops.cdrom_dma_read_word = [] { return fk.cd_words[fk.cd_pos++]; };
        dma_device_ops.cdrom_setloc_lba = [] { return fk.cd_lba; };
        dma_device_ops.overlay_preserve_outgoing = [](uint32_t o, uint32_t l) { fk.preserved.push_back({o, l}); };
        dma_device_ops.capture_seed_add = [](uint32_t o, uint32_t l, const uint8_t*) { fk.seeds.push_back({o, l}); };
    }
    void TearDown() override {
        dma_device_ops_default();
        dma_reset();
    }
    static uint32_t ram32(uint32_t a) { return mem_read_le32(guest_ram + a); }
    static void start(uint32_t ch, uint32_t m, uint32_t b, uint32_t c) {
        dma_reg_write(madr(ch), m);
        dma_reg_write(bcr(ch), b);
        dma_reg_write(chcr(ch), c);
    }
    static bool busy(uint32_t ch) { return dma_reg_read(chcr(ch)) & DMA_CHCR_START; }
};

TEST_F(DmaTest, PowerOnRegisters) {
    EXPECT_EQ(dma_reg_read(DPCR), 0x07654321u);
    EXPECT_EQ(dma_reg_read(DICR), 0u);
    EXPECT_EQ(dma_reg_read(madr(3) + 12), 0u);
    EXPECT_EQ(dma_state_size(), 253u);
    const uint64_t bad = dma_bad_register_reads();
    EXPECT_EQ(dma_reg_read(0x1F8010F8), 0u);
    EXPECT_EQ(dma_bad_register_reads(), bad + 1);
}

TEST_F(DmaTest, OrderingTableClear) {
    dma_reg_write(DPCR, 0x08000000);
    start(DMA_OTC, 0x1003, 1, 0x11000002);
    EXPECT_EQ(ram32(0x1000), 0xFFFFFFu);
    EXPECT_FALSE(busy(DMA_OTC));
    EXPECT_EQ(dma_reg_read(madr(DMA_OTC)), 0x1003u);   // MADR untouched

    start(DMA_OTC, 0x80001000, 3, 0x11000002);
    EXPECT_EQ(ram32(0x1000), 0x000FFCu);
    EXPECT_EQ(ram32(0x0FFC), 0x000FF8u);
    EXPECT_EQ(ram32(0x0FF8), 0xFFFFFFu);
    EXPECT_EQ(ram32(0x0FF4), 0u);
}

TEST_F(DmaTest, GpuBlockTransferCompletesOneCyclePerWord) {
    for (uint32_t i = 0; i < 16; ++i) mem_write_le32(guest_ram + 0x2000 + 4 * i, 0xA0000000u + i);
    dma_reg_write(DPCR, 0x800);
    dma_reg_write(DICR, 0x00840000);   // master enable, channel 2 enable
    start(DMA_GPU, 0x2000, 0x00010010, 0x01000201);   // sync mode 1, 16 x 1 words from RAM
    ASSERT_EQ(fk.gp0.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(fk.gp0[i].first, 0x2000 + 4 * i);
        EXPECT_EQ(fk.gp0[i].second, 0xA0000000u + i);
    }
    EXPECT_EQ(dma_reg_read(madr(DMA_GPU)), 0x2040u);
    EXPECT_TRUE(busy(DMA_GPU));
    EXPECT_EQ(i_stat & DMA_BIT, 0u);   // not at the start
    EXPECT_EQ(dma_next_event(0xFF), 16u);
    EXPECT_EQ(dma_next_event(0xF7), 0xFFFFFFFFu);
    dma_tick(15);
    EXPECT_TRUE(busy(DMA_GPU));
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_GPU));
    EXPECT_TRUE(dma_reg_read(DICR) & (1u << 26));
    EXPECT_TRUE(dma_reg_read(DICR) & 0x80000000u);
    EXPECT_TRUE(i_stat & DMA_BIT);

    // A second completion before the acknowledge raises nothing: the master flag is already 1.
    i_stat = 0;
    start(DMA_GPU, 0x2000, 0x00010001, 0x01000201);
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_GPU));
    EXPECT_EQ(i_stat & DMA_BIT, 0u);
}

TEST_F(DmaTest, GpuReadAndOtherSyncModes) {
    dma_reg_write(DPCR, 0x800);
    start(DMA_GPU, 0x3000, 0x00020002, 0x01000200);   // VRAM to RAM, 2 x 2 words
    EXPECT_EQ(ram32(0x3000), 0x1000u);
    EXPECT_EQ(ram32(0x300C), 0x1003u);
    EXPECT_EQ(dma_reg_read(madr(DMA_GPU)), 0x3010u);
    dma_tick(4);
    EXPECT_FALSE(busy(DMA_GPU));

    start(DMA_GPU, 0x3000, 0x00000000, 0x01000200);   // sync 1, 0 x 0: completes at once
    EXPECT_FALSE(busy(DMA_GPU));
    start(DMA_GPU, 0x3000, 0x00000010, 0x01000000);   // to RAM in sync 0: no data, at once
    EXPECT_FALSE(busy(DMA_GPU));
    EXPECT_EQ(fk.gpuread_next, 0x1004u);
    fk.gp0.clear();
    start(DMA_GPU, 0x3010, 0x00000003, 0x01000003);   // sync 0 from RAM, stepping back
    ASSERT_EQ(fk.gp0.size(), 3u);
    EXPECT_EQ(fk.gp0[2].first, 0x3008u);
    EXPECT_EQ(dma_reg_read(madr(DMA_GPU)), 0x3004u);
}

TEST_F(DmaTest, DicrEdgeAndMasterFlag) {
    dma_reg_write(DICR, 0x8000);   // force bit: one raise
    EXPECT_TRUE(i_stat & DMA_BIT);
    EXPECT_EQ(dma_reg_read(DICR), 0x80008000u);
    i_stat = 0;
    dma_reg_write(DICR, 0x8000);   // stays set: nothing
    EXPECT_EQ(i_stat, 0u);
    dma_reg_write(DICR, 0);

    // A flag while the master enable is off raises nothing; enabling it with the flag still set
    // raises at that write.
    dma_reg_write(DPCR, 0x08000000);
    dma_reg_write(DICR, 0x00C00000);   // master + channel 6
    start(DMA_OTC, 0x100, 1, 0x11000002);
    EXPECT_TRUE(i_stat & DMA_BIT);
    i_stat = 0;
    dma_reg_write(DICR, 0x00400000);   // master off, flag kept (written 0)
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(dma_reg_read(DICR), 0x40400000u);
    dma_reg_write(DICR, 0x00C00000);
    EXPECT_TRUE(i_stat & DMA_BIT);
    EXPECT_EQ(dma_reg_read(DICR), 0xC0C00000u);
    // Writing 1 to a flag acknowledges it; the enables follow the written value.
    dma_reg_write(DICR, 0x40800000);
    EXPECT_EQ(dma_reg_read(DICR), 0x00800000u);

    // Byte lanes through the I/O dispatch: only the written lane changes.
    io_write32_dispatch(DICR, 0x00C0003F);
    io_write8_dispatch(DICR + 2, 0x00);
    EXPECT_EQ(dma_reg_read(DICR), 0x0000003Fu);
    EXPECT_EQ(io_read16_dispatch(DICR), 0x3Fu);
}

TEST_F(DmaTest, ChannelWithoutEnableCompletesSilently) {
    dma_reg_write(DPCR, 0x08000000);
    dma_reg_write(DICR, 0x00800000);   // master on, channel 6 off
    start(DMA_OTC, 0x100, 1, 0x11000002);
    EXPECT_FALSE(busy(DMA_OTC));
    EXPECT_EQ(dma_reg_read(DICR), 0x00800000u);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(DmaTest, DisabledChannelOnlyStoresChcr) {
    dma_reg_write(DPCR, 0);
    start(DMA_OTC, 0x100, 1, 0x11000002);
    EXPECT_TRUE(busy(DMA_OTC));
    EXPECT_EQ(ram32(0x100), 0u);
    dma_reg_write(DPCR, 0x08000000);   // enabling later does not start it
    EXPECT_EQ(ram32(0x100), 0u);
    EXPECT_TRUE(busy(DMA_OTC));
}

TEST_F(DmaTest, SpuTransferCompletesAfter48CyclesPerWord) {
    for (uint32_t i = 0; i < 256; ++i) mem_write_le32(guest_ram + 0x4000 + 4 * i, i * 3);
    dma_reg_write(DPCR, 0x80000);
    start(DMA_SPU, 0x4000, 0x00100010, 0x01000201);   // 16 x 16 words to the SPU
    ASSERT_EQ(fk.spu_in.size(), 256u);
    EXPECT_EQ(fk.spu_in[255], 255u * 3);
    EXPECT_EQ(dma_reg_read(madr(DMA_SPU)), 0x4400u);
    dma_tick(12287);
    EXPECT_TRUE(busy(DMA_SPU));
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_SPU));

    start(DMA_SPU, 0x5000, 0x00010002, 0x01000200);   // two words from the SPU
    EXPECT_EQ(ram32(0x5000), 0x500u);
    EXPECT_EQ(ram32(0x5004), 0x501u);
}

TEST_F(DmaTest, PioReadsOrZeroes) {
    dma_reg_write(DPCR, 0x800000);
    mem_write_le32(guest_ram + 0x600, 0xDEADBEEF);
    start(DMA_PIO, 0x600, 0x00010002, 0x01000201);
    EXPECT_EQ(ram32(0x600), 0xDEADBEEFu);
    start(DMA_PIO, 0x600, 0x00010002, 0x01000200);
    EXPECT_EQ(ram32(0x600), 0u);
    EXPECT_EQ(dma_reg_read(madr(DMA_PIO)), 0x608u);
    EXPECT_FALSE(busy(DMA_PIO));
}

// The mend: a guest-programmed length past the controller's limit is clamped, reported once,
// and the channel completes as usual instead of ending the process.
TEST_F(DmaTest, OversizedTransferIsClampedNotFatal) {
    dma_reg_write(DPCR, 0x80000);
    dma_reg_write(DICR, 0x00900000);
    const uint64_t before = dma_clamped_transfers();
    testing::internal::CaptureStderr();
    start(DMA_SPU, 0x0, 0xFFFF0010, 0x01000201);   // 0x10 x 0xFFFF words
    start(DMA_SPU, 0x0, 0xFFFF0010, 0x01000201);   // a second one: no second report
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dma_clamped_transfers(), before + 2);
    EXPECT_EQ(fk.spu_in.size(), 2u * DMA_MAX_WORDS);
    EXPECT_NE(err.find("DMA ch4 insane transfer length 0xFFFF0 words (MADR=0x00000000 BCR=0xFFFF0010 CHCR=0x01000201)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("insane", err.find("insane") + 1), std::string::npos);
    // The transfer trace carries the words that move, not the programmed length.
    uint64_t n = 0;
    const DmaTraceEntry* t = dma_trace_ring(&n);
    ASSERT_GE(n, 2u);
    const DmaTraceEntry& st = t[(n - 1) % DMA_TRACE_SIZE];
    EXPECT_EQ(st.kind, uint32_t(DMA_TRACE_START));
    EXPECT_EQ(st.words, DMA_MAX_WORDS);
    dma_tick(DMA_MAX_WORDS * 48);
    EXPECT_FALSE(busy(DMA_SPU));
    EXPECT_TRUE(i_stat & DMA_BIT);
}

TEST_F(DmaTest, CdromTransferMovesOneWordPerCycleAndLogs) {
    for (uint32_t i = 0; i < 6; ++i) fk.cd_words.push_back(0xC0DE0000 + i);
    dma_reg_write(DPCR, 0x8000);
    dma_reg_write(DICR, 0x00880000);
    const uint64_t log0 = cd_read_log_count();
    start(DMA_CDROM, 0x10000, 0x00010004, 0x01000200);   // 4 words, sync 1
    EXPECT_EQ(dma_cdrom_pending(), 1);
    EXPECT_EQ(dma_next_tick(), 1u);
    dma_tick(3);
    EXPECT_EQ(ram32(0x10008), 0xC0DE0002u);
    EXPECT_EQ(ram32(0x1000C), 0u);
    EXPECT_TRUE(busy(DMA_CDROM));
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_CDROM));
    EXPECT_EQ(dma_cdrom_pending(), 0);
    EXPECT_TRUE(i_stat & DMA_BIT);
    EXPECT_EQ(dma_reg_read(madr(DMA_CDROM)), 0x10010u);
    ASSERT_EQ(fk.preserved.size(), 1u);
    EXPECT_EQ(fk.preserved[0], std::make_pair(0x10000u, 16u));
    ASSERT_EQ(fk.seeds.size(), 1u);
    EXPECT_EQ(fk.seeds[0], std::make_pair(0x10000u, 16u));
    ASSERT_EQ(cd_read_log_count(), log0 + 1);
    int32_t lba = 0;
    uint32_t a = 0, n = 0;
    EXPECT_EQ(cd_read_log_entry(log0, &lba, &a, &n), log0);
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(a, 0x10000u);
    EXPECT_EQ(n, 16u);
    uint64_t hc = 0;
    const CdDmaHistoryEntry* h = dma_cdrom_history_ring(&hc);
    ASSERT_EQ(hc, 1u);
    EXPECT_EQ(h[0].moved_words, 4u);
    EXPECT_EQ(h[0].completed, 1u);
    EXPECT_EQ(h[0].first_words[3], 0xC0DE0003u);

    // Into the kernel's buffers: neither captured nor logged. Block size 0 asks the
    // controller for the sector's size.
    fk.cd_words.assign({1, 2});
    fk.cd_pos = 0;
    fk.cd_sector_words = 2;
    start(DMA_CDROM, 0x1C0000, 0, 0x01000000);
    dma_tick(5);
    EXPECT_FALSE(busy(DMA_CDROM));
    EXPECT_EQ(ram32(0x1C0004), 2u);
    EXPECT_EQ(fk.preserved.size(), 1u);
    EXPECT_EQ(fk.seeds.size(), 1u);
    EXPECT_EQ(cd_read_log_count(), log0 + 1);

    // No Setloc target: the words still arrive and are captured, but the read log only
    // takes records with a real LBA.
    fk.cd_words.assign({7, 8});
    fk.cd_pos = 0;
    fk.cd_lba = -1;
    start(DMA_CDROM, 0x20000, 0x00010002, 0x01000200);
    dma_tick(5);
    EXPECT_FALSE(busy(DMA_CDROM));
    EXPECT_EQ(ram32(0x20004), 8u);
    EXPECT_EQ(fk.seeds.size(), 2u);
    EXPECT_EQ(cd_read_log_count(), log0 + 1);
}

TEST_F(DmaTest, CdromWaitsForDataAndRefusesTheWrongDirection) {
    dma_reg_write(DPCR, 0x8000);
    start(DMA_CDROM, 0x20000, 0x00010002, 0x01000200);
    dma_tick(100);   // no data yet: nothing moves, nothing accumulates
    EXPECT_TRUE(busy(DMA_CDROM));
    EXPECT_EQ(dma_next_tick(), 0xFFFFFFFFu);
    fk.cd_words.assign({7, 8});
    dma_tick(1);
    EXPECT_EQ(ram32(0x20000), 7u);
    EXPECT_TRUE(busy(DMA_CDROM));
    // Stopping it closes the history record without a flag.
    dma_reg_write(chcr(DMA_CDROM), 0x00000200);
    uint64_t hc = 0;
    const CdDmaHistoryEntry* h = dma_cdrom_history_ring(&hc);
    ASSERT_EQ(hc, 1u);
    EXPECT_EQ(h[0].completed, 0u);
    EXPECT_EQ(dma_cdrom_pending(), 0);

    // From RAM: the start bits clear and nothing else happens.
    dma_reg_write(DICR, 0x00880000);
    i_stat = 0;
    start(DMA_CDROM, 0x20000, 0x00010002, 0x11000201);
    EXPECT_EQ(dma_reg_read(chcr(DMA_CDROM)), 0x00000201u);
    EXPECT_EQ(dma_reg_read(DICR) & 0x7F000000u, 0u);
    EXPECT_EQ(i_stat, 0u);
}

// MDEC output of 10 words with the MDEC ready completes after 140 cycles; while the MDEC has
// nothing to give, cycles do not accumulate.
TEST_F(DmaTest, MdecOutputFourteenCyclesPerWord) {
    dma_reg_write(DPCR, 0x80);
    start(DMA_MDEC_OUT, 0x8000, 0x0001000A, 0x01000200);
    dma_tick(1000);
    EXPECT_TRUE(busy(DMA_MDEC_OUT));
    // One monochrome block: 64 bytes of output.
    mdec_reg_write(0x1F801820, 0x28000001);   // decode, 8-bit, 2 halfwords
    mdec_reg_write(0x1F801820, 0xFE000000);   // DC 0 then the end code
    ASSERT_TRUE(mdec_dma_out_ready());
    EXPECT_EQ(dma_next_tick(), 14u);
    dma_tick(139);
    EXPECT_TRUE(busy(DMA_MDEC_OUT));
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_MDEC_OUT));
    EXPECT_EQ(dma_reg_read(madr(DMA_MDEC_OUT)), 0x8028u);
    EXPECT_EQ(ram32(0x8000), 0x80808080u);   // scale table zero after reset: mid-grey
}

TEST_F(DmaTest, MdecInputOneWordPerCycleAndWrongDirection) {
    dma_reg_write(DPCR, 0x88);
    dma_reg_write(DICR, 0x00810000);
    mem_write_le32(guest_ram + 0x9000, 0x28000002);   // decode, 4 halfwords
    mem_write_le32(guest_ram + 0x9004, 0xFE000010);
    mem_write_le32(guest_ram + 0x9008, 0xFE000020);
    start(DMA_MDEC_IN, 0x9000, 0x00010003, 0x01000201);
    EXPECT_EQ(dma_next_tick(), 1u);
    dma_tick(2);
    EXPECT_TRUE(busy(DMA_MDEC_IN));
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_MDEC_IN));
    EXPECT_TRUE(i_stat & DMA_BIT);
    EXPECT_TRUE(mdec_dma_out_ready());   // two monochrome blocks decoded
    MdecDebugSnapshot s{};
    mdec_debug_snapshot(&s);
    EXPECT_EQ(s.blocks, 2u);
    EXPECT_EQ(s.dma_in_words, 3u);

    // Channel 1 set up towards the device completes at once without data.
    start(DMA_MDEC_OUT, 0xA000, 0x00010004, 0x01000201);
    dma_tick(1);
    EXPECT_FALSE(busy(DMA_MDEC_OUT));
    EXPECT_EQ(ram32(0xA000), 0u);
}

TEST_F(DmaTest, NextEventQueries) {
    dma_reg_write(DPCR, 0x80800);
    start(DMA_GPU, 0x0, 0x00010005, 0x01000201);
    start(DMA_SPU, 0x0, 0x00010002, 0x01000201);
    EXPECT_EQ(dma_next_event(0x08), 5u);
    EXPECT_EQ(dma_next_tick(), 5u);
    EXPECT_EQ(dma_next_irq(0xFF), 0xFFFFFFFFu);   // no channel enabled in DICR
    dma_reg_write(DICR, 0x00900000);              // master + channel 4
    EXPECT_EQ(dma_next_irq(0xFF), 96u);
    EXPECT_EQ(dma_next_irq(0xF7), 0xFFFFFFFFu);
    DmaDebugSnapshot snap{};
    dma_debug_snapshot(&snap);
    EXPECT_EQ(snap.ch[DMA_SPU].active, 1u);
    EXPECT_EQ(snap.ch[DMA_SPU].cycles, 96u);
    EXPECT_EQ(snap.dicr, 0x00900000u);
    // Stopping a channel drops its pending completion: no flag.
    dma_reg_write(chcr(DMA_SPU), 0x201);
    EXPECT_EQ(dma_next_irq(0xFF), 0xFFFFFFFFu);
    dma_tick(200);
    EXPECT_EQ(dma_reg_read(DICR) & 0x7F000000u, 0u);
}

// A completion raised through the scheduler reaches I_STAT at the right cycle.
TEST_F(DmaTest, CompletionInterruptThroughTheScheduler) {
    io_write32_dispatch(0x1F801074, DMA_BIT);
    io_write32_dispatch(DPCR, 0x800);
    io_write32_dispatch(DICR, 0x00840000);
    io_write32_dispatch(madr(DMA_GPU), 0x0);
    io_write32_dispatch(bcr(DMA_GPU), 0x00010020);
    io_write32_dispatch(chcr(DMA_GPU), 0x01000201);
    EXPECT_EQ(cycles_to_next_event(), 32u);
    scheduler_add_cycles(31);
    scheduler_sync();
    EXPECT_EQ(i_stat & DMA_BIT, 0u);
    scheduler_add_cycles(1);
    scheduler_sync();
    EXPECT_TRUE(i_stat & DMA_BIT);
}

TEST_F(DmaTest, TransferContextIsVisibleToTheBus) {
    // The bus tags DMA writes with the channel's start PC; the context is idle outside transfers.
    dma_reg_write(DPCR, 0x08000000);
    last_store_pc = 0x80012340;
    start(DMA_OTC, 0x100, 2, 0x11000002);
    EXPECT_EQ(dma_start_pc[DMA_OTC], 0x80012340u);
    EXPECT_EQ(dma_depth, 0);
    EXPECT_EQ(dma_ch, -1);
    uint64_t n = 0;
    const DmaTraceEntry* t = dma_trace_ring(&n);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(t[n - 2].kind, uint32_t(DMA_TRACE_START));
    EXPECT_EQ(t[n - 2].words, 2u);
    EXPECT_EQ(t[n - 1].kind, uint32_t(DMA_TRACE_COMPLETE));   // completes inside its start
    last_store_pc = 0;
}

TEST_F(DmaTest, InjectBlock) {
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case { uint32_t addr; const uint8_t* data; uint32_t len; int expect; };
    const Case cases[] = {
        {0x80010002, data, 8, 0},        // misaligned address
        {0x80010000, data, 6, 0},        // misaligned length
        {0x80010000, nullptr, 8, 0},     // no data
        {0x801FFFFC, data, 8, 0},        // runs past the end of RAM
        {0x80200000, data, 0, 1},        // empty: fine (mirror of 0)
        {0x80010000, data, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dma_cdrom_inject_block(c.addr, c.data, c.len, 77), c.expect) << std::hex << c.addr;
    EXPECT_EQ(ram32(0x10000), 0x04030201u);
    EXPECT_EQ(ram32(0x10004), 0x08070605u);
    EXPECT_EQ(fk.preserved.size(), 1u);
    EXPECT_EQ(fk.seeds.size(), 1u);
    const uint64_t log = cd_read_log_count();
    EXPECT_EQ(dma_cdrom_inject_block(0x801C0000, data, 8, 5), 1);   // kernel buffers: no capture
    EXPECT_EQ(dma_cdrom_inject_block(0x80020000, data, 8, -1), 1);  // no LBA: not logged, but seeded
    EXPECT_EQ(fk.seeds.size(), 2u);
    EXPECT_EQ(cd_read_log_count(), log);
    EXPECT_EQ(dma_depth, 0);
}

TEST_F(DmaTest, StateBlobRoundTripAndRefusals) {
    dma_reg_write(DPCR, 0x80888);
    dma_reg_write(DICR, 0x00950000);
    start(DMA_SPU, 0x100, 0x00010003, 0x01000201);
    start(DMA_MDEC_IN, 0x200, 0x00010040, 0x01000201);
    uint8_t a[DMA_STATE_SIZE];
    dma_state_save(a);
    EXPECT_EQ(a[84] | a[85] << 8 | a[86] << 16 | a[87] << 24, 0x80888);
    dma_reset();
    ASSERT_EQ(dma_state_load(a, sizeof a), 1);
    uint8_t b[DMA_STATE_SIZE];
    dma_state_save(b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    dma_tick(144);
    EXPECT_FALSE(busy(DMA_SPU));   // the restored pending completion still counts down

    EXPECT_EQ(dma_state_load(a, 252), 0);
    EXPECT_EQ(dma_state_load(nullptr, 253), 0);
    // An inconsistent walker is refused and nothing changes.
    uint8_t bad[DMA_STATE_SIZE];
    std::memcpy(bad, a, sizeof bad);
    bad[146] = 1;                      // active
    bad[147] = 3;                      // phase 3
    mem_write_le32(bad + 146 + 16, 2); // packet_words
    mem_write_le32(bad + 146 + 20, 3); // word_index beyond it
    uint8_t before[DMA_STATE_SIZE];
    dma_state_save(before);
    EXPECT_EQ(dma_state_check(bad, sizeof bad), 0);
    EXPECT_EQ(dma_state_load(bad, sizeof bad), 0);
    bad[147] = 4;
    mem_write_le32(bad + 146 + 20, 0);
    EXPECT_EQ(dma_state_check(bad, sizeof bad), 0);
    EXPECT_EQ(dma_state_load(bad, sizeof bad), 0);
    EXPECT_EQ(dma_state_check(a, sizeof a), 1);
    EXPECT_EQ(dma_state_check(a, 252), 0);
    uint8_t after[DMA_STATE_SIZE];
    dma_state_save(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

// A walker state that loads must save a file that loads again: every accepted state, stepped
// once and saved, is accepted; the states that would step into a refused one are refused first.
TEST_F(DmaTest, WalkerStatesThatLoadSaveStatesThatLoad) {
    // A running linked-list walk (three words, then an empty end node) to step from.
    mem_write_le32(guest_ram + 0x4000, 0x03004100);
    for (uint32_t i = 1; i <= 3; ++i) mem_write_le32(guest_ram + 0x4000 + 4 * i, 0xE1000000u + i);
    mem_write_le32(guest_ram + 0x4100, 0x00FFFFFF);
    dma_reg_write(DPCR, 0x80888);
    start(DMA_GPU, 0x4000, 0, 0x01000401);
    uint8_t base[DMA_STATE_SIZE];
    dma_state_save(base);
    struct Case { const char* name; uint8_t active, phase; uint32_t packet_words, word_index, node_limit; bool ok; };
    const Case cases[] = {
        {"idle", 0, 0, 0, 0, 0, true},
        {"header next", 1, 1, 2, 2, 16, true},
        {"header next at the node limit", 1, 1, 2, 2, 0, true},
        {"packet start", 1, 2, 3, 0, 16, true},
        {"delivering", 1, 3, 3, 1, 16, true},
        {"last word next", 1, 3, 3, 2, 16, true},
        {"packet start with no words, node limit 0", 1, 2, 0, 0, 0, false},
        {"packet start with a word already delivered", 1, 2, 3, 1, 16, false},
        {"delivering with no words", 1, 3, 0, 0, 16, false},
        {"delivering past the packet", 1, 3, 2, 2, 16, false},
        {"more delivered than the packet", 0, 0, 1, 2, 16, false},
    };
    for (const Case& c : cases) {
        uint8_t s[DMA_STATE_SIZE];
        std::memcpy(s, base, sizeof s);
        s[146] = c.active;
        s[147] = c.phase;
        mem_write_le32(s + 146 + 16, c.packet_words);
        mem_write_le32(s + 146 + 20, c.word_index);
        mem_write_le32(s + 146 + 32, c.node_limit);
        testing::internal::CaptureStderr();
        const int checked = dma_state_check(s, sizeof s);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(checked, c.ok ? 1 : 0) << c.name;
        if (!c.ok) continue;
        ASSERT_EQ(dma_state_load(s, sizeof s), 1) << c.name;
        dma_tick(64);
        uint8_t again[DMA_STATE_SIZE];
        dma_state_save(again);
        testing::internal::CaptureStderr();
        const int again_ok = dma_state_check(again, sizeof again);
        const std::string why = testing::internal::GetCapturedStderr();
        EXPECT_EQ(again_ok, 1) << c.name << ": " << why;
        dma_reset();
    }
}

// MDEC and CD-ROM transfer records that no running machine holds (more remaining than the
// total, a total beyond the controller's limit) would have one tick move billions of words:
// refused with a message, nothing changed.
TEST_F(DmaTest, StateBlobRefusesImpossibleTransfers) {
    dma_reg_write(DPCR, 0x80888);
    start(DMA_MDEC_IN, 0x200, 0x00010040, 0x01000201);
    uint8_t good[DMA_STATE_SIZE];
    dma_state_save(good);
    struct Case { const char* name; uint32_t record; uint32_t total, remaining; bool ok; };
    const Case cases[] = {
        {"MDEC-in as saved", 92, 0x40, 0x40, true},
        {"MDEC-in at the limit", 92, DMA_MAX_WORDS, DMA_MAX_WORDS, true},
        {"MDEC-in remaining above total", 92, 0x40, 0x41, false},
        {"MDEC-out total above the limit", 110, DMA_MAX_WORDS + 1, 1, false},
        {"MDEC-out remaining 0xFFFFFFFF", 110, 0, 0xFFFFFFFF, false},
        {"CD-ROM part done", 128, 0x200, 0x10, true},
        {"CD-ROM remaining above total", 128, 0x200, 0x201, false},
        {"CD-ROM total 0xFFFFFFFF", 128, 0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        uint8_t blob[DMA_STATE_SIZE];
        std::memcpy(blob, good, sizeof blob);
        blob[c.record] = 1;   // active
        mem_write_le32(blob + c.record + 2, c.total);
        mem_write_le32(blob + c.record + 6, c.remaining);
        uint8_t before[DMA_STATE_SIZE];
        dma_state_save(before);
        testing::internal::CaptureStderr();
        EXPECT_EQ(dma_state_load(blob, sizeof blob), c.ok ? 1 : 0) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        uint8_t after[DMA_STATE_SIZE];
        dma_state_save(after);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(after, blob, sizeof blob), 0) << c.name;
            ASSERT_EQ(dma_state_load(good, sizeof good), 1);
        } else {
            EXPECT_EQ(std::memcmp(after, before, sizeof before), 0) << c.name << ": a refused blob changes nothing";
            EXPECT_NE(err.find("DMA state refused"), std::string::npos) << c.name << ": " << err;
        }
    }
}

}  // namespace
