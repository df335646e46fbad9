// The small rules of the device and host bring-up, the start-up hooks and the guest start.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/frontend/pad_mapping.h"
#include "app/startup/device_bringup.h"
#include "app/startup/guest_start.h"
#include "runtime/trace/devtrace.h"
#include "runtime/trace/parity_trace.h"
#include "app/startup/host_bringup.h"
#include "app/startup/host_shutdown.h"
#include "app/frontend/host_window.h"
#include "app/frontend/netplay_admission.h"
#include "app/startup/startup_hooks.h"
#include "app/startup/text_image_guard.h"
#include "app/app_testlib.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/savestate/launch_mode.h"

namespace {

TEST(DeviceBringUp, DeviceTextSelectsTheControllerKind) {
    struct Case {
        const char* text;
        int kind;
        const char* guid;
    };
    // The text is trimmed, and the keywords match in any case. Other text counts as a controller
    // (kind 2) and is kept in guid with its own case, cut to 39 characters: the last row keeps its
    // 32 hex digits plus "-and-mo". The generic controller words leave guid empty.
    const Case cases[] = {
        {"none", 0, ""},
        {" NONE\t", 0, ""},
        {"keyboard", 1, ""},
        {"KEYBOARD ", 1, ""},
        {"auto", 2, ""},
        {"Gamepad", 2, ""},
        {"controller", 2, ""},
        {"  Xbox Wireless Controller ", 2, "Xbox Wireless Controller"},
        {"03000000de280000ff11000001000000-and-more-than-thirty-nine", 2, "03000000de280000ff11000001000000-and-mo"},
    };
    for (const Case& c : cases) {
        // Mode and dead zone must come through unchanged for each kind, even "none", and the
        // instance id starts at -1 because no device has been opened for the slot.
        const PadSlot s = pad_slot_from_device(c.text, 2, 1234);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_STREQ(s.guid, c.guid) << c.text;
        EXPECT_EQ(s.mode, 2);
        EXPECT_EQ(s.deadzone, 1234);
        EXPECT_EQ(s.instance_id, -1);
    }
}

TEST(DeviceBringUp, WindowSizeFromTheEnvironmentNeedsBothInRange) {
    struct Case {
        const char* w;
        const char* h;
        int want_w, want_h;
    };
    // Each rejected row pairs a bad or missing value with a good one, so applying just the good
    // half would show. The limits themselves are allowed: 7680 by 4320 passes and a width of 7681
    // does not.
    const Case cases[] = {
        {"1920", "1080", 1920, 1080},
        {"600", "1080", 800, 600},    // width below 640: both ignored
        {"1920", "479", 800, 600},
        {"7681", "1080", 800, 600},
        {"1920", nullptr, 800, 600},  // only one set
        {"7680", "4320", 7680, 4320},
    };
    for (const Case& c : cases) {
        ScopedEnv w("PS1_VELMORA_WINDOW_WIDTH", c.w);
        ScopedEnv h("PS1_VELMORA_WINDOW_HEIGHT", c.h);
        // These are both input and output: the size already chosen goes in and must survive when
        // the override is refused, so it is set anew for each row.
        int ww = 800, hh = 600;
        window_size_env_override(&ww, &hh);
        EXPECT_EQ(ww, c.want_w) << c.w;
        EXPECT_EQ(hh, c.want_h) << c.w;
    }
}

TEST(DeviceBringUp, DiscSpeedTexts) {
    // "instant" gives 0, so a caller cannot divide by the result without testing it first. Empty
    // and unknown texts, such as "8x", fall back to 1.
    EXPECT_EQ(disc_speed_divisor("instant"), 0);
    EXPECT_EQ(disc_speed_divisor("4x"), 4);
    EXPECT_EQ(disc_speed_divisor("2x"), 2);
    EXPECT_EQ(disc_speed_divisor(""), 1);
    EXPECT_EQ(disc_speed_divisor("8x"), 1);
}

TEST(TextImageGuard, SystemCnfBootNames) {
    // The key and the device name match in any case, and a slash, a backslash or a doubled
    // backslash may follow the colon. Folders and the ";1" suffix are dropped, so
    // "cdrom:\BIN\MAIN.EXE;1" gives "MAIN.EXE". An empty name or a device other than cdrom gives
    // an empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"BOOT = cdrom:\\GAME_123.45;1\r\nTCB = 4\r\n", "GAME_123.45"},
        {"BOOT = cdrom:/GAME_123.45;1\n", "GAME_123.45"},
        {"BOOT = cdrom:\\GAME_123.45\n", "GAME_123.45"},
        {"boot = CDROM:\\\\GAME_123.45 ;1", "GAME_123.45"},
        {"BOOT = cdrom:\\BIN\\MAIN.EXE;1\r\n", "MAIN.EXE"},
        {"BOOT = cdrom:/BIN/MAIN.EXE;1\r\n", "MAIN.EXE"},
        {"BOOT = cdrom:;1\r\n", ""},
        {"BOOT = disc:GAME.EXE\r\n", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(system_cnf_boot_name(text), name) << text;
}

TEST(TextImageGuard, AHeaderOnlyLocalExeIsSkippedAndNothingArmsWithoutADisc) {
    ScratchDir dir;
    const auto exe = dir.path / "main.exe";
    // A PlayStation EXE starts with a 2048-byte header, so a file of exactly that size has no text
    // to guard. The empty last argument below means there is no disc to fall back on.
    write_file(exe, std::string(2048, 'x'));
    testing::internal::CaptureStdout();
    arm_text_image_guard(exe.string(), 0x80010000, "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tanvelisk: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE)"),
              std::string::npos)
        << out;
    // One byte of text more: armed from the local file, the end printed with the KSEG bits.
    write_file(exe, std::string(2048 + 0x10, 'x'));
    testing::internal::CaptureStdout();
    // The guarded length is the file size without the header: 2064 - 2048 = 0x10, so the range
    // ends at 0x80010010.
    arm_text_image_guard(exe.string(), 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: text image guard armed (0x80010000..0x80010010, local EXE)\n");
}

// Five calls give three lines. A line needs a period that differs from the one in force, not
// merely another call to set_video_standard.
TEST(StartupHooks, PacingLineOncePerRealChange) {
    // The pacing code remembers the last standard it handled, so this must run first or the
    // opening call might print nothing.
    apply_video_standard_pacing_reset();
    // Zeroed so that the checks at the end prove that both periods were written.
    pacing_frame_ms = guest_frame_ms = 0.0;
    set_video_standard(0);
    testing::internal::CaptureStdout();
    apply_video_standard_pacing();   // the first call takes the standard in force
    apply_video_standard_pacing();   // same count: nothing
    set_video_standard(1);
    apply_video_standard_pacing();
    set_video_standard(0);
    set_video_standard(1);           // two changes back to PAL: the count moved, the period did not
    apply_video_standard_pacing();
    set_video_standard(0);
    apply_video_standard_pacing();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: guest video standard NTSC: pacing 59.94 Hz\n"
              "tanvelisk: guest video standard PAL: pacing 50.00 Hz\n"
              "tanvelisk: guest video standard NTSC: pacing 59.94 Hz\n");
    // The last standard set is NTSC, so both periods must be about 16.68 ms.
    EXPECT_DOUBLE_EQ(pacing_frame_ms, 1000.0 / 59.94);
    EXPECT_DOUBLE_EQ(guest_frame_ms, 1000.0 / 59.94);
    // Both are globals, so they are cleared again for the tests that follow.
    pacing_frame_ms = guest_frame_ms = 0.0;
}

TEST(StartupHooks, OverclockGuardReadWrapsAtTheEndOfRam) {
    memory_map_reset();
    // Three different bytes lie across the end of RAM, which shows both the wrap and the byte
    // order. Reading 2 bytes from the last address takes 0xAB as the low byte and then 0xCD from
    // offset 0, giving 0xCDAB.
    guest_ram[guest_ram_size - 1] = 0xAB;
    guest_ram[0] = 0xCD;
    guest_ram[1] = 0xEF;
    EXPECT_EQ(overclock_guard_read(guest_ram_size - 1, 2), 0xCDABu);
    // The same place through its 0x80000000 mirror: the segment bits must be removed before the
    // wrap is worked out.
    EXPECT_EQ(overclock_guard_read(0x80000000u + guest_ram_size - 1, 3), 0xEFCDABu);
    // A length of zero gives 0 although the byte at address 0 is 0xCD.
    EXPECT_EQ(overclock_guard_read(0, 0), 0u);
    memory_map_reset();
}

TEST(GuestStart, LoadSlotAndParityWatchFromTheEnvironment) {
    // Slots 0 to 11 are valid. Anything else, including an empty or unset variable, gives -1, so a
    // caller can tell "no slot" from slot 0.
    EXPECT_EQ(load_slot_from_env("0"), 0);
    EXPECT_EQ(load_slot_from_env("11"), 11);
    EXPECT_EQ(load_slot_from_env("12"), -1);
    EXPECT_EQ(load_slot_from_env("-1"), -1);
    EXPECT_EQ(load_slot_from_env(""), -1);
    EXPECT_EQ(load_slot_from_env(nullptr), -1);

    uint32_t words[6];
    // An unset variable still reports six words, all of them defaults.
    EXPECT_EQ(parity_watch_words(nullptr, words), 6);
    EXPECT_EQ(words[0], 0x801FEB78u);
    EXPECT_EQ(words[5], 0x800200F4u);
    // The empty item between the commas is skipped and does not count as a zero. Both hexadecimal
    // with 0x and plain decimal are read.
    EXPECT_EQ(parity_watch_words("0x80001000,,16", words), 2);
    EXPECT_EQ(words[0], 0x80001000u);
    EXPECT_EQ(words[1], 16u);
    EXPECT_EQ(words[2], 0x800CD3F8u);   // the rest keep their defaults
    // Eight values are given but words has room for six, so the cap keeps the writes inside the
    // array.
    EXPECT_EQ(parity_watch_words("1,2,3,4,5,6,7,8", words), 6);
}

// Stands in for the guest bus. It returns a non-zero word except at 0x108, so a watch slot
// recorded as 0 below shows that no watched address was read for it.
uint32_t ones_read32(CpuContext*, uint32_t address) { return address == 0x108 ? 0 : 0x11111111; }

TEST(GuestStart, TracesArmFromTheEnvironmentWithTheirLines) {
    // These are plain setenv calls without a guard object, so they stay set until the unsetenv
    // calls below.
    setenv("PSX_PARITY_TRACE", "1", 1);
    setenv("PSX_PARITY_WATCH", "0x80001000,0x80002000", 1);
    setenv("PSX_PARITY_TCB", "0", 1);
    testing::internal::CaptureStdout();
    // PSX_DEVTRACE is not part of this set-up, yet the second line is expected: the parity switch
    // arms the device-event trace as well.
    arm_traces_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: parity trace ARMED tcb=0x00000000 trigger=0x800CD3F8 (2 watch)\n"
              "tanvelisk: device-event trace ARMED\n");
    EXPECT_EQ(parity_watch_count(), 2);
    EXPECT_TRUE(devtrace_enabled());
    // Drops earlier records, so the window copied below holds only the one made here.
    parity_reset();
    parity_record(0, 0x80010000, 0, 0, 0x80010000, ones_read32, nullptr);
    ParityTraceRecord r{};
    ASSERT_EQ(parity_copy_window(&r, 1), 1u);
    EXPECT_EQ(r.w[1], 0x11111111u);
    // Only two addresses are watched. The unused slots must record 0; reading the default
    // addresses for them would give 0x11111111.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(r.w[i], 0u) << "slot " << i;
    // Configuration, records and both switches outlive this test and are undone by hand. The
    // second half depends on it, since it expects parity_armed() to be false.
    parity_configure(0, 0, 136, 0, nullptr, 0);
    parity_reset();
    parity_enable(0);
    devtrace_enable(0);
    unsetenv("PSX_PARITY_TRACE");
    unsetenv("PSX_PARITY_WATCH");
    unsetenv("PSX_PARITY_TCB");
    // The device-event trace alone.
    setenv("PSX_DEVTRACE", "1", 1);
    testing::internal::CaptureStdout();
    arm_traces_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tanvelisk: device-event trace ARMED\n");
    EXPECT_FALSE(parity_armed());
    devtrace_enable(0);
    unsetenv("PSX_DEVTRACE");
}

