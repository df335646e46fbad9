/*
 * Checks that the serial port, pads and memory cards survive being written to a flat byte blob and
 * read back, even halfway through a byte. save() turns the live state into a blob, and the tests
 * then reload it after sio_reset(), cut it to an older length, or alter bytes at fixed offsets.
 * Sizes and offsets are literals, so a change of layout has to be matched here. Comparing two
 * save() results is how the tests show that no saved field changed.
 */
#include "runtime/devices/sio_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/io_dispatch.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"
#include "sio_testlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SioStateTest : ::testing::Test {
    // Fixture members are destroyed after TearDown() has run, so the directory object outlasts the
    // whole test.
    TempDir dir;
    void SetUp() override {
        sio_test_power_on();
        pad_reset_all();
        memcard_open_images(dir.path.c_str(), nullptr);
    }
    void TearDown() override { sio_test_power_on(); }
};

Bytes save() {
    // The 0xEE fill makes a byte that the writer skips stand out instead of passing for a
    // plausible zero.
    Bytes b(sio_state_size(), 0xEE);
    EXPECT_EQ(sio_state_save(b.data()), 1);
    return b;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    // Low byte first: 5000 is 0x1388 and becomes 88 13 00 00.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A port caught in the middle of everything: a card read on port 2 with one byte shifting and
// one waiting, pads in unusual modes.
void busy_port() {
    pad_set_type_and_sticks(0, PAD_ANALOG, 0x11, 0x22, 0x33, 0x44);
    pad_set_type_and_sticks(1, PAD_JOGCON, 0x90, 0x80, 0x80, 0x80);
    // The order counts: 0x4D and 0x44 need configuration mode, and the poll that starts the motors
    // at 0x20 and 0x30 comes after the mode has ended and the mapping is set.
    wire_transfer(0, bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    wire_transfer(0, bytes_of({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    wire_transfer(0, bytes_of({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}));
    wire_transfer(0, bytes_of({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
    wire_transfer(0, bytes_of({0x01, 0x42, 0x00, 0x20, 0x30, 0, 0, 0, 0}));
    wire_transfer(1, bytes_of({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
    pad_set_type(0, PAD_DIGITAL);   // held back by the lock
    // 0x3003 is the usual 0x1003 with bit 13 added, which selects the second port.
    io_write16_dispatch(SIO_CTRL, 0x3003);
    for (uint8_t b : bytes_of({0x81, 0x52, 0, 0, 0, 63, 0, 0, 0, 0, 0, 0, 0})) wire_byte(b);
    io_write8_dispatch(SIO_DATA, 0x00);
    // 500 of the byte's 1,088 cycles pass, so 588 remain when the next write has to wait in the
    // transmit buffer.
    sio_advance_clock(500);
    io_write8_dispatch(SIO_DATA, 0x00);
}

// The rest of the card read, byte by byte as the driver sees it.
Bytes finish_read() {
    Bytes rx;
    // 588 cycles finish the shifting byte and 170 more bring its /ACK. The waiting byte starts at
    // 588, so 1,088 further cycles carry it to its own /ACK: 588 + 1,088 + 170 = 1,846 = 758 +
    // 1,088.
    sio_advance_clock(588 + 170);
    rx.push_back(sio_rx);
    sio_advance_clock(1088);
    rx.push_back(sio_rx);
    for (int i = 0; i < 120; ++i) rx.push_back(wire_byte(0).rx);
    io_write16_dispatch(SIO_CTRL, 0);
    return rx;
}

TEST_F(SioStateTest, RoundTripResumesMidExchange) {
    busy_port();
    const Bytes blob = save();
    ASSERT_EQ(blob.size(), 565u);
    // The original run supplies the expected bytes, so this must come after the blob is taken and
    // before the reset.
    const Bytes expect = finish_read();

    sio_reset();   // everything lost...
    memcard_open_images(dir.path.c_str(), nullptr);
    ASSERT_EQ(sio_state_load(blob.data(), blob.size()), 1);
    // Compared before finish_read(), which moves the state on.
    EXPECT_EQ(save(), blob) << "every field comes back";
    EXPECT_EQ(finish_read(), expect) << "...and the read goes on where it was";
    EXPECT_EQ(pad_get_type(0), PAD_ANALOG);
    EXPECT_EQ(pad_get_mode_locked(0), 1);
    EXPECT_EQ(pad_ports[0].requested_type, PAD_DIGITAL);
    uint8_t small = 0, large = 0;
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x20);
    EXPECT_EQ(large, 0x30);
}

TEST_F(SioStateTest, SizeLayoutAndFieldOffsets) {
    EXPECT_EQ(sio_state_size(), SIO_STATE_SIZE);
    uint32_t parts[5];
    sio_state_layout(parts);
    // These are running end offsets, not lengths: the second part, for example, covers bytes 10 to
    // 37.
    const uint32_t expect_parts[5] = {10, 38, 475, 533, 565};
    EXPECT_EQ(std::memcmp(parts, expect_parts, sizeof parts), 0);

    sio_ctrl = 0x1234;
    pad_ports[1].type = PAD_NEGCON;
    memcard_active.state = 9;
    sio_port.active_device = SIO_DEV_CARD;
    sio_port.timing_active = 1;
    sio_port.bus_owner = SIO_BUS_UNKNOWN;
    sio_port.ack_read_countdown = 2;
    sio_set_byte_seq(0xA1B2C3D4);
    pad_ports[0].rumble_map[0] = 0x5E;
    pad_ports[1].small_motor = 0x6F;
    pad_ports[0].jog_force = 0x0C;
    pad_ports[1].mode_locked = 1;
    pad_ports[0].last_analog_type = PAD_JOGCON;
    const Bytes b = save();
    struct Field { size_t offset; uint8_t value; };
    // Wide fields are checked at both ends to fix their byte order: 0xA1B2C3D4 has 0xD4 at 537 and
    // 0xA1 at 540.
    const Field fields[] = {
        {6, 0x34}, {7, 0x12}, {11, 3}, {38, 9}, {471, 2}, {475, 1}, {513, 3}, {529, 2},
        {537, 0xD4}, {540, 0xA1}, {541, 0x5E}, {554, 0x6F}, {559, 0x0C}, {562, 1}, {563, 2},
    };
    for (const Field& f : fields) EXPECT_EQ(b[f.offset], f.value) << "offset " << f.offset;

    uint8_t small_buffer[100];
    SioStateCursor c{small_buffer, small_buffer + sizeof small_buffer, 0, false};
    sio_blob_write_all(&c);
    EXPECT_TRUE(c.failed) << "the writer stops at the end of a short buffer";
}

TEST_F(SioStateTest, OlderBlobsLoad) {
    pad_set_type_and_sticks(0, PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    pad_set_type_and_sticks(1, PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    pad_ports[0].mode_locked = 1;
    pad_ports[0].rumble_map[0] = 0x07;
    pad_ports[0].small_motor = 0x55;
    pad_ports[1].jog_prev = 5;
    pad_ports[1].jog_force = 4;
    const Bytes full = save();
    struct Case { size_t size; bool motors; bool jogcon; };
    // Each older form is a prefix of the current blob. 541 bytes end just before the motor fields,
    // 557 before the JogCon fields and 561 before the lock bytes.
    const Case cases[] = {{541, false, false}, {557, true, false}, {561, true, true}};
    for (const Case& c : cases) {
        sio_reset();
        ASSERT_EQ(sio_state_check(full.data(), c.size), 1) << c.size;
        ASSERT_EQ(sio_state_load(full.data(), c.size), 1) << c.size;
        EXPECT_EQ(pad_ports[0].rumble_map[0], c.motors ? 0x07 : 0x00) << c.size;
        // Without motor fields the mapping becomes 0, 1. With them, the saved 0xFF in the second
        // position must come back as it was.
        EXPECT_EQ(pad_ports[0].rumble_map[1], c.motors ? 0xFF : 0x01) << c.size;
        EXPECT_EQ(pad_ports[0].small_motor, c.motors ? 0x55 : 0) << c.size;
        EXPECT_EQ(pad_ports[1].jog_prev, c.jogcon ? 5 : 0) << c.size;
        EXPECT_EQ(pad_ports[1].jog_force, c.jogcon ? 4 : 0) << c.size;
        EXPECT_EQ(pad_ports[0].mode_locked, 0) << c.size << ": older blobs carry no lock";
        // These bytes are also absent from the older forms, so the value has to follow from each
        // port's current type.
        EXPECT_EQ(pad_ports[0].last_analog_type, PAD_ANALOG) << c.size;
        EXPECT_EQ(pad_ports[1].last_analog_type, PAD_JOGCON) << c.size;
    }
}

// The oldest blobs predate the motor mapping: the DualShock default makes rumble work after a load.
TEST_F(SioStateTest, OldestBlobGetsWorkingRumble) {
    pad_set_type_and_sticks(0, PAD_ANALOG, 0x80, 0x80, 0x80, 0x80);
    const Bytes full = save();
    sio_reset();
    ASSERT_EQ(sio_state_load(full.data(), 541), 1);
    // No 0x4D is sent first, so the motors can move here through the default mapping alone.
    // NoRumbleWithoutMapping in the pad tests shows the same poll doing nothing on a freshly reset
    // pad.
    wire_transfer(0, bytes_of({0x01, 0x42, 0x00, 0x40, 0xFF, 0, 0, 0, 0}));
    uint8_t small = 0, large = 0;
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0xFF);
}

// Some values out of range are corrected on load instead of causing a refusal. The lock byte 7
// becomes 1, the unknown analog type becomes PAD_ANALOG and the unknown port becomes -1.
TEST_F(SioStateTest, NormalisedFields) {
    Bytes b = save();
    b[29] = 9;      // reply length beyond the buffer
    b[13] = 2;      // in a command
    b[561] = 7;     // lock byte
    b[564] = 5;     // last analog type of port 1
    b[17] = 0x33;   // addressed port: no such port
    ASSERT_EQ(sio_state_load(b.data(), b.size()), 1);
    EXPECT_EQ(pad_proto.state, 0u) << "a reply longer than the buffer leaves the protocol idle";
    EXPECT_EQ(pad_proto.length, 0);
    EXPECT_EQ(pad_ports[0].mode_locked, 1);
    EXPECT_EQ(pad_ports[1].last_analog_type, PAD_ANALOG);
    EXPECT_EQ(pad_proto.port, -1);
}

TEST_F(SioStateTest, BadBlobsAreRefusedAndChangeNothing) {
    busy_port();
    const Bytes good = save();
    struct Bad { const char* what; size_t offset; int width; uint32_t value; };
    // Each row spoils one field of a good blob, so a refusal can be put down to that field. The
    // width says how many bytes are overwritten.
    const Bad bad[] = {
        {"pad type", 10, 1, 4},
        {"connected mask", 12, 1, 4},
        {"pad protocol state", 13, 4, 3},
        {"requested type", 34, 2, 5},
        {"card state", 38, 4, 23},
        {"negative card state", 38, 4, 0xFFFFFFFF},
        {"card slot", 42, 4, 2},
        {"byte counter", 179, 4, 129},
        {"slot 0 state", 185, 4, 40},
        {"slot 1 byte counter", 328 + 137, 4, 0x10000},
        {"active device", 471, 4, 3},
        {"timing flag", 475, 4, 2},
        {"shift countdown", 484, 4, 5000},
        {"acknowledge countdown", 505, 4, 0xFFFFFFFF},
        {"bus owner", 513, 4, 4},
        {"access countdown", 525, 4, 0x80000000},
        {"status read countdown", 529, 4, 3},
        {"acknowledge source", 533, 1, 3},
        {"JogCon force", 559, 1, 16},
    };
    for (const Bad& c : bad) {
        Bytes b = good;
        if (c.width == 1) b[c.offset] = uint8_t(c.value);
        else if (c.width == 2) { b[c.offset] = uint8_t(c.value); b[c.offset + 1] = uint8_t(c.value >> 8); }
        else put32(b, c.offset, c.value);
        EXPECT_EQ(sio_state_check(b.data(), b.size()), 0) << c.what;
        EXPECT_EQ(sio_state_load(b.data(), b.size()), 0) << c.what;
        EXPECT_NE(std::string(sio_state_error()), "") << c.what;
        // The port is busy, so a loader that stored some fields before finding the bad one would
        // show up in this comparison.
        EXPECT_EQ(save(), good) << c.what << ": nothing changed";
    }
    // 540 and 564 fall one byte short of an accepted length, and 566 is one byte too long.
    for (size_t size : {size_t(0), size_t(540), size_t(564), size_t(566)}) {
        EXPECT_EQ(sio_state_check(good.data(), size), 0) << size;
        EXPECT_EQ(sio_state_load(good.data(), size), 0) << size;
    }
    EXPECT_EQ(sio_state_check(nullptr, 565), 0);
    EXPECT_EQ(sio_state_load(nullptr, 565), 0);
    EXPECT_EQ(save(), good);
}

}  // namespace
