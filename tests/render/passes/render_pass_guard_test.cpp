// The render-pass guard on VRAM writes, with a pass opened through the pass state: writes inside
// the pass or a backup go ahead untouched, writes outside are backed up first, and when no
// backup can be had the write is dropped on both the GL and the software side.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_state.h"
#include "render/passes/render_pass_state.h"

namespace {

// Each test runs with a pass already open over VRAM columns 100 to 163 and rows 100 to 163.
// Drawing goes through ops, as in the running program, and the tests then look at the backup
// table, the counters and both copies of VRAM.
class RenderPassGuard : public GlScaledBackendTest {
protected:
    void SetUp() override {
        GlScaledBackendTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before a pass is opened on a backend that did not come up.
        if (HasFatalFailure()) return;
        // The tests compare absolute counts, so anything an earlier test left in the guard must be
        // gone before the pass opens.
        render_pass_guard_reset();
        render_pass_open(100, 100, 64, 64);
    }
    void TearDown() override {
        render_pass_close();
        render_pass_guard_reset();
        GlScaledBackendTest::TearDown();
    }
    const PassBackupTable& backups() { return render_pass_state.backups; }
    // The GL side's 16-bit VRAM (read through the renderer, not the CPU image).
    std::vector<uint16_t> gl_vram() {
        std::vector<uint16_t> out(1024 * 512);
        EXPECT_EQ(fbo_peek(0, 0, 1024, 512, out.data()), 1);
        return out;
    }
};

TEST_P(RenderPassGuard, WritesInsideThePassOrABackupTakeNoNewBackup) {
    ops->fill(110, 110, 16, 16, 0x1234);
    EXPECT_EQ(backups().count, 0) << "a fill inside the pass rectangle";
    EXPECT_EQ(ops->vram_read(111, 111), 0x1234);

    std::vector<uint16_t> block(8 * 8, 0x0421);
    // Written straight into the CPU image at row * 1024 + column, past the guard, so this store
    // itself takes no backup.
    vram[10 * 1024 + 10] = 0x7777;   // what the backup must hold
    ops->upload(10, 10, 8, 8, block.data());
    ASSERT_EQ(backups().count, 1);
    const PassBackup& b = backups().entries[0];
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.w, 8);
    EXPECT_EQ(b.values[0], 0x7777) << "the values from before the write";
    // Columns and rows 12 to 15 lie within the saved 10 to 17, so the old values are already held;
    // saving again would record the first upload's pixels as the originals.
    ops->upload(12, 12, 4, 4, block.data());
    EXPECT_EQ(backups().count, 1) << "a second upload into the backed-up rectangle";
    EXPECT_EQ(render_pass_guard_counters.backups, 1u);
    EXPECT_EQ(ops->vram_read(13, 13), 0x0421);

    ops->poke(-1, 5, 0x1111);   // wraps to 1023: outside the pass, a 1 x 1 backup
    EXPECT_EQ(backups().count, 2);
    EXPECT_EQ(backups().entries[1].x, 1023);
    ops->copy(0, 0, 1000, 500, 50, 50);   // destination clipped to VRAM
    ASSERT_EQ(backups().count, 3);
    // 1024 - 1000 leaves 24 columns and 512 - 500 leaves 12 rows. The copy added one entry, so its
    // source rectangle, which is only read, took none.
    EXPECT_EQ(backups().entries[2].w, 24);
    EXPECT_EQ(backups().entries[2].h, 12);
}

