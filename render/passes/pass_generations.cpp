// Frame generations. A capturing frame pass opens a generation in a free slot (the base image is
// the present source as the guest shows it); each later successful pass of that frame adds its
// image, sorted by position. Textures stay with their slot while the capture size is the same;
// the slot cap keeps the three slots within 2^28 bytes of RGBA8 images.
#include "render/passes/pass_generations.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/trace/client_path.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/passes/pass_planner.h"
#include "render/png_writer.h"
#include "render/present/present_interp.h"
#include "render/passes/render_pass_diag.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_state.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"

// Slot records stay apart from their GL textures, which sit in gen.textures under the same index.
// Assigning GenerationSlot{} therefore ends a generation but keeps its textures for the next one.
GenerationSlot generation_slots[GENERATION_SLOTS];

namespace {

// The first allocated names are live textures, all of width x height. A reused slot can hold more
// of them than its generation has images; names[i] belongs to positions[i] only below image_count.
struct GenerationTextures {
    GLuint names[GENERATION_IMAGES];
    int32_t allocated, width, height;
};

struct Generations {
    GenerationTextures textures[GENERATION_SLOTS];
    int32_t current = -1;
    int32_t next = -1;   // chosen at a guest flip, promoted at the next cadence run
    uint64_t counter;
    const char* stage;   // the last reserve's failing stage (null: none)
    uint32_t gl_error;
    int32_t flip_shown;
    std::string dump_path;
    int32_t dump_count;
    uint64_t dump_number;
    PassDiag diag;
};
Generations gen;

void sync(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
}

bool slot_ok(int32_t slot) { return slot >= 0 && slot < GENERATION_SLOTS; }

}  // namespace

// Takes the first free slot, else evicts the valid one with the lowest id. The current slot is
// skipped in both passes because presents read from it. With current 0 and all slots valid under
// ids 7, 9 and 8, the answer is slot 2.
int32_t generation_pick_slot(int32_t current, uint32_t valid_mask, const uint64_t* ids, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (i != current && !(valid_mask & (1u << i))) return i;
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i)
        if (i != current && (valid_mask & (1u << i)) && (best < 0 || ids[i] < ids[best])) best = i;
    return best;
}

int32_t generation_pick_oldest(uint32_t mask, const uint64_t* ids, int32_t count) {
    int32_t best = -1;
    for (int32_t i = 0; i < count; ++i)
        if ((mask & (1u << i)) && (best < 0 || ids[i] < ids[best])) best = i;
    return best;
}

// The flag decides which way the position must compare. When it is set, the frame was opened on
// the buffer already shown, so the matching flip goes elsewhere; when clear, the flip must land on
// the source itself. A generation opened at (0, 0) matches a flip to (0, 240) only with the flag
// set.
int32_t generation_matches(int32_t flip_shown, int32_t gx, int32_t gy, int32_t gwide, int32_t gw, int32_t gh,
                           int32_t px, int32_t py, int32_t pwide, int32_t pw, int32_t ph) {
    if (gwide != pwide || gw != pw || gh != ph) return 0;
    const bool same_position = gx == px && gy == py;
    return (flip_shown != 0) != same_position ? 1 : 0;
}

// The 64-bit product covers four bytes per pixel in three slots. 640 x 480 allows 72 images and so
// returns GENERATION_IMAGES, while 2560 x 1920 returns 4. A large enough size gives 0, and then
// even the base image is refused.
int32_t generation_slot_cap(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t per_image = uint64_t(width) * uint64_t(height) * 4 * 3;
    const uint64_t cap = (uint64_t(1) << 28) / per_image;
    return cap > 16 ? GENERATION_IMAGES : int32_t(cap);
}

int32_t generation_lookup_hold(const uint32_t* positions, int32_t count, double position, int32_t hold,
                               int32_t* lower, int32_t* upper, float* blend) {
    if (!(position <= 4.0) || count <= 0) return 0;   // also refuses NaN
    const double X = position * 65536.0;
    int32_t lo, hi;
    double b = 0;
    if (X <= double(positions[0])) {
        lo = hi = 0;
    } else if (X >= double(positions[count - 1])) {
        lo = hi = count - 1;
    } else {
        // X lies strictly between the first and last positions here, so count is at least 2 and
        // the loop stops on a bracketing pair. The half-open test passes over images that share a
        // position.
        int32_t i = 0;
        while (i + 1 < count && !(double(positions[i]) <= X && X < double(positions[i + 1]))) ++i;
        const double span = double(positions[i + 1]) - double(positions[i]);
        b = span > 0 ? (X - double(positions[i])) / span : 0;
        // Weights within 1/256 of either end snap to that single image, which makes lower equal
        // upper and keeps the present out of the blended count.
        if (b <= 1.0 / 256) {
            lo = hi = i;
            b = 0;
        } else if (b >= 255.0 / 256) {
            lo = hi = i + 1;
            b = 0;
        } else {
            lo = i;
            hi = i + 1;
        }
    }
    // Hold shows the image already reached instead of mixing in the next. A weight that snapped
    // upwards has moved lo already, so the later image is the one held.
    if (hold) {
        hi = lo;
        b = 0;
    }
    *lower = lo;
    *upper = hi;
    *blend = float(b);
    return 1;
}

