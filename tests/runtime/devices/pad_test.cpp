/*
 * Plays command exchanges to the controller ports as a game would and checks each reply byte and
 * /ACK against literal values. The pad_set_ calls act for the player and host; send(), rx() and
 * poll8() then run an exchange through wire_transfer(), and the tests look at the reply, at the
 * getters or directly at pad_ports. Configuration mode, the analog lock, the motor mapping and
 * pending type requests live in pad_ports and carry over from one exchange to the next, so the
 * order of the sends within a test matters. Table-driven tests call SetUp() again for each row to
 * start from fresh ports.
 */
#include "runtime/devices/pad.h"

#include <gtest/gtest.h>

#include "runtime/devices/sio.h"
#include "sio_testlib.h"

namespace {

// The legacy flag is cleared in both hooks, so a test that sets it, such as ConfigurationQueries,
// leaves nothing behind for the tests that follow.
struct PadTest : ::testing::Test {
    void SetUp() override {
        sio_test_power_on();
        pad_reset_all();
        pad_set_legacy_config(0);
    }
    void TearDown() override {
        pad_set_legacy_config(0);
        sio_test_power_on();
    }
};

using Bytes = std::vector<uint8_t>;

// The bus is full duplex: every byte sent brings one byte back at the same index. Sending 0x01,
// 0x42 to a digital pad returns 0xFF while the pad is being addressed, then its ID 0x41.
std::vector<WireReply> send(const Bytes& bytes, int slot = 0) { return wire_transfer(slot, bytes); }
Bytes rx(const Bytes& bytes, int slot = 0) { return rx_bytes(send(bytes, slot)); }
// Nine bytes fit the longest reply here. Index 1 is the ID, 3 and 4 are the buttons with the low
// byte first, and 5 to 8 are the sticks or their equivalent.
Bytes poll8(int slot = 0) { return rx(bytes_of({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}), slot); }

// /ACK after every byte of a reply but its last; none at all when the pad refuses.
void expect_acks(const std::vector<WireReply>& r, size_t acked, const char* what) {
    // The count runs from the front: 4 on a nine-byte transfer means bytes 0 to 3 are acknowledged
    // and 4 to 8 are not.
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].ack, i < acked) << what << " byte " << i;
}

