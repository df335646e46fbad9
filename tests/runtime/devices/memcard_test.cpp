/*
 * Drives the two memory card slots through the serial port byte by byte and compares replies,
 * ACKs, the transaction log and the files on disk. Commands come from read_command and
 * write_command, and the replies they should get from read_reply and write_reply. A write over the
 * wire changes the image in memory first and reaches the file through a background writer, so
 * tests drain that writer before they look at the file. The host-side calls that replace, move,
 * create or probe cards are tested directly, with attention to files a slot did not load itself.
 */
#include "runtime/devices/memcard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/core/io_dispatch.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"
#include "sio_testlib.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

struct MemcardTest : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        sio_test_power_on();
        pad_reset_all();
    }
    void TearDown() override {
        // The background writer has to finish while the folder still exists; dir is destroyed
        // after TearDown, together with the fixture.
        memcard_writer_drain();
        sio_test_power_on();
    }
    void open_both() { memcard_open_images(dir.path.c_str(), nullptr); }
};

// The step of 7 is odd, so the 128 bytes are pairwise different and a shifted or truncated frame
// cannot compare equal.
Bytes frame_of(uint8_t seed) {
    Bytes f(MEMCARD_FRAME_SIZE);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(seed + i * 7);
    return f;
}

// XOR over both sector bytes and the data. 128 bytes of 0xFF cancel out, so for sector 1023 just
// 0x03 ^ 0xFF = 0xFC remains.
uint8_t checksum(uint16_t sector, const Bytes& frame) {
    uint8_t c = uint8_t((sector >> 8) ^ (sector & 0xFF));
    for (uint8_t b : frame) c ^= b;
    return c;
}

// Ten bytes of header, then 130 zero bytes that clock out the frame, its checksum and the end
// byte: 140 in all, the length of read_reply.
Bytes read_command(uint16_t sector) {
    Bytes b = bytes_of({0x81, 0x52, 0, 0, sector >> 8, sector & 0xFF, 0, 0, 0, 0});
    b.resize(b.size() + MEMCARD_FRAME_SIZE + 2, 0);
    return b;
}

// Six header bytes, 128 data bytes, the checksum and three closing bytes make 138. The sum is a
// parameter so that a test can send a wrong one.
Bytes write_command(uint16_t sector, const Bytes& frame, uint8_t sum) {
    Bytes b = bytes_of({0x81, 0x57, 0, 0, sector >> 8, sector & 0xFF});
    b.insert(b.end(), frame.begin(), frame.end());
    b.push_back(sum);
    b.insert(b.end(), {0, 0, 0});
    return b;
}

// What a read of sector answers: header, the frame, its checksum, the end byte.
Bytes read_reply(uint8_t flag, uint16_t sector, const Bytes& frame, uint8_t sum, uint8_t end) {
    Bytes r = bytes_of({0xFF, flag, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, sector >> 8, sector & 0xFF});
    r.insert(r.end(), frame.begin(), frame.end());
    r.push_back(sum);
    r.push_back(end);
    return r;
}

// The card answers one byte late: the sector's high byte, sent at index 4, comes back at index 5.
// The low byte is therefore echoed during the first data byte, which leaves 127 zeros for the
// other data bytes and one more for the checksum byte. The result arrives last, at index 137.
Bytes write_reply(uint8_t flag, uint16_t sector, uint8_t result) {
    Bytes r = bytes_of({0xFF, flag, 0x5A, 0x5D, 0x00, sector >> 8, sector & 0xFF});
    r.resize(r.size() + 127, 0x00);
    r.insert(r.end(), {0x00, 0x5C, 0x5D, result});
    return r;
}

// The file must hold at least n + 1 frames, which is why callers check the size of a file they
// have read before cutting it up.
Bytes file_frame(const Bytes& file, uint32_t n) {
    return Bytes(file.begin() + n * MEMCARD_FRAME_SIZE, file.begin() + (n + 1) * MEMCARD_FRAME_SIZE);
}

