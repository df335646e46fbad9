/*
 * Manages the four capture lists through framegen_cap. framegen_open_list starts one from the live
 * GL state, and framegen_view_finish seals it, builds its primitives from the journal and opens a
 * free list. The two latest sealed lists are kept, as is the pair in gen_pair while a schedule is
 * active; when that leaves none free, framegen_present_held ends the schedule and shows the frame
 * still waiting. Reset, free and handoff act on all four lists.
 */
#include "render/framegen/framegen_frame_ops.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/sdl_gl.h"
#include "render/framegen/framegen_plan.h"
#include "render/framegen/framegen_producer.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/present/present_record.h"

FramegenCapture framegen_cap{};
// The last values given to gl_exec_present_params, which framegen_start_state copies into a list's
// start state; -1 until the first call.
int32_t gl_exec_present_params_words[3] = {-1, -1, -1};

namespace {

// The buffers and their capacities are kept, so the next recording reuses the memory.
void empty_list(FramegenFrameRecord& l) {
    l.journal_used = 0;
    l.record_count = 0;
    framegen_primlist_clear(&l.prims);
    l.valid = 0;
}

}  // namespace

// The list n becomes the one being recorded: empty, invalid, started from the live state, with
// an empty journal and no remembered precise-xy or view record.
void framegen_open_list(int n) {
    FramegenCapture& c = framegen_cap;
    FramegenFrameRecord& l = c.lists[n];
    empty_list(l);
    framegen_start_state(l.draw_state);
    c.recording = n;
    c.journal_count = 0;
    c.precise_valid = c.view_valid = false;
}

namespace {

// An index of -1 in newest, older or the pair matches no list. The pair counts only when the
// caller asks for it.
bool in_use(int n, bool with_pair) {
    const FramegenCapture& c = framegen_cap;
    if (n == c.newest || n == c.older) return true;
    return with_pair && (n == c.gen_pair[0] || n == c.gen_pair[1]);
}

// Can return -1 only with the pair included: newest and older alone block at most two of the four
// lists.
int lowest_free(bool with_pair) {
    for (int n = 0; n < 4; ++n)
        if (!in_use(n, with_pair)) return n;
    return -1;
}


}  // namespace

void gl_exec_present_params(int32_t wide_present, int32_t local_wide_width, int32_t anchor_wide) {
    gl_exec_present_params_words[0] = wide_present;
    gl_exec_present_params_words[1] = local_wide_width;
    gl_exec_present_params_words[2] = anchor_wide;
    gl_wide_store_present_params(wide_present, local_wide_width, anchor_wide);
    framegen_cap.anchor_wide = anchor_wide;
}

// The order of the words is the layout of draw_state. Signed values keep their bit pattern, so -1
// is stored as 0xFFFFFFFF. The texture window is split into four 5-bit fields: 0x8C41 gives 1, 2,
// 3, 1.
void framegen_start_state(uint32_t out[27]) {
    const GlDrawState& d = gl_draw;
    const GlRendererState& s = gl_state;
    const uint32_t tw = d.texture_window;
    const int cur = s.wide_current;
    const uint32_t words[27] = {uint32_t(d.blend_on), uint32_t(d.blend_mode), uint32_t(d.set_mask),
                                uint32_t(d.check_mask), tw & 31, (tw >> 5) & 31, (tw >> 10) & 31, (tw >> 15) & 31,
                                uint32_t(d.mod_r), uint32_t(d.mod_g), uint32_t(d.mod_b), uint32_t(d.mod_attr),
                                uint32_t(d.area_x0), uint32_t(d.area_y0), uint32_t(d.area_x1), uint32_t(d.area_y1),
                                uint32_t(d.offset_x), uint32_t(d.offset_y), cur >= 0 ? 1u : 0u,
                                cur >= 0 && cur < 4 ? uint32_t(s.wide_slots[cur].vram_x) : 0u,
                                uint32_t(gl_wide.display_on), uint32_t(gl_wide.shift), uint32_t(gl_wide.inset_left),
                                uint32_t(gl_wide.inset_right), uint32_t(gl_exec_present_params_words[0]),
                                uint32_t(gl_exec_present_params_words[1]), uint32_t(gl_exec_present_params_words[2])};
    // Sized by words (108 bytes), because out is only a pointer here.
    std::memcpy(out, words, sizeof words);
}

