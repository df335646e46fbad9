// Generated-frame re-render, present and draw-state restore.
#include "render/framegen/framegen_rerender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_warp.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide.h"
#include "render/post/post_fx.h"
#include "render/threaded/ring_words.h"
#include "render/present/present.h"
#include "render/present/present_geometry.h"

// Replays a recorded frame's journal through the GL drawing operations to build an in-between
// picture, then presents it and puts the draw state back. framegen_rerender first fills the shared
// position arrays in framegen_rerender_state, loads the record's start state, and walks the
// journal in order, because state records affect the draws after them. With warp_done clear the
// scene is redrawn at the new positions; with it set, a warped picture already exists and just
// selected moving triangles are added. framegen_present reads the same flag, so it must hold this
// frame's outcome before either call.
FramegenRerender framegen_rerender_state;

namespace {

// Handed to both framegen_lerp_flat_prims calls, so frames with and without a finished warp judge
// flat primitives by the same limit.
constexpr float kFlatTolerance = 24.0f;


// Both new arrays are obtained before the old ones are released, so a failed allocation leaves the
// previous arrays and capacity usable. Old contents are not copied across; callers refill the
// arrays after a successful call.
bool grow(uint32_t prims) {
    FramegenRerender& r = framegen_rerender_state;
    if (prims <= r.capacity && r.x) return true;
    auto* x = static_cast<float*>(framegen_alloc(size_t(prims) * 3 * sizeof(float)));
    auto* y = static_cast<float*>(framegen_alloc(size_t(prims) * 3 * sizeof(float)));
    if (!x || !y) {
        framegen_release(x);
        framegen_release(y);
        return false;
    }
    framegen_release(r.x);
    framegen_release(r.y);
    r.x = x, r.y = y, r.capacity = prims;
    return true;
}

// Seeds the arrays with the record's own screen positions before the flat lerp runs over them.
// Primitive i owns elements 3i to 3i+2, so vertex 1 of primitive 2 is element 7. The arrays must
// already have been grown to list.count primitives.
void own_positions(const FramegenPrimList& list) {
    FramegenRerender& r = framegen_rerender_state;
    for (uint32_t i = 0; i < list.count; ++i)
        for (int k = 0; k < 3; ++k) {
            r.x[3 * i + k] = list.records[i].sx[k];
            r.y[3 * i + k] = list.records[i].sy[k];
        }
}

// Queued geometry has to go out before the active wide surface changes and before the replay ends,
// or it would be drawn under state that came later in the journal.
void flush_batches() {
    gl_flush_untextured_batch();
    gl_flush_textured_batch();
    gl_flush_wide_queue();
}

// Loads the draw state words into the renderer (the active wide framebuffer is the caller's).
void load_draw_state(const uint32_t* s) {
    // Words 18 to 23 are passed over here: they describe the wide surface and wide display, which
    // the two callers handle differently.
    gl_set_blend(int32_t(s[0]), int32_t(s[1]));
    gl_set_mask_bits(int32_t(s[2]), int32_t(s[3]));
    // Packs four 5-bit fields into 20 bits. Words 4 to 7 holding 1, 2, 0, 0 give 1 | 2 << 5 = 65;
    // higher bits of each word are dropped so they cannot spill into the next field.
    gl_set_texture_window((s[4] & 31) | (s[5] & 31) << 5 | (s[6] & 31) << 10 | (s[7] & 31) << 15);
    gl_set_modulation_color(int32_t(s[8]), int32_t(s[9]), int32_t(s[10]), int32_t(s[11]));
    gl_set_draw_area(int32_t(s[12]), int32_t(s[13]), int32_t(s[14]), int32_t(s[15]));
    gl_set_draw_offset(int32_t(s[16]), int32_t(s[17]));
    gl_exec_present_params(int32_t(s[24]), int32_t(s[25]), int32_t(s[26]));
}

// The renderer draws into the wide surface whose framebuffer is fbo (0 or unknown: none).
void set_active_wide(GLuint fbo) {
    GlRendererState& g = gl_state;
    g.wide_current = -1;
    // Testing fbo in the loop condition keeps 0 from matching a slot whose own fbo is 0; the index
    // then stays at -1.
    for (int i = 0; fbo && i < 4; ++i)
        if (g.wide_slots[i].fbo == fbo) g.wide_current = i;
}

// Precise positions, depth and aux values belong to one triangle. Clearing them after a draw keeps
// them from being applied to the next triangle, which may have set none of its own.
void clear_precise() {
    gl_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    gl_set_precise_depth(0, 0.0f, 0.0f, 0.0f);
    gl_set_precise_aux(0, 0.0f, 0.0f, 0.0f);
    gl_draw.projected = 0;
}

bool whole(float v) { return v == std::floor(v); }
// Halves round upwards for both signs: 2.5 becomes 3 and -2.5 becomes -2.
int nearest(float v) { return int(std::floor(v + 0.5f)); }

// Draws one triangle record at the given positions (VRAM pixels).
void draw_triangle(int op, const uint8_t* p, const float x[3], const float y[3]) {
    FramegenRerender& r = framegen_rerender_state;
    if (op == RC_PROJECTED_OVERSIZE) {
        // The journal is read-only and its bytes need not be aligned for doubles, so the 24 values
        // are copied out before being changed. Each vertex takes 8 doubles with w at index 2, and
        // the remaining operands follow after these 192 bytes.
        double record[24];
        std::memcpy(record, p, sizeof record);
        for (int k = 0; k < 3; ++k) {
            const double w = record[8 * k + 2];   // positions are stored scaled by w
            // The new position is scaled by the vertex's recorded w to keep the stored form: x =
            // 10 with w = 2 is written as 20.
            record[8 * k] = double(x[k]) * w;
            record[8 * k + 1] = double(y[k]) * w;
        }
        const uint8_t* t = p + sizeof record;
        gl_projected_oversize(record, hw(t, 0), hw(t, 1), hw(t, 2), sw(t, 3), sw(t, 4), sw(t, 5));
    } else {
        // Whole coordinates without aux data lose nothing as integers, so such a triangle takes
        // the plain path and is not counted as precise.
        const bool exact = whole(x[0]) && whole(x[1]) && whole(x[2]) && whole(y[0]) && whole(y[1]) && whole(y[2]) &&
                           !gl_draw.aux_valid;
        int ix[3], iy[3];
        for (int k = 0; k < 3; ++k) ix[k] = nearest(x[k]), iy[k] = nearest(y[k]);
        if (!exact) {
            int32_t fx[3], fy[3];
            for (int k = 0; k < 3; ++k) {
                // Fractional positions travel as 16.16 fixed point, so 10.25 becomes 671744. They
                // are set ahead of the draw call, which still receives the rounded integers.
                fx[k] = int32_t(std::lround(double(x[k]) * 65536.0));
                fy[k] = int32_t(std::lround(double(y[k]) * 65536.0));
            }
            gl_set_precise_xy(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
            r.precise_triangles++;
        }
        // Recorded x and y operands are ignored in favour of the computed positions; the other
        // operands come from the journal. A flat triangle, for example, has its six coordinates in
        // operands 0 to 5 and reads just operand 6.
        switch (op) {
        case RC_DRAW_TRIANGLE_FLAT: gl_draw_triangle_flat(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], hw(p, 6)); break;
        case RC_DRAW_TRIANGLE_GOURAUD:
            gl_draw_triangle_gouraud(ix[0], iy[0], hw(p, 2), ix[1], iy[1], hw(p, 5), ix[2], iy[2], hw(p, 8));
            break;
        case RC_DRAW_TRIANGLE_TEXTURED:
            gl_draw_triangle_textured(ix[0], iy[0], sw(p, 2), sw(p, 3), ix[1], iy[1], sw(p, 6), sw(p, 7), ix[2], iy[2],
                                      sw(p, 10), sw(p, 11), hw(p, 12), hw(p, 13), hw(p, 14));
            break;
        // The caller passes five triangle opcodes and four are handled above, so this is the
        // textured Gouraud one.
        default:
            gl_draw_triangle_textured_gouraud(ix[0], iy[0], sw(p, 2), sw(p, 3), uint32_t(sw(p, 4)), ix[1], iy[1],
                                              sw(p, 7), sw(p, 8), uint32_t(sw(p, 9)), ix[2], iy[2], sw(p, 12),
                                              sw(p, 13), uint32_t(sw(p, 14)), hw(p, 15), hw(p, 16), hw(p, 17),
                                              sw(p, 18));
            break;
        }
    }
    clear_precise();
    r.triangles++;
}

// The far edges are exclusive, so rectangles that merely touch do not intersect: a fill at x 0
// with width 320 misses a display starting at x 320.
bool intersects(int x, int y, int w, int h, const FramegenFrameRecord* rec) {
    return x < rec->display_x + rec->display_w && x + w > rec->display_x && y < rec->display_y + rec->display_h &&
           y + h > rec->display_y;
}

}  // namespace

