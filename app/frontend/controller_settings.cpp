/*
 * Runs the modal dialogs in which a player picks a device, binds buttons and sets pad mode and
 * deadzone. controller_settings_dialog chooses the player and repeats player_box, which reads the
 * slot afresh and hands over to one sub-dialog per pass. A change is written as text keys to
 * g_port_ini, then the controllers are reopened and the settings saved. Binding a button also runs
 * an event loop of its own in capture_binding, whose clock and sleep can be replaced.
 */
#include <string>
#include <vector>

#include "app/frontend/host_input.h"
#include "app/frontend/host_window.h"
#include "app/frontend/message_boxes.h"
#include "app/frontend/pad_mapping.h"
#include "app/startup/port_ini.h"
#include "app/frontend/settings_dialogs.h"
#include "platform/clock.h"
#include "platform/sdl_events.h"
#include "platform/sdl_input.h"
#include "platform/sdl_window.h"

namespace {
constexpr const char* kInputs[24] = {"up",     "down",    "left",     "right",  "cross",   "circle",
                                     "square", "triangle", "l1",      "r1",     "l2",      "r2",
                                     "l3",     "r3",      "start",    "select", "ls_up",   "ls_down",
                                     "ls_left", "ls_right", "rs_up",  "rs_down", "rs_left", "rs_right"};
constexpr uint32_t kCaptureMs = 15000;
// A little over half of the axis range of 32767, so slight drift or a light touch does not count
// as a chosen direction.
constexpr int kAxisThreshold = 18000;

uint32_t default_now() { return host_ticks_ms(); }
void default_sleep(uint32_t ms) { host_sleep_ms(ms); }
uint32_t (*capture_now)() = default_now;
void (*capture_sleep)(uint32_t) = default_sleep;

std::string prefix(int p) { return "player" + std::to_string(p) + "."; }

// The values must be in g_port_ini before the two calls, so that reopening and saving both happen
// with the new settings in place.
void store_and_reopen(const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& kv : keys) g_port_ini.values[kv.first] = kv.second;
    open_player_controllers();
    port_ini_save_or_warn();
}

void choose_device(int p) {
    // The GUID of each listed gamepad is taken now, with the list the player sees, so a pad
    // plugged in or out before the answer cannot change which device is stored.
    std::vector<std::string> names, guids;
    for (int i = 0, n = sdl_joystick_count(); i < n; ++i) {
        // Joysticks that are not gamepads are skipped, so a list position can differ from the
        // joystick index i; the answer is looked up in guids instead.
        if (!sdl_joystick_is_gamepad(i)) continue;
        char guid[64];
        sdl_joystick_guid_text(i, guid, sizeof guid);
        guids.emplace_back(guid);
        const char* name = sdl_gamepad_name_for_index(i);
        names.push_back(std::to_string(guids.size()) + ": " + (name && name[0] ? name : "Controller"));
    }
    std::vector<const char*> labels = {"Automatic controller", "Keyboard", "None"};
    // labels keeps pointers into the strings of names, so names must not change until the box has
    // returned.
    for (const std::string& n : names) labels.push_back(n.c_str());
    labels.push_back("Cancel");
    const int b = show_button_box("Choose controller", "Connect your wired PS4 controller before opening this list.",
                                  labels);
    const std::string P = prefix(p);
    if (b == 0) store_and_reopen({{P + "kind", "2"}, {P + "guid", ""}});
    else if (b == 1) store_and_reopen({{P + "kind", "1"}, {P + "guid", ""}});
    else if (b == 2) store_and_reopen({{P + "kind", "0"}, {P + "guid", ""}});
    else if (b >= 3 && b < 3 + int(guids.size())) store_and_reopen({{P + "kind", "2"}, {P + "guid", guids[size_t(b - 3)]}});
}

// Waits for one button or stick direction on the pad; "" when cancelled, timed out or the pad
// went away.
std::string capture_binding(SdlGamepad pad) {
    const uint32_t start = capture_now();
    // Set once a pass sees nothing pressed. Until then input is ignored, so a button still held
    // from clicking Begin is not taken as the binding.
    bool armed = false;
    // The unsigned difference stays right when the millisecond counter wraps to 0. The last pass
    // can start at 14999 ms elapsed.
    while (capture_now() - start <= kCaptureMs - 1) {
        bool cancelled = false;
        HostEvent ev;
        while (sdl_poll_host_event(&ev)) {
            if (ev.kind == HostEventKind::quit) {
                // Returning at once matters: another poll in this loop would take the same quit
                // event out of the queue again.
                sdl_push_host_event(ev);   // the host frame sees it and ends the run
                return "";
            }
            if (ev.kind == HostEventKind::key_down && ev.keycode == 27) cancelled = true;
        }
        if (cancelled || !sdl_gamepad_connected(pad)) return "";
        sdl_input_update();
        std::string candidate;
        for (int b = 0; b < 26 && candidate.empty(); ++b)
            if (sdl_gamepad_button(pad, b))
                if (const char* n = sdl_gamepad_button_name(b)) candidate = n;
        if (candidate.empty())
            for (int a = 0; a < 6 && candidate.empty(); ++a) {
                const int v = sdl_gamepad_axis(pad, a);
                // The sign becomes part of the binding: -20000 gives the axis name followed by
                // "-", 20000 the name followed by "+". Buttons are tried first, so an axis counts
                // only when no button gave a name.
                if (v > kAxisThreshold || v < -kAxisThreshold)
                    if (const char* n = sdl_gamepad_axis_name(a)) candidate = std::string(n) + (v < 0 ? "-" : "+");
            }
        if (armed && !candidate.empty()) return candidate;
        if (candidate.empty()) armed = true;
        capture_sleep(10);
    }
    return "";
}

