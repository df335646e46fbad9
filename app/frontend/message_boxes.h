// The in-game menus' message boxes: a row of buttons answered by the button's index (-1 when
// the box was closed), the one-button info box, and the notice that saves velmora-port.ini.
#pragma once
#include <vector>

int show_button_box(const char* title, const char* text, const std::vector<const char*>& labels);
void show_info_box(const char* text);
// Saves g_port_ini; a success is announced only when asked, a failure always.
void notify_settings_saved(bool announce);
// Saves g_port_ini and shows only a failure; true when saved.
bool port_ini_save_or_warn();

extern const char* const kSettingsSavedText;
extern const char* const kSettingsSaveFailedText;