TEST(GuestStart, LaunchModeFlags) {
    struct Case {
        LaunchModeOptions in;
        LaunchModeFlags want;
    };
    // The rows are filled by position, so a member inserted into either struct would shift the
    // values. Some neighbours differ in one input: the second and third rows show that the second
    // input suppresses the second result, and the last two show that the final input is needed for
    // it.
    const Case cases[] = {
        {{false, false, false, true, true, true}, {false, false, false, false}},
        {{true, false, false, true, true, true}, {true, true, false, false}},
        {{true, true, false, true, true, true}, {true, false, false, false}},    // intro kept
        {{true, false, false, false, false, true}, {false, false, true, true}},
        {{false, false, true, false, true, true}, {false, true, false, false}},  // fast boot alone
        {{false, false, true, false, true, false}, {false, false, false, false}},   // no entry PC
    };
    for (const Case& c : cases) {
        const LaunchModeFlags f = savestate_mode_flags(c.in);
        EXPECT_EQ(f.hle_enable, c.want.hle_enable);
        EXPECT_EQ(f.boot_skip, c.want.boot_skip);
        EXPECT_EQ(f.kernel_tier_unavailable, c.want.kernel_tier_unavailable);
        EXPECT_EQ(f.boot_skip_unavailable, c.want.boot_skip_unavailable);
    }
}

