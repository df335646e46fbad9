// The two controllers behind the SIO0 port: the pad byte protocol (digital pad, analog DualShock
// with configuration mode and rumble, JogCon, neGcon) and the pad interface the host side feeds.
// Port 0 is the console's port 1. All calls come on the emulation thread.
#pragma once
#include <cstdint>

constexpr uint8_t PAD_DIGITAL = 0, PAD_ANALOG = 1, PAD_JOGCON = 2, PAD_NEGCON = 3;   // pad types
constexpr uint8_t PAD_TYPE_NONE = 0xFF;   // no requested type

struct PadPort {
    uint8_t type;              // PAD_*
    uint8_t requested_type;    // PAD_TYPE_NONE, or a type applied at the next poll start
    uint8_t dualshock;         // configuration commands and mode switching are answered
    uint8_t last_analog_type;  // 1 or 2: what command 0x44 switching analog on restores
    uint8_t config_mode;
    uint8_t mode_locked;
    uint16_t buttons;          // active low, 0xFFFF = nothing pressed
    uint8_t sticks[4];         // left X, left Y, right X, right Y; 0x80 centre
    uint8_t negcon[3];
    uint8_t rumble_map[6];     // poll parameter bytes 2..7: 0 small motor, 1 large motor, 0xFF none
    uint8_t small_motor, large_motor;
    int8_t jog_prev;           // JogCon previous rotation
    uint8_t jog_force;
};

struct PadProtocol {           // one exchange, shared by both ports
    uint32_t state;            // 0 idle, 1 addressed, 2 in a command
    int32_t port;              // addressed port, -1 none
    uint8_t reply[8];
    uint8_t length;
    uint8_t index;
    uint8_t command;
};

extern PadPort pad_ports[2];
extern PadProtocol pad_proto;
extern uint8_t pad_connected_mask;   // bit n: port n answers

void pad_power_on();                 // defaults with both ports disconnected (the port's reset)
void pad_protocol_clear();           // state, reply length, byte index, command 0
void pad_exchange_byte(uint8_t byte);// one byte addressed to a pad; answers through sio_answer

// ---- pad interface (ports 0 and 1; other ports are ignored or answer the neutral value) ----
void pad_set_buttons(int port, uint16_t buttons);
void pad_set_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
void pad_set_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_type_and_sticks(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void pad_set_type(int port, int type);            // deferred to the next poll start
void pad_set_dualshock(int port, int on);
void pad_set_connected(int port, int on);
void pad_connect(int port);
void pad_reset_all();
void pad_get_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
int32_t pad_get_buttons(int port);                // -1 for a bad port
uint16_t pad_buttons_port0();
void pad_set_buttons_port0(uint16_t buttons);
int pad_is_connected(int port);
int pad_get_type(int port);
int pad_get_mode_locked(int port);
uint32_t pad_get_sticks(int port, uint8_t out[4]); // lx | ly<<8 | rx<<16 | ry<<24; 0x80808080 for a bad port
void pad_get_negcon(int port, uint8_t out[3]);
void pad_set_legacy_config(int on);
int pad_legacy_config();
void pad_set_multitap_analog(int on);
int pad_multitap_analog();
int pad_multitap_active(int port);                // multitap is not emulated: 0
void pad_set_multitap_port(int n);                // nothing
void pad_policy_note();                           // nothing
int pad_policy_suspended();                       // 0
void pad_jogcon_reply(int port, uint8_t out[4]);  // the JogCon dial bytes 4..7 of a poll reply

// A source that replaces what a poll reads (the debug input overrides): called once per poll
// command; true when it gave a button word (raw, active low), and it may also rewrite the
// sticks. Null: the port's own values.
using PadPollOverride = bool (*)(int port, uint16_t* buttons, uint8_t sticks[4]);
void pad_set_poll_override(PadPollOverride source);