int gl_present_record_run(int16_t opcode, const uint8_t* payload, size_t size) {
    OverlaySnapshot snap{};
    uint32_t words[8] = {};
    uint32_t n = 0;
    if (!present_record_decode(payload, size, &snap, words, &n)) return 0;
    // snap lives on this stack frame, so it is withdrawn again before the return. A record that
    // cannot be decoded returns 0 before anything is exposed.
    overlay_snapshot_expose(&snap);
    int r = 0;
    if (opcode == 31)
        r = present_oversize(int(words[0]), int(words[1]), int(words[2]), int(words[3]), int(words[4]), int(words[5]));
    else if (opcode == 32)
        r = present_oversize_wide(int(words[0]), int(words[1]), int(words[2]), int(words[3]));
    overlay_snapshot_expose(nullptr);
    return r;
}

// Ends the schedule even when no frame is waiting, which releases the pair for
// framegen_view_finish. A waiting frame is shown once, as held_waiting is cleared first.
void framegen_present_held() {
    FramegenCapture& c = framegen_cap;
    c.schedule_active = false;
    if (!c.held_waiting) return;
    c.held_waiting = false;
    int W = 0, H = 0;
    sdl_gl_drawable_size(gl_state.gl_window, &W, &H);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, c.held_fbo);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor would clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    // The blit is not scaled, so in a window of another size the part it does not cover is made
    // black first.
    if (W != c.held_w || H != c.held_h) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    gl_fn.BlitFramebuffer(0, 0, c.held_w, c.held_h, 0, 0, c.held_w, c.held_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    present_log_record(PRESENT_PATH_HELD, 0, 0, c.held_w, c.held_h, 0, 0, c.held_w, c.held_h);
    present_swap();
    c.real_shown++;
    c.deadline_ns = framegen_next_deadline(c.deadline_ns, framegen_clock_ns(), c.interval_ns);
}

