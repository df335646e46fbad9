/*
 * Turns a player's device text into a slot record and holds the two global slots and the shared
 * gamepad deadzone; no device is opened here.
 */
#include "app/controller_slots.h"

#include <cctype>

PadSlot pad_slots[2];
int gamepad_deadzone = 3277;

PadSlot pad_slot_from_device(const std::string& device, int mode, int deadzone) {
    PadSlot s;
    s.mode = mode;
    s.deadzone = deadzone;
    const size_t first = device.find_first_not_of(" \t\r\n\f\v");
    const size_t last = device.find_last_not_of(" \t\r\n\f\v");
    // Blank text trims to an empty string, which matches no word below and so gives kind 2 with an
    // empty guid.
    const std::string trimmed = first == std::string::npos ? std::string() : device.substr(first, last - first + 1);
    std::string lower = trimmed;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "none") s.kind = 0;
    else if (lower == "keyboard") s.kind = 1;
    else if (lower == "auto" || lower == "gamepad" || lower == "controller") s.kind = 2;
    else {
        s.kind = 2;
        s.guid = trimmed.substr(0, 39);
    }
    return s;
}
