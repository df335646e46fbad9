// A hidden OpenGL window on SDL's offscreen driver, created with the start-up attributes (core
// 3.3, double-buffered, 8-bit stencil), and the OpenGL renderer brought up on it.
#pragma once
#include <cstdint>
#include <string>

struct SDL_Window;

SDL_Window* gl_test_window();   // made once per test program, null when video cannot start
// Resets the renderer record, selects OpenGL and creates the context; stdout is returned in
// *out when given. Returns gl_create_context's result.
int gl_test_create(std::string* out = nullptr);
void gl_test_shutdown();
