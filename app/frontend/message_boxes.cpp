#include "app/frontend/message_boxes.h"

#include "app/frontend/host_close.h"
#include "app/frontend/host_window.h"
#include "app/startup/port_ini.h"
#include "diagnostics/crash_handlers.h"
#include "platform/sdl_display.h"

const char* const kSettingsSavedText =
    "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\n"
    "Your current game will keep running.";
const char* const kSettingsSaveFailedText = "Could not save settings. Check that this game folder is writable.";

// The guest is held while a box is open, so the run loop's safe point never sees a Ctrl+C or
// SIGTERM: the box gives way to it and the run ends the same orderly way as from the menus.
int show_button_box(const char* title, const char* text, const std::vector<const char*>& labels) {
    const int b = sdl_button_box(host_window, title, text, labels.data(), static_cast<int>(labels.size()),
                                 exit_request_pending);
    if (exit_request_pending()) host_close_exit_as(exit_origin());
    return b;
}

void show_info_box(const char* text) { (void)show_button_box("Quendalor", text, {"OK"}); }

bool port_ini_save_or_warn() {
    if (port_ini_save(g_port_ini)) return true;
    show_info_box(kSettingsSaveFailedText);
    return false;
}

void notify_settings_saved(bool announce) {
    if (port_ini_save_or_warn() && announce) show_info_box(kSettingsSavedText);
}
