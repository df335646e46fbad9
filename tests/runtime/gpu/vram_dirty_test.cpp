/*
 * Checks the record of which of the 512 VRAM lines have changed since the last clear, through its
 * bitmap, its count and its any-dirty flag. With tracking off the bitmap stays empty while the
 * count reports 512, so a caller treats everything as changed. Switching it on marks all lines,
 * and a clear then sets the baseline that later marks add to. The last test covers an environment
 * switch whose value is cached until a reset.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/gpu/vram_dirty.h"

namespace {

std::vector<int> dirty_lines() {
    std::vector<int> out;
    const uint64_t* bits = gpu_vram_dirty_bitmap();
    for (int y = 0; y < 512; y++)
        if (bits[y >> 6] >> (y & 63) & 1) out.push_back(y);
    return out;
}

void tracking_with_clean_baseline() {
    gpu_vram_dirty_reset();
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
}

}  // namespace

TEST(VramDirty, UntrackedEverythingCountsAsDirty) {
    gpu_vram_dirty_reset();
    EXPECT_EQ(gpu_vram_dirty_tracking_on(), 0);
    gpu_vram_dirty_mark_lines(3, 2);
    gpu_vram_dirty_mark_rect(0, 3, 8, 2);
    gpu_vram_dirty_mark_all();
    EXPECT_TRUE(dirty_lines().empty());   // marking does nothing while off
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
}

TEST(VramDirty, SwitchingOnInvalidatesTheBaseline) {
    gpu_vram_dirty_reset();
    // A non-zero argument counts as on and is reported back as 1.
    EXPECT_EQ(gpu_vram_dirty_set_tracking(5), 1);
    EXPECT_EQ(dirty_lines().size(), 512u);
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_mark_line(700);   // line 188
    EXPECT_EQ(dirty_lines(), std::vector<int>{188});
    EXPECT_EQ(gpu_vram_dirty_count(), 1u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    // Switching off empties the bitmap, but the count goes back to 512 because changes are no
    // longer recorded.
    EXPECT_EQ(gpu_vram_dirty_set_tracking(0), 0);
    EXPECT_TRUE(dirty_lines().empty());
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
}

TEST(VramDirty, MarkingWrapsAndSaturates) {
    struct Case {
        const char* name;
        void (*mark)();
        std::vector<int> lines;
        uint32_t count;
    };
    static const Case cases[] = {
        {"rect wraps at the bottom", [] { gpu_vram_dirty_mark_rect(0, 510, 8, 4); }, {0, 1, 510, 511}, 4},
        {"rect of width zero", [] { gpu_vram_dirty_mark_rect(0, 10, 0, 4); }, {}, 0},
        {"rect of height zero", [] { gpu_vram_dirty_mark_rect(0, 10, 4, 0); }, {}, 0},
        {"lines with a negative count", [] { gpu_vram_dirty_mark_lines(10, -1); }, {}, 0},
        {"lines wrap", [] { gpu_vram_dirty_mark_lines(1023, 2); }, {0, 511}, 2},
        {"line masked to 9 bits", [] { gpu_vram_dirty_mark_line(-1); }, {511}, 1},
    };
    for (const Case& c : cases) {
        // Marks add up, so each case needs its own empty baseline.
        tracking_with_clean_baseline();
        c.mark();
        EXPECT_EQ(dirty_lines(), c.lines) << c.name;
        EXPECT_EQ(gpu_vram_dirty_count(), c.count) << c.name;
    }
    // 512 lines or more mark everything and drop the baseline.
    for (auto mark : {+[] { gpu_vram_dirty_mark_lines(3, 512); }, +[] { gpu_vram_dirty_mark_rect(0, 0, 1, 600); },
                      +[] { gpu_vram_dirty_mark_all(); }}) {
        tracking_with_clean_baseline();
        mark();
        EXPECT_EQ(dirty_lines().size(), 512u);
        EXPECT_EQ(gpu_vram_dirty_count(), 512u);
    }
}

TEST(VramDirty, VerifySwitchIsReadOnce) {
    struct Case { const char* value; int expect; };
    static const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"00", 0}, {"yes", 1}, {"1", 1}};
    for (const Case& c : cases) {
        // Drops the answer cached by the previous case, so that the next query reads the
        // environment again.
        gpu_vram_dirty_reset();
        if (c.value) setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.value, 1);
        else unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
        EXPECT_EQ(gpu_vram_dirty_verify_enabled(), c.expect) << (c.value ? c.value : "unset");
        // The variable now says the opposite; an unchanged answer proves that it was not read a
        // second time.
        setenv("PSX_NET_VRAM_DIRTY_VERIFY", c.expect ? "0" : "1", 1);
        EXPECT_EQ(gpu_vram_dirty_verify_enabled(), c.expect) << "cached";
    }
    // Later tests in the same process must find neither the variable nor a cached answer.
    unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    gpu_vram_dirty_reset();
}
