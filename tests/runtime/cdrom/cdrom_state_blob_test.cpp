// The CD-ROM state blob: layout size, round trip, times as cycles remaining, the lid after a
// load, slot repair, refusal of counts outside their FIFOs, and the post-load boost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/scheduler.h"

using V = std::vector<uint8_t>;

namespace {

Bytes save_blob() {
    // The 0xCC fill means that a field reads as zero only if the save wrote a zero there.
    Bytes b(cdrom_state_size(), 0xCC);
    cdrom_state_save(b.data());
    return b;
}

// Blob fields lie at unaligned offsets such as 17 and 2405, so they are copied bytewise and not
// accessed through an int32_t pointer.
void put_i32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
int32_t get_i32(const Bytes& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A controller in the middle of a read: a sector waits half read, the next one is timed.
void reading_controller(const TempDir& dir) {
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    cd_exchange(0x02, msf_of(5));
    cd_exchange(0x06);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    // The response is taken and acknowledged first; then bit 7 of the request register asks for
    // the sector's data, which port 0x1F801802 hands out a byte at a time. 100 reads leave the
    // position at 100.
    cd_response();
    cd_ack();
    cd_write(3, 0, 0x80);
    for (int i = 0; i < 100; ++i) cdrom_reg_read(0x1F801802);
}

}  // namespace

TEST(CdromStateBlob, SizeIsFixedAndSaveLoadSaveIsByteIdentical) {
    EXPECT_EQ(cdrom_state_size(), 4935u);
    TempDir dir;
    reading_controller(dir);
    cd_command(0x01);   // a response queued, its interrupt due 5,000 cycles ahead
    const Bytes first = save_blob();
    ASSERT_EQ(first.size(), 4935u);
    EXPECT_EQ(get_i32(first, 2405), 100) << "read position of the slot";
    EXPECT_EQ(get_i32(first, 2409), 1) << "the slot has unread bytes";
    EXPECT_EQ(get_i32(first, 2413), 2048);
    EXPECT_EQ(get_i32(first, 4803), 1) << "reading";
    // No cycles pass between save, load and second save, so the remaining times match as well and
    // the blobs can be compared byte for byte.
    ASSERT_EQ(cdrom_state_load(first.data(), first.size()), 1);
    EXPECT_EQ(save_blob(), first);
    // The restored slot reads on where it stopped.
    Bytes want = data_sector(5);
    // Bytes 0..99 were read before the save, so the next one from the port is byte 100 of LBA 5.
    EXPECT_EQ(cdrom_reg_read(0x1F801802), want[100]);
}

TEST(CdromStateBlob, TimesTravelAsCyclesRemaining) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 4)));
    cd_command(0x01);
    cd_advance(2000);   // the interrupt is 3,000 cycles from delivery
    ASSERT_EQ(g_cdrom.irq_due - psx_cycle_count, 3000u);
    const Bytes b = save_blob();
    // Offset 17 holds irq_due as a distance from the current cycle: 5,000 - 2,000 = 3,000.
    EXPECT_EQ(get_i32(b, 17), 3000);
    cd_power_on();
    // A clock unrelated to the one at the save shows that the load adds the distance to the
    // present time and restores no absolute due time.
    psx_cycle_count = 123456789;
    ASSERT_EQ(cdrom_state_load(b.data(), b.size()), 1);
    EXPECT_EQ(g_cdrom.irq_due, 123456789u + 3000u);
    EXPECT_EQ(cd_wait_irq(), 3000u);
    EXPECT_EQ(cd_irq_type(), 3);
}

TEST(CdromStateBlob, LidOpenBlobClosesTwoSecondsLaterAndReportsTheShellOnce) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 4)));
    Bytes b = save_blob();
    b[1] = 0x11;   // stat: shell open and error
    ASSERT_EQ(cdrom_state_load(b.data(), b.size()), 1);
    EXPECT_EQ(g_cdrom.lid_open, 1);
    // 67,737,600 cycles are two seconds at 33,868,800 Hz. The two advances below stop 10 cycles
    // before and 10 cycles after that moment.
    EXPECT_EQ(g_cdrom.lid_close_due, psx_cycle_count + 67737600u);
    EXPECT_FALSE(cdrom_disc_present());
    cd_advance(67737600 - 10);
    EXPECT_EQ(g_cdrom.lid_open, 1);
    cd_advance(20);
    EXPECT_EQ(g_cdrom.lid_open, 0);
    // 0x12 is the motor bit (0x02) with the shell bit (0x10) still latched. Getstat clears the
    // latch once the lid is shut, so the second answer is 0x02.
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x12}));
    EXPECT_EQ(cd_exchange(0x01), (V{3, 0x02}));
}

