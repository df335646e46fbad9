// Frame generations: the images frame passes draw for one guest frame, a base image at position
// 0 and up to 16 pass images at fractional positions, kept in three slots with their textures.
// Hold-mode interpolation presents the images that bracket each present's position.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

struct PassGlDiag;

constexpr int GENERATION_SLOTS = 3;
constexpr int GENERATION_IMAGES = 17;

struct GenerationSlot {
    int32_t valid, promoted;
    uint64_t generation_id, capture_cycle;
    int32_t source_x, source_y, source_w, source_h;
    int32_t rect_x, rect_y, rect_w, rect_h;
    int32_t capture_w, capture_h;
    int32_t wide;
    int32_t image_count;
    uint32_t positions[GENERATION_IMAGES];
    int32_t frames;
    int32_t flip_shown;
    double start, duration;
};
static_assert(sizeof(GenerationSlot) == 168);
extern GenerationSlot generation_slots[GENERATION_SLOTS];

int32_t generation_pick_slot(int32_t current, uint32_t valid_mask, const uint64_t* ids, int32_t count);
int32_t generation_pick_oldest(uint32_t mask, const uint64_t* ids, int32_t count);
int32_t generation_matches(int32_t flip_shown, int32_t gx, int32_t gy, int32_t gwide, int32_t gw, int32_t gh,
                           int32_t px, int32_t py, int32_t pwide, int32_t pw, int32_t ph);
// Images per slot for a capture of width x height pixels (all three slots within 2^28 bytes).
int32_t generation_slot_cap(int32_t width, int32_t height);
int32_t generation_lookup_hold(const uint32_t* positions, int32_t count, double position, int32_t hold,
                               int32_t* lower, int32_t* upper, float* blend);
int32_t generation_lookup(const uint32_t* positions, int32_t count, double position, int32_t* lower,
                          int32_t* upper, float* blend);
int32_t generation_lookup_bounded(const uint32_t* positions, int32_t count, double position, int32_t* lower,
                                  int32_t* upper, float* blend);
// Inserts a position after every one not above it; returns its index.
int32_t generation_insert_position(uint32_t* positions, GLuint* textures, int32_t count, uint32_t position,
                                   GLuint texture);

// Makes sure the slot has n image textures of width x height: 1, or 0 with the failing stage
// ("generation_slot_cap" or "generation_texture") and the GL error in the diagnostics.
int32_t generation_textures_reserve(int32_t slot, int32_t n, int32_t width, int32_t height);
const char* generation_reserve_stage();
uint32_t generation_reserve_gl_error();
// Copies the slot's present source out of the current drawing: the VRAM surface, or for a wide
// generation the native widescreen surface of its source x (its rows over the full wide width).
void generation_capture(GLuint texture, const GenerationSlot& slot);

// What the GL side of a frame pass asks.
int32_t generation_choose_capture_slot();
void generation_fill_diag(int32_t slot, PassGlDiag* diag);
// What a capturing pass opens a generation with: the pass rectangle, the present's source area
// inside it, whether it comes from a native widescreen surface, and the capture size in pixels.
struct GenerationOpen {
    int32_t rect[4], source[4];
    int32_t wide, capture_w, capture_h, frames;
};
int32_t generation_open(int32_t slot, const GenerationOpen& open);
int32_t generation_accepts_pass(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t generation_add_pass_image(int32_t slot, uint32_t position);

int32_t pass_set_flip_shown(int32_t v);
int32_t pass_set_flip_shown_checked(int32_t v);
int32_t pass_flip_shown();
// Arms writing the next promoted generations' images as PNGs under the diagnostics folder: the
// path must be relative and free of ".."; else (or count <= 0) nothing is armed. The count kept.
int32_t pass_dump_arm_checked(const char* path, int32_t count);
int32_t pass_dump_count();
const char* pass_dump_path();

void generations_release_gl();
void generations_power_on();
// Makes the slot the presented one (the old current slot is freed) and writes its images while
// a dump is armed.
int32_t generation_promote(int32_t slot, double start, double duration);
// A guest flip with the flip-aware source, from interpolation's capture: stale open slots (opened
// in the future, or more than frames x 4 VBlanks ago) are dropped, and the oldest one that
// matches this frame's source position, wide flag and capture size is chosen to be promoted at
// the next cadence run. With none, the current slot stops being shown (an unmatched flip when
// it held a generation).
void generation_guest_flip(int32_t pos_x, int32_t pos_y, int32_t wide, int32_t capture_w, int32_t capture_h);
// The cadence run of a guest frame: promotes the slot chosen at the flip, starting at the frame
// window's start and lasting its frames times the window's length (ticks). The base image of a
// generation opened without flip-shown is captured now. 1 when a slot was promoted.
int32_t generation_promote_next(double window_start, double window_length);
// Interpolation reset: every slot invalid, no slot chosen.
void generations_invalidate();
// Serves the presents that fall due while frame passes run, from the promoted generation, up to
// one guest frame past the cadence's window (called by the controller after each frame pass).
void pass_service_presents();
// Presents the blend of the promoted generation's two images around the present time (in the
// generation's start and duration units): 1 when it presented; a position past 4.0 expires it.
int32_t generation_present(double time);