int32_t generation_lookup_bounded(const uint32_t* positions, int32_t count, double position, int32_t* lower,
                                  int32_t* upper, float* blend) {
    return generation_lookup_hold(positions, count, position, 0, lower, upper, blend);
}

// Clamps a position past 4.0, infinity included, where the bounded form refuses it; only NaN or an
// empty list fails.
int32_t generation_lookup(const uint32_t* positions, int32_t count, double position, int32_t* lower,
                          int32_t* upper, float* blend) {
    if (std::isnan(position) || count <= 0) return 0;
    return generation_lookup_hold(positions, count, position > 4.0 ? 4.0 : position, 0, lower, upper, blend);
}

// Both arrays need room for count + 1 entries. Equal positions go behind those present, so arrival
// order is kept: 45000 added to 0, 30000, 60000 lands at index 2. The texture comes by value
// because the shift may overwrite its own entry at textures[count].
int32_t generation_insert_position(uint32_t* positions, GLuint* textures, int32_t count, uint32_t position,
                                   GLuint texture) {
    int32_t at = 0;
    while (at < count && positions[at] <= position) ++at;
    for (int32_t i = count; i > at; --i) {
        positions[i] = positions[i - 1];
        textures[i] = textures[i - 1];
    }
    positions[at] = position;
    textures[at] = texture;
    return at;
}

// Grows the slot to at least n textures and creates nothing when it already has them. A failure
// part way keeps the finished textures, so a later call continues from there. An invalid slot
// fails with no stage recorded.
int32_t generation_textures_reserve(int32_t slot, int32_t n, int32_t width, int32_t height) {
    gen.stage = nullptr;
    gen.gl_error = 0;
    if (!slot_ok(slot)) return 0;
    if (n > GENERATION_IMAGES || n > generation_slot_cap(width, height)) {
        gen.stage = "generation_slot_cap";
        return 0;
    }
    GenerationTextures& t = gen.textures[slot];
    // Textures of another size cannot be reused, so a size change drops all of the slot's
    // textures, including those of a generation still recorded there.
    if (t.width != width || t.height != height) {
        if (gl_state.gl_ready && t.allocated > 0) glDeleteTextures(t.allocated, t.names);
        std::memset(t.names, 0, sizeof t.names);
        t.allocated = 0;
        t.width = width;
        t.height = height;
    }
    while (t.allocated < n) {
        glGetError();   // an error left by earlier work is not this texture's
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name != 0) {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
            pass_note_texture_creation();
        }
        const GLenum error = glGetError();
        // The failed name is deleted before it is stored, so names holds only textures whose
        // storage was made.
        if (name == 0 || error != GL_NO_ERROR) {
            if (name != 0) glDeleteTextures(1, &name);
            gen.stage = "generation_texture";
            gen.gl_error = error;
            return 0;
        }
        t.names[t.allocated++] = name;
    }
    return 1;
}

const char* generation_reserve_stage() { return gen.stage; }
uint32_t generation_reserve_gl_error() { return gen.gl_error; }