TEST(CdromStateBlob, OversizedSlotRestoresEmptyAndPositionsPastTheSizeRewind) {
    TempDir dir;
    reading_controller(dir);
    Bytes b = save_blob();
    // A size of 3000 is more than a whole sector's 2,340 bytes. The load still succeeds, but it
    // empties this slot.
    put_i32(b, 2413, 3000);
    ASSERT_EQ(cdrom_state_load(b.data(), b.size()), 1);
    EXPECT_EQ(g_cdrom.slots[0].sector_size, 0);
    EXPECT_EQ(g_cdrom.slots[0].sector_read_pos, 0);
    EXPECT_EQ(cd_status() & 0x40, 0) << "no data byte";

    b = save_blob();
    // The slot was emptied by the load above, so the size has to be put back before the position
    // is set past it.
    put_i32(b, 2413, 2048);
    put_i32(b, 2405, 2100);
    ASSERT_EQ(cdrom_state_load(b.data(), b.size()), 1);
    EXPECT_EQ(g_cdrom.slots[0].sector_size, 2048);
    EXPECT_EQ(g_cdrom.slots[0].sector_read_pos, 0);
}

// Fields that address a FIFO or buffer: a value outside it refuses the whole blob and leaves
// every byte of the controller as it was.
TEST(CdromStateBlob, CountsOutsideTheirBuffersRefuseTheBlobAndChangeNothing) {
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
        int width;
    };
    static const Case cases[] = {
        {"param_count 17", 37, 17, 4},         {"param_count -1", 37, -1, 4},
        {"response_read 17", 57, 17, 4},       {"response_read past the count", 57, 3, 4},
        {"response_count 17", 61, 17, 4},      {"response_count -1", 61, -1, 4},
        {"queued_count 17", 4925, 17, 4},      {"queued_count -5", 4925, -5, 4},
        {"slot position -1", 2405, -1, 4},     {"last-sector size 2341", 4761, 2341, 4},
        {"index 4", 0, 4, 1},                  {"instant_rate 0", 4891, 0, 4},
        {"active_divisor -2", 4883, -2, 4},    {"read minute huge", 4807, 0x40000000, 4},
        {"play_lba near the top", 4836, 0x7FFFFFF0, 4},
    };
    TempDir dir;
    reading_controller(dir);
    cd_command(0x01);
    const Bytes good = save_blob();
    // The unchanged blob holds one response. The loop raises the count to 2 first, so that
    // response_read 3 fits the 16-byte FIFO but lies past the count; a case for offset 61 then
    // overwrites that 2.
    ASSERT_EQ(get_i32(good, 61), 1);
    auto before = std::make_unique<uint8_t[]>(sizeof(CdromState));
    for (const Case& c : cases) {
        Bytes b = good;
        put_i32(b, 61, 2);   // response_count 2, so "3" is past it
        // The index is a single byte at offset 0; a four-byte write would also change stat at
        // offset 1 and the bytes after it.
        if (c.width == 1) b[c.offset] = uint8_t(c.value);
        else put_i32(b, c.offset, c.value);
        // The copy is taken anew for each case and compared after both the check and the load, so
        // a partial restore by either would show.
        std::memcpy(before.get(), &g_cdrom, sizeof(CdromState));
        EXPECT_EQ(cdrom_state_check(b.data(), b.size()), 0) << c.name;
        EXPECT_EQ(cdrom_state_load(b.data(), b.size()), 0) << c.name;
        EXPECT_EQ(std::memcmp(before.get(), &g_cdrom, sizeof(CdromState)), 0) << c.name;
        EXPECT_STRNE(cdrom_state_error(), "") << c.name;
    }
    std::memcpy(before.get(), &g_cdrom, sizeof(CdromState));
    EXPECT_EQ(cdrom_state_load(good.data(), good.size() - 1), 0) << "wrong size";
    EXPECT_EQ(cdrom_state_load(nullptr, good.size()), 0);
    EXPECT_EQ(std::memcmp(before.get(), &g_cdrom, sizeof(CdromState)), 0);
    // The unmodified blob passes.
    EXPECT_EQ(cdrom_state_check(good.data(), good.size()), 1);
    EXPECT_EQ(std::memcmp(before.get(), &g_cdrom, sizeof(CdromState)), 0) << "a check changes nothing";
    EXPECT_EQ(cdrom_state_load(good.data(), good.size()), 1);
}

