// The present thread's OpenGL side: a context shared with the renderer's, the slot framebuffers
// the renderer draws finished frames into (framebuffer 0 is redirected to the current slot), the
// three callbacks the present thread runs, and the hand-over of a finished slot.
#pragma once
#include <cstdint>

struct SDL_Window;

#include "render/gl/gl_seams.h"   // GlPresentSlot

bool present_slots_active();
// Starts the present thread on a shared context with slots 2..4 (messages on refusal).
bool present_slots_start(int slots);
// present_swap's hand-over: fences the finished slot, submits it, waits for the next slot's last
// presentation on the GPU. False when the present thread is not active (the caller swaps).
bool present_slots_submit();
uint64_t present_slots_submitted();
// The window the renderer's context is made current with: a private hidden one while the present
// thread owns the game window's surface, else the game window.
SDL_Window* gl_render_surface();
