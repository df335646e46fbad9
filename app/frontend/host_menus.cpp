/*
 * Drains the window's event queue inside the host frame and runs the two modal loops that hold the
 * guest while the save-state menu or the rewind browser is open. An event goes to the mouse policy
 * first, then to the function-key menus, then to the configurable hotkeys, and the first taker
 * ends its journey. A hotkey merely sets the menu's open flag; savestate_menu_loop, called
 * separately, does the waiting and returns once that flag is cleared. Both loops and the settings
 * boxes finish by arming the input guard, so the press that closed them is kept from the game.
 */
#include "app/frontend/host_menus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/frontend/frame_present.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_close.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_window.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/message_boxes.h"
#include "app/frontend/mouse_policy.h"
#include "app/startup/port_ini.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "app/frontend/controller_source.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/pad_mapping.h"
#include "app/frontend/settings_dialogs.h"
#include "diagnostics/crash_handlers.h"
#include "diagnostics/freeze_watchdog.h"
#include "mods/mod_session.h"
#include "platform/clock.h"
#include "platform/sdl_events.h"
#include "platform/sdl_input.h"
#include "platform/sdl_window.h"
#include "render/gl/gl_backend.h"
#include "render/gl/renderer_options.h"
#include "runtime/cdrom/disc_roster.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/savestate_menu.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/volume.h"

