// Display modes on SDL2. Nothing outside platform/ includes SDL headers.
#pragma once

// The current mode's height in pixels of the given window's display (window: an SDL window, or
// null for the primary display); 0 while SDL video is not running, for an unknown display or a
// mode without a positive height. SDL2 has no per-mode pixel density, so the height is the
// mode's own.
int sdl_display_mode_height(void* window);

enum class SdlMessageKind { error, warning, information };
// A simple message box with no parent window; false when SDL could not show it.
bool sdl_message_box(SdlMessageKind kind, const char* title, const char* text);