// The texture must already have the capture size, since the copy writes into existing storage.
// Source coordinates are in unscaled pixels: x 320 and width 320 at scale 2 read columns 640 to
// 1279. Both bindings end at 0 rather than at their earlier values, so a caller that needs its own
// must bind again.
void generation_capture(GLuint texture, const GenerationSlot& slot) {
    GLuint from = gl_state.hr_fbo;
    int S = gl_state.surface_scale, x = slot.source_x, w = slot.source_w;
    if (slot.wide) {
        // The wide surface registered at the source x, its rows over the whole wide width.
        from = gl_wide_surface_at(slot.source_x);
        // Without a wide surface the texture keeps its former contents, and the caller is not
        // told.
        if (from == 0) return;
        // When only the 4:3 band is drawn on VRAM (wide fast), the band is brought over first.
        present_wide_tiles(from, slot.source_x);
        // A wide surface has its own scale and starts at column 0, so the VRAM x only serves to
        // find it.
        S = gl_state.internal_scale;
        x = 0;
        w = gl_state.wide_width;
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, slot.source_y * S, w * S, slot.source_h * S);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Open generations that still wait for their flip count as taken, yet the oldest of them can be
// evicted when no slot is free.
int32_t generation_choose_capture_slot() {
    uint32_t mask = 0;
    uint64_t ids[GENERATION_SLOTS];
    for (int i = 0; i < GENERATION_SLOTS; ++i) {
        if (generation_slots[i].valid) mask |= 1u << i;
        ids[i] = generation_slots[i].generation_id;
    }
    return generation_pick_slot(gen.current, mask, ids, GENERATION_SLOTS);
}

// For an invalid slot only the index is written; the other fields keep what the caller put there.
void generation_fill_diag(int32_t slot, PassGlDiag* d) {
    d->generation = slot;
    if (!slot_ok(slot)) return;
    const GenerationSlot& s = generation_slots[slot];
    d->open_gen = s.valid && !s.promoted;
    d->valid = s.valid;
    d->promoted = s.promoted;
    d->generation_rect[0] = s.source_x;
    d->generation_rect[1] = s.source_y;
    d->generation_rect[2] = s.source_w;
    d->generation_rect[3] = s.source_h;
}

int32_t generation_open(int32_t slot, const GenerationOpen& o) {
    if (!slot_ok(slot) || !generation_textures_reserve(slot, 1, o.capture_w, o.capture_h)) return 0;
    GenerationSlot& s = generation_slots[slot];
    s = GenerationSlot{};
    // Ids start at 1 and only grow until power-on, which is what lets the pickers treat the lowest
    // id as the oldest.
    s.generation_id = ++gen.counter;
    s.capture_cycle = scheduler_now();
    s.rect_x = o.rect[0], s.rect_y = o.rect[1], s.rect_w = o.rect[2], s.rect_h = o.rect[3];
    s.source_x = o.source[0], s.source_y = o.source[1], s.source_w = o.source[2], s.source_h = o.source[3];
    s.capture_w = o.capture_w;
    s.capture_h = o.capture_h;
    s.wide = o.wide ? 1 : 0;
    // At least one frame, so that neither the expiry span nor the promoted duration is scaled by
    // zero.
    s.frames = o.frames < 1 ? 1 : o.frames;
    s.flip_shown = gen.flip_shown;
    // The capture reads the source rectangle and the wide flag from the slot, so those must be
    // filled in first.
    generation_capture(gen.textures[slot].names[0], s);
    s.image_count = 1;
    // Later images at position 0 are inserted behind this one, so the base stays at names[0],
    // where generation_promote_next captures it again.
    s.positions[0] = 0;
    s.valid = 1;
    return 1;
}

// Only an open generation with exactly the same rectangle takes more images; promotion closes it.
int32_t generation_accepts_pass(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!slot_ok(slot)) return 0;
    const GenerationSlot& s = generation_slots[slot];
    return s.valid && !s.promoted && s.rect_x == x && s.rect_y == y && s.rect_w == w && s.rect_h == h;
}

int32_t generation_add_pass_image(int32_t slot, uint32_t position) {
    if (!slot_ok(slot)) return 0;
    GenerationSlot& s = generation_slots[slot];
    if (!s.valid || s.promoted || s.image_count > 16 || s.image_count >= generation_slot_cap(s.capture_w, s.capture_h))
        return 0;
    if (!generation_textures_reserve(slot, s.image_count + 1, s.capture_w, s.capture_h)) return 0;
    GenerationTextures& t = gen.textures[slot];
    // The new image is drawn into the first unused texture, then that name moves to its sorted
    // place. With images at 0 and 40000, one at 20000 is captured into names[2] and ends at
    // names[1], so name order is not creation order.
    const GLuint texture = t.names[s.image_count];
    generation_capture(texture, s);
    generation_insert_position(s.positions, t.names, s.image_count, position, texture);
    s.image_count++;
    return 1;
}

