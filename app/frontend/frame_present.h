// Frame presentation: the last step of the frontend frame turns the emulated display into a
// presented picture. It reads the display geometry, presents one black frame for a stretch
// without a picture, takes the OpenGL backend's straight route from its VRAM surface when it
// can, and otherwise reads the picture into a CPU buffer, applies 60 FPS smoothing, frame blend
// and 24-bit conversion, and hands it to the OpenGL presenter or draws it with the SDL 2D
// renderer, taking requested screenshots and switching vsync off when presents stall.
#pragma once
#include <cstdint>
#include <cstdio>

struct DisplayGeometry;

bool present_frame();          // presents this guest frame; true when a picture was presented
void represent_last_frame();   // re-presents the last picture (netplay hold), once per period
uint64_t present_count();      // present_frame calls so far
int rb_catchup_log(uint32_t frontier_remaining, uint32_t sim_tick, uint32_t target_tick);
void present_gap_sample();     // the gap since the last present (netplay timing only)
// Up to 128 present gaps in ms since the last take; returns how many were copied.
uint32_t present_gaps_take(uint32_t* out, uint32_t max);

// One present-log entry (28 bytes).
#pragma pack(push, 1)
struct PresentRingEntry {
    uint32_t stamp;
    uint8_t ws_figures[4];
    int16_t display_width, rows, output_width;
    uint8_t kind;        // 0 no picture, 1 native 4:3, 2 widened, 3 normal
    uint8_t fallback;    // a widened read-back failed and the normal width was used
    uint8_t game_mode, native_43;
    int32_t counter_delta;
    uint16_t counters[2];
    uint8_t flag;
    uint8_t pad;
};
#pragma pack(pop)
static_assert(sizeof(PresentRingEntry) == 28);
PresentRingEntry* present_ring_push(int kind, int width, int rows, int output_width);
uint64_t present_ring_count();
int present_ring_get(uint64_t n, PresentRingEntry* out);   // 1 when entry n is still held

// The local player's half (0 left, 1 right) when netplay runs a title whose picture is split
// vertically and the mod display policy allows showing one half; -1 otherwise.
int vertical_split_side();
// Keeps the local half of a vertically split picture of *width x rows pixels, packed to the
// half width, which becomes *width (a split width below 2 is left alone).
void split_half_copy(uint32_t* buf, int* width, int rows, int side);

// The 24-bit movie start tracker: fed the display's 24-bit flag once per present.
void fmv_blank_track(int depth24);
// A 24-bit display into buf (width wide, frame height rows), blanked while a movie starts.
void display24_to_buffer(const DisplayGeometry& g, uint32_t* buf, int width);
// 60 FPS smoothing of a w x h frame in place (PSX_SMOOTH_60FPS or smooth_60fps_set).
void smooth_60fps(uint32_t* buf, int w, int h, int enable);
void smooth_60fps_set(int on);
// Frame blend of n pixels against the previous frame (PSX_FRAME_BLEND exactly "1").
void frame_blend(uint32_t* buf, uint32_t n);
// The same PNG as png_write_rgb; 1 on success.
int write_png_screenshot(std::FILE* file, const uint8_t* rgb, int width, int height);

// Present-state hooks used by the state-load resync.
void present_state_loaded();          // blank flag cleared, force refresh set, smoothing reset
void present_force_refresh();         // force refresh set, blank flag cleared
void fmv_tracker_set(int counter, bool armed, bool previous_running);
void fmv_tracker_get(int* counter, bool* armed, bool* previous_running);
bool present_blank_shown();
bool present_force_refresh_pending();

void frame_present_reset();   // power-on state of everything above (tests)