// Seals the list being recorded and opens the next, leaving current_view for the caller to change.
// It returns the stored anchor_wide, also when no list is being recorded and nothing is sealed.
int framegen_view_finish() {
    FramegenCapture& c = framegen_cap;
    const int cur = c.recording;
    if (cur < 0 || cur > 3) return c.anchor_wide;
    FramegenFrameRecord& l = c.lists[cur];
    const FramegenView V = c.current_view >= 0 && c.current_view < 4 ? c.views[c.current_view] : FramegenView{};
    // 1. Sealed view data.
    l.valid = 1;
    l.display_x = V.x, l.display_y = V.y, l.display_w = V.w, l.display_h = V.h;
    l.wide_width = gl_state.wide_width;
    l.wide_x_offset = gl_state.wide_margin;
    l.internal_scale = gl_state.internal_scale;
    // 2. Entry-to-primitive map.
    bool ok = true;
    // The old map is not copied, since all its entries are reset below; it is released only once
    // the new one exists.
    if (l.prim_index_capacity < l.record_count) {
        int32_t* grown = static_cast<int32_t*>(framegen_alloc(size_t(l.record_count) * sizeof(int32_t)));
        if (grown == nullptr) {
            l.valid = 0;
            ok = false;
        } else {
            framegen_release(l.prim_index);
            l.prim_index = grown;
            l.prim_index_capacity = l.record_count;
        }
    }
    if (ok) {
        for (int i = 0; i < l.record_count; ++i) l.prim_index[i] = -1;
        framegen_primlist_clear(&l.prims);
        // 3. One primitive record per journal record whose drawing area meets the view.
        for (uint32_t j = 0; j < c.journal_count; ++j) {
            const FramegenJournalRecord& r = c.journal[j];
            const int32_t x1 = r.area[0], y1 = r.area[1], x2 = r.area[2], y2 = r.area[3];
            // The area's end is inclusive, the view's is not: for a view at x = 0 of width 320, an
            // area starting at 320 is skipped and one ending at 0 still counts.
            if (!(x2 >= V.x && x1 < V.x + V.w && y2 >= V.y && y1 < V.y + V.h)) continue;
            // Relative to the view, so the same drawing in two display buffers gets equal keys:
            // area (0,240)-(319,479) in a view at (0,240) becomes (0,0)-(319,239), as it would be
            // in a view at (0,0).
            const int32_t a[4] = {x1 - V.x, y1 - V.y, x2 - V.x, y2 - V.y};
            uint32_t aw[4];
            std::memcpy(aw, a, sizeof aw);
            FramegenPrimRecord p{};
            p.command = r.entry;
            // The identity serves as the seed, so the key depends on both the triangle and its
            // area.
            p.prim_key = framegen_hash_words(r.identity, aw, 4);
            p.view_key = framegen_hash_words(0x811C9DC5u, aw, 4);
            for (int k = 0; k < 4; ++k) p.view[k] = float(a[k]);
            std::memcpy(p.vkey, r.view_bytes, sizeof p.vkey);
            for (int k = 0; k < 3; ++k) {
                p.sx[k] = r.x[k] - float(V.x);
                p.sy[k] = r.y[k] - float(V.y);
            }
            std::memcpy(p.pos, r.view_values, 9 * sizeof(float));
            std::memcpy(p.proj, r.view_values + 9, 3 * sizeof(float));
            // A list with primitives missing is marked invalid instead of being passed on as
            // complete.
            if (!framegen_primlist_append(&l.prims, &p)) {
                l.valid = 0;
                break;
            }
            // Maps the entry to the primitive just appended; entries without one keep -1.
            if (r.entry >= 0 && r.entry < l.record_count) l.prim_index[r.entry] = int32_t(l.prims.count - 1);
        }
    }
    // 4.
    if (c.invalidate_on_seal[cur]) {
        // Comes after the build, because step 1 has set valid again. The mark works for one seal.
        l.valid = 0;
        c.invalidate_on_seal[cur] = false;
    }
    // 5. Rotate: the sealed list becomes the newest.
    c.older = c.newest;
    // The previous newest has to be saved as older before this overwrites it.
    c.newest = cur;
    int n = lowest_free(c.schedule_active);
    // Happens only when newest, older and the pair are four different lists.
    if (n < 0) {
        if (c.next_index >= c.planned) c.cut_short++;
        framegen_present_held();
        // The schedule has ended, so the pair no longer counts and a list is sure to be free.
        n = lowest_free(false);
    }
    // 6.
    framegen_open_list(n);
    return c.anchor_wide;
}

// Starts again at list 0 with no views and no sealed lists. The buffers are kept, and a frame
// still waiting is dropped without being shown.
void framegen_capture_reset() {
    FramegenCapture& c = framegen_cap;
    for (int i = 0; i < 4; ++i) {
        c.lists[i].valid = 0;
        c.invalidate_on_seal[i] = false;
    }
    c.view_count = 0;
    c.current_view = -1;
    c.newest = c.older = -1;
    c.gen_pair[0] = c.gen_pair[1] = -1;
    c.schedule_active = false;
    c.held_waiting = false;
    framegen_open_list(0);
    framegen_producer_reset();
}

// Each buffer goes back the way it was obtained: realloc'd arrays to std::free, prim_index to
// framegen_release. The fresh FramegenCapture then clears the freed pointers and their capacities.
void framegen_capture_free() {
    FramegenCapture& c = framegen_cap;
    for (FramegenFrameRecord& l : c.lists) {
        std::free(l.journal);
        std::free(l.record_offsets);
        framegen_primlist_free(&l.prims);
        framegen_release(l.prim_index);
    }
    std::free(c.journal);
    c = FramegenCapture{};
}

// Ends a running schedule first, so that a waiting frame is shown before the lists are marked.
void framegen_handoff_on_render_thread() {
    FramegenCapture& c = framegen_cap;
    if (c.schedule_active) {
        if (c.next_index <= c.planned) c.cut_short++;
        framegen_present_held();
    }
    // Each list comes out invalid at its next seal, whichever is recorded first;
    // framegen_capture_reset withdraws the marks.
    for (int i = 0; i < 4; ++i) c.invalidate_on_seal[i] = true;
    framegen_note_list_invalidation();
}
