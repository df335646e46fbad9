/*
 * Drives the netplay front's configuration, pad, BIOS, message and seat-map helpers through tables
 * of inputs with the results wanted for them. The tests stay within one process and open no
 * connection. Most helpers are called directly with plain structs and caller-owned buffers, so the
 * rows also pin how output is cut and how null is taken. Three kinds of state outlive a call: the
 * environment variables, the registered title profile and the emulated pads. The tests that use
 * them reset them first, so they do not depend on the order in which they run.
 */
#include "runtime/savestate/netplay_front.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mods/title_profile.h"
#include "runtime/devices/pad.h"
#include "runtime/savestate/launch_seams.h"
#include "runtime/savestate/netplay_config.h"

namespace {

TEST(NetplayFront, EnvironmentOverridesAndNoBuiltInLobby) {
    const char* vars[] = {"PSX_NETPLAY", "PSX_NET_SLOT", "PSX_NET_MODE", "PSX_NET_TRANSPORT", "PSX_NET_BIND",
                          "PSX_NET_SESSION_ID", "PSX_NET_LOBBY_URL", "PSX_NET_FORCE_TURN"};
    // The environment belongs to the whole process, so values inherited from the shell would break
    // the checks of the defaults. The same list is cleared again at the end to keep later tests
    // unaffected.
    for (const char* v : vars) unsetenv(v);
    NetplayConfig c;
    netplay_config_defaults(&c);
    netplay_config_from_env(&c);
    EXPECT_FALSE(c.enabled);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(netplay_lobby_url(), "");
    // A variable that is set but empty gives the same result as an unset one: an empty address.
    setenv("PSX_NET_LOBBY_URL", "", 1);
    EXPECT_STREQ(netplay_lobby_url(), "");
    setenv("PSX_NET_LOBBY_URL", "ws://lobby.example:9000", 1);
    EXPECT_STREQ(netplay_lobby_url(), "ws://lobby.example:9000");

    struct Case {
        const char *mode, *transport;
        int32_t want_mode, want_transport;
    };
    // Mode names match by exact case: "rollback" and "rb" give 1, while "Rollback" falls back to
    // 0. Transport names are taken in lower or upper case but not mixed: "ice" and "ICE" give 1,
    // "Ice" gives 0.
    const Case cases[] = {{"rollback", "Ice", 1, 0}, {"rb", "ice", 1, 1}, {"delay", "LAN", 0, 2},
                          {"Rollback", "ICE", 0, 1}, {"", "", 0, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // Starting from the defaults keeps one row's result out of the next. The last row expects
        // transport 0 straight after a row that produced 1, and an empty value might otherwise
        // leave that 1 in place.
        netplay_config_defaults(&c);
        setenv("PSX_NET_MODE", k.mode, 1);
        setenv("PSX_NET_TRANSPORT", k.transport, 1);
        netplay_config_from_env(&c);
        EXPECT_EQ(c.mode, k.want_mode);
        EXPECT_EQ(c.transport, k.want_transport);
    }
    // A title whose profile forbids rollback runs in delay mode; forbidding save states alone does not.
    for (const uint32_t rollback : {0u, 1u}) {
        title_profile_reset();
        TitleNetplayProfile profile{};
        profile.id = "title.sim";
        profile.name = "Duel";
        // The loop value is both the permission and the mode expected further down: 0 turns the
        // requested "rollback" into mode 0, and 1 lets it through as mode 1. Save states stay
        // forbidden in both passes, which shows that this flag does not decide the mode.
        profile.allows_rollback = rollback;
        profile.allows_savestates = 0;
        ASSERT_TRUE(title_profile_register(&profile));
        title_session_set(true);
        netplay_config_defaults(&c);
        setenv("PSX_NET_MODE", "rollback", 1);
        netplay_config_from_env(&c);
        EXPECT_EQ(c.mode, int32_t(rollback)) << rollback;
        // The profile is global state, so it is dropped before the next pass registers its own and
        // before later tests read a configuration.
        title_profile_reset();
    }
    setenv("PSX_NETPLAY", "0", 1);
    setenv("PSX_NET_SLOT", "-1", 1);
    setenv("PSX_NET_FORCE_TURN", "yes", 1);
    // 4000000000 is above the signed 32-bit maximum of 2147483647 but fits in an unsigned one, so
    // parsing it as a signed int would lose the value.
    setenv("PSX_NET_SESSION_ID", "4000000000", 1);
    // An overlong address is cut, not refused: of 80 characters the first 63 are kept, followed by
    // the terminator. setenv copies the string, so the temporary may end with this statement.
    setenv("PSX_NET_BIND", std::string(80, 'b').c_str(), 1);
    netplay_config_from_env(&c);
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.slot, -1);
    EXPECT_TRUE(c.force_turn);
    EXPECT_EQ(c.session_id, 4000000000u);
    EXPECT_EQ(std::string(c.bind), std::string(63, 'b'));
    for (const char* v : vars) unsetenv(v);
}

TEST(NetplayFront, PadReportsAreCleaned) {
    struct Case {
        PadReport in;
        PadReport want;
    };
    // Stick values closer than 24 to the centre of 128 snap to it: 105 and 151 are 23 away and
    // become 128, while 104 and 152 are 24 away and stay. Type 3 has this done to its first axis
    // alone, so its 120s in the other places survive. Type 0 and the unknown type 7 end as type 0
    // with centred axes. Buttons pass through unchanged, and the last field ends as 1 whatever it
    // was.
    const Case cases[] = {
        {{0xFFF7, {110, 151, 152, 104}, 1, 0}, {0xFFF7, {128, 128, 152, 104}, 1, 1}},
        {{0x1234, {1, 2, 3, 4}, 7, 0}, {0x1234, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{0xFFFF, {1, 2, 3, 4}, 0, 1}, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {{0xFFFF, {120, 120, 120, 100}, 3, 0}, {0xFFFF, {128, 120, 120, 100}, 3, 1}},
        {{0xFFFF, {105, 106, 150, 151}, 2, 0}, {0xFFFF, {128, 128, 128, 128}, 2, 1}},
    };
    for (const Case& c : cases) {
        PadReport r = c.in;
        pad_report_normalize(&r);
        // The comparison covers the whole struct, so a field that the normaliser should have left
        // alone counts as much as one it rewrites.
        EXPECT_EQ(std::memcmp(&r, &c.want, sizeof r), 0) << int(c.in.type);
    }
    // Null is accepted; the check is simply that the call returns.
    pad_report_normalize(nullptr);
}

TEST(NetplayFront, BiosAgreementAndItsTexts) {
    // In a report the second field says whether the player has OpenBIOS, the third whether there
    // is a usable dump, the fourth asks for OpenBIOS, the fifth is the dump's CRC and the sixth
    // asks for the dump. Decision 0 means OpenBIOS, 1 the shared dump named by crc, and 2 no
    // common BIOS. In the last case first and second are the indices of the players concerned,
    // with -1 for none.
    struct Case {
        NetplayBiosReport a, b;
        uint32_t decision, crc;
        int32_t first, second;
    };
    const uint32_t A = 0x37157331u, B = 0x12345678u;
    // With equal dumps the dump wins unless someone asks for OpenBIOS, nobody asks for the dump
    // and both have OpenBIOS. The fourth row has two requests for OpenBIOS and still gives the
    // dump, because the second player lacks it.
    const Case cases[] = {
        // Same dump, both with OpenBIOS, one asks for OpenBIOS, nobody for a dump: OpenBIOS.
        {{1, 1, 1, 1, A, 0}, {1, 1, 1, 0, A, 0}, 0, 0, -1, -1},
        {{1, 1, 1, 0, A, 0}, {1, 1, 1, 0, A, 0}, 1, A, -1, -1},
        {{1, 1, 1, 1, A, 0}, {1, 1, 1, 0, A, 1}, 1, A, -1, -1},
        {{1, 1, 1, 1, A, 0}, {1, 0, 1, 1, A, 0}, 1, A, -1, -1},
        // Different dumps, one without OpenBIOS: no common BIOS.
        {{1, 1, 1, 0, A, 0}, {1, 0, 1, 0, B, 0}, 2, 0, 0, 1},
        {{1, 1, 1, 0, A, 0}, {1, 1, 1, 0, B, 0}, 0, 0, -1, -1},
        {{1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, B, 0}, 2, 0, 0, -1},
    };
    for (const Case& c : cases) {
        const NetplayBiosReport players[2] = {c.a, c.b};
        // Peers may list the players in a different order, so the decision must not depend on it.
        // The indices first and second do depend on it, which is why only the decision is
        // compared.
        const NetplayBiosReport swapped[2] = {c.b, c.a};
        NetplayBiosDecision d, e;
        netplay_bios_agreement(&d, players, 2);
        netplay_bios_agreement(&e, swapped, 2);
        EXPECT_EQ(d.decision, c.decision);
        EXPECT_EQ(d.crc, c.crc);
        EXPECT_EQ(d.first, c.first);
        EXPECT_EQ(d.second, c.second);
        EXPECT_EQ(e.decision, d.decision) << "both peers reach the same decision";
    }
    const NetplayBiosReport players[2] = {{1, 1, 1, 0, A, 0}, {1, 0, 1, 0, B, 0}};
    NetplayBiosDecision d;
    netplay_bios_agreement(&d, players, 2);
    char text[256];
    netplay_bios_mismatch_text(&d, players, 2, text, sizeof text);
    // A recognised CRC is shown by its model name, and an unrecognised one as eight hex digits.
    EXPECT_STREQ(text, "Players use different BIOS images (SCPH-1001 and BIOS 12345678), and not everyone has "
                       "OpenBIOS. Use the same BIOS dump.");
    // A second index of -1 selects the other wording, since there is then one player to blame and
    // no pair of images to name.
    d.second = -1;
    netplay_bios_mismatch_text(&d, players, 2, text, sizeof text);
    EXPECT_STREQ(text, "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                       "OpenBIOS.");
    netplay_bios_mismatch_text(&d, players, 2, text, 10);
    EXPECT_EQ(std::strlen(text), 9u);
    EXPECT_STREQ(netplay_bios_folder_name(0), "openbios");
    EXPECT_STREQ(netplay_bios_folder_name(1), "scph1001");
    EXPECT_STREQ(netplay_bios_folder_name(2), "");
    // d still holds decision 2 from the mismatch above, so this also shows that an empty player
    // list overwrites the result.
    netplay_bios_agreement(&d, nullptr, 0);
    EXPECT_EQ(d.decision, 0u);
    EXPECT_EQ(d.first, -1);

    netplay_bios_crc_format(A, text, sizeof text);
    EXPECT_STREQ(text, "37157331");
    // Zero stands for "no CRC" in both directions: it formats as empty text, and the parser
    // returns it for input it refuses.
    netplay_bios_crc_format(0, text, sizeof text);
    EXPECT_STREQ(text, "");
    // Exactly eight hex digits are wanted, with blanks and line ends around them ignored.
    // "0x371573" has the right length but fails on its x, and text after a blank fails as well.
    const std::pair<const char*, uint32_t> parses[] = {
        {"37157331", A}, {" \t37157331 \r\n", A}, {"ABCDEF01", 0xABCDEF01u}, {"3715733", 0},
        {"371573310", 0}, {"0x371573", 0},     {"37157331 x", 0},         {"", 0}, {nullptr, 0}};
    for (const auto& [t, want] : parses) EXPECT_EQ(netplay_bios_crc_parse(t), want) << (t ? t : "null");
}

TEST(NetplayFront, EndAndStartTexts) {
    EXPECT_STREQ(netplay_end_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_EQ(netplay_end_reason_text("other"), nullptr);
    EXPECT_EQ(netplay_end_reason_text(nullptr), nullptr);

    struct Case {
        int code, have, stage, err;
        const char *bind, *sys, *want;
    };
    // Code -3 uses the stage to pick the sentence: 1 for binding, 2 for an unreadable address, 3
    // for creating the socket, and a general text for an unknown stage such as 9. When binding
    // fails, the Linux error numbers 13, 98 and 99 add their own advice. An empty host is shown as
    // 0.0.0.0. System text containing a tab is left out, while "I/O error" is put after the
    // number. With have at 0 the missing-library text replaces everything else.
    const Case cases[] = {
        {-3, 1, 1, 13, ":7777", "", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating "
                                    "system does not allow this port. Choose another port and start again."},
        {-3, 1, 1, 98, "10.0.0.2:9000", "", "Netplay could not open UDP port 9000 on 10.0.0.2 (system error 98). "
                                            "Another program or the operating system holds that port. Choose another "
                                            "port and start again."},
        {-3, 1, 1, 99, "1.2.3.4:1", "", "Netplay could not listen on 1.2.3.4 (system error 99). That address is not "
                                        "one of this computer's addresses. Check the listen address and start again."},
        {-3, 1, 1, 5, ":7777", "bad\tthing", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 5)."},
        {-3, 1, 1, 5, ":7777", "I/O error", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 5: I/O "
                                            "error)."},
        {-3, 1, 2, 0, "nonsense", "", "Netplay could not start: \"nonsense\" is not an address and a port to listen "
                                      "on."},
        {-3, 1, 3, 24, nullptr, "", "Netplay could not open a network socket (system error 24)."},
        {-3, 1, 9, 0, "x:1", "", "Netplay could not start its connection on x:1."},
        {-4, 1, 0, 0, "", "", "Netplay could not start the online connection."},
        {-7, 1, 0, 0, "", "", "Netplay could not start (code -7)."},
        {-3, 0, 1, 13, "", "", "This build has no netplay: it was built without the netplay library."},
    };
    for (const Case& c : cases) {
        // The old contents make a call that writes nothing fail the comparison.
        char out[400] = "junk";
        netplay_start_error_text(c.code, c.have, c.bind, "peer", c.stage, c.err, c.sys, out, sizeof out);
        EXPECT_STREQ(out, c.want);
    }
    // Eight bytes hold the seven letters of "Netplay" and the terminator.
    char small[8];
    netplay_start_error_text(-4, 1, "", "", 0, 0, "", small, sizeof small);
    EXPECT_STREQ(small, "Netplay");
    // A null buffer is tolerated even when its stated size is not zero.
    netplay_start_error_text(-4, 1, "", "", 0, 0, "", nullptr, 10);
}

// What start-up prints for a failed start in this build: the front's "no netplay library" text
// for every code, cut at the buffer, and no system text.
TEST(NetplayFront, StartFailureOfThisBuildNamesTheMissingLibrary) {
    for (int code : {-1, -3, -4, 0}) {
        // Both buffers start with text so that the empty system message has to be written, not
        // merely left alone.
        char message[256] = "junk", system[64] = "junk";
        netplay_start_error_text(code, message, sizeof message, system, sizeof system);
        EXPECT_STREQ(message, "This build has no netplay: it was built without the netplay library.") << code;
        EXPECT_STREQ(system, "") << code;
    }
    char small[5] = "junk";
    netplay_start_error_text(-1, small, sizeof small, nullptr, 0);
    EXPECT_STREQ(small, "This");
    netplay_start_error_text(-1, nullptr, 0, nullptr, 0);
}

TEST(NetplayFront, SeatMaps) {
    struct Case {
        std::vector<int32_t> seats;
        int by_id, slot_count, offset, ret, result;
        std::vector<int> map;
    };
    const int32_t slot_ids[4] = {-9, 42, 7, 5};
    // Without ids a seat plus the offset is the slot: seats 0 and 1 with offset 1 give slots 1 and
    // 2. With ids the slot is the position in slot_ids, so 7, 5, 42 give 2, 3, 1. Slot 0 is
    // refused, as in -1 + 1, and so is 5 + 1 = 6 with three slots; both give result 2. Result 3 is
    // a slot taken twice, 4 a slot left without a connection, and 1 an empty seat list or too few
    // slots.
    const Case cases[] = {
        {{0, 0}, 0, 3, 1, -1, 3, {}},    {{0}, 0, 3, 1, -1, 4, {}},     {{0, 1}, 0, 3, 1, 0, 0, {1, 2}},
        {{2, 1}, 0, 3, 0, 0, 0, {2, 1}}, {{-1}, 0, 2, 1, -1, 2, {}},    {{5}, 0, 3, 1, -1, 2, {}},
        {{7, 5, 42}, 1, 4, 0, 0, 0, {2, 3, 1}}, {{7, 8}, 1, 3, 0, -1, 2, {}}, {{}, 0, 3, 1, -1, 1, {}},
        {{0}, 0, 1, 1, -1, 1, {}},
    };
    for (const Case& c : cases) {
        int map[8] = {}, result = -5;
        EXPECT_EQ(netplay_seat_map_build(slot_ids, c.by_id, c.slot_count, c.offset, c.seats.data(),
                                         int(c.seats.size()), map, &result),
                  c.ret);
        EXPECT_EQ(result, c.result);
        // Rows that fail have an empty map, so what the output array holds after a failure is not
        // checked.
        for (size_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(map[i], c.map[i]);
    }
    int result = 0;
    const int32_t seat = 0;
    EXPECT_EQ(netplay_seat_map_build(nullptr, 1, 2, 0, &seat, 1, nullptr, &result), -1);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(netplay_seat_map_result_text(3), "two connections for one seat");
    EXPECT_STREQ(netplay_seat_map_result_text(9), "unknown");
    // A start time of 0 means that no time was recorded, so nothing has elapsed even though 5000 -
    // 0 exceeds 3000.
    EXPECT_FALSE(elapsed_at_least(0, 5000, 3000));
    EXPECT_TRUE(elapsed_at_least(1000, 4000, 3000));
    EXPECT_FALSE(elapsed_at_least(1000, 3999, 3000));
    // The subtraction is unsigned and survives the clock's wrap: from 0xFFFFFF00 to 3000 is 256 +
    // 3000 = 3256, which is at least 3000.
    EXPECT_TRUE(elapsed_at_least(0xFFFFFF00u, 3000, 3000));
}

}  // namespace

namespace {

// One peer builds and cleans a report, the other applies it to its emulated pad.
TEST(NetplayFront, AppliedReportsReachThePad) {
    pad_reset_all();
    PadReport analog{0xFFF7, {110, 200, 30, 151}, 1, 0};
    pad_report_normalize(&analog);
    sio_pad_apply_report(0, analog);
    uint8_t sticks[4], negcon[3];
    EXPECT_EQ(pad_get_buttons(0), 0xFFF7);
    pad_get_sticks(0, sticks);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{128, 200, 30, 128}));

    // This report skips the normaliser, so the raw values arrive. The first axis, 10, becomes the
    // first stick value and the other stick values are centred. The remaining three go to the
    // neGcon values in another order: 20, 30, 40 is read back as 30, 40, 20.
    const PadReport negcon_report{0xFFFF, {10, 20, 30, 40}, 3, 1};
    sio_pad_apply_report(1, negcon_report);
    pad_get_sticks(1, sticks);
    EXPECT_EQ(std::vector<uint8_t>(sticks, sticks + 4), (std::vector<uint8_t>{10, 0x80, 0x80, 0x80}));
    pad_get_negcon(1, negcon);
    EXPECT_EQ(std::vector<uint8_t>(negcon, negcon + 3), (std::vector<uint8_t>{30, 40, 20}));

    sio_pad_apply_report(2, analog);   // ignored
    netplay_pads_reset();
    // Pad bits are active low, so 0xFFFF means that no button is held.
    EXPECT_EQ(pad_get_buttons(0), 0xFFFF);

    char text[8] = "junk";
    int32_t max_players = 5, players = 5;
    EXPECT_EQ(netplay_status_architecture(text, sizeof text, &max_players, &players), 0);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(max_players, 0);
    EXPECT_EQ(players, 0);
    // One byte has room for the terminator alone, and the two counts may be null.
    EXPECT_EQ(netplay_status_architecture(text, 1, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "");
}

}  // namespace
