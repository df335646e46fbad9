// SDL for the host front end as a whole: the hints set before it starts, the video and gamepad
// subsystems, the hidden-window check and the final quit.
#pragma once

// The joystick hints, and the render scale quality ("1" with antialiasing, else "0").
void sdl_host_set_hints(bool antialiasing);
// Video and game-controller subsystems: true when they already run or were started now.
bool sdl_host_init();
const char* sdl_host_error();   // SDL's last error text
bool sdl_window_is_hidden(void* window);   // an SDL_Window handle; false for null
void sdl_host_quit();           // SDL_Quit
