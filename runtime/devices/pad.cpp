// The two controllers. A poll is 01 42 followed by parameter bytes: the pad answers FF, its ID,
// 5A, the button word and (analog, JogCon) four more bytes, with /ACK after every byte but the
// last. A DualShock also answers the configuration commands (0x43..0x4F) that switch it between
// digital and analog, lock the mode and map the rumble motors to poll parameter bytes.
#include "runtime/devices/pad.h"

#include <cstring>
#include <initializer_list>

#include "runtime/devices/sio.h"

// Answers the bytes a game sends to a controller, one at a time, through three states: idle,
// addressed, in a command. pad_exchange_byte takes the bytes: the address byte picks the port, the
// command byte builds the reply in pad_proto.reply, and the parameter bytes clock that reply out
// while they change the pad's settings. One pad_proto serves both ports, so an exchange has to end
// or be cleared before another can start. The host-side setters store into pad_ports, and new
// buttons or sticks show in the next reply that is built, not in one already running.
PadPort pad_ports[2];
// Port -1 means that no pad has been addressed since power-on; the SIO0 code tests for it before
// using the port as a slot number.
PadProtocol pad_proto{0, -1, {}, 0, 0, 0};
uint8_t pad_connected_mask = 0;

namespace {

// Neither pad_power_on nor pad_reset_all touches this flag or the next, so both settings survive a
// reset.
int legacy_pad_config = 0;
int multitap_analog = 0;

bool valid_port(int port) { return port == 0 || port == 1; }
bool connected(int port) { return valid_port(port) && (pad_connected_mask >> port) & 1; }

// A digital pad that accepts configuration, with no parameter byte mapped to a motor.
// last_analog_type starts as PAD_ANALOG so that command 0x44 has a type to restore before one was
// chosen.
void port_defaults(PadPort& p) {
    p = PadPort{};
    p.type = PAD_DIGITAL;
    p.requested_type = PAD_TYPE_NONE;
    p.dualshock = 1;
    p.last_analog_type = PAD_ANALOG;
    p.buttons = 0xFFFF;
    std::memset(p.sticks, 0x80, sizeof p.sticks);
    std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
}

void clear_jogcon(PadPort& p) {
    p.jog_prev = 0;
    p.jog_force = 0;
}

// A type change: the dial state goes; moving to or from the neGcon (which has no configuration
// mode and no motors) also drops the configuration, the lock, the rumble mapping and the motors.
void change_type(PadPort& p, uint8_t type) {
    if (type != p.type) clear_jogcon(p);
    if ((p.type == PAD_NEGCON) != (type == PAD_NEGCON)) {
        p.config_mode = 0;
        p.mode_locked = 0;
        std::memset(p.rumble_map, 0xFF, sizeof p.rumble_map);
        p.small_motor = 0;
        p.large_motor = 0;
    }
    p.type = type;
}

// Requested types take effect at the start of a poll, outside configuration mode; a game's
// mode lock holds them back unless the change is to or from the neGcon.
void apply_requests() {
    for (PadPort& p : pad_ports) {
        if (p.requested_type == PAD_TYPE_NONE || p.config_mode) continue;
        const bool negcon_move = (p.type == PAD_NEGCON) != (p.requested_type == PAD_NEGCON);
        // A request held back stays in requested_type and is tried again at the next idle byte.
        if (p.mode_locked && !negcon_move) continue;
        const uint8_t t = p.requested_type;
        change_type(p, t);
        if (t == PAD_ANALOG || t == PAD_JOGCON) p.last_analog_type = t;
        p.requested_type = PAD_TYPE_NONE;
    }
}

// Loads an eight-byte reply. Bytes not listed stay 0, so {0xF3, 0x5A} is followed by six zeros;
// the list may hold at most eight.
void set_reply(std::initializer_list<uint8_t> bytes) {
    std::memset(pad_proto.reply, 0, sizeof pad_proto.reply);
    uint8_t n = 0;
    for (uint8_t b : bytes) pad_proto.reply[n++] = b;
    pad_proto.length = 8;
}

void end_exchange(uint8_t rx, bool ack) {
    pad_proto.state = 0;
    sio_answer(rx, ack);
}

PadPollOverride poll_override = nullptr;

// The low digit of the ID is the number of 16-bit words after 0x5A: 0x41 means one, four reply
// bytes in all, and 0x73, 0xE3 and 0xF3 mean three, eight bytes. That is why a digital pad in
// configuration mode sends eight.
void build_poll(int port) {
    PadPort& p = pad_ports[port];
    uint8_t id = 0x41;
    if (p.config_mode) id = 0xF3;
    else if (p.type == PAD_JOGCON) id = 0xE3;
    else if (p.type == PAD_ANALOG) id = 0x73;
    uint8_t* r = pad_proto.reply;
    std::memset(r, 0, sizeof pad_proto.reply);
    uint16_t buttons = p.buttons;
    uint8_t sticks[4] = {p.sticks[0], p.sticks[1], p.sticks[2], p.sticks[3]};
    // Without a button word from the override the port's own buttons are put back; changes it made
    // to the stick copy are kept either way.
    if (poll_override && !poll_override(port, &buttons, sticks)) buttons = p.buttons;
    r[0] = id;
    r[1] = 0x5A;
    r[2] = uint8_t(buttons);
    r[3] = uint8_t(buttons >> 8);
    if (p.type == PAD_DIGITAL && !p.config_mode) {
        pad_proto.length = 4;
        return;
    }
    if (p.type == PAD_JOGCON) {
        // This also moves jog_prev on, so building the reply twice for one exchange would lose the
        // direction of the turn.
        pad_jogcon_reply(port, r + 4);
    } else {
        // On the wire the right stick comes before the left, the reverse of PadPort::sticks.
        r[4] = sticks[2];
        r[5] = sticks[3];
        r[6] = sticks[0];
        r[7] = sticks[1];
    }
    pad_proto.length = 8;
}

// Byte 0 of the reply goes out at once, so index starts at 1 for the next byte. A refused command
// gets no /ACK, which tells the game that the exchange is over.
void command_byte(uint8_t c) {
    pad_proto.index = 1;
    pad_proto.command = c;
    const int port = pad_proto.port;
    // The host may have disconnected the pad since the address byte was answered.
    if (!connected(port)) {
        end_exchange(0xFF, false);
        return;
    }
    PadPort& p = pad_ports[port];
    if (p.type == PAD_NEGCON) {
        set_reply({0x23, 0x5A, uint8_t(p.buttons), uint8_t(p.buttons >> 8), p.sticks[0], p.negcon[0],
                   p.negcon[1], p.negcon[2]});
        if (c == 0x42) {
            pad_proto.state = 2;
            sio_answer(0x23, true);
        } else {
            end_exchange(0x23, false);
        }
        return;
    }
    if (c == 0x42) {
        build_poll(port);
        pad_proto.state = 2;
        sio_answer(pad_proto.reply[0], true);
        return;
    }
    if (!p.dualshock) {
        end_exchange(0xFF, false);
        return;
    }
    const uint8_t m = p.type != PAD_DIGITAL ? 1 : 0;
    const bool jog = p.type == PAD_JOGCON;
    if (c == 0x43) {
        // Outside configuration mode 0x43 answers like a poll. The switch itself comes with
        // parameter byte 2 in parameter_effects, so the new ID shows from the next command on.
        if (legacy_pad_config || p.config_mode) set_reply({0xF3, 0x5A});
        else build_poll(port);
        pad_proto.state = 2;
        sio_answer(pad_proto.reply[0], true);
        return;
    }
    if (legacy_pad_config) {
        // Fixed answers, no mode changes.
        switch (c) {
        case 0x45: set_reply({0xF3, 0x5A, 0x03, m, 0x01, 0x02, 0x01, 0x00}); break;
        case 0x46: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); break;
        case 0x47: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); break;
        case 0x4D: set_reply({0xF3, 0x5A}); break;
        default: end_exchange(0xFF, false); return;
        }
    } else {
        if (!p.config_mode) {
            end_exchange(0xFF, false);
            return;
        }
        switch (c) {
        case 0x44: set_reply({0xF3, 0x5A}); break;
        case 0x45:
            if (jog) set_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
            else set_reply({0xF3, 0x5A, 0x03, m, 0x01, 0x02, 0x01, 0x00});
            break;
        case 0x46:
            if (jog) set_reply({0xF3, 0x5A});
            else set_reply({0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
            break;
        case 0x47: set_reply({0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
        case 0x4C:
            if (jog) set_reply({0xF3, 0x5A});
            else set_reply({0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
            break;
        case 0x4D: {
            const uint8_t* map = p.rumble_map;
            // The map is copied before the parameter bytes overwrite it, so the game reads the old
            // mapping back while it sends the new one.
            set_reply({0xF3, 0x5A, map[0], map[1], map[2], map[3], map[4], map[5]});
            break;
        }
        case 0x4F: set_reply({0xF3, 0x5A}); break;
        default: end_exchange(0xFF, false); return;
        }
    }
    pad_proto.state = 2;
    sio_answer(0xF3, true);
}

// What the parameter bytes of a command do to the addressed pad.
void parameter_effects(uint8_t b, uint8_t i) {
    if (!valid_port(pad_proto.port)) return;
    PadPort& p = pad_ports[pad_proto.port];
    const uint8_t c = pad_proto.command;
    // Index 1 is the byte that clocks out 0x5A, so parameters start at index 2. After 0x4D with 00
    // 01 FF FF FF FF, poll byte 2 drives the small motor and byte 3 the large one; a digital pad's
    // four-byte reply still reaches both.
    if (c == 0x42 && i >= 2 && i <= 7 && p.type != PAD_NEGCON) {
        const uint8_t map = p.rumble_map[i - 2];
        // On a JogCon the byte mapped to 0 sets the dial force from its high four bits: 0x34 gives
        // 3, which pad_jogcon_reply reports back.
        if (p.type == PAD_JOGCON && map == 0) p.jog_force = uint8_t(b >> 4);
        else if (map == 0) p.small_motor = b;
        else if (map == 1) p.large_motor = b;
    }
    if (c == 0x4D && i >= 2 && i <= 7) p.rumble_map[i - 2] = b;
    // The first parameter picks the constants for bytes 4..7. They are changed before those bytes
    // are fetched, so they go out in the same exchange.
    if (p.type == PAD_JOGCON && i == 2) {
        uint8_t* r = pad_proto.reply;
        if (c == 0x46 && b == 1) {
            r[4] = 0x01; r[5] = 0x01; r[6] = 0x01; r[7] = 0x14;
        } else if (c == 0x46 && b == 0) {
            r[4] = 0x01; r[5] = 0x02; r[6] = 0x00; r[7] = 0x0A;
        } else if (c == 0x47 && b != 0) {
            r[4] = r[5] = r[6] = r[7] = 0;
        } else if (c == 0x4C && b == 1) {
            r[4] = 0x03;
        } else if (c == 0x4C && b == 0) {
            r[5] = 0x04;
        }
    }
    // In legacy mode the rumble mapping and motors above still work, but commands cannot change
    // the configuration mode, type or lock.
    if (legacy_pad_config) return;
    if (c == 0x43 && i == 2) p.config_mode = b == 1 ? 1 : 0;
    if (c == 0x44 && i == 2) {
        p.type = b == 1 ? p.last_analog_type : PAD_DIGITAL;
        // A waiting host request is dropped, as it would undo the game's choice later.
        p.requested_type = PAD_TYPE_NONE;
    }
    if (c == 0x44 && i == 3) {
        if (b == 2) p.mode_locked = 0;
        else if (b == 3) p.mode_locked = 1;
    }
}

// The effects come first, then the reply byte of the same index. In the digital poll 01 42 00 00
// 00 the last byte has index 3; the step to 4 equals the length, so it is answered without /ACK
// and the exchange ends.
void parameter_byte(uint8_t b) {
    const uint8_t i = pad_proto.index;
    parameter_effects(b, i);
    if (i < pad_proto.length && i < sizeof pad_proto.reply) {
        const uint8_t rx = pad_proto.reply[i];
        pad_proto.index = uint8_t(i + 1);
        if (pad_proto.index == pad_proto.length) end_exchange(rx, false);
        else sio_answer(rx, true);
    } else {
        end_exchange(0xFF, false);
    }
}

}  // namespace

void pad_protocol_clear() {
    pad_proto.state = 0;
    pad_proto.length = 0;
    pad_proto.index = 0;
    pad_proto.command = 0;
}

void pad_set_poll_override(PadPollOverride source) { poll_override = source; }

void pad_power_on() {
    for (PadPort& p : pad_ports) port_defaults(p);
    pad_proto = PadProtocol{0, -1, {}, 0, 0, 0};
    pad_connected_mask = 0;
}

void pad_exchange_byte(uint8_t b) {
    switch (pad_proto.state) {
    case 0: {
        // Done while idle, before the address is checked, so a requested type cannot take effect
        // in the middle of an exchange.
        apply_requests();
        const int port = (sio_ctrl >> 13) & 1;
        if (b == 0x01 && connected(port)) {
            pad_proto.port = port;
            pad_proto.state = 1;
            sio_answer(0xFF, true);
        } else {
            // The missing /ACK is how a game finds out that no pad is plugged in.
            sio_answer(0xFF, false);
        }
        break;
    }
    case 1: command_byte(b); break;
    case 2: parameter_byte(b); break;
    default: end_exchange(0xFF, false); break;
    }
}

// Reads left X as a signed distance from 0x80: 0x90 gives 16, and 0x70 gives -16, sent as F0 FF.
// The direction is 1 for up, 2 for down and 0 for no change since the previous reply. A bad port
// leaves out untouched.
void pad_jogcon_reply(int port, uint8_t out[4]) {
    if (!valid_port(port)) return;
    PadPort& p = pad_ports[port];
    const int8_t r = int8_t(uint8_t(p.sticks[0] - 0x80));
    uint8_t dir = 0;
    if (p.jog_prev < r) dir = 1;
    else if (r < p.jog_prev) dir = 2;
    out[0] = uint8_t(r);
    out[1] = p.sticks[0] < 0x80 ? 0xFF : 0x00;
    out[2] = uint8_t((p.jog_force << 4) | dir);
    out[3] = 0;
    p.jog_prev = r;
}

// ---- pad interface ----

void pad_set_buttons(int port, uint16_t buttons) {
    if (valid_port(port)) pad_ports[port].buttons = buttons;
}

void pad_set_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    uint8_t* s = pad_ports[port].sticks;
    s[0] = lx;
    s[1] = ly;
    s[2] = rx;
    s[3] = ry;
}

void pad_set_negcon(int port, uint8_t a, uint8_t b, uint8_t c) {
    if (!valid_port(port)) return;
    pad_ports[port].negcon[0] = a;
    pad_ports[port].negcon[1] = b;
    pad_ports[port].negcon[2] = c;
}

void pad_set_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    PadPort& p = pad_ports[port];
    // Takes effect at once, past configuration mode and the game's lock, unlike pad_set_type.
    change_type(p, analog ? PAD_ANALOG : PAD_DIGITAL);
    if (analog) p.last_analog_type = PAD_ANALOG;
    p.requested_type = PAD_TYPE_NONE;
    pad_set_sticks(port, lx, ly, rx, ry);
}

void pad_set_type_and_sticks(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    PadPort& p = pad_ports[port];
    const uint8_t t = (type < 0 || type > 3) ? PAD_DIGITAL : uint8_t(type);
    change_type(p, t);
    if (t == PAD_JOGCON) p.dualshock = 1;
    if (t == PAD_ANALOG || t == PAD_JOGCON) p.last_analog_type = t;
    p.requested_type = PAD_TYPE_NONE;
    pad_set_sticks(port, lx, ly, rx, ry);
}

void pad_set_type(int port, int type) {
    if (!valid_port(port)) return;
    PadPort& p = pad_ports[port];
    const uint8_t t = (type < 0 || type > 3) ? PAD_DIGITAL : uint8_t(type);
    // Asking for the type already in use cancels an earlier request that has not been applied yet.
    p.requested_type = t == p.type ? PAD_TYPE_NONE : t;
    if (t == PAD_JOGCON) p.dualshock = 1;
}

void pad_set_dualshock(int port, int on) {
    if (!valid_port(port)) return;
    PadPort& p = pad_ports[port];
    p.dualshock = on ? 1 : 0;
    if (!on) {
        // With dualshock off 0x43 is refused, so a game could not leave configuration mode any
        // more.
        p.config_mode = 0;
        p.small_motor = 0;
        p.large_motor = 0;
    }
}

void pad_set_connected(int port, int on) {
    if (!valid_port(port)) return;
    if (on) {
        pad_connected_mask |= uint8_t(1u << port);
        return;
    }
    // Disconnecting stops the motors and the dial but keeps type, buttons and mapping for the next
    // connection.
    pad_connected_mask &= uint8_t(~(1u << port));
    pad_ports[port].small_motor = 0;
    pad_ports[port].large_motor = 0;
    clear_jogcon(pad_ports[port]);
}

void pad_connect(int port) {
    if (valid_port(port)) pad_connected_mask |= uint8_t(1u << port);
}

void pad_reset_all() {
    for (PadPort& p : pad_ports) port_defaults(p);
    // Unlike power-on, this leaves both ports connected. A pad that holds the bus loses it, so the
    // next byte is routed afresh.
    pad_proto = PadProtocol{0, 0, {}, 0, 0, 0};
    if (sio_port.active_device == SIO_DEV_PAD) sio_port.active_device = SIO_DEV_NONE;
    pad_connected_mask = 3;
}

void pad_get_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = connected(port);
    if (small_motor) *small_motor = on ? pad_ports[port].small_motor : 0;
    if (large_motor) *large_motor = on ? pad_ports[port].large_motor : 0;
}

// The wider signed type keeps -1 apart from 0xFFFF, the word for nothing pressed.
int32_t pad_get_buttons(int port) { return valid_port(port) ? pad_ports[port].buttons : -1; }
uint16_t pad_buttons_port0() { return pad_ports[0].buttons; }
void pad_set_buttons_port0(uint16_t buttons) { pad_ports[0].buttons = buttons; }
int pad_is_connected(int port) { return connected(port) ? 1 : 0; }
int pad_get_type(int port) { return valid_port(port) ? pad_ports[port].type : 0; }
int pad_get_mode_locked(int port) { return valid_port(port) ? pad_ports[port].mode_locked : 0; }

uint32_t pad_get_sticks(int port, uint8_t out[4]) {
    static const uint8_t neutral[4] = {0x80, 0x80, 0x80, 0x80};
    const uint8_t* s = valid_port(port) ? pad_ports[port].sticks : neutral;
    if (out) std::memcpy(out, s, 4);
    return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

void pad_get_negcon(int port, uint8_t out[3]) {
    if (out == nullptr) return;
    if (valid_port(port)) std::memcpy(out, pad_ports[port].negcon, 3);
    else std::memset(out, 0, 3);
}

void pad_set_legacy_config(int on) {
    legacy_pad_config = on ? 1 : 0;
    // parameter_effects returns before it handles 0x43 in legacy mode, so a pad left in
    // configuration mode could not get out.
    pad_ports[0].config_mode = 0;
    pad_ports[1].config_mode = 0;
}

int pad_legacy_config() { return legacy_pad_config; }
void pad_set_multitap_analog(int on) { multitap_analog = on ? 1 : 0; }
int pad_multitap_analog() { return multitap_analog; }
int pad_multitap_active(int) { return 0; }
void pad_set_multitap_port(int) {}
void pad_policy_note() {}
int pad_policy_suspended() { return 0; }