TEST(NetplayFront, AdmitStallLimitAndUnsignedEnvironment) {
    // Values from 2000 to 600000 are taken as they are. Outside that range the default of 20000 is
    // used instead of the nearest limit, so 1999 gives 20000 and not 2000.
    EXPECT_EQ(netplay_admit_stall_ms_from("1999"), 20000u);
    EXPECT_EQ(netplay_admit_stall_ms_from("600001"), 20000u);
    EXPECT_EQ(netplay_admit_stall_ms_from("2000"), 2000u);
    EXPECT_EQ(netplay_admit_stall_ms_from("600000"), 600000u);
    EXPECT_EQ(netplay_admit_stall_ms_from(nullptr), 20000u);
    ScopedEnv v("TANVELISK_TEST_UINT", "0x10");
    EXPECT_EQ(env_uint_or("TANVELISK_TEST_UINT", 7), 16u);
    // Replaces the same variable while v is still alive; e is destroyed first, so the two are
    // undone in reverse order. An empty value counts as not set and gives the fallback.
    ScopedEnv e("TANVELISK_TEST_UINT", "");
    EXPECT_EQ(env_uint_or("TANVELISK_TEST_UINT", 7), 7u);
}

TEST(HostShutdown, RunsOnce) {
    // The "already shut down" state is process-wide, so it is cleared before the test and again
    // after it.
    host_shutdown_reset();
    EXPECT_FALSE(host_services_shut_down());
    shutdown_host_services();
    EXPECT_TRUE(host_services_shut_down());
    shutdown_host_services();   // nothing more
    host_shutdown_reset();
}

}  // namespace
