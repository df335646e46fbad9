// Gamepad mapping and the players' controller settings: input.ini (a default mapping of the 24
// pad inputs plus per-device mappings keyed by GUID text), the two players' pad slots from the
// port ini, and the evaluation of a mapping against a gamepad into a PS1 button word and stick
// bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdl_input.h"

constexpr int PAD_MAPPING_INPUTS = 24;

struct GamepadSource {
    uint32_t kind;    // 1 button, 2 axis positive, 3 axis negative
    uint32_t index;   // button number, or axis 0 LX, 1 LY, 2 RX, 3 RY, 4 LT, 5 RT
    bool operator==(const GamepadSource&) const = default;
};
enum : uint32_t { SOURCE_BUTTON = 1, SOURCE_AXIS_POS = 2, SOURCE_AXIS_NEG = 3 };

struct PadMappingEntry {
    uint16_t button_mask;   // bit cleared in the active-low word
    const char* name;
    std::vector<GamepadSource> sources;   // active when any one is
    uint16_t stick_mask;    // d-pad bit also cleared when the pad is digital
};
struct PadMapping {
    PadMappingEntry entries[PAD_MAPPING_INPUTS];
};

// One player's host controller.
struct PadSlot {
    int32_t kind;            // 0 none, 1 keyboard, 2 gamepad
    char guid[40];           // preferred gamepad's GUID text
    int32_t mode;            // 1 analog, 2 digital
    int32_t deadzone;        // below 1: gamepad_deadzone
    SdlGamepad gamepad;
    int32_t instance_id;     // -1 none
    int32_t preferred_instance;
    uint8_t rumble_small, rumble_large, rumble_sent, rumble_rejected;
    uint8_t is_wheel;
};
extern PadSlot pad_slots[2];
extern int32_t gamepad_deadzone;   // 0..32767, default 3277
extern int32_t anti_deadzone;      // 0..32767, default 0
extern PadMapping default_mapping;

// The slot a player's device text gives: trimmed and compared without letter case, "none" is
// no controller, "keyboard" the keyboard, "auto", "gamepad" and "controller" any gamepad; any
// other text selects a gamepad with that text (as written, at most 39 characters) preferred.
PadSlot pad_slot_from_device(const std::string& device, int mode, int deadzone);

// Rebuilds the mappings from input.ini in the base directory of program_path (creating a
// missing file with the default text), sets gamepad_deadzone, then keybinds_load(program_path).
void parse_controller_config(const char* program_path);
// The same with the input.ini path given; keybinds_path goes to keybinds_load.
void parse_controller_config_file(const std::string& input_ini_path, const char* keybinds_path);
// Applies the port-ini player and map keys, then reconciles the slots' gamepads. Returns 1.
int open_player_controllers();

void mapping_entry_set(PadMapping& mapping, const char* input_name, const char* source_text);
std::vector<GamepadSource> parse_mapping_sources(const char* text);
const PadMapping& pad_mapping_for_slot(const PadSlot& slot);
const PadMapping* device_mapping(const char* guid);   // null when that device has none
uint16_t pad_buttons_from_gamepad(const PadMapping& mapping, SdlGamepad gamepad, bool analog, int deadzone,
                                  uint32_t excluded_buttons);
void pad_slot_sticks(const PadSlot& slot, int player, uint8_t sticks[4]);
int pad_slot_threshold(const PadSlot& slot);   // the slot's deadzone, or gamepad_deadzone below 1

// The default input.ini text, byte for byte.
extern const char* const input_ini_default_text;

void pad_mapping_reset();   // power-on: default mapping, no devices, default slots and deadzones
