// The string hook inside interpreted guest code: a program calls its own print routine (JAL,
// then JALR) with a0 pointing at Shift-JIS text; with a table loaded the routine copies the
// translation.
#include <gtest/gtest.h>

#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_tables.h"
#include "xlate_testlib.h"

namespace {

constexpr uint32_t OUT = 0x80060000;

const std::vector<uint8_t> original = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0x82, 0xA8, 0x82, 0xA9,
                                       0x82, 0xAB, 0x82, 0xAD, 0x00, 0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x00};
const std::vector<uint8_t> translated = {0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F,
                                         0x81, 0x49, 0x00, 0x82, 0x60, 0x82, 0x82, 0x82, 0x83, 0x00};

std::vector<uint8_t> run_print(bool with_table, bool reference) {
    interp_test_power_on();
    xlate_test_begin();
    load_guest("xlate_print.bin", 0x10000);
    XlateFolder folder;
    if (with_table)
        folder.write("t.toml", "[[entry]]\nsrc_hex = \"82a082a282a482a682a882a982ab82ad\"\nen = \"Hello!\"\n"
                               "[[entry]]\nsrc_hex = \"834183438345\"\nen = \"Abc\"\n");
    xlate_test_load(folder, "en");
    interp_reference_set(reference);
    run_guest(0x80010000);
    interp_reference_from_env();
    return get_bytes(OUT, with_table ? translated.size() : original.size());
}

}  // namespace

TEST(XlateGuest, PrintRoutineCopiesTheTranslation) {
    ASSERT_FALSE(guest_file("xlate_print.bin").empty());
    for (bool reference : {false, true}) {
        EXPECT_EQ(run_print(true, reference), translated) << (reference ? "reference path" : "blocks");
        EXPECT_EQ(xlate_hook_hits(), 2u);
        EXPECT_EQ(xlate_hook_calls(), 3u) << "the entry, then one call per interpreted JAL and JALR";
        EXPECT_EQ(run_print(false, reference), original) << (reference ? "reference path" : "blocks");
        EXPECT_EQ(xlate_hook_hits(), 0u);
    }
}