TEST(CdromStateBlob, BoostCompletesALongSecondResponseWithinTheCapForOneHundredEightyVblanks) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 4)));
    EXPECT_EQ(cd_exchange(0x1E), (V{3, 0x02}));   // ReadTOC: second response 30,000,000 cycles ahead
    ASSERT_TRUE(g_cdrom.pending_active);
    const Bytes b = save_blob();
    // The limit is below 30,000,000 because some cycles went by while the first response was
    // awaited.
    EXPECT_GT(get_i32(b, 4900), 29000000);
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 4)));
    ASSERT_EQ(cdrom_state_load(b.data(), b.size()), 1);
    // Arming clamps at once, without waiting for a VBlank: the pending response drops from about
    // 30,000,000 cycles to at most 4,096.
    cdrom_post_load_boost_arm();
    EXPECT_EQ(cdrom_post_load_boost_frames(), 180);
    EXPECT_TRUE(cdrom_post_load_boost_pending());
    EXPECT_LE(g_cdrom.pending_due - psx_cycle_count, 4096u);
    const uint64_t t = cd_wait_irq(10000);
    // The clamped delay plus the 5,000 cycles of interrupt delivery make 9,096, within the 10,000
    // allowed to the wait.
    EXPECT_LE(t, 4096u + 5000u);
    EXPECT_EQ(cd_irq_type(), 2);
    cd_response();
    cd_ack();
    EXPECT_FALSE(cdrom_post_load_boost_pending());
    // Each VBlank tick clamps again, until 180 have passed.
    for (int i = 0; i < 179; ++i) cdrom_post_load_boost_tick();
    EXPECT_EQ(cdrom_post_load_boost_frames(), 1);
    cd_command(0x1E);
    // This takes the INT3 of the new ReadTOC, which leaves its long second response pending for
    // the tick to clamp.
    cd_next_response();
    cdrom_post_load_boost_tick();
    EXPECT_LE(g_cdrom.pending_due - psx_cycle_count, 4096u) << "the last boost VBlank still clamps";
    EXPECT_EQ(cdrom_post_load_boost_frames(), 0);
    // Taking the second response frees the controller for another ReadTOC, this time with no boost
    // frames left.
    cd_next_response();
    cd_command(0x1E);
    cd_next_response();
    cdrom_post_load_boost_tick();
    EXPECT_GT(g_cdrom.pending_due - psx_cycle_count, 1000000u) << "boost over";
}

TEST(CdromStateBlob, BoostCapsTheReadDelayOfADataReadOnly) {
    TempDir dir;
    reading_controller(dir);
    // The delay has to start above the cap, or the clamp would have nothing to do.
    ASSERT_GT(g_cdrom.read_delay, 4096);
    cdrom_post_load_boost_arm();
    EXPECT_EQ(g_cdrom.read_delay, 4096);
    // The sector already timed is moved too, not just the delay used for those after it.
    EXPECT_EQ(g_cdrom.next_sector_due, psx_cycle_count + 4096);
    // 200,000 is again above the cap, so only the XA flag can keep the tick from lowering it.
    g_cdrom.read_delay = 200000;
    g_cdrom.xa_stream_active = 1;   // streamed audio keeps its timing
    cdrom_post_load_boost_tick();
    EXPECT_EQ(g_cdrom.read_delay, 200000);
}

TEST(CdromStateBlob, PostLoadProbeLogsTheClampsItMakes) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 4)));
    cd_exchange(0x1E);
    // The distance is read before arming, which overwrites pending_due. No cycles pass in between,
    // so the log must show exactly this number.
    const int32_t left = int32_t(g_cdrom.pending_due - psx_cycle_count);
    ::setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    cdrom_post_load_boost_arm();
    const std::string log = testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_POST_LOAD_PROBE");
    EXPECT_NE(log.find("cdrom: savestate clamped pending cmd=0x1E delay " + std::to_string(left) + " -> 4096\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"), std::string::npos) << log;
    // Without the probe the pass is silent.
    cd_next_response();
    // A fresh ReadTOC gives the second arming a long delay to clamp, so the silence comes from the
    // unset variable and not from a lack of work.
    cd_exchange(0x1E);
    testing::internal::CaptureStderr();
    cdrom_post_load_boost_arm();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