TEST_P(RenderPassGuard, AfterSixtyThreeBackupsTheNextWriteBacksUpAllOfVram) {
    // Fills 4 wide at steps of 8 never overlap, and row 400 is below the pass, so each one needs
    // an entry of its own. That leaves one free slot.
    for (int i = 0; i < 63; i++) ops->fill(i * 8, 400, 4, 4, uint16_t(i));
    ASSERT_EQ(backups().count, 63);
    ops->fill(900, 0, 8, 8, 0x0042);
    ASSERT_EQ(backups().count, 64);
    const PassBackup& all = backups().entries[63];
    EXPECT_EQ(all.x, 0);
    EXPECT_EQ(all.y, 0);
    EXPECT_EQ(all.w, 1024);
    EXPECT_EQ(all.h, 512);
    EXPECT_EQ(ops->vram_read(901, 1), 0x0042);
    testing::internal::CaptureStderr();
    ops->fill(0, 0, 1024, 512, 0x0001);
    std::vector<uint16_t> block(4, 5);
    ops->upload(700, 300, 2, 2, block.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(backups().count, 64) << "every later write lies inside the last backup";
    EXPECT_EQ(render_pass_guard_counters.refusals, 0u);
    EXPECT_EQ(ops->vram_read(700, 300), 5);
}

TEST_P(RenderPassGuard, RefusedWritesChangeNeitherCopyAndOnlyEightArePrinted) {
    // Sixty-four small backups that cover nothing the writes below touch.
    std::vector<uint16_t> image(1024 * 512, 0);
    // Added to the table directly, not through the guard, so the last slot holds one pixel like
    // the others instead of all of VRAM. Row 511, columns 0 to 63, is then all that is covered.
    for (int i = 0; i < PASS_BACKUP_MAX; i++)
        ASSERT_EQ(pass_backup_add(&render_pass_state.backups, image.data(), 1024, i, 511, 1, 1), i);
    const std::vector<uint16_t> cpu_before = vram, gl_before = gl_vram();
    std::vector<uint16_t> block(16 * 16, 0x7FFF);
    testing::internal::CaptureStderr();
    // Three fills, three uploads, two pokes and one copy make nine refusals; the print limit of
    // eight is shared by all kinds of write.
    for (int i = 0; i < 3; i++) ops->fill(10 + i, 10, 20, 20, 0x7C00);
    for (int i = 0; i < 3; i++) ops->upload(300, 20 + i, 16, 16, block.data());
    for (int i = 0; i < 2; i++) ops->poke(5, 5 + i, 0x0F0F);
    ops->copy(0, 0, 600, 300, 8, 8);   // the ninth
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(render_pass_guard_counters.refusals, 9u);
    EXPECT_EQ(err.find("tanvelisk: render pass refused fill 10,10 20x20 outside 100,100 64x64\n"), 0u) << err;
    int lines = 0;
    for (char c : err) lines += c == '\n';
    EXPECT_EQ(lines, 8) << "the ninth refusal prints nothing";
    EXPECT_EQ(err.find("copy"), std::string::npos);
    EXPECT_EQ(vram, cpu_before) << "the software rasterizer's VRAM";
    EXPECT_EQ(gl_vram(), gl_before) << "the GL VRAM";
    EXPECT_EQ(gl_fill(10, 10, 4, 4, 1), 1) << "the operation answers the refusal";
}

// Coordinates and expected numbers are in VRAM pixels, so they are the same at both surface
// scales.
INSTANTIATE_TEST_SUITE_P(Scales, RenderPassGuard, testing::Values(1, 2));

TEST(PassBackupClip, ClipsToVramAndDecides) {
    PassBackupTable table{};
    // Decision 1 means the clipped rectangle still needs a backup; 0 means it needs none, because
    // it is empty or already covered.
    struct Case {
        int x, y, w, h;
        int decision, cx, cy, cw, ch;
    };
    const Case cases[] = {
        {-10, -10, 30, 30, 1, 0, 0, 20, 20},    // negative x and y shorten it
        {1000, 500, 50, 50, 1, 1000, 500, 24, 12},
        {120, 120, 10, 10, 0, 120, 120, 10, 10},   // inside the pass
        {2000, 0, 10, 10, 0, 1024, 0, 0, 10},     // empty after clipping
        {90, 120, 20, 10, 1, 90, 120, 20, 10},    // partly outside
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(pass_backup_clip(100, 100, 64, 64, 1024, 512, &table, &x, &y, &w, &h), c.decision) << c.x;
        // The clipped rectangle is compared only when a backup is needed; for decision 0 the last
        // four columns of the table are not checked.
        if (c.decision == 1) {
            EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.cx, c.cy, c.cw, c.ch})) << c.x;
        }
    }
    std::vector<uint16_t> image(1024 * 512, 3);
    EXPECT_EQ(pass_backup_add(&table, image.data(), 1024, 0, 0, 0, 4), -1) << "empty";
    // 1020 + 8 is 1028, past the row length of 1024.
    EXPECT_EQ(pass_backup_add(&table, image.data(), 1024, 1020, 0, 8, 4), -1) << "beyond the row";
    ASSERT_EQ(pass_backup_add(&table, image.data(), 1024, 0, 0, 8, 4), 0);
    // Columns 2 to 5 and rows 1 to 2 sit inside the entry just added, which spans columns 0 to 7
    // and rows 0 to 3.
    int32_t x = 2, y = 1, w = 4, h = 2;
    EXPECT_EQ(pass_backup_clip(100, 100, 64, 64, 1024, 512, &table, &x, &y, &w, &h), 0) << "inside a backup";
    pass_backups_free(&table);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(table.entries[0].values, nullptr);
}

}  // namespace