// The low digit of the ID gives the number of 16-bit words after 0x5A. 0x41 means one word, so the
// digital reply ends at its fifth byte with 4 acknowledges and the rest of the transfer reads
// 0xFF. An ID ending in 3 means three words, so nine bytes and 8 acknowledges.
TEST_F(PadTest, PollRepliesPerControllerKind) {
    struct Case { const char* name; int type; Bytes expect; size_t acked; };
    // The sticks are set as 0x10, 0x20, 0x30, 0x40, but the analog reply sends the last two first.
    // The neGcon takes 0x10 as its first axis. The JogCon reports the same value as a signed
    // distance from centre: 0x10 - 0x80 = -0x70, which is 0xFF90 and goes out as 0x90, 0xFF.
    const Case cases[] = {
        {"digital", PAD_DIGITAL, bytes_of({0xFF, 0x41, 0x5A, 0x7F, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF}), 4},
        {"analog", PAD_ANALOG, bytes_of({0xFF, 0x73, 0x5A, 0x7F, 0xBF, 0x30, 0x40, 0x10, 0x20}), 8},
        {"neGcon", PAD_NEGCON, bytes_of({0xFF, 0x23, 0x5A, 0x7F, 0xBF, 0x10, 0x11, 0x22, 0x33}), 8},
        {"JogCon", PAD_JOGCON, bytes_of({0xFF, 0xE3, 0x5A, 0x7F, 0xBF, 0x90, 0xFF, 0x02, 0x00}), 8},
    };
    for (const Case& c : cases) {
        SetUp();
        pad_set_type_and_sticks(0, c.type, 0x10, 0x20, 0x30, 0x40);
        pad_set_buttons(0, 0xBF7F);
        pad_set_negcon(0, 0x11, 0x22, 0x33);
        const auto r = send(bytes_of({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(rx_bytes(r), c.expect) << c.name;
        expect_acks(r, c.acked, c.name);
    }
}

// Ports count from zero here, so slot 1 is the console's second port. Different button values on
// the two ports would expose a mix-up.
TEST_F(PadTest, SecondPortIsSelectedBySlotBit) {
    pad_set_buttons(0, 0xFFFF);
    pad_set_buttons(1, 0x1234);
    EXPECT_EQ(poll8(1), bytes_of({0xFF, 0x41, 0x5A, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}));
    pad_set_connected(1, 0);
    const auto r = send(bytes_of({0x01, 0x42}), 1);
    EXPECT_EQ(rx_bytes(r), bytes_of({0xFF, 0xFF})) << "a disconnected port answers nothing";
    expect_acks(r, 0, "disconnected");
    EXPECT_EQ(poll8(0)[1], 0x41) << "port 1 unaffected";
}

// The game switches a DualShock to analog and locks it, the way a driver does at start-up.
TEST_F(PadTest, ConfigurationModeAndLockedAnalog) {
    // The parameter byte switches the mode after the ID has already gone out. The exchange that
    // enters configuration therefore still shows 0x41, and the one that leaves it further down
    // still shows 0xF3.
    EXPECT_EQ(rx(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00})), bytes_of({0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    EXPECT_EQ(pad_ports[0].config_mode, 1);
    EXPECT_EQ(poll8()[1], 0xF3) << "poll in configuration mode";
    EXPECT_EQ(rx(bytes_of({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})),
              bytes_of({0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    // Byte 3 selects analog and byte 4, with 0x03, locks it. Both must be in force as soon as this
    // exchange is over.
    EXPECT_EQ(rx(bytes_of({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0})),
              bytes_of({0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pad_get_type(0), PAD_ANALOG);
    EXPECT_EQ(pad_get_mode_locked(0), 1);
    EXPECT_EQ(rx(bytes_of({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}))[4], 0x01) << "mode byte now analog";
    EXPECT_EQ(rx(bytes_of({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}))[1], 0xF3);
    EXPECT_EQ(pad_ports[0].config_mode, 0);
    EXPECT_EQ(poll8()[1], 0x73);

    // The player's type request waits while the game holds the lock...
    pad_set_type(0, PAD_DIGITAL);
    // pad_set_type() leaves a request that the pad takes up by the next poll's ID byte, so each
    // check comes after a poll.
    EXPECT_EQ(poll8()[1], 0x73);
    EXPECT_EQ(pad_ports[0].requested_type, PAD_DIGITAL);
    // ...except a change to or from the neGcon, which drops the lock with the configuration.
    pad_set_type(0, PAD_NEGCON);
    EXPECT_EQ(poll8()[1], 0x23);
    EXPECT_EQ(pad_get_mode_locked(0), 0);
    pad_set_type(0, PAD_DIGITAL);
    EXPECT_EQ(poll8()[1], 0x41);
}

// No lock is involved here: configuration mode alone holds the request back. It must survive the
// mode rather than be dropped, and it is cleared once the pad has changed type.
TEST_F(PadTest, TypeRequestWaitsForConfigurationModeToEnd) {
    send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    pad_set_type(0, PAD_ANALOG);
    EXPECT_EQ(poll8()[1], 0xF3);
    send(bytes_of({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(poll8()[1], 0x73);
    EXPECT_EQ(pad_ports[0].requested_type, PAD_TYPE_NONE);
}

TEST_F(PadTest, ConfigurationQueries) {
    struct Case { const char* name; int type; bool legacy; Bytes cmd; Bytes expect; };
    // Expected bytes start at the ID, as the leading 0xFF is the same for every row. An unmapped
    // 0x4D shows 0xFF in configuration mode but zeros in a legacy reply.
    const Case cases[] = {
        {"44", PAD_ANALOG, false, bytes_of({0x44}), bytes_of({0xF3, 0x5A, 0, 0, 0, 0, 0, 0})},
        {"45 analog", PAD_ANALOG, false, bytes_of({0x45}), bytes_of({0xF3, 0x5A, 3, 1, 1, 2, 1, 0})},
        {"45 JogCon", PAD_JOGCON, false, bytes_of({0x45}), bytes_of({0xF3, 0x5A, 1, 2, 1, 1, 1, 0})},
        {"46", PAD_ANALOG, false, bytes_of({0x46}), bytes_of({0xF3, 0x5A, 0, 0, 1, 2, 0, 0x0A})},
        {"46 JogCon 01", PAD_JOGCON, false, bytes_of({0x46, 0, 1}), bytes_of({0xF3, 0x5A, 0, 0, 1, 1, 1, 0x14})},
        {"47", PAD_ANALOG, false, bytes_of({0x47}), bytes_of({0xF3, 0x5A, 0, 0, 2, 0, 1, 0})},
        {"4C", PAD_ANALOG, false, bytes_of({0x4C}), bytes_of({0xF3, 0x5A, 0, 0, 0, 4, 0, 0})},
        {"4C JogCon 01", PAD_JOGCON, false, bytes_of({0x4C, 0, 1}), bytes_of({0xF3, 0x5A, 0, 0, 3, 0, 0, 0})},
        {"4D", PAD_ANALOG, false, bytes_of({0x4D}), bytes_of({0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"4F", PAD_ANALOG, false, bytes_of({0x4F}), bytes_of({0xF3, 0x5A, 0, 0, 0, 0, 0, 0})},
        {"legacy 45 digital", PAD_DIGITAL, true, bytes_of({0x45}), bytes_of({0xF3, 0x5A, 3, 0, 1, 2, 1, 0})},
        {"legacy 4D", PAD_ANALOG, true, bytes_of({0x4D}), bytes_of({0xF3, 0x5A, 0, 0, 0, 0, 0, 0})},
        {"legacy 43", PAD_ANALOG, true, bytes_of({0x43, 0, 1}), bytes_of({0xF3, 0x5A, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SetUp();
        pad_set_type_and_sticks(0, c.type, 0x80, 0x80, 0x80, 0x80);
        // Legacy rows send no 0x43, since there the queries are answered outside configuration
        // mode. For the other rows the five-byte 0x43 stops short of an analog pad's nine-byte
        // reply, so entering the mode must not depend on the reply being read to its end.
        if (c.legacy) pad_set_legacy_config(1);
        else send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
        Bytes bytes = bytes_of({0x01});
        bytes.insert(bytes.end(), c.cmd.begin(), c.cmd.end());
        // Zero padding makes a full frame: {0x46, 0, 1} becomes 01 46 00 01 00 00 00 00 00, which
        // puts the parameter in byte 3.
        bytes.resize(9, 0x00);
        const auto r = send(bytes);
        Bytes got = rx_bytes(r);
        got.erase(got.begin());
        EXPECT_EQ(got, c.expect) << c.name;
        expect_acks(r, 8, c.name);
        if (c.legacy) {
            EXPECT_EQ(pad_ports[0].config_mode, 0) << c.name << ": legacy replies change no mode";
        }
    }
}

TEST_F(PadTest, RefusedCommands) {
    // The last field is what comes back in the ID position. A neGcon still names itself with 0x23
    // before it falls silent, while the other refusals give 0xFF there.
    struct Case { const char* name; int type; int setup; uint8_t cmd; uint8_t id; };
    // setup: 0 none, 1 config mode, 2 DualShock off
    const Case cases[] = {
        {"config query outside config mode", PAD_ANALOG, 0, 0x45, 0xFF},
        {"unknown command in config mode", PAD_ANALOG, 1, 0x48, 0xFF},
        {"4E in config mode", PAD_ANALOG, 1, 0x4E, 0xFF},
        {"43 without DualShock", PAD_ANALOG, 2, 0x43, 0xFF},
        {"43 to a neGcon", PAD_NEGCON, 0, 0x43, 0x23},
    };
    for (const Case& c : cases) {
        SetUp();
        pad_set_type_and_sticks(0, c.type, 0x80, 0x80, 0x80, 0x80);
        if (c.setup == 1) send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
        if (c.setup == 2) pad_set_dualshock(0, 0);
        const auto r = send(bytes_of({0x01, c.cmd, 0x00, 0x00}));
        EXPECT_EQ(rx_bytes(r), bytes_of({0xFF, c.id, 0xFF, 0xFF})) << c.name;
        // The address byte is acknowledged even when the command after it is refused.
        expect_acks(r, 1, c.name);
    }
}

// The game maps the motors with 0x4D, then drives them from the poll's parameter bytes.
TEST_F(PadTest, RumbleReachesTheHost) {
    pad_set_type(0, PAD_ANALOG);
    send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    send(bytes_of({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The first 0x4D stored the mapping and this one reads it back. Position 0 holds 0x00 for the
    // small motor and position 1 holds 0x01 for the large one, so poll bytes 3 and 4 drive them.
    const Bytes map = rx(bytes_of({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(map.begin() + 3, map.end()), bytes_of({0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "0x4D answers the mapping in force";
    send(bytes_of({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
    send(bytes_of({0x01, 0x42, 0x00, 0x40, 0xFF, 0, 0, 0, 0}));
    uint8_t small = 0, large = 0;
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0xFF);
    send(bytes_of({0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "motors stop when the game sends 0";
    // The motors are started again so that unplugging has something to stop. Plugging the pad back
    // in must not revive the old values.
    send(bytes_of({0x01, 0x42, 0x00, 0x01, 0x80, 0, 0, 0, 0}));
    pad_set_connected(0, 0);
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "unplugging stops the motors";
    pad_set_connected(0, 1);
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0);
}

TEST_F(PadTest, NoRumbleWithoutMapping) {
    pad_set_type(0, PAD_ANALOG);
    send(bytes_of({0x01, 0x42, 0x00, 0x40, 0xFF, 0, 0, 0, 0}));
    // Starting at 1 catches a getter that leaves its outputs untouched.
    uint8_t small = 1, large = 1;
    pad_get_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0);
}

TEST_F(PadTest, JogConDial) {
    pad_set_type_and_sticks(0, PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    // Direction is judged against the previous poll, so a poll at rest sets the starting point.
    poll8();
    pad_set_sticks(0, 0x90, 0x80, 0x80, 0x80);
    // 0x90 - 0x80 = +0x10, sent low byte first as 0x10, 0x00 with direction 1. Returning to 0x80
    // gives direction 2 although the position is then zero, and 0x70 gives -0x10, sent as 0xF0,
    // 0xFF.
    EXPECT_EQ(poll8(), bytes_of({0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00}));
    pad_set_sticks(0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(poll8()[7], 0x02) << "turned back";
    pad_set_sticks(0, 0x70, 0x80, 0x80, 0x80);
    const Bytes left = poll8();
    EXPECT_EQ(left[5], 0xF0);
    EXPECT_EQ(left[6], 0xFF) << "sign of the rotation";
    // A JogCon's motor byte (mapping 0) sets its force feedback, shown in the direction byte.
    send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    send(bytes_of({0x01, 0x4D, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    send(bytes_of({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}));
    send(bytes_of({0x01, 0x42, 0x00, 0x30, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pad_ports[0].jog_force, 3);
    // The force sits in the high digit: motor byte 0x30 gives force 3 and reads back as 0x30. The
    // low digit is 0 because the dial has not moved since the last poll.
    EXPECT_EQ(poll8()[7], 0x30);
}

TEST_F(PadTest, HostInterface) {
    // A port number out of range gives -1 for buttons and centred sticks, not a read beyond the
    // array.
    EXPECT_EQ(pad_get_buttons(2), -1);
    uint8_t s[4] = {};
    EXPECT_EQ(pad_get_sticks(-1, s), 0x80808080u);
    EXPECT_EQ(s[3], 0x80);
    pad_set_sticks(1, 1, 2, 3, 4);
    // The first stick value lands in the lowest byte of the packed result.
    EXPECT_EQ(pad_get_sticks(1, s), 0x04030201u);
    pad_set_buttons(5, 0x0000);   // ignored
    pad_set_buttons_port0(0xABCD);
    EXPECT_EQ(pad_buttons_port0(), 0xABCD);
    EXPECT_EQ(pad_get_buttons(0), 0xABCD);

    pad_set_type(0, 7);
    EXPECT_EQ(pad_ports[0].requested_type, PAD_TYPE_NONE) << "above 3 means digital, the current type";
    pad_set_dualshock(0, 0);
    pad_set_type(0, PAD_JOGCON);
    EXPECT_EQ(pad_ports[0].dualshock, 1) << "a JogCon needs the configuration commands";
    // Unlike pad_set_type(), this changes the type at once and also discards the JogCon request
    // still waiting.
    pad_set_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(pad_get_type(0), PAD_ANALOG);
    EXPECT_EQ(pad_ports[0].requested_type, PAD_TYPE_NONE);

    send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    pad_set_dualshock(0, 0);
    EXPECT_EQ(pad_ports[0].config_mode, 0);
    // The DualShock must be back on first: without it 0x43 is refused, and the check after
    // pad_set_legacy_config() would pass without testing anything.
    pad_set_dualshock(0, 1);
    send(bytes_of({0x01, 0x43, 0x00, 0x01, 0x00}));
    pad_set_legacy_config(1);
    EXPECT_EQ(pad_ports[0].config_mode, 0);
    EXPECT_EQ(pad_legacy_config(), 1);

    pad_set_multitap_analog(1);
    EXPECT_EQ(pad_multitap_analog(), 1);
    EXPECT_EQ(pad_multitap_active(0), 0);
    pad_set_multitap_analog(0);
}

TEST_F(PadTest, ResetsAndConnection) {
    sio_reset();
    EXPECT_EQ(pad_is_connected(0), 0) << "power-on leaves the ports empty until start-up connects them";
    EXPECT_EQ(pad_is_connected(1), 0);
    EXPECT_EQ(pad_get_buttons(0), 0xFFFF);
    pad_reset_all();
    EXPECT_EQ(pad_is_connected(0) + pad_is_connected(1), 2);
    pad_set_type_and_sticks(1, PAD_NEGCON, 1, 2, 3, 4);
    // Connecting keeps the chosen type; pad_reset_all() is what returns the port to digital.
    pad_connect(1);
    EXPECT_EQ(pad_get_type(1), PAD_NEGCON);
    pad_reset_all();
    EXPECT_EQ(pad_get_type(1), PAD_DIGITAL);
    EXPECT_EQ(pad_get_sticks(1, nullptr), 0x80808080u);
    EXPECT_EQ(pad_ports[1].rumble_map[0], 0xFF);
}

}  // namespace