TEST_F(MemcardTest, FreshCardIsFormatted) {
    open_both();
    for (const char* name : {"card1.mcd", "card2.mcd"}) {
        const Bytes f = read_whole_file(dir.file(name));
        ASSERT_EQ(f.size(), MEMCARD_SIZE) << name;
        EXPECT_EQ(f[0], 'M');
        EXPECT_EQ(f[1], 'C');
        // The last byte is the XOR of the 127 before it; with just 'M' and 'C' set that is 0x4D ^
        // 0x43 = 0x0E.
        EXPECT_EQ(f[127], 0x0E);
        for (uint32_t n = 1; n <= 15; ++n) {
            const Bytes d = file_frame(f, n);
            EXPECT_EQ(d[0], 0xA0) << "directory frame " << n;
            EXPECT_EQ(d[8], 0xFF);
            EXPECT_EQ(d[9], 0xFF);
            uint8_t x = 0;
            for (int i = 0; i < 127; ++i) x ^= d[i];
            EXPECT_EQ(d[127], x) << "directory frame " << n << " checksum";
        }
        for (uint32_t n = 16; n <= 35; ++n) {
            const Bytes d = file_frame(f, n);
            // One AND covers the six bytes, since the result is 0xFF only if each of them is. Six
            // times 0xFF cancels out, hence the zero checksum below.
            EXPECT_EQ(d[0] & d[1] & d[2] & d[3] & d[8] & d[9], 0xFF) << "broken-sector frame " << n;
            EXPECT_EQ(d[127], 0) << "broken-sector frame " << n;
        }
        EXPECT_EQ(file_frame(f, 36), Bytes(128, 0));
        // The last frame of the first block repeats the header frame.
        EXPECT_EQ(file_frame(f, 63), file_frame(f, 0));
        EXPECT_EQ(file_frame(f, 64), Bytes(128, 0xFF));
        EXPECT_EQ(file_frame(f, 1023), Bytes(128, 0xFF));
    }
    EXPECT_EQ(memcard_present(0) + memcard_present(1), 2);
}

TEST_F(MemcardTest, ReadFrames) {
    open_both();
    Bytes image(MEMCARD_SIZE);
    memcard_format_image(image.data());
    struct Case { uint16_t sector; Bytes frame; uint8_t sum; uint8_t end; };
    // Frame 0 has checksum 0 because its own last byte already cancels the others and the sector
    // adds nothing. Sector 0x0400 is 1024, one past the last frame: the card still sends a full
    // frame of 0xFF with a matching checksum, and the end byte alone tells of the failure.
    const Case cases[] = {
        {0, file_frame(image, 0), 0x00, 0x47},
        {1, file_frame(image, 1), checksum(1, file_frame(image, 1)), 0x47},
        {1023, Bytes(128, 0xFF), checksum(1023, Bytes(128, 0xFF)), 0x47},
        {0x0400, Bytes(128, 0xFF), checksum(0x0400, Bytes(128, 0xFF)), 0xFF},   // above the card
    };
    for (const Case& c : cases) {
        const auto r = wire_transfer(0, read_command(c.sector));
        EXPECT_EQ(rx_bytes(r), read_reply(0x08, c.sector, c.frame, c.sum, c.end)) << "sector " << c.sector;
        // The byte that ends the transaction gets no ACK; the ones before it do.
        for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].ack, i + 1 < r.size()) << "byte " << i;
    }
    // The read above the card counts as a completed read too.
    EXPECT_EQ(sio_mc_read_done(), 4u);
    EXPECT_EQ(sio_mc_max_state(), 12);
}

