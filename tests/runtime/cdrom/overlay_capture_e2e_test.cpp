// End to end: a guest program loads code from a disc of our own into RAM by CD-ROM DMA and calls
// it; everything runs in the interpreter, and the overlay capture's file names the instructions
// that ran (the program's and the loaded code's) and the program's entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrom_testlib.h"
#include "disc_testlib.h"
#include "guest_testlib.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/iso9660.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/capture_writer.h"
#include "runtime/overlay/overlay_capture.h"

namespace {

TEST(OverlayCaptureEndToEnd, CodeLoadedFromDiscAndRunIsCaptured) {
    TempDir dir;
    BootDiscFile file;
    ASSERT_TRUE(write_overlay_disc(dir, &file));
    const std::string& disc = file.path;

    console_power_on();
    ASSERT_TRUE(cd_mount(disc));
    overlay_capture_reset();
    capture_writer_reset();
    const std::string store = dir / "overlay_captures.json";
    ASSERT_TRUE(overlay_capture_path_set(store.c_str()));
    overlay_capture_store_ready_set(true);
    game_started_set(true);
    std::memcpy(guest_ram + CD_TARGET + 4, "\x00\x00\x03\x80", 4);   // call 0x80030000 once loaded
    g_cpu.gpr[4] = 10;
    ASSERT_TRUE(run_cd_dma_read(file.lba));

    EXPECT_EQ(ram_word_phys(CD_RESULTS + 24), 0xC0DEC0DEu);
    EXPECT_EQ(ram_word_phys(CD_RESULTS + 28), 30u) << "the loaded code ran";
    EXPECT_TRUE(overlay_capture_armed()) << "the CD-ROM block armed the capture";
    EXPECT_EQ(capture_seed_count(), 1);

    ASSERT_NE(overlay_capture_flush(), 0u);
    const Bytes bytes = read_file(store);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"load_addr\": \"0x80030000\""), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80030000\", \"0x80030004\", \"0x80030008\", \"0x8003000C\"]"),
              std::string::npos);
    // The program was entered by a dispatch at its start; the call into the loaded code ran inside
    // the interpreter.
    EXPECT_NE(text.find("\"dispatch_entry_pcs\": [\"0x80010000\"]"), std::string::npos);
    EXPECT_NE(text.find("\"seeds\": [\"0x80010000\"]"), std::string::npos);
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80010000\", \"0x80010004\""), std::string::npos);
    overlay_capture_reset();
    game_started_set(false);
}

}  // namespace
