/*
 * Keeps the single save/load toast and, in one attach call, registers the callbacks through which
 * the save-state service and the presenter's overlays reach the frontend. A result is formatted
 * into one static buffer and stamped with the host tick. Whoever shows it polls with a tick of
 * their own and gets an empty string once the text has aged out. The overlay functions hand the
 * caller's image on to a renderer and answer whether there is a picture.
 */
#include "app/frontend/savestate_notices.h"

#include <cstdio>

#include "app/frontend/host_keymap.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/mouse_policy.h"
#include "app/frontend/state_load_resync.h"
#include "platform/clock.h"
#include "render/present/present_record.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/rewind.h"
#include "runtime/savestate/savestate_menu.h"

namespace {
struct Toast {
    char text[48];
    uint32_t shown_at;
};
Toast toast{};
}  // namespace

void savestate_slot_toast(int op, int slot, int ok) {
    static const char* const forms[2][2] = {{"Save failed slot %d", "Saved slot %d"},
                                            {"Load failed slot %d", "Loaded slot %d"}};
    // Slots count from 0 inside and from 1 on screen, so slot 0 reads "Saved slot 1"; an op other
    // than 1 takes the save wording.
    std::snprintf(toast.text, sizeof toast.text, forms[op == 1 ? 1 : 0][ok ? 1 : 0], slot + 1);
    toast.shown_at = host_ticks_ms();
    if (op == 0 && ok) savestate_menu_invalidate();   // the new thumbnail and time show
    if (op == 1 && ok) {
        mouse_policy_release();
        post_load_guard_arm();   // the key that confirmed the load does not reach the game
    }
}

const char* savestate_toast_text(uint32_t now_ms) {
    // The unsigned difference stays right when the 32-bit tick wraps: shown at 4294967000 and
    // polled at 704, the age is 1000 ms and the text still shows.
    if (toast.text[0] == '\0' || now_ms - toast.shown_at >= SAVESTATE_TOAST_MS) return "";
    return toast.text;
}

void savestate_toast_reset() { toast = Toast{}; }

// The player notices of refused requests, on screen for three seconds.
void savestate_notice_hook(int, int, const char* text) { osd_show_message(text, 3000); }

static void keymap_binding_text(int action, char* text, size_t capacity) {
    host_keymap_binding_text(action, text, capacity);
}

namespace {

// The save-state menu and the rewind bar as overlay images of the presenter.
bool menu_overlay(OverlayImage* out) {
    if (!savestate_menu_is_open()) return false;
    return savestate_menu_render(&out->pixels, &out->width, &out->height) != 0;
}
bool bottom_bar_overlay(OverlayImage* out) {
    return overlay_bottom_bar_image(&out->pixels, &out->width, &out->height) != 0;
}

}  // namespace

void savestate_frontend_attach() {
    // Static, so the pointer handed over stays valid after this function returns.
    static const SavestateFrontendOps ops = {frontend_on_state_loaded, savestate_slot_toast, savestate_notice_hook,
                                             keymap_binding_text};
    savestate_frontend_set(&ops);
    overlay_providers.menu = menu_overlay;
    overlay_providers.bottom_bar = bottom_bar_overlay;
    overlay_providers.bottom_bar_reveal = overlay_bottom_bar_reveal;
    overlay_providers.menu_open = savestate_overlay_menu_open;
}