namespace {
constexpr int32_t kKeyEscape = 27, kKeyReturn = 13, kKeySpace = 32, kKeyBackspace = 8;
// SDL keycodes for keys without a character are the scancode with bit 30 set: Right is scancode
// 0x4F, hence 0x4000004F.
constexpr int32_t kKeyRight = 0x4000004F, kKeyLeft = 0x40000050, kKeyDown = 0x40000051, kKeyUp = 0x40000052;
constexpr int32_t kKeyLAlt = 0x400000E2;
constexpr int32_t kKeyF1 = 0x4000003A, kKeyF2 = 0x4000003B, kKeyF5 = 0x4000003E, kKeyF8 = 0x40000041,
                  kKeyF9 = 0x40000042;
// SDL modifier bits, left and right key together. kNoMenuMods covers Ctrl, Alt and GUI but not
// Shift, so Shift+F1 still opens the settings menu while Ctrl+F1 does not.
constexpr uint32_t kModShift = 0x0003, kModCtrl = 0x00C0, kNoMenuMods = 0xFC0;
constexpr uint32_t kMoveRepeatMs = 160;

uint32_t default_now() { return host_ticks_ms(); }
void default_sleep(uint32_t ms) { host_sleep_ms(ms); }

// What the menus remember between events and frames. It is one aggregate so that host_menus_reset
// can clear it by assigning a fresh value; a new field needs a default initializer here to be
// covered.
struct Menus {
    int32_t opener_key = 0;        // key that opened the menu, ignored until its key-up
    bool shortcut_latch = false;   // opened by the gamepad shortcut, not yet released
    // Button levels seen by the previous menu_pad call. A button acts on the change from up to
    // down, so holding it does not repeat the action.
    bool last_a = false, last_x = false, last_b = false, last_shortcut = false;
    int last_dir = 0;
    uint32_t last_move_ms = 0;
    // Guard deadlines in clock milliseconds. Both zero means the guard is off.
    uint32_t guard_short = 0, guard_long = 0;
    bool scanlines_on = false;
    float scanlines_strength = 0.5f;
    bool scanlines_notice_said = false;
    char osd[128] = {0};
};
Menus m;
// The loops, the guard and the pad repeat read time through these two pointers, so a test can
// drive them without real waiting. Neither is ever null, because host_menus_set_clock substitutes
// the defaults.
uint32_t (*now_ms)() = default_now;
void (*sleep_ms)(uint32_t) = default_sleep;

// True when the policy consumed the event.
bool mouse_policy_takes(const HostEvent& ev) {
    if (ev.kind != HostEventKind::key_down && ev.kind != HostEventKind::key_up) return false;
    // Zero doubles as "not a key the policy cares about", so anything but Escape and left Alt goes
    // straight on to the menus.
    const int input = ev.keycode == kKeyEscape ? 6 : ev.keycode == kKeyLAlt ? 7 : 0;
    if (input == 0) return false;
    // Milliseconds become nanoseconds. The cast comes before the multiplication because a 32-bit
    // product would overflow after 4294 ms.
    return mouse_policy_handle_input(input, ev.kind == HostEventKind::key_down, ev.repeat,
                                     uint64_t(now_ms()) * 1000000ull, true) != 0;
}

// An added pad just triggers the slot opening. A removed one closes the players' pads first and
// opens again, so a remaining controller can be picked up.
void reopen_gamepads(const HostEvent& ev, bool only_players) {
    if (ev.kind == HostEventKind::gamepad_added) {
        open_controller_for_slot();
        return;
    }
    // The frame's event pass sets only_players, so unplugging a controller that neither slot uses
    // leaves the open ones undisturbed. The modal loops pass false and reopen on any removal.
    if (only_players && ev.instance != pad_slots[0].instance_id && ev.instance != pad_slots[1].instance_id) return;
    close_player_gamepads();
    open_controller_for_slot();
}

void set_slot(int slot) {
    // Wraps in both directions over 12 slots. C++ keeps the sign of a remainder, hence the added
    // 12: slot -1 gives (-1 + 12) % 12 = 11, and slot 12 gives 0. The stored slot is the value
    // savestate_menu_set returns, not the request.
    savestate_menu_slot = savestate_menu_set(savestate_menu_open ? 1 : 0, ((slot % 12) + 12) % 12);
}

// Clearing the flag is what ends savestate_menu_loop; the modal state is undone there, not here.
// The slot is passed along unchanged, so the next opening starts on it.
void close_menu() {
    savestate_menu_open = false;
    savestate_menu_set(0, savestate_menu_slot);
    osd_show_message("Save states closed", 800);
}

// Pairs with leave_modal. The watchdog is told that a modal stretch begins, because the guest
// makes no progress while a loop holds it.
void enter_modal() {
    mouse_policy_frame(host_window, false);
    mouse_policy_release();
    freeze_watchdog_set_modal(1);
}
void leave_modal() {
    freeze_watchdog_set_modal(0);
    mouse_policy_release();
    // Armed last, so the guard's times count from the moment the menu is gone.
    post_load_guard_arm();
}

void f9_diagnostics() {
    int w = 0, h = 0;
    host_window_size_pixels(&w, &h);
    std::string text = "Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h);
    text += std::string("\nRenderer: ") + (gl_context_exists() ? "OpenGL" : "Software fallback");
    text += "\nInternal scale: " + std::to_string(runtime_settings.requested_scale) + "x";
    text += "\nSettings: " + g_port_ini.path + "\nSDL: " + sdl_error_text();
    show_info_box(text.c_str());
}

// True when the key was one of the function-key menus.
bool function_key(const HostEvent& ev) {
    // A false return lets the key go on to hotkey(). Held-down repeats and Ctrl, Alt or GUI
    // combinations take that way, which leaves chords on these keys free for configured bindings.
    if ((ev.mods & kNoMenuMods) != 0 || ev.repeat) return false;
    const int32_t k = ev.keycode;
    if (k != kKeyF1 && k != kKeyF2 && k != kKeyF5 && k != kKeyF8 && k != kKeyF9) return false;
    // The key still counts as handled during netplay, so a hotkey bound to the same key does not
    // fire after the box.
    if (netplay_active()) {
        show_info_box("Settings cannot be changed during netplay.");
        return true;
    }
    // The dialogs below block this thread until they are closed, so the watchdog stays in its
    // modal state until they return.
    freeze_watchdog_set_modal(1);
    if (k == kKeyF1) {
        // The result is the index of the chosen button in the list: 0, 1 and 2 act, and Close or
        // any other value falls through to the common clean-up.
        const int b = show_button_box("Game settings",
                                      "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\n"
                                      "F9: Diagnostics\nF5: Cheat status\nChanges are saved separately for this game.",
                                      {"Display", "Controllers", "Diagnostics", "Close"});
        if (b == 0) display_settings_dialog();
        else if (b == 1) controller_settings_dialog();
        else if (b == 2) show_info_box(("Settings file:\n" + g_port_ini.path).c_str());
    } else if (k == kKeyF2) {
        display_settings_dialog();
    } else if (k == kKeyF5) {
        show_info_box("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    } else if (k == kKeyF8) {
        controller_settings_dialog();
    } else {
        f9_diagnostics();
    }
    freeze_watchdog_set_modal(0);
    mouse_policy_release();
    post_load_guard_arm();
    return true;
}

// Tests the actions in a fixed order and stops at the first match, so when two actions share a key
// the earlier one wins. Toggles ignore key repeat; volume accepts it.
void hotkey(const HostEvent& ev) {
    auto pressed = [&](int action) {
        return host_keymap_action_pressed(action, ev.keycode, ev.scancode, ev.mods) != 0;
    };
    if (!ev.repeat) {
        if (pressed(HOTKEY_REWIND)) {
            mouse_policy_release();
            rewind_open();
            return;
        }
        if (pressed(HOTKEY_SAVESTATE_MENU)) {
            mouse_policy_release();
            mouse_policy_release();
            // The rewind browser has priority: while it is open the save-state key does nothing.
            if (rewind_browser_open()) return;
            if (savestate_menu_open) {
                close_menu();
            } else {
                // The loop ignores this key until it is released, so the press that opened the
                // menu cannot also close it. A nonzero value also tells the loop that the
                // keyboard, not the pad, opened the menu.
                m.opener_key = ev.keycode;
                savestate_menu_open = true;
                savestate_menu_set(1, savestate_menu_slot);
            }
            return;
        }
    }
    // Fixed chord, tested after rewind and save states but before the remaining actions, so it
    // wins over a volume or fullscreen binding on Ctrl+C.
    if (ev.keycode == 'c' && (ev.mods & kModCtrl) != 0) {
        std::printf("[DEBUG] Forzando reinserción de CD...\n");
        std::fflush(stdout);
        cdrom_open_lid();
        osd_show_message("CD reinsert", 1500);
        return;
    }
    if (!ev.repeat) {
        if (pressed(HOTKEY_TURBO_TOGGLE)) return fast_forward_toggle();
        if (pressed(HOTKEY_CAPTURE_MARK)) return osd_show_message("Capture mark needs a debug-tools build", 2000);
        if (pressed(HOTKEY_DISPLAY_PERF)) return fps_telemetry_toggle();
        if (pressed(HOTKEY_SCANLINES)) {
            // The call updates m.scanlines_on, so the notice and the message below already read
            // the new state. The strength is handed back unchanged.
            frontend_set_scanlines(!m.scanlines_on, m.scanlines_strength);
            if (m.scanlines_on) scanlines_renderer_notice();
            char text[48];
            std::snprintf(text, sizeof text, "Scanlines %s", m.scanlines_on ? "on" : "off");
            return osd_show_message(text, 1200);
        }
    }
    // Outside the repeat check on purpose of ramping: holding the key moves the volume by 5 with
    // each repeat event.
    if (pressed(HOTKEY_VOLUME_UP)) {
        volume_percent_adjust(5);
        return;
    }
    if (pressed(HOTKEY_VOLUME_DOWN)) {
        volume_percent_adjust(-5);
        return;
    }
    if (!ev.repeat && pressed(HOTKEY_FULLSCREEN)) {
        // The configured mode is used for going fullscreen, with mode 1 when none is set. With a
        // setting of 2 the key switches 0 to 2 and then 2 to 0; from any nonzero mode it returns
        // to the window.
        const uint32_t preferred = runtime_settings.fullscreen <= 0 ? 1u : uint32_t(runtime_settings.fullscreen);
        const uint32_t target = screen_mode != 0 ? 0u : preferred;
        if (apply_screen_mode(host_window, target) != 0) osd_show_message("Fullscreen change failed", 1500);
        else osd_show_message(target != 0 ? "Fullscreen" : "Windowed", 1500);
    }
}
}  // namespace

void host_menus_set_clock(uint32_t (*now)(), void (*sleep)(uint32_t)) {
    now_ms = now ? now : default_now;
    sleep_ms = sleep ? sleep : default_sleep;
}

// The clock pointers are left alone, so a test's clock survives a reset.
void host_menus_reset() {
    m = Menus{};
    savestate_menu_open = false;
    savestate_menu_slot = 0;
}

void osd_show_message(const char* text, int) {
    // Null becomes an empty text and anything beyond 127 characters is cut. The text must not
    // point into m.osd itself, because snprintf does not allow its source and destination to
    // overlap.
    std::snprintf(m.osd, sizeof m.osd, "%s", text ? text : "");
    seam_note("osd_show_message");
}
const char* osd_last_message() { return m.osd; }

bool handle_menu_keys() {
    HostEvent ev;
    while (sdl_poll_host_event(&ev)) {
        // The policy comes first, so an Escape or left Alt it consumes never reaches the menus or
        // hotkeys.
        if (mouse_policy_takes(ev)) continue;
        switch (ev.kind) {
        case HostEventKind::gamepad_added:
        case HostEventKind::gamepad_removed: reopen_gamepads(ev, true); break;
        // There is no break: the case relies on host_close_exit not returning.
        case HostEventKind::quit: host_close_exit();
        case HostEventKind::key_down:
            // Plain Escape is dropped during netplay, even if a hotkey is bound to it.
            if (ev.keycode == kKeyEscape && (ev.mods & kNoMenuMods) == 0 && !ev.repeat && netplay_active()) break;
            // Runs before hotkey(), so an unmodified F1, F2, F5, F8 or F9 opens its menu whatever
            // the key map binds to it.
            if (function_key(ev)) break;
            hotkey(ev);
            break;
        default: break;
        }
    }
    return true;
}

void fast_forward_toggle() {
    fast_forward_latched = !fast_forward_latched;
    if (!fast_forward_latched) return osd_show_message("Fast forward: off", 900);
    const int speed = frontend_fast_forward_speed();
    char text[40];
    // A speed of 0 stands for no limit and gets its own wording instead of "0x".
    if (speed == 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
    osd_show_message(text, 900);
}

void frontend_set_scanlines(bool on, float strength) {
    m.scanlines_on = on;
    // A strength outside 0 to 1 keeps the previous value while the on/off state still changes. NaN
    // fails both comparisons and is ignored the same way.
    if (strength >= 0.0f && strength <= 1.0f) m.scanlines_strength = strength;
    set_scanlines(on, m.scanlines_strength);
}

void scanlines_renderer_notice() {
    // Type 1 is the OpenGL renderer. Returning before the flag is set keeps the notice available
    // for a later switch to another renderer.
    if (m.scanlines_notice_said || renderer_active_type() == 1) return;
    m.scanlines_notice_said = true;
    std::printf("tanvelisk: scanlines show with the OpenGL renderer only; the software picture is shown without "
                "them\n");
    std::fflush(stdout);
}

bool frontend_get_scanlines(float* strength) {
    if (strength) *strength = m.scanlines_strength;
    return m.scanlines_on;
}

// ---- post-load input guard

void post_load_guard_arm() {
    const uint32_t now = now_ms();
    // Until the first deadline all input is held back; from there to the second it is held back
    // only while a key or button is still down.
    m.guard_short = now + 90;
    m.guard_long = now + 700;
}

bool post_load_input_guard() {
    if (m.guard_short == 0 && m.guard_long == 0) return false;
    const uint32_t now = now_ms();
    // The signed difference survives the 32-bit clock wrapping. Armed at 0xFFFFFFF0, the short
    // deadline is 0x4A; at 0xFFFFFFF5 the difference is -85, so the guard still holds although the
    // plain number is larger.
    if (int32_t(now - m.guard_short) < 0) return true;
    bool held = false;
    if (int32_t(now - m.guard_long) < 0) {
        const uint8_t* keys = sdl_keyboard_state();
        // Scancodes of Return, keypad Enter, Space and L, the keys that confirm a load in the
        // menu.
        for (int sc : {40, 88, 44, 15}) held = held || (keys && keys[sc] != 0);
        // The pad word has a bit cleared for a pressed button, so 0xFFFF means nothing is held.
        held = held || (keys && keybinds_pad_buttons(keys, 0) != 0xFFFF);
        // Looks at the connected joysticks rather than the two player slots; one that yields no
        // gamepad handle is skipped.
        for (int i = 0, n = sdl_joystick_count(); i < n && !held; ++i) {
            SdlGamepad pad = sdl_gamepad_from_instance(sdl_joystick_instance(i));
            for (int b = 0; pad && b < 26 && !held; ++b) held = sdl_gamepad_button(pad, b);
        }
    }
    if (held) return true;
    // Reached at the first call that finds everything released, or after 700 ms even if something
    // is still held, so a stuck button cannot block the game for good. Zeroing both deadlines
    // turns the guard off until it is armed again.
    m.guard_short = m.guard_long = 0;
    return false;
}

// ---- save-state menu and pause loop

void savestate_menu_action(bool save) {
    const int slot = savestate_menu_slot;
    if (savestate_blocked() || !title_profile_allows_savestates()) {
        osd_show_message("Save states are unavailable in this game mode", 1800);
        return;
    }
    int accepted = 0;
    if (save) {
        if (netplay_active() && !netplay_is_host()) return osd_show_message("Save states are host-only in netplay", 1500);
        accepted = savestate_request_save(slot);
    } else {
        if (!slot_exists(slot)) {
            char text[48];
            // Slots count from 0 inside and from 1 on screen, matching the number keys.
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            return osd_show_message(text, 1200);
        }
        mouse_policy_release();
        // Armed before the request, so the confirming press is already covered when the loaded
        // game starts reading input.
        post_load_guard_arm();
        if (netplay_active() && !netplay_is_host()) return osd_show_message("Save states are host-only in netplay", 1500);
        accepted = savestate_request_load(slot);
    }
    // A refused request leaves the menu open. close_menu is not used here because its "Save states
    // closed" text would replace the last message.
    if (accepted && savestate_menu_open) {
        savestate_menu_open = false;
        savestate_menu_set(0, slot);
    }
}

void menu_represent_frame() {
    rewind_tick(now_ms());
    represent_last_frame();
}

namespace {
void menu_key(const HostEvent& ev) {
    if (ev.repeat || ev.keycode == m.opener_key) return;
    const int32_t k = ev.keycode;
    const int slot = savestate_menu_slot;
    // The twelve slots follow the number row: 1 to 9 are slots 0 to 8, then 0, minus and equals
    // are 9, 10 and 11.
    if (k >= '1' && k <= '9') return set_slot(k - '1');
    if (k == '0') return set_slot(9);
    if (k == '-') return set_slot(10);
    if (k == '=') return set_slot(11);
    if (k == kKeyLeft || k == kKeyUp) return set_slot(slot - 1);
    if (k == kKeyRight || k == kKeyDown) return set_slot(slot + 1);
    // Return or Space loads; with Shift held the same key saves.
    if (k == kKeyReturn || k == kKeySpace) return savestate_menu_action((ev.mods & kModShift) != 0);
    if (k == 'l') return savestate_menu_action(false);
    if (k == 's') return savestate_menu_action(true);
    if (host_keymap_action_pressed(HOTKEY_SAVESTATE_MENU, ev.keycode, ev.scancode, ev.mods) || k == kKeyEscape ||
        k == kKeyBackspace)
        close_menu();
}

void menu_pad() {
    bool a = false, x = false, b = false;
    int dir = 0;
    // With no pad open everything reads as released, which also clears the remembered levels
    // below.
    if (player_gamepad_open(0)) {
        const uint32_t buttons = player_gamepad_buttons(0);
        a = buttons & 1u;
        b = buttons & 2u;
        x = buttons & 4u;
        const int lx = player_gamepad_axis(0, 0);
        // Slots form one line, so up counts as left and down as right. The stick must pass roughly
        // half its travel. If both directions are held, the second test wins.
        if ((buttons & (1u << 13)) || (buttons & (1u << 11)) || lx < -16000) dir = -1;   // d-pad left, up
        if ((buttons & (1u << 14)) || (buttons & (1u << 12)) || lx > 16000) dir = 1;     // d-pad right, down
    }
    const bool shortcut = shortcut_held(SHORTCUT_SAVESTATE_MENU, frontend_settings.save_state_menu_pad);
    // The shortcut that opened the menu is still down on the first polls; it is ignored until
    // released, and a new press then closes the menu.
    if (m.shortcut_latch) {
        if (!shortcut) m.shortcut_latch = false;
    } else if (shortcut && !m.last_shortcut) {
        b = true;
        // Forces a fresh edge, so the shortcut closes the menu even when b was already down as
        // part of the combination.
        m.last_b = false;
    }
    m.last_shortcut = shortcut;
    const bool a_rise = a && !m.last_a, x_rise = x && !m.last_x, b_rise = b && !m.last_b;
    m.last_a = a;
    m.last_x = x;
    m.last_b = b;
    if (a_rise) savestate_menu_action(false);
    else if (x_rise) savestate_menu_action(true);
    else if (b_rise && savestate_menu_open) close_menu();
    // The action above may have closed the menu, and then the slot must stay put.
    if (!savestate_menu_open) return;
    if (dir == 0) {
        m.last_dir = 0;
        return;
    }
    const uint32_t now = now_ms();
    // A new direction moves at once; a held one moves again after 160 ms. Pressed at 1000, it
    // steps at 1000 and next at the first poll from 1160 on. The unsigned subtraction stays right
    // when the clock wraps.
    if (dir != m.last_dir || now - m.last_move_ms >= kMoveRepeatMs) {
        set_slot(savestate_menu_slot + dir);
        m.last_dir = dir;
        m.last_move_ms = now;
    }
}
}  // namespace

void savestate_menu_loop() {
    if (!savestate_menu_open) return;
    // No opener key means the menu was not opened from the keyboard, so it is treated as opened by
    // the pad shortcut.
    if (m.opener_key == 0) m.shortcut_latch = true;
    enter_modal();
    while (savestate_menu_open) {
        // The guest is held here, so the run loop never reaches the safe point where a Ctrl+C
        // or SIGTERM is taken: the menu takes it and ends the run the same orderly way.
        if (exit_request_pending()) host_close_exit_as(exit_origin());
        HostEvent ev;
        while (sdl_poll_host_event(&ev)) {
            (void)mouse_policy_takes(ev);
            // The policy is told about the event but cannot consume it here, so Escape still
            // reaches menu_key and closes the menu.
            switch (ev.kind) {
            case HostEventKind::quit: host_close_exit();
            case HostEventKind::key_down:
                // An earlier event of the same batch may have closed the menu; later keys must not
                // act on it.
                if (savestate_menu_open) menu_key(ev);
                break;
            case HostEventKind::key_up:
                if (ev.keycode == m.opener_key) m.opener_key = 0;
                break;
            case HostEventKind::gamepad_added:
            case HostEventKind::gamepad_removed: reopen_gamepads(ev, false); break;
            default: break;
            }
        }
        host_gamepads_update();
        menu_pad();
        menu_represent_frame();
        sleep_ms(8);
    }
    // The menu can close before the opener's key-up is seen. A leftover value would make the next
    // pad opening look like a keyboard one and skip its latch.
    m.opener_key = 0;
    leave_modal();
}

void pause_loop() {
    if (!rewind_browser_open()) return;
    enter_modal();
    while (rewind_browser_open()) {
        if (exit_request_pending()) host_close_exit_as(exit_origin());   // as in the save-state menu
        // Without a window there are no events to read and no picture to show; the navigation call
        // below runs either way.
        if (!headless) {
            HostEvent ev;
            while (sdl_poll_host_event(&ev)) {
                if (ev.kind == HostEventKind::quit) host_close_exit();
                if (ev.kind == HostEventKind::key_down && !ev.repeat &&
                    host_keymap_action_pressed(HOTKEY_REWIND, ev.keycode, ev.scancode, ev.mods))
                    rewind_open();
                if (ev.kind == HostEventKind::gamepad_added || ev.kind == HostEventKind::gamepad_removed)
                    reopen_gamepads(ev, false);
            }
        }
        pause_menu_nav_input();
        if (!headless) menu_represent_frame();
        sleep_ms(headless ? 1 : 8);
    }
    leave_modal();
}