// Assigning a fresh struct after the release nulls the pointers and zeroes the capacity, so the
// next grow allocates again. It also clears warp_done.
void framegen_rerender_reset() {
    FramegenRerender& r = framegen_rerender_state;
    framegen_release(r.x);
    framegen_release(r.y);
    r = FramegenRerender{};
}

void framegen_rerender(const FramegenFrameRecord* other, const FramegenFrameRecord* record, double phase,
                       GLuint wide_target) {
    FramegenRerender& st = framegen_rerender_state;
    st.triangles = st.precise_triangles = st.fills = st.skipped = 0;
    if (!record) return;
    const FramegenWarpPass& wp = framegen_warp_pass;
    const bool warp_done = st.warp_done != 0;
    const uint32_t n = record->prims.count;
    bool flat = false, positions = false;
    // The lerp weight towards the other frame, the reverse of phase: phase 0.25 gives 0.75, and
    // phase 1 gives 0, the record's own positions.
    const float back = float(1.0 - phase);
    if (warp_done) {
        // moving_flat is indexed by this record's primitives, so its count must equal n exactly.
        // If that or the allocation fails, flat stays false and these triangles go through the
        // own-motion test below instead.
        if (other && wp.moving_flat && wp.moving_flat_count == n && grow(n)) {
            own_positions(record->prims);
            framegen_lerp_flat_prims(&record->prims, &other->prims, back, st.x, st.y, kFlatTolerance);
            flat = true;
        }
    } else if (wp.solve && wp.placements && wp.solve->prims >= n && n > 0 && grow(n)) {
        // The solve must cover at least n primitives because the arrays are read by primitive
        // number. When this branch is not taken, positions stays false and triangles are drawn
        // where they were recorded. The flat lerp comes second so that its results replace the
        // warp's.
        framegen_build_warp(&record->prims, wp.solve, wp.placements, float(phase), st.x, st.y, nullptr);
        if (other) framegen_lerp_flat_prims(&record->prims, &other->prims, back, st.x, st.y, kFlatTolerance);
        positions = true;
    }
    // The frame's own start state.
    load_draw_state(record->draw_state);
    // Tracks the x of the wide surface the journal selected last. The caller's wide_target stands
    // in for that surface only while this equals the displayed x; for another surface wide drawing
    // is switched off.
    int32_t wide_x = int32_t(record->draw_state[19]);
    set_active_wide(record->draw_state[18] && wide_x == record->display_x ? wide_target : 0);
    clear_precise();
    gl_draw.rerender = true;
    bool drawn = false;
    // One flag per view for views 0 to 3, plus slot 4 for higher views and for triangles with no
    // view.
    bool started[5] = {};
    const float ox = float(record->display_x), oy = float(record->display_y);
    for (int j = 0; j < record->record_count; ++j) {
        // A journal entry starts with a 16-bit opcode and 16-bit flags; operands begin at byte 8.
        // The header is copied with memcpy because an entry's address need not suit a direct
        // 16-bit read.
        const uint8_t* head = record->journal + record->record_offsets[j];
        uint16_t op16, flags;
        std::memcpy(&op16, head, 2);
        std::memcpy(&flags, head + 2, 2);
        const int op = op16;
        const uint8_t* p = head + 8;
        // Bits 0 and 1 are separate flags and bits 2 and 3 form a number: flags 13 give 1, 0 and
        // 3.
        gl_wide_set_site_tag(flags & 1, (flags >> 1) & 1, (flags >> 2) & 3);
        const GlDrawState& d = gl_draw;
        // Tested afresh for each entry because the journal moves the draw area as it goes. The
        // area's far edges are inclusive, the display's exclusive: with a display at x 0 and width
        // 320, an area starting at 320 is outside. After a finished warp this is false, which
        // leaves rectangles and lines out.
        const bool visible = !warp_done && d.area_x1 >= record->display_x &&
                             d.area_x0 < record->display_x + record->display_w && d.area_y1 >= record->display_y &&
                             d.area_y0 < record->display_y + record->display_h;
        switch (op) {
        case RC_SET_BLEND: gl_set_blend(sw(p, 0), sw(p, 1) & 3); break;
        case RC_SET_MASK_BITS: gl_set_mask_bits(sw(p, 0), sw(p, 1)); break;
        case RC_SET_TEXTURE_WINDOW: gl_set_texture_window(uint32_t(sw(p, 0)) & 0xFFFFF); break;
        case RC_SET_MODULATION_COLOR: gl_set_modulation_color(hw(p, 0), hw(p, 1), hw(p, 2), sw(p, 3)); break;
        case RC_SET_PRECISE_DEPTH: {
            // One depth that is zero, negative or NaN turns the feature off for the whole
            // triangle, since these comparisons then fail.
            const bool on = sw(p, 0) != 0 && fw(p, 1) > 0.0f && fw(p, 2) > 0.0f && fw(p, 3) > 0.0f;
            gl_set_precise_depth(on ? 1 : 0, fw(p, 1), fw(p, 2), fw(p, 3));
            break;
        }
        case RC_SET_PRECISE_AUX: {
            const bool on = sw(p, 0) != 0 && fw(p, 1) > 0.0f && fw(p, 2) > 0.0f && fw(p, 3) > 0.0f;
            gl_set_precise_aux(on ? 1 : 0, fw(p, 1), fw(p, 2), fw(p, 3));
            break;
        }
        case RC_SET_DITHER: gl_set_dither(sw(p, 0) != 0 ? 1 : 0); break;
        case RC_FILL:
            // Fills ahead of the first replayed draw are left out; later ones are repeated if they
            // touch the display.
            if (!warp_done && drawn && intersects(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), record)) {
                gl_fill(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4));
                st.fills++;
            }
            break;
        case RC_DRAW_TRIANGLE_FLAT:
        case RC_DRAW_TRIANGLE_GOURAUD:
        case RC_DRAW_TRIANGLE_TEXTURED:
        case RC_DRAW_TRIANGLE_TEXTURED_GOURAUD:
        case RC_PROJECTED_OVERSIZE: {
            // Links a journal position to its primitive. Without a valid link there are no
            // positions to draw with, so the triangle is dropped along with the precise values set
            // for it, which would otherwise reach the next triangle.
            const int prim = record->prim_index && j < record->prim_index_capacity ? record->prim_index[j] : -1;
            if (prim < 0 || uint32_t(prim) >= n) {
                clear_precise();
                break;
            }
            const FramegenPrimRecord& P = record->prims.records[prim];
            float x[3], y[3];
            if (warp_done) {
                if (flat && wp.moving_flat[prim]) {
                    for (int k = 0; k < 3; ++k) x[k] = st.x[3 * prim + k], y[k] = st.y[3 * prim + k];
                } else {
                    const FramegenVertexPlacement* pl = wp.placements ? wp.placements + 3 * prim : nullptr;
                    int v = -1;
                    bool camera = false;
                    // The view comes from the first vertex that has one, capped at 4, so views -1,
                    // 6, 2 select slot 4. A single camera-placed vertex is enough to mark the
                    // triangle as camera.
                    for (int k = 0; pl && k < 3; ++k) {
                        if (v < 0 && pl[k].view >= 0) v = std::min<int>(pl[k].view, 4);
                        camera = camera || pl[k].placement == FRAMEGEN_CAMERA;
                    }
                    if (v < 0) v = 4;   // no view: the views above 3 share one slot
                    // Until a camera-placed triangle turns up in a view, that view's triangles are
                    // skipped. The triangle that opens the slot is itself skipped too, being part
                    // of the warped picture.
                    if (!started[v]) {
                        if (camera) started[v] = true;
                        st.skipped++;
                        break;
                    }
                    const bool textured = op == RC_DRAW_TRIANGLE_TEXTURED || op == RC_DRAW_TRIANGLE_TEXTURED_GOURAUD ||
                                          op == RC_PROJECTED_OVERSIZE;
                    const float ew = std::max({P.sx[0], P.sx[1], P.sx[2]}) - std::min({P.sx[0], P.sx[1], P.sx[2]});
                    const float eh = std::max({P.sy[0], P.sy[1], P.sy[2]}) - std::min({P.sy[0], P.sy[1], P.sy[2]});
                    // Over a finished warp, a triangle is redrawn only if it is textured, at most
                    // 96 by 64 in extent and moves on its own. The pointer test comes first
                    // because the motion test and the code below read the placements.
                    if (!pl || !textured || ew > 96.0f || eh > 64.0f ||
                        !framegen_tri_has_own_motion(&record->prims, prim, wp.solve, wp.placements)) {
                        st.skipped++;
                        break;
                    }
                    bool ok = true;
                    for (int k = 0; k < 3 && ok; ++k) {
                        const float* P1 = P.pos + 3 * k;
                        const float* P0 = pl[k].prev;
                        const float Z1 = P1[2], Zp = P0[2] + (Z1 - P0[2]) * float(phase);
                        // Depths are divided by below, so both must be at least 1. The negated
                        // form also rejects NaN. A previous depth of 100 and a current one of 200
                        // at phase 0.25 give Zp = 125.
                        if (!(Z1 >= 1.0f) || !(Zp >= 1.0f)) {
                            ok = false;
                            break;
                        }
                        const float px = P0[0] + (P1[0] - P0[0]) * float(phase);
                        const float py = P0[1] + (P1[1] - P0[1]) * float(phase);
                        // Adds the projected movement to the recorded position, so at phase 1 the
                        // shift vanishes. With proj 256, depth 100 in both frames and x going from
                        // 30 to 50, phase 0.5 gives px = 40 and a shift of 256 * (0.4 - 0.5) =
                        // -25.6.
                        x[k] = P.sx[k] + P.proj[k] * (px / Zp - P1[0] / Z1);
                        y[k] = P.sy[k] + P.proj[k] * (py / Zp - P1[1] / Z1);
                    }
                    if (!ok) {
                        st.skipped++;
                        break;
                    }
                }
            } else {
                for (int k = 0; k < 3; ++k) {
                    x[k] = positions ? st.x[3 * prim + k] : P.sx[k];
                    y[k] = positions ? st.y[3 * prim + k] : P.sy[k];
                }
                // A NaN in x marks a triangle with no usable position; y is not tested, so the
                // mark has to be in x.
                if (std::isnan(x[0]) || std::isnan(x[1]) || std::isnan(x[2])) {
                    st.skipped++;
                    break;
                }
            }
            // Primitive positions are relative to the display's corner, while draw_triangle
            // expects VRAM pixels: y 10 on a display at y 240 becomes 250.
            for (int k = 0; k < 3; ++k) x[k] += ox, y[k] += oy;
            draw_triangle(op, p, x, y);
            drawn = true;
            break;
        }
        case RC_DRAW_RECT_FLAT:
            // Rectangles and lines are replayed at their recorded coordinates, with no movement
            // between frames.
            if (visible) gl_draw_rect_flat(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4)), drawn = true;
            break;
        case RC_DRAW_RECT_TEXTURED:
            if (visible)
                gl_draw_rect_textured(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), hw(p, 6), hw(p, 7),
                                      hw(p, 8)),
                    drawn = true;
            break;
        case RC_DRAW_RECT_TEXTURED_EX:
            if (visible)
                gl_draw_rect_textured_ex(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), sw(p, 6),
                                         sw(p, 7), hw(p, 8), hw(p, 9), hw(p, 10)),
                    drawn = true;
            break;
        case RC_DRAW_LINE_FLAT:
            if (visible) gl_draw_line_flat(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4)), drawn = true;
            break;
        case RC_DRAW_LINE_GOURAUD:
            if (visible)
                gl_draw_line_gouraud(sw(p, 0), sw(p, 1), hw(p, 2), sw(p, 3), sw(p, 4), hw(p, 5)), drawn = true;
            break;
        case RC_SET_DRAW_AREA: gl_set_draw_area(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3)); break;
        case RC_SET_DRAW_OFFSET: gl_set_draw_offset(sw(p, 0), sw(p, 1)); break;
        case RC_SET_WIDE_DISPLAY: gl_set_wide_display(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3)); break;
        case RC_ADD_WIDE_SURFACE:
            // Batched geometry belongs to the surface that was active when it was queued, so it is
            // flushed before the switch.
            flush_batches();
            wide_x = sw(p, 0);
            set_active_wide(wide_x == record->display_x ? wide_target : 0);
            break;
        case RC_WIDE_RESET:
            flush_batches();
            set_active_wide(0);
            break;
        case RC_WIDE_FILL:
            // Applies to the displayed surface alone; a fill meant for another wide surface must
            // not land in wide_target.
            if (!warp_done && wide_x == record->display_x && wide_target)
                gl_wide_fill(sw(p, 0), sw(p, 1), sw(p, 2), hw(p, 3));
            break;
        case RC_WIDE_CLEAR_MARGINS:
            if (!warp_done && wide_x == record->display_x && wide_target)
                gl_wide_clear_margins(sw(p, 0), sw(p, 1), sw(p, 2), hw(p, 3), sw(p, 4));
            break;
        case RC_PRESENT_PARAMS: gl_exec_present_params(sw(p, 0), sw(p, 1), sw(p, 2)); break;
        default: break;   // copies, pokes, uploads, presents and markers are not replayed
        }
    }
    gl_wide_set_site_tag(0, 0, 0);
    // The last batches are flushed while the rerender flag is still set, so they are drawn as part
    // of the replay.
    flush_batches();
    gl_draw.rerender = false;
}