void map_one(int p, const char* input) {
    if (!pad_slots[p].gamepad) {
        show_info_box("Select a connected controller first.");
        return;
    }
    // Remembered so that the check after the capture can tell whether the slot still holds the
    // same opened pad.
    const int32_t instance = pad_slots[p].instance_id;
    SdlGamepad pad = pad_slots[p].gamepad;
    const std::string bind_text = std::string("Bind ") + input +
                                  ".\nRelease the controller, then click Begin.\nPress the desired button or move a "
                                  "stick. Escape cancels. Timeout: 15 seconds.";
    if (show_button_box("Map controller button", bind_text.c_str(), {"Begin", "Cancel"}) != 0) return;
    const char* old_title = host_window ? sdl_window_title(host_window) : "";
    // Copied, because the text behind the returned pointer may not outlive the title change below.
    const std::string saved_title = old_title ? old_title : "";
    const std::string capture_title = std::string("Bind ") + input + " - press button / move stick (Esc cancels)";
    if (host_window) sdl_window_set_title(host_window, capture_title.c_str());
    const std::string binding = capture_binding(pad);
    if (host_window) sdl_window_set_title(host_window, saved_title.c_str());
    if (!binding.empty() && pad_slots[p].gamepad && pad_slots[p].instance_id == instance) {
        // The key is built from the pad's GUID and not the player number, so the binding follows
        // the device to whichever slot holds it.
        store_and_reopen({{std::string("map.") + pad_slots[p].guid + "." + input, binding}});
    } else {
        show_info_box("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
    }
}

void map_buttons(int p) {
    for (int page = 0;;) {
        // Six of the 24 inputs per page: page 2 starts at index 12 and shows "l3" to "ls_down".
        // Answer 6 is then "Next page", and page 3 wraps to 0.
        std::vector<const char*> labels(kInputs + page * 6, kInputs + page * 6 + 6);
        labels.push_back("Next page");
        labels.push_back("Back");
        const int b = show_button_box("Map buttons", "Choose a PS1 button or stick direction.", labels);
        if (b == 6) {
            page = (page + 1) % 4;
            continue;
        }
        if (b < 0 || b > 6) return;
        map_one(p, kInputs[page * 6 + b]);
    }
}

// False when the player left the whole dialog.
bool player_box(int p) {
    const PadSlot& s = pad_slots[p];
    std::string text = "Device: ";
    const char* name = s.gamepad ? sdl_gamepad_name(s.gamepad) : nullptr;
    text += s.gamepad ? (name ? name : "") : s.kind == 1 ? "Keyboard" : "No controller connected";
    text += std::string("\nMode: ") + (s.mode == 2 ? "Digital" : "Analog");
    text += "\nDeadzone: " + std::to_string(int64_t(s.deadzone) * 100 / 32767) + "%";
    const std::string title = "Player " + std::to_string(p + 1);
    const int b = show_button_box(title.c_str(), text.c_str(),
                                  {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"});
    const std::string P = prefix(p);
    switch (b) {
    case 0: choose_device(p); return true;
    case 1: map_buttons(p); return true;
    case 2: {
        const int m = show_button_box("PS1 pad mode", "Older games may require Digital mode.",
                                      {"Analog", "Digital", "Cancel"});
        if (m == 0 || m == 1) store_and_reopen({{P + "mode", m == 0 ? "1" : "2"}});
        return true;
    }
    case 3: {
        const int k = show_button_box("Deadzone", "Choose stick deadzone", {"5%", "10%", "15%", "20%", "Cancel"});
        // Multiplies before dividing, to keep the integer result close: k = 1 gives 2 * 32767 / 20
        // = 3276, k = 3 gives 6553.
        if (k >= 0 && k <= 3) store_and_reopen({{P + "deadzone", std::to_string((k + 1) * 32767 / 20)}});
        return true;
    }
    // Back, or an answer outside the list, ends the caller's loop; the cases above return true
    // even when their own box was cancelled, so the player box is shown again.
    default: return false;
    }
}
}  // namespace

// A null argument puts the default clock or sleep back, each independently of the other.
void controller_capture_set_clock(uint32_t (*now_ms)(), void (*sleep_ms)(uint32_t)) {
    capture_now = now_ms ? now_ms : default_now;
    capture_sleep = sleep_ms ? sleep_ms : default_sleep;
}

void controller_settings_dialog() {
    const int b = show_button_box("Controllers", "Select player", {"Player 1", "Player 2", "Back"});
    if (b != 0 && b != 1) return;
    while (player_box(b)) {
    }
}
