// Display modes on SDL2. Nothing outside platform/ includes SDL headers.
#pragma once
#include <string>
#include <vector>

// The current mode's height in pixels of the given window's display (window: an SDL window, or
// null for the primary display); 0 while SDL video is not running, for an unknown display or a
// mode without a positive height. SDL2 has no per-mode pixel density, so the height is the
// mode's own.
int sdl_display_mode_height(void* window);

enum class SdlMessageKind { error, warning, information };
// A simple message box with no parent window; false when SDL could not show it. With give_up
// the box runs on a thread of its own as sdl_button_box's does, and the call returns (true) as
// soon as give_up answers true.
bool sdl_message_box(SdlMessageKind kind, const char* title, const char* text, bool (*give_up)() = nullptr);

// A modal message box of the information kind with one button per label (button id = its
// position), owned by the window when one is given (an SDL_Window, or null). Returns the
// chosen id; -1 when the box was closed without a button or could not be shown.
// Modal boxes block under the offscreen driver, so tests install a script: while one is
// installed, each box takes the next answer of the queue (-1 once it is empty) and is
// recorded instead of shown.
// With give_up, the box runs on a thread of its own while the caller checks give_up every few
// milliseconds; once it answers true the call returns -1 at once and the box is left to go with
// the process (a stop signal must not wait for a button). Without it the caller's thread shows
// the box itself.
int sdl_button_box(void* window, const char* title, const char* text, const char* const* labels, int count,
                   bool (*give_up)() = nullptr);
struct SdlBoxRecord {
    std::string title, text;
    std::vector<std::string> labels;
};
void sdl_button_box_script(const std::vector<int>& answers);   // installs (replaces) the script
// Runs before each scripted box is answered, with the box's number from 0 (tests that change
// the system while a box is open); null for none.
void sdl_button_box_script_hook(void (*hook)(int box));
void sdl_button_box_unscript();                                 // real boxes again
const std::vector<SdlBoxRecord>& sdl_button_box_log();          // boxes shown under the script