void framegen_present(const FramegenFrameRecord* record, GLuint wide_fbo, GLuint wide_texture, int smooth,
                      int aspect_source) {
    if (!record) return;
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    const bool wide = record->wide != 0;
    // A wide frame passes 0 as the aspect source instead of the caller's choice.
    const PresentRect r = present_image_rect(W, H, wide ? 0 : aspect_source);
    // Runs before the window's framebuffer is bound because it works on wide_fbo. After a finished
    // warp the tile step is skipped.
    if (wide && !framegen_rerender_state.warp_done) present_wide_tiles(wide_fbo, record->display_x);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The scissor test also limits glClear, so leaving it on could keep old pixels in the borders.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    // The back buffer's old contents cannot be relied on, so the borders are cleared whenever the
    // image leaves part of the window uncovered.
    if (r.x != 0 || r.y != 0 || r.w != W || r.h != H) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const int scale = std::max(gl_state.internal_scale, 1);
    if (!wide) {
        draw_bezel(W, H, r.x, r.y, r.w, r.h);
        draw_texture_region(gl_state.hr_color_texture, 1024, 512, record->display_x, record->display_y,
                            record->display_w, record->display_h, smooth, r.x, r.y, r.w, r.h, 1, 1, scale);
    } else {
        const int ww = record->wide_width;
        // The wide texture holds its own surface from x 0, so display_x is not applied, but rows
        // keep their VRAM position and display_y still is.
        draw_texture_region(wide_texture, ww, 512, 0, record->display_y, ww, record->display_h, smooth, r.x, r.y, r.w,
                            r.h, 1, 1, scale);
    }
    if (post_fx_active()) post_fx_run(0, 0, r.x, r.y, r.w, r.h);
}

void framegen_restore_draw_state(const FramegenDrawState* saved, GLuint active_wide) {
    if (!saved) return;
    load_draw_state(saved->words);
    // Words 20 to 23 are restored here, while the active surface comes from the caller's
    // active_wide rather than from words 18 and 19.
    gl_set_wide_display(int32_t(saved->words[20]), int32_t(saved->words[21]), int32_t(saved->words[22]),
                        int32_t(saved->words[23]));
    set_active_wide(active_wide);
    clear_precise();
}
