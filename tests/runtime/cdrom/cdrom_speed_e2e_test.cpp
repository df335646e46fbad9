// End to end: the assembled loader reads a file of a genisoimage disc at the title's disc_speed
// from game.toml ("2x", then "instant"), applied as start-up does; the divisor takes effect when
// the game's entry point is first dispatched. Same bytes, fewer guest cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <toml.hpp>

#include "cdrom_testlib.h"
#include "guest_testlib.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/config/game_defaults.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

TEST(CdromSpeedEndToEnd, InstantLoadingReadsTheSameBytesInFewerCyclesThanDoubleSpeed) {
    TempDir dir;
    BootDiscFile exe;
    ASSERT_TRUE(write_boot_disc(dir, "SLUS_000.04", &exe)) << "genisoimage";
    const Bytes& want = exe.sector;

    struct Run {
        const char* toml;
        int32_t divisor;
        uint64_t cycles;
        Bytes got;
    };
    Run runs[] = {{"[runtime]\ndisc_speed = \"2x\"\n", 2, 0, {}},
                  {"[runtime]\ndisc_speed = \"instant\"\ninstant_max_per_frame = 64\n", 0, 0, {}}};
    for (Run& r : runs) {
        std::istringstream text(r.toml);
        GameDefaults d;
        game_config_parse_defaults(d, toml::parse(text, "game.toml"), dir.path);
        console_power_on();
        ASSERT_TRUE(cd_mount(exe.path));
        cdrom_set_speed_divisor(cdrom_disc_speed_divisor(d.disc_speed.c_str()));
        if (d.has_instant_max_per_frame) cdrom_set_instant_rate(int32_t(d.instant_max_per_frame));
        game_entry_pc_set(CD_PROGRAM);
        const uint64_t start = psx_cycle_count;
        ASSERT_TRUE(run_cd_dma_read(exe.lba));
        r.cycles = psx_cycle_count - start;
        CdromSnapshot s;
        cdrom_debug_snapshot(&s);
        EXPECT_EQ(s.active_divisor, r.divisor) << r.toml;
        EXPECT_EQ(ram_word_phys(CD_RESULTS + 24), 0xC0DEC0DEu) << r.toml;
        r.got.assign(guest_ram + CD_BUFFER, guest_ram + CD_BUFFER + 2048);
        game_entry_pc_set(0);
    }
    EXPECT_EQ(runs[0].got, want);
    EXPECT_EQ(runs[1].got, want);
    // 2x waits one sector time for the first sector; instant at 64 a frame waits 8,820 cycles.
    EXPECT_LT(runs[1].cycles + 300000, runs[0].cycles) << "instant " << runs[1].cycles << ", 2x " << runs[0].cycles;
}