// The previous generation is cleared before the new one becomes current, leaving one promoted
// generation at a time. Start and duration must use the same clock as the times given to
// generation_present.
int32_t generation_promote(int32_t slot, double start, double duration) {
    if (!slot_ok(slot) || !generation_slots[slot].valid) return 0;
    if (slot_ok(gen.current) && gen.current != slot) generation_slots[gen.current] = GenerationSlot{};
    gen.current = slot;
    GenerationSlot& s = generation_slots[slot];
    s.promoted = 1;
    s.start = start;
    s.duration = duration;
    gen.diag.promotions++;
    // One armed count covers a whole generation, so every image of it is written. Without GL the
    // count is not used up.
    if (gen.dump_count > 0 && gl_state.gl_ready) {
        const GenerationTextures& t = gen.textures[slot];
        std::vector<uint8_t> rgba(size_t(s.capture_w) * s.capture_h * 4), rgb(size_t(s.capture_w) * s.capture_h * 3);
        const uint64_t number = gen.dump_number++;
        for (int32_t i = 0; i < s.image_count; ++i) {
            glBindTexture(GL_TEXTURE_2D, t.names[i]);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            // GL rows run bottom up; PNG rows top down.
            for (int32_t r = 0; r < s.capture_h; ++r)
                for (int32_t c = 0; c < s.capture_w; ++c)
                    std::memcpy(&rgb[(size_t(r) * s.capture_w + c) * 3],
                                &rgba[(size_t(s.capture_h - 1 - r) * s.capture_w + c) * 4], 3);
            char name[512];
            // Dump number 2, image 1 at position 32768 becomes g002_01_a32768.png.
            std::snprintf(name, sizeof name, "%s/g%03llu_%02u_a%05u.png", gen.dump_path.c_str(),
                          (unsigned long long)number, unsigned(i), s.positions[i]);
            png_write_file(name, rgb.data(), s.capture_w, s.capture_h);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        gen.dump_count--;
    }
    return 1;
}

// Shows the current generation at the given time and returns 0 when it cannot. With start 1000 and
// duration 400, time 1100 is position 0.25. Beyond the last image that image stays up, until
// position 4.0 is passed and the generation expires.
int32_t generation_present(double time) {
    if (!slot_ok(gen.current)) return 0;
    GenerationSlot& s = generation_slots[gen.current];
    if (!s.valid || !s.promoted || !(s.duration > 0)) return 0;
    InterpStats st{};
    interp_stats(&st);
    // A mismatch with the present's format only skips this present; the generation stays valid for
    // a later one.
    if (s.wide != st.wide || s.capture_w != st.capture_w || s.capture_h != st.capture_h) return 0;
    const double position = (time - s.start) / s.duration;
    int32_t lower = 0, upper = 0;
    float blend = 0;
    if (!generation_lookup_hold(s.positions, s.image_count, position, st.hold, &lower, &upper, &blend)) {
        s.valid = 0;
        s.promoted = 0;
        gen.diag.expired++;
        return 0;
    }
    const GenerationTextures& t = gen.textures[gen.current];
    interp_blend_present(t.names[lower], t.names[upper], blend, st.adaptive);
    gen.diag.pass_presents++;
    if (lower != upper) gen.diag.blended_presents++;
    // Late means more than 1/64 of the duration past its end.
    if (position > 1.015625) gen.diag.late_presents++;
    return 1;
}

// Ages the open generations, then picks the one this flip belongs to. The choice is only noted in
// gen.next; promotion waits for generation_promote_next.
void generation_guest_flip(int32_t pos_x, int32_t pos_y, int32_t wide, int32_t capture_w, int32_t capture_h) {
    const uint64_t now = scheduler_now();
    uint32_t candidates = 0;
    uint64_t ids[GENERATION_SLOTS];
    for (int32_t i = 0; i < GENERATION_SLOTS; ++i) {
        GenerationSlot& s = generation_slots[i];
        ids[i] = s.generation_id;
        if (!s.valid || s.promoted) continue;
        const uint64_t span = uint64_t(s.frames) * vblank_cycles * 4;
        // The first test also guards the unsigned subtraction, which would wrap for a capture
        // cycle ahead of now. A generation of 2 frames is dropped once it is more than 8
        // vblank_cycles old.
        if (s.capture_cycle > now || now - s.capture_cycle > span) {
            s.valid = 0;
            continue;
        }
        if (generation_matches(s.flip_shown, s.source_x, s.source_y, s.wide, s.capture_w, s.capture_h, pos_x, pos_y,
                               wide, capture_w, capture_h))
            candidates |= 1u << i;
    }
    gen.next = generation_pick_oldest(candidates, ids, GENERATION_SLOTS);
    // The guest now shows a frame that no generation covers, so the current one is ended instead
    // of being presented over it.
    if (gen.next < 0 && slot_ok(gen.current)) {
        GenerationSlot& c = generation_slots[gen.current];
        if (c.valid) gen.diag.unmatched_flips++;
        c.valid = 0;
        c.promoted = 0;
    }
}

int32_t generation_promote_next(double window_start, double window_length) {
    const int32_t slot = gen.next;
    // Cleared before the checks, so a choice is tried once whether or not it succeeds.
    gen.next = -1;
    if (!slot_ok(slot) || !generation_slots[slot].valid) return 0;
    GenerationSlot& s = generation_slots[slot];
    // Opened before the guest showed the frame: the base image is the frame shown now.
    if (!s.flip_shown && gl_state.gl_ready) generation_capture(gen.textures[slot].names[0], s);
    return generation_promote(slot, window_start, double(s.frames) * window_length);
}

// Textures, ids and gen.current are left alone; presents stop because they test valid first.
void generations_invalidate() {
    for (GenerationSlot& s : generation_slots) s.valid = s.promoted = 0;
    gen.next = -1;
}

// Presents the generation images that fall due, for as long as take_due yields one before the
// deadline. All four pacing hooks must be set, and nothing happens inside a render pass.
void pass_service_presents() {
    sync("pass_service_presents");
    const InterpPacingOps& ops = interp_pacing_ops;
    if (!ops.take_due || !ops.skip || !ops.window_start || !ops.window_end) return;
    if (!pass_ready() || render_pass_active()) return;
    const uint64_t start = ops.window_start(), end = ops.window_end();
    if (end <= start) return;
    // The deadline lies one window length past the end: a window from 1000 to 1400 gives 1800.
    const double deadline = double(end) + double(end - start);
    uint64_t due = 0;
    while (ops.take_due(interp_clock.now(), deadline, &due)) {
        // The present's tail marks the latency stages around its swap.
        if (!generation_present(double(due))) return;
        ops.skip();
        gen.diag.early_presents++;
    }
}

// Affects only generations opened afterwards, because generation_open copies the flag into the
// slot.
int32_t pass_set_flip_shown(int32_t v) {
    sync("pass_set_flip_shown");
    gen.flip_shown = v != 0;
    return gen.flip_shown;
}

// The result tells whether the value was accepted, not what it is: setting 0 returns 1.
int32_t pass_set_flip_shown_checked(int32_t v) {
    if (v != 0 && v != 1) return 0;
    pass_set_flip_shown(v);
    return 1;
}
int32_t pass_flip_shown() { return gen.flip_shown; }

int32_t pass_dump_arm_checked(const char* path, int32_t count) {
    sync("pass_dump_arm");
    std::string full;
    if (!debug_dump_path_resolve(path, count, &full)) {
        // A refused path also disarms an earlier request, though the old path text stays.
        gen.dump_count = 0;
        return 0;
    }
    gen.dump_path = full;
    gen.dump_count = count;
    return count;
}
int pass_dump_arm(const char* path, int count) { return pass_dump_arm_checked(path, count); }
int32_t pass_dump_count() { return gen.dump_count; }
// The pointer belongs to the stored string and holds only until the next successful arm replaces
// it.
const char* pass_dump_path() { return gen.dump_path.c_str(); }

// Counts what is allocated, not what is in use: five 640 x 480 textures report 6144000 bytes even
// when no generation is valid.
uint64_t pass_image_textures(uint64_t* bytes) {
    sync("pass_image_textures");
    uint64_t n = 0, b = 0;
    for (const GenerationTextures& t : gen.textures) {
        n += uint64_t(t.allocated);
        b += uint64_t(t.allocated) * uint64_t(t.width) * uint64_t(t.height) * 4;
    }
    *bytes = b;
    return n;
}

void pass_diag(PassDiag* out) {
    sync("pass_diag");
    *out = gen.diag;
    out->cost_us = pass_cost_us();
    out->cost_rewarms = pass_cost_rewarms();
    // The valid flag is not consulted, so an expired generation still reports its images until the
    // slot is cleared or reused.
    out->frame_images = slot_ok(gen.current) ? uint64_t(generation_slots[gen.current].image_count) : 0;
}

// The GL context must be current. Zeroing each entry makes the next reserve create its textures
// afresh.
void generations_release_gl() {
    for (GenerationTextures& t : gen.textures) {
        if (t.allocated > 0) glDeleteTextures(t.allocated, t.names);
        t = GenerationTextures{};
    }
}

// Forgets the texture names without deleting them, so generations_release_gl has to run first if
// the context lives on. The flip flag, dump request, id counter and diagnostics also return to
// their initial values.
void generations_power_on() {
    for (GenerationTextures& t : gen.textures) t = GenerationTextures{};
    gen = Generations{};
    for (GenerationSlot& s : generation_slots) s = GenerationSlot{};
}
