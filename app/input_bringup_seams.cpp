// NOT YET BUILT: the hotkey file is not read; the hotkeys keep their defaults.
#include "app/input_bringup_seams.h"

void host_keymap_load(const char*) {}
