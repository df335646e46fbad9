// NOT YET BUILT: no menus or key map exist: of the window events only a window close is handled
// (it ends the run), no message is shown and an action is held only when host_keymap_seam_held
// says so.
#include "app/host_menus.h"

#include "app/host_window.h"
#include "runtime/core/seam_log.h"

uint32_t host_keymap_seam_held = 0;

void handle_menu_keys() {
    seam_note("handle_menu_keys");
    window_events_drain();
}
void savestate_menu_loop() { seam_note("savestate_menu_loop"); }
void pause_loop() { seam_note("pause_loop"); }
int host_keymap_action_held(int action, const uint8_t*, uint32_t) {
    seam_note("host_keymap_action_held");
    return action >= 0 && action < 32 && (host_keymap_seam_held >> action) & 1u ? 1 : 0;
}
void osd_show_message(const char*, int) { seam_note("osd_show_message"); }
bool post_load_input_guard() {
    seam_note("post_load_input_guard");
    return false;
}
