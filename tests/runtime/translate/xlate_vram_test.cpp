/*
 * Checks when a VRAM patch from a translation table replaces pixels. Each test loads a table,
 * sends pictures through the GP0 port and reads VRAM back through the renderer. An upload that
 * covers the whole patch with matching pixels triggers it, while the vpatch command compares
 * against what VRAM already holds. The applied counter lives in the loaded table and grows across
 * both routes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/soft_setup.h"
#include "runtime/translate/xlate_command.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

// Both values must fit in 16 bits and not be negative: (16, 8) gives 0x00080010.
uint32_t xy(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

// A CPU-to-VRAM upload through GP0 A0 of w*h pixels (w*h even).
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
    gpu_gp0_write(0xA0000000);
    gpu_gp0_write(xy(x, y));
    gpu_gp0_write(xy(w, h));
    // Two pixels go in each word, the left one in the low half. An odd count would read past the
    // end of px.
    for (size_t i = 0; i < px.size(); i += 2) gpu_gp0_write(uint32_t(px[i + 1]) << 16 | px[i]);
}

std::vector<uint16_t> read_back(int x, int y, int n) {
    std::vector<uint16_t> out;
    for (int i = 0; i < n; ++i) out.push_back(renderer_vram_read(x + i, y));
    return out;
}

// A 2x2 patch at (16, 8): expected 1111 2222 / 3333 4444, replacement 0A0A 0B0B / 0C0C 0D0D.
void load_patch(XlateFolder& folder) {
    xlate_test_begin();
    soft_gpu_power_on();
    // Both bytes of each pixel are equal, so these patches do not test the byte order of the hex
    // text.
    folder.write("v.toml", "[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 2\nsrc_hex = \"1111222233334444\"\n"
                           "en_hex = \"0a0a0b0b0c0c0d0d\"\n");
    xlate_test_load(folder, "en");
}

}  // namespace

TEST(XlateVram, AnUploadCoveringAMatchingPatchAppliesIt) {
    XlateFolder folder;
    load_patch(folder);
    // The upload starts two pixels left of the patch, so the 0x7777 columns show that pixels
    // outside it survive.
    upload(14, 8, 4, 2, {0x7777, 0x7777, 0x1111, 0x2222, 0x7777, 0x7777, 0x3333, 0x4444});
    EXPECT_EQ(read_back(14, 8, 4), (std::vector<uint16_t>{0x7777, 0x7777, 0x0A0A, 0x0B0B}));
    EXPECT_EQ(read_back(16, 9, 2), (std::vector<uint16_t>{0x0C0C, 0x0D0D}));
    EXPECT_EQ(xlate_tables.vram_patches[0].applied, 1u);

    // The game uploads the unpatched picture again: patched again.
    upload(16, 8, 2, 2, {0x1111, 0x2222, 0x3333, 0x4444});
    EXPECT_EQ(read_back(16, 8, 2), (std::vector<uint16_t>{0x0A0A, 0x0B0B}));
    EXPECT_EQ(xlate_tables.vram_patches[0].applied, 2u);

    // Pixels that differ: left alone.
    upload(16, 8, 2, 2, {0x1111, 0x2222, 0x3333, 0x4445});
    EXPECT_EQ(read_back(16, 8, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
    EXPECT_EQ(xlate_tables.vram_patches[0].applied, 2u);
}

TEST(XlateVram, APartialUploadLeavesItAndVpatchAppliesWhereThePixelsMatch) {
    XlateFolder folder;
    load_patch(folder);
    upload(16, 8, 2, 1, {0x1111, 0x2222});   // the first row only
    // After this VRAM holds the full source picture, but neither upload covered both rows, so
    // nothing has been applied yet.
    upload(16, 9, 2, 1, {0x3333, 0x4444});   // the second row only
    EXPECT_EQ(read_back(16, 8, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
    EXPECT_EQ(read_back(16, 9, 2), (std::vector<uint16_t>{0x3333, 0x4444}));

    char out[512];
    const int32_t n = xlate_command("vpatch", out, sizeof out);
    EXPECT_STREQ(out, "{\"applied_now\":1,\"patches\":[{\"x\":16,\"y\":8,\"w\":2,\"h\":2,\"applied\":1}]}");
    EXPECT_EQ(n, int32_t(std::strlen(out)));
    EXPECT_EQ(read_back(16, 8, 2), (std::vector<uint16_t>{0x0A0A, 0x0B0B}));
    EXPECT_EQ(read_back(16, 9, 2), (std::vector<uint16_t>{0x0C0C, 0x0D0D}));

    // Now the pixels no longer match: nothing more to apply.
    xlate_command("vpatch", out, sizeof out);
    // applied_now counts this call alone, while applied keeps the running total.
    EXPECT_STREQ(out, "{\"applied_now\":0,\"patches\":[{\"x\":16,\"y\":8,\"w\":2,\"h\":2,\"applied\":1}]}");
}

TEST(XlateVram, OffWhenTheLanguageIsOff) {
    XlateFolder folder;
    xlate_test_begin();
    soft_gpu_power_on();
    folder.write("v.toml", "[[entry]]\nsrc_hex = \"8282\"\nen = \"x\"\n[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 1\n"
                           "src_hex = \"11112222\"\nen_hex = \"0a0a0b0b\"\n");
    // With "jp" the patch list stays empty although the file holds a patch, so neither the upload
    // nor vpatch can apply it.
    xlate_test_load(folder, "jp");
    upload(16, 8, 2, 1, {0x1111, 0x2222});
    EXPECT_EQ(read_back(16, 8, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
    char out[256];
    xlate_command("vpatch", out, sizeof out);
    EXPECT_STREQ(out, "{\"applied_now\":0,\"patches\":[]}");
}