TEST_F(MemcardTest, GetId) {
    open_both();
    // Goes to the second slot, so the identification answer is shown to come from that card as
    // well.
    const auto r = wire_transfer(1, bytes_of({0x81, 0x53, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rx_bytes(r), bytes_of({0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_FALSE(r.back().ack);
    EXPECT_TRUE(r[6].ack);
}

TEST_F(MemcardTest, WritesStoreAndReachTheFile) {
    open_both();
    const Bytes data = frame_of(3);
    const Bytes before = read_whole_file(dir.file("card1.mcd"));

    // A wrong checksum stores nothing, and says so.
    EXPECT_EQ(rx_bytes(wire_transfer(0, write_command(1, data, uint8_t(checksum(1, data) ^ 1)))),
              write_reply(0x08, 1, 0x4E));
    EXPECT_EQ(rx_bytes(wire_transfer(0, write_command(0x400, data, checksum(0x400, data)))),
              write_reply(0x00, 0x400, 0xFF))
        << "FLAG clears once a write command has run to its end, even a failed one";
    // Without the drain an unchanged file would prove nothing, since a pending write could still
    // land after the comparison.
    memcard_writer_drain();
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd")), before);

    EXPECT_EQ(rx_bytes(wire_transfer(0, write_command(1, data, checksum(1, data)))), write_reply(0x00, 1, 0x47));
    uint8_t frame[128];
    // The frame can be read back at once, before the file has been written.
    ASSERT_EQ(memcard_read_frame(0, 1, frame), 0);
    EXPECT_EQ(Bytes(frame, frame + 128), data);
    memcard_writer_drain();
    const Bytes after = read_whole_file(dir.file("card1.mcd"));
    ASSERT_EQ(after.size(), MEMCARD_SIZE);
    EXPECT_EQ(file_frame(after, 1), data);
    int dirty = -1;
    // Outputs the caller does not need are passed as null.
    memcard_status(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);

    EXPECT_EQ(rx_bytes(wire_transfer(0, read_command(1))), read_reply(0x00, 1, data, checksum(1, data), 0x47));
    EXPECT_EQ(rx_bytes(wire_transfer(1, bytes_of({0x81, 0x53, 0, 0})))[1], 0x08) << "each card has its own FLAG";
    EXPECT_EQ(read_whole_file(dir.file("card2.mcd")), before);
}

// A save writes many frames in a row; the file ends up holding the last of them, whole.
TEST_F(MemcardTest, BurstOfWritesEndsInTheLastImage) {
    open_both();
    for (uint16_t sector = 64; sector < 96; ++sector) {
        const Bytes f = frame_of(uint8_t(sector));
        wire_transfer(0, write_command(sector, f, checksum(sector, f)));
    }
    // The burst leaves the writer free to skip intermediate images; what is checked is that the
    // file equals the final image in memory.
    memcard_writer_drain();
    Bytes image(MEMCARD_SIZE);
    ASSERT_EQ(memcard_copy_image(0, image.data()), 0);
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd")), image);
    EXPECT_EQ(file_frame(image, 95), frame_of(95));
    // Anything besides the two cards would be a leftover of the writer, such as a temporary file.
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == "card1.mcd" || e.path().filename() == "card2.mcd")
            << "left behind: " << e.path();
}

TEST_F(MemcardTest, FailedWriteStaysDirtyUntilAFlushSucceeds) {
    open_both();
    // The card's folder turns into a file: the background write cannot land.
    const std::string blocked = dir.file("blocked");
    write_whole_file(blocked, bytes_of({1}));
    // Changing the path keeps the loaded card, which is why the wire write that follows still
    // succeeds.
    memcard_set_path(0, (blocked + "/card.mcd").c_str());
    const Bytes data = frame_of(9);
    // The console is told 0x47 because the frame is stored in memory. A failure on disk shows up
    // in the dirty flag instead.
    EXPECT_EQ(rx_bytes(wire_transfer(0, write_command(2, data, checksum(2, data)))).back(), 0x47);
    memcard_writer_drain();
    int dirty = 0;
    memcard_status(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1) << "the change is still only in memory";
    fs::remove(blocked);
    fs::create_directory(blocked);
    // The flush writes whatever is still marked dirty, so the change gets to disk without another
    // write from the console.
    memcard_flush_all();
    memcard_status(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    const Bytes f = read_whole_file(blocked + "/card.mcd");
    ASSERT_EQ(f.size(), MEMCARD_SIZE);
    EXPECT_EQ(file_frame(f, 2), data);
}

// Files that are there but are no card image are reported and never touched.
TEST_F(MemcardTest, UnusableFilesAreLeftAlone) {
    struct Case { const char* name; size_t size; bool directory; };
    const Case cases[] = {
        {"one byte short", MEMCARD_SIZE - 1, false},
        {"empty", 0, false},
        {"one byte long", MEMCARD_SIZE + 1, false},
        {"a directory", 0, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("card1.mcd");
        // Clears the object left by the previous case; remove_all also copes with a directory and
        // with nothing being there.
        fs::remove_all(path);
        Bytes content(c.size, 0x5A);
        if (c.directory) fs::create_directory(path);
        else write_whole_file(path, content);
        ::testing::internal::CaptureStderr();
        memcard_open_images(dir.path.c_str(), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Messages count the cards from 1, while the calls count slots from 0.
        EXPECT_NE(said.find("memory card 1:"), std::string::npos) << c.name << ": reported";
        EXPECT_NE(said.find("left as it is"), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find("cannot create"), std::string::npos) << c.name << ": no blank card tried";
        EXPECT_EQ(memcard_present(0), 0) << c.name;
        // One unusable file does not keep the other slot from opening.
        EXPECT_EQ(memcard_present(1), 1) << c.name;
        if (c.directory) {
            EXPECT_TRUE(fs::is_directory(path)) << c.name;
        } else {
            EXPECT_EQ(read_whole_file(path), content) << c.name;
        }
        const auto r = wire_transfer(0, bytes_of({0x81, 0x52}));
        // A slot without a card looks like an empty socket: the line reads 0xFF and the first byte
        // gets no ACK.
        EXPECT_EQ(rx_bytes(r), bytes_of({0xFF, 0xFF})) << c.name;
        EXPECT_FALSE(r[0].ack) << c.name;
        // A flush must skip the slot that was not loaded, or it would overwrite the refused file.
        memcard_flush_all();
        if (!c.directory) {
            EXPECT_EQ(read_whole_file(path), content) << c.name << " after the exit flush";
        }
    }
}

TEST_F(MemcardTest, SettingsChooseTheFiles) {
    const std::string own = dir.file("saves/mine.mcd");
    fs::create_directory(dir.file("saves"));
    Bytes image(MEMCARD_SIZE, 0);
    image[0] = 'M';
    image[1] = 'C';
    // A marker that a freshly formatted card would not have here, so reading it back proves that
    // the given file was loaded.
    image[500] = 0x77;
    write_whole_file(own, image);
    write_whole_file(dir.file("card2.mcd"), image);
    MemcardPaths paths;
    paths.card1 = dir.file("saves\\mine.mcd");   // either separator
    paths.enable2 = 0;
    memcard_open_images(dir.path.c_str(), &paths);
    EXPECT_EQ(memcard_present(0), 1);
    EXPECT_EQ(memcard_present(1), 0) << "a disabled card is not opened even when its file exists";
    uint8_t b = 0;
    EXPECT_EQ(memcard_read_bytes(0, 500, 1, &b), 1u);
    EXPECT_EQ(b, 0x77);
    EXPECT_FALSE(fs::exists(dir.file("card1.mcd"))) << "no default card beside an explicit one";

    memcard_open_images(nullptr, nullptr);
    // Opening again also unloads the card from the call before.
    EXPECT_EQ(memcard_present(0) + memcard_present(1), 0) << "no folder, no paths: no cards";
}

TEST_F(MemcardTest, DeselectEndsATransaction) {
    open_both();
    // Sets up the port by hand, because the test stops in the middle of a command. Twelve bytes
    // are the ten header bytes of a read and two bytes of the frame.
    io_write16_dispatch(SIO_CTRL, 0x1003);
    for (uint8_t byte : bytes_of({0x81, 0x52, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0})) wire_byte(byte);
    EXPECT_EQ(memcard_active.state, 10);
    EXPECT_EQ(sio_card_active(), 1);
    io_write16_dispatch(SIO_CTRL, 0);
    EXPECT_EQ(sio_card_active(), 0);
    // Dropping the selection clears the slot's progress; otherwise the next 0x81 would be taken as
    // the thirteenth byte of the old read.
    EXPECT_EQ(memcard_txn[0].byte_counter, 0u);
    const auto r = rx_bytes(wire_transfer(0, read_command(0)));
    EXPECT_EQ(r[1], 0x08);
    EXPECT_EQ(r.back(), 0x47) << "the next 0x81 starts a fresh transaction";

    const CardTxnEntry* ring = nullptr;
    int open = 1;
    ASSERT_EQ(card_txn_ring(&ring, nullptr, &open), 2u);
    EXPECT_EQ(open, 0);
    // Entries stand in order of time, so index 0 is the interrupted read and index 1 the complete
    // one.
    EXPECT_STREQ(card_txn_reason_name(ring[0].end_reason), "abort_other");
    EXPECT_EQ(ring[0].terminal_state, 10);
    EXPECT_STREQ(card_txn_reason_name(ring[1].end_reason), "success");
    EXPECT_EQ(ring[1].cmd, 0x52);
    EXPECT_EQ(ring[1].bytes, 140);
    // One less than the bytes, since the last byte is not acknowledged.
    EXPECT_EQ(ring[1].acks, 139);
    EXPECT_EQ(ring[1].tx[1], 0x52);
    EXPECT_EQ(ring[1].rx[1], 0x08);
}

TEST_F(MemcardTest, BadCommandAndReset) {
    open_both();
    const auto r = wire_transfer(0, bytes_of({0x81, 0x99, 0x00}));
    EXPECT_EQ(rx_bytes(r), bytes_of({0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(r[0].ack);
    // The card answers its address but drops out at the unknown command, so the following byte
    // reads 0xFF as on an empty line.
    EXPECT_FALSE(r[1].ack);
    const CardTxnEntry* ring = nullptr;
    ASSERT_EQ(card_txn_ring(&ring, nullptr, nullptr), 1u);
    EXPECT_STREQ(card_txn_reason_name(ring[0].end_reason), "abort_bad_cmd");

    io_write16_dispatch(SIO_CTRL, 0x1003);
    wire_byte(0x81);
    wire_byte(0x52);
    io_write16_dispatch(SIO_CTRL, 0x0040);   // port reset in the middle
    EXPECT_EQ(sio_mc_aborts(), 1u);
    // The state in which the reset struck, reached after the address and the command byte.
    EXPECT_EQ(sio_mc_abort_state(), 2);
    EXPECT_EQ(sio_card_active(), 0);
    ASSERT_EQ(card_txn_ring(&ring, nullptr, nullptr), 2u);
    EXPECT_STREQ(card_txn_reason_name(ring[1].end_reason), "abort_reset");
}

TEST_F(MemcardTest, HostSideOperations) {
    open_both();
    std::string path;
    uint8_t magic[2] = {};
    int present = 0, dirty = 1;
    EXPECT_EQ(memcard_status(1, &path, magic, &present, &dirty), 0);
    EXPECT_EQ(path, dir.file("card2.mcd"));
    EXPECT_EQ(magic[0], 'M');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(dirty, 0);
    // Slots are 0 and 1; another number is refused with -1.
    EXPECT_EQ(memcard_status(2, &path, magic, &present, &dirty), -1);

    uint8_t buf[16];
    // The image ends at 0x20000, so from 0x1FFF8 just 8 of the 16 bytes exist. A start at the end
    // gives 0 rather than an error.
    EXPECT_EQ(memcard_read_bytes(0, 0x1FFF8, 16, buf), 8u) << "clamped to the image end";
    EXPECT_EQ(memcard_read_bytes(0, 0x20000, 1, buf), 0u);
    EXPECT_EQ(memcard_read_bytes(0, 0, 0, buf), 0u);

    Bytes image(MEMCARD_SIZE, 0x11);
    EXPECT_EQ(memcard_replace_image(1, image.data()), 0);
    // No drain comes before this, so memcard_replace_image has to have written the file by the
    // time it returns.
    EXPECT_EQ(read_whole_file(dir.file("card2.mcd")), image);

    // Moving the cards to another folder writes the loaded ones there; an empty slot writes nothing.
    memcard_set_path(0, "");
    // An empty path takes the card out of the slot. Its file stays in the folder and is probed
    // further down.
    EXPECT_EQ(memcard_present(0), 0);
    const std::string moved = dir.file("moved");
    fs::create_directory(moved);
    write_whole_file(moved + "/card1.mcd", Bytes(MEMCARD_SIZE, 0x22));
    EXPECT_EQ(memcard_set_dir(moved.c_str()), 0);
    EXPECT_EQ(read_whole_file(moved + "/card2.mcd"), image);
    // Slot 0 has nothing to write, so the card file already waiting in the new folder keeps its
    // content.
    EXPECT_EQ(read_whole_file(moved + "/card1.mcd"), Bytes(MEMCARD_SIZE, 0x22));

    MemcardProbeInfo info{};
    ASSERT_EQ(memcard_probe_file(dir.file("card1.mcd").c_str(), &info), 0);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.valid, 1);
    // A formatted card has no saves, so no block counts as used.
    EXPECT_EQ(info.used_count, 0u);
    EXPECT_GT(info.mtime, 0);
    EXPECT_EQ(memcard_probe_file(dir.file("none.mcd").c_str(), &info), -1);
    EXPECT_EQ(memcard_create_file(dir.file("new.mcd").c_str()), 0u);
    ASSERT_EQ(memcard_probe_file(dir.file("new.mcd").c_str(), &info), 0);
    EXPECT_EQ(info.bytes_read, MEMCARD_SIZE);
}

// A card file this slot did not load (refused, or found where the slot's path now points) is
// never destroyed by a writer: it is kept as <name>.bak before the card replaces it. Files the
// slot loaded or wrote itself are replaced without a backup.
TEST_F(MemcardTest, WritersKeepCardsTheyDidNotLoadAsBak) {
    const Bytes odd(1000, 0x5A);   // the wrong size: refused at open
    write_whole_file(dir.file("card1.mcd"), odd);
    ::testing::internal::CaptureStderr();
    open_both();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(memcard_present(0), 0);
    const Bytes image(MEMCARD_SIZE, 0x11);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_replace_image(0, image.data()), 0);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd")), image);
    // Wrong size or not, the old file keeps its 1000 bytes under the new name.
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd.bak")), odd) << "the refused file is kept";
    EXPECT_NE(said.find(".bak"), std::string::npos) << said;
    // Now the slot wrote the file: a second replace makes no new backup.
    const Bytes second(MEMCARD_SIZE, 0x33);
    EXPECT_EQ(memcard_replace_image(0, second.data()), 0);
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd")), second);
    // A second backup would have put the 0x11 image here, so the old content shows that none was
    // made.
    EXPECT_EQ(read_whole_file(dir.file("card1.mcd.bak")), odd);
    EXPECT_FALSE(fs::exists(dir.file("card2.mcd.bak"))) << "a card made by the slot needs no backup";

    // Moving the cards to a folder that already holds cards keeps those as backups.
    const std::string moved = dir.file("moved");
    fs::create_directory(moved);
    const Bytes theirs(MEMCARD_SIZE, 0x44);
    write_whole_file(moved + "/card1.mcd", theirs);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_set_dir(moved.c_str()), 0);
    ::testing::internal::GetCapturedStderr();
    // The slot's own image goes to the new folder under the usual name, and the card found there
    // moves aside first.
    EXPECT_EQ(read_whole_file(moved + "/card1.mcd"), second);
    EXPECT_EQ(read_whole_file(moved + "/card1.mcd.bak"), theirs);
    EXPECT_TRUE(fs::exists(moved + "/card2.mcd"));
    EXPECT_FALSE(fs::exists(moved + "/card2.mcd.bak"));

    // A path set by hand points at a file the slot never read.
    const std::string other = dir.file("other.mcd");
    write_whole_file(other, theirs);
    memcard_set_path(1, other.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_replace_image(1, image.data()), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_whole_file(other), image);
    EXPECT_EQ(read_whole_file(other + ".bak"), theirs);

    // Making a fresh card file over an existing one keeps that one too.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_create_file(dir.file("card2.mcd").c_str()), 0u);
    ::testing::internal::GetCapturedStderr();
    // The cards were moved, but the file from the opening is still in the first folder and is what
    // gets kept here.
    EXPECT_TRUE(fs::exists(dir.file("card2.mcd.bak")));

    // Something that cannot be kept (a folder) is not replaced: the write is refused.
    const std::string folder = dir.file("folder.mcd");
    fs::create_directory(folder);
    memcard_set_path(1, folder.c_str());
    ::testing::internal::CaptureStderr();
    memcard_replace_image(1, image.data());
    said = ::testing::internal::GetCapturedStderr();
    // A folder cannot be set aside as a backup, so it stays in place and the new image remains in
    // memory, marked dirty.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_NE(said.find("left as it is"), std::string::npos) << said;
    int dirty = 0;
    memcard_status(1, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1) << "the card in memory is still unsaved";
}

TEST_F(MemcardTest, MakeDirsTakesEitherSeparator) {
    // Mixed separators, a doubled one and trailing ones must all lead to the same three nested
    // folders.
    memcard_make_dirs((dir.path + "\\a\\b/c//").c_str());
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
    memcard_open_images((dir.path + "/x/y").c_str(), nullptr);
    // Opening the cards creates the missing folders on the way, x and x/y, before it writes the
    // new card.
    EXPECT_TRUE(fs::exists(dir.file("x/y/card1.mcd")));
}

}  // namespace
