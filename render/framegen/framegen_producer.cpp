/*
 * Places in-between frames between two recorded real frames on the render thread. A present record
 * enters through framegen_plan_present, which seals the recorded list, pairs it with the previous
 * one, chooses how many frames fit, solves the camera and holds the real picture back.
 * framegen_render_timer then draws a frame at each deadline and finally shows the held picture.
 * Both share prod and framegen_cap without a lock, while two atomic flags carry requests to the
 * next present. Drawing borrows the renderer's live surfaces and state, so everything it swaps has
 * to be put back before real drawing goes on.
 */
#include "render/framegen/framegen_producer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/framegen/framegen_capture.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_rerender.h"
#include "render/framegen/framegen_settings.h"
#include "render/framegen/framegen_solve.h"
#include "render/framegen/framegen_warp.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_queue.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_record.h"
#include "render/threaded/render_thread.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

constexpr uint64_t kRecentGenerated = 500000000ull;   // 500 ms
// A reprojected frame cheaper than this is not blamed when the guest runs late.
constexpr uint64_t kCheapReprojection = 3000000ull;   // 3 ms

struct GenQuery {
    GLuint id;
    uint64_t cpu_ns;
};

struct Producer {
    // Presents.
    bool have_last;
    int32_t last_x, last_y;
    int32_t presents_since;   // presents since the last new real frame
    // Guest presents the last real frame stayed up for, from 1 to 4; divided by the guest rate it
    // gives the real frame time.
    int32_t cadence;
    bool hd_mode_seen;
    // The plan in force.
    std::vector<uint8_t> saved_record;
    int16_t saved_opcode;
    // Chooses which recorded frame is redrawn: the older one when set, otherwise the newer. The
    // placements, warp and margins below belong to that frame's triangles.
    bool base_older;
    // wait_count is the render thread's wait counter when the schedule began; the timer compares
    // against it to notice that the thread has been waited on since.
    uint64_t present_time, frame_ns, wait_count;
    FramegenSolveState solve;
    std::vector<FramegenVertexPlacement> placements;
    std::vector<float> warp_x, warp_y;
    float margins[4][4];
    int held_toggle;
    // Pacing.
    bool any_generated;
    uint64_t last_generated, last_generated_cost;
    uint64_t waited_at_present;   // the producer's ring waits (ns) at the last present
    int32_t last_plan;
    // Generated-frame GPU queries, used in turn.
    bool queries_decided, queries;
    void* query_context;   // the context the query objects belong to
    GenQuery query[4];
    // The queries form a ring: query_next is the slot to use next, and the query_outstanding slots
    // before it still await results.
    int query_next, query_outstanding;
    FramegenProducerCounts counts;
    // Real frames shown straight by the executor, and the capture's counters already published.
    uint64_t real_direct, seen_real_direct, seen_real_shown, seen_cut_short;
};
Producer prod{};
// Both flags are consumed by an exchange at the next present, so several raises in between count
// as one.
std::atomic<int> guest_late{0};
std::atomic<int> invalidate_lists{0};

FramegenPublished& pub() { return framegen_published; }
void bump(FramegenWord<uint64_t>& w) { w.set(w.get() + 1); }

double guest_rate() {
    // A setting of 1 or less counts as unset and falls back to 59.94.
    const double r = framegen_settings.guest_hz.get();
    return r > 1.0 ? r : 59.94;
}

bool recently_generated(uint64_t now) {
    // The middle test keeps the unsigned subtraction from wrapping when now lies before the last
    // generated frame.
    return prod.any_generated && now >= prod.last_generated && now - prod.last_generated < kRecentGenerated;
}

void decide_queries() {
    if (prod.queries_decided) return;
    // Set before the check, so missing entry points are looked up once and not on each frame;
    // framegen_producer_release_gl clears it to allow a new decision.
    prod.queries_decided = true;
    prod.query_context = gl_state.gl_context;
    prod.queries = gl_fn.GenQueries && gl_fn.BeginQuery && gl_fn.EndQuery && gl_fn.GetQueryObjectui64v &&
                   gl_fn.GetQueryObjectiv;
    if (!prod.queries) return;
    GLuint ids[4];
    gl_fn.GenQueries(4, ids);
    for (int i = 0; i < 4; ++i) prod.query[i] = GenQuery{ids[i], 0};
}

// Finished generated-frame queries, oldest first: each frame's cost steps the cooldown.
void collect_queries(double budget) {
    while (prod.queries && prod.query_outstanding > 0) {
        // Index of the oldest pending query: with query_next 1 and three outstanding, (1 + 4 - 3)
        // & 3 is 2, followed by 3 and 0.
        GenQuery& q = prod.query[(prod.query_next + 4 - prod.query_outstanding) & 3];
        GLint ready = 0;
        gl_fn.GetQueryObjectiv(q.id, GL_QUERY_RESULT_AVAILABLE, &ready);
        // Asking for a result that is not ready would stall until the GPU finishes, so the rest
        // wait for a later present.
        if (!ready) return;
        GLuint64 gpu = 0;
        gl_fn.GetQueryObjectui64v(q.id, GL_QUERY_RESULT, &gpu);
        prod.query_outstanding--;
        // CPU and GPU work overlap, so the slower of the two stands for the frame's cost.
        const uint64_t cost = std::max<uint64_t>(q.cpu_ns, gpu);
        pub().gen_gpu_ms.set(double(gpu) * 1e-6);
        framegen_cooldown_step(&framegen_window, double(cost) * 1e-9, budget);
        framegen_cost_publish(cost);
    }
}

// The sealed lists and the last present are forgotten (after a hand-off or an HD mode change).
void forget_lists() {
    FramegenCapture& c = framegen_cap;
    for (int i = 0; i < 4; ++i)
        if (i != c.recording) c.lists[i].valid = 0;
    // The list being recorded is still filling and cannot be dropped here, so it is only marked
    // for when it is sealed.
    if (c.recording >= 0 && c.recording < 4) c.invalidate_on_seal[c.recording] = true;
    prod.have_last = false;
}

// A pair check failed: no frame is planned for this real frame (text: the reason as published).
void plan_failed(const char* reason, const char* text) {
    prod.counts.pair_failed++;
    prod.counts.last_reason = reason;
    pub().noplan_why.set(text);
    bump(pub().not_planned);
}

// The solve's verdict was negative (the solver's reason, or the warp's): counted as rejected.
void solve_rejected(const char* reason) {
    prod.counts.solve_failed++;
    prod.counts.last_reason = reason;
    pub().reject_why.set(reason);
    pub().verdict_ok.set(0);
    bump(pub().rejected);
    bump(pub().not_planned);
}

void add(FramegenWord<uint64_t>& w, uint64_t now_total, uint64_t& seen) {
    // Normally the growth since the last call is added: 12 after 10 adds 2. A total below the one
    // seen has restarted from zero, so a restart at 3 adds 3.
    const uint64_t d = now_total >= seen ? now_total - seen : now_total;   // the capture was freed
    if (d) w.set(w.get() + d);
    seen = now_total;
}

// What the presentation and the capture counted since the last publication.
void publish_presents() {
    FramegenPublished& p = pub();
    const FramegenCapture& c = framegen_cap;
    add(p.flushed, c.cut_short, prod.seen_cut_short);
    // Two sources feed the same published total, held frames put up later and frames shown
    // straight away, each with its own last-seen value.
    add(p.real, c.real_shown, prod.seen_real_shown);
    add(p.real, prod.real_direct, prod.seen_real_direct);
    p.swaps.set(present_swap_count());
    p.swap_ms.set(present_swap_average_s() * 1e3);
}

void not_planned(uint64_t& counter, int index, const char* why) {
    counter++;
    bump(pub().not_planned);
    // The index must agree with the callers: 0 backoff, 1 dropped present, 2 hold-off, 3 over
    // budget.
    bump(pub().np[index]);
    pub().noplan_why.set(why);
}

// The native widescreen surface of a list's view: its slot, -1 for none.
int view_wide_slot(const FramegenFrameRecord& l) {
    for (int i = 0; i < 4; ++i)
        if (gl_state.wide_slots[i].fbo && gl_state.wide_slots[i].vram_x == l.display_x) return i;
    return -1;
}

GLuint view_wide_fbo(const FramegenFrameRecord& l) {
    const int slot = view_wide_slot(l);
    return slot >= 0 ? gl_state.wide_slots[slot].fbo : 0;
}

// Reprojection: the newer view's picture into the other of the two held textures.
void capture_real_frame(int list) {
    const FramegenFrameRecord& l = framegen_cap.lists[list];
    const int S = std::max(gl_state.internal_scale, 1);
    const GLuint wide = l.wide ? view_wide_fbo(l) : 0;
    // A widescreen view without its own surface whose backdrop is stretched: the 4:3 picture goes
    // into the middle of a wide capture, between the margins.
    const bool stretch = l.wide && !wide && gl_wide_settings.stretch_on && framegen_cap.anchor_wide != 1 &&
                         !gl_wide.display_on && !gl_state.hires_window && 2 * l.wide_x_offset < l.wide_width;
    const int w = (wide || stretch ? l.wide_width : l.display_w) * S;
    // A view reaching past row 512 is cut there: display_y 300 with a height of 240 leaves 212
    // rows.
    const int rows = std::min(l.display_y + l.display_h, 512) - l.display_y;
    const int h = rows * S;
    if (w <= 0 || h <= 0) return;
    // Primitives still waiting in the batches belong to this picture and must be drawn before it
    // is copied.
    gl_flush_untextured_batch();
    gl_flush_textured_batch();
    prod.held_toggle ^= 1;
    FramegenRealCapture& cap = framegen_warp_pass.capture[prod.held_toggle];
    // The texture is kept as long as the size holds, and replaced when the scale or view changes
    // it.
    if (!cap.fbo || cap.width != w || cap.height != h) {
        if (cap.fbo) gl_fn.DeleteFramebuffers(1, &cap.fbo);
        if (cap.texture) glDeleteTextures(1, &cap.texture);
        cap = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
        cap.texture = gl_create_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!gl_create_fbo(&cap.fbo, cap.texture, 0)) {
            std::fflush(stdout);
            gl_fn.DeleteFramebuffers(1, &cap.fbo);
            glDeleteTextures(1, &cap.texture);
            // A failed framebuffer leaves the slot empty with record -1, which matches no list, so
            // later frames do not take it for a held picture.
            cap = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
            return;
        }
        cap.width = w;
        cap.height = h;
    }
    if (stretch)
        gl_blit_rect(gl_state.hr_fbo, cap.fbo, l.display_x * S, l.display_y * S, l.wide_x_offset * S, 0,
                     l.display_w * S, h);
    else
        gl_blit_rect(wide ? wide : gl_state.hr_fbo, cap.fbo, wide ? 0 : l.display_x * S, l.display_y * S, 0, 0, w, h);
    // The list number marks whose picture this is; draw_generated compares it with the base list.
    cap.record = list;
    cap.scale = S;
}

bool solve_pair(FramegenFrameRecord& newer, FramegenFrameRecord& older, bool reprojection, int n) {
    FramegenSolverParams params;
    framegen_solver_params_default(&params);
    params.warp_flag = reprojection ? 1 : 0;
    FramegenSolveState& st = prod.solve;
    auto run = [&](const FramegenFrameRecord& a, const FramegenFrameRecord& b) {
        // The second list is the one whose triangles get placed, three vertices each; the extra
        // element keeps the buffer from being empty.
        prod.placements.resize(size_t(b.prims.count) * 3 + 1);
        return framegen_solve_camera(&a.prims, &b.prims, &params, &st, prod.placements.data()) != 0;
    };
    bool ok = false;
    prod.base_older = false;
    // Rerendering first tries the older frame as the base and falls back to the newer one, the
    // second run overwriting the solve state. Reprojection goes straight to the newer frame, the
    // one capture_real_frame keeps, and accepts a lower share of inliers.
    if (!reprojection && run(newer, older) && st.ok) {
        prod.base_older = true;
        ok = true;
    } else {
        if (reprojection) params.min_inlier_fraction = 0.3f;
        ok = run(older, newer) && st.ok;
    }
    FramegenPublished& p = pub();
    p.views.set(st.views), p.prims.set(st.prims), p.camera.set(st.camera), p.object.set(st.object);
    p.neighbour.set(st.neighbour), p.unchanged.set(st.unchanged), p.verdict_ok.set(ok ? 1 : 0);
    const FramegenViewSolve& first = st.view[0];
    p.pairs.set(st.views ? first.pairs : 0), p.inliers.set(st.views ? first.inliers : 0);
    for (int k = 0; k < 4; ++k) p.q[k].set(st.views ? first.q[k] : (k == 0 ? 1.0 : 0.0));
    for (int k = 0; k < 3; ++k) p.t[k].set(st.views ? first.t[k] : 0.0);
    if (!ok) {
        solve_rejected(st.reason);
        return false;
    }
    FramegenFrameRecord& base = prod.base_older ? older : newer;
    // Views spanning the whole 4:3 picture of a widescreen list reach into its margins too.
    if (base.wide && base.wide_x_offset > 0)
        for (uint32_t v = 0; v < std::min<uint32_t>(st.views, 4); ++v) {
            float* r = st.view[v].rect;
            // With a display width of 320 and an offset of 53, a rectangle from 0 to 319 becomes
            // -53 to 372.
            if (r[0] <= 0.0f && r[2] >= float(base.display_w - 1)) r[0] -= base.wide_x_offset, r[2] += base.wide_x_offset;
        }
    const size_t vertices = size_t(base.prims.count) * 3 + 1;
    prod.warp_x.resize(vertices);
    prod.warp_y.resize(vertices);
    bool through_geometry = false;
    // The warp is built for one step of the schedule: three planned frames give a fraction of a
    // quarter.
    framegen_build_warp(&base.prims, &st, prod.placements.data(), 1.0f / float(n + 1), prod.warp_x.data(),
                        prod.warp_y.data(), prod.margins, &through_geometry);
    p.clamped.set(st.clamped), p.guessed.set(st.guessed);
    // A solve that passed can still be refused here, which also turns the published verdict back
    // to 0.
    if (through_geometry) {
        solve_rejected("camera passes through geometry");
        return false;
    }
    return true;
}

// Empties the queues of pending drawing and writes. It has to run before surfaces are copied or
// swapped, or queued work would land on the wrong one.
void flush_all() {
    gl_flush_untextured_batch();
    gl_flush_textured_batch();
    gl_flush_cpu_vram_writes();
    gl_flush_wide_queue();
    gl_pack_vram_rect();
}

// Strips of the base picture along the edges a warped view leaves uncovered.
void fill_margins(const FramegenFrameRecord& base, GLuint from, GLuint to, int S) {
    const FramegenSolveState& st = prod.solve;
    for (uint32_t v = 0; v < std::min<uint32_t>(st.views, 4); ++v) {
        const float* r = st.view[v].rect;
        // Rectangles are rounded outwards to half-open pixel ranges and cut to the 4:3 picture, so
        // margins added by solve_pair for widescreen views are left out here.
        const int x0 = std::max(int(std::floor(r[0])), 0), x1 = std::min(int(std::ceil(r[2])) + 1, base.display_w);
        const int y0 = std::max(int(std::floor(r[1])), 0), y1 = std::min(int(std::ceil(r[3])) + 1, base.display_h);
        if (x1 <= x0 || y1 <= y0) continue;
        const float* m = prod.margins[v];   // left, top, right, bottom
        auto strip = [&](int ax, int ay, int bx, int by) {
            // Keeps a margin larger than the view from spilling outside it.
            ax = std::max(ax, x0), ay = std::max(ay, y0), bx = std::min(bx, x1), by = std::min(by, y1);
            if (bx <= ax || by <= ay) return;
            // The generation target has the same layout as the live framebuffer, so source and
            // destination positions are equal.
            const int X = (base.display_x + ax) * S, Y = (base.display_y + ay) * S;
            gl_blit_rect(from, to, X, Y, X, Y, (bx - ax) * S, (by - ay) * S);
        };
        // One extra pixel covers the partly filled edge: a left margin of 2.3 from x0 = 0 fills
        // columns 0 to 3.
        if (m[0] > 0.0f) strip(x0, y0, x0 + int(std::ceil(m[0])) + 1, y1);
        if (m[2] > 0.0f) strip(x1 - int(std::ceil(m[2])) - 1, y0, x1, y1);
        if (m[1] > 0.0f) strip(x0, y0, x1, y0 + int(std::ceil(m[1])) + 1);
        if (m[3] > 0.0f) strip(x0, y1 - int(std::ceil(m[3])) - 1, x1, y1);
    }
}

// What a generated frame's drawing changes besides the draw state it restores: the precise values
// a real primitive may be waiting with (the timer runs between any two records, so between a
// precise-position record and its primitive), the depth epoch of the real surface, and the
// software rasterizer's copy of the draw state, whose counters count guest primitives only.
struct PrimitiveState {
    GlDrawState gl;
    GlDepthEpoch depth;
    SoftRasterState soft;
};

PrimitiveState save_primitive_state() { return PrimitiveState{gl_draw, gl_depth, soft_state}; }

void restore_primitive_state(const PrimitiveState& p) {
    GlDrawState& d = gl_draw;
    // Only the waiting precise values are copied back; the rest of the drawing state is restored
    // separately by framegen_restore_draw_state.
    d.precise_xy_on = p.gl.precise_xy_on;
    d.precise_depth_valid = p.gl.precise_depth_valid;
    d.aux_valid = p.gl.aux_valid;
    d.projected = p.gl.projected;
    for (int k = 0; k < 3; ++k) {
        d.px[k] = p.gl.px[k], d.py[k] = p.gl.py[k], d.pz[k] = p.gl.pz[k], d.sz[k] = p.gl.sz[k];
        d.pu[k] = p.gl.pu[k], d.pv[k] = p.gl.pv[k];
    }
    gl_depth = p.depth;
    // The software rasterizer's draw state and per-primitive values; its images, surfaces and
    // scale are not touched by a generated frame and stay as they are.
    SoftRasterState& t = soft_state;
    const SoftRasterState& o = p.soft;
    t.draw_left = o.draw_left, t.draw_top = o.draw_top, t.draw_right = o.draw_right, t.draw_bottom = o.draw_bottom;
    t.blend_on = o.blend_on, t.blend_mode = o.blend_mode, t.mask_set = o.mask_set, t.mask_check = o.mask_check;
    t.tw_mask_y = o.tw_mask_y, t.tw_mask_x = o.tw_mask_x, t.tw_offset_y = o.tw_offset_y, t.tw_offset_x = o.tw_offset_x;
    t.mod_b = o.mod_b, t.mod_g = o.mod_g, t.mod_r = o.mod_r, t.raw_texture = o.raw_texture;
    t.precise_xy_valid = o.precise_xy_valid, t.precise_depth_valid = o.precise_depth_valid;
    for (int k = 0; k < 3; ++k)
        t.precise_x[k] = o.precise_x[k], t.precise_y[k] = o.precise_y[k], t.precise_w[k] = o.precise_w[k];
    t.perspective_triangles = o.perspective_triangles;
    t.uv_min_u = o.uv_min_u, t.uv_max_u = o.uv_max_u, t.uv_min_v = o.uv_min_v, t.uv_max_v = o.uv_max_v;
}

// Draws one in-between frame at fraction f of the way from the older real frame to the newer one
// and shows it; true when a frame was shown.
bool draw_generated(uint64_t now, double f) {
    const bool timed = gl_frame_timing_open();
    // An open timing of the real frame is paused until the end of this function, so generation is
    // not charged to the real frame whose cost sets the budget.
    if (timed) gl_frame_timing_suspend();
    const uint64_t start = framegen_clock_ns();
    FramegenCapture& c = framegen_cap;
    FramegenFrameRecord& newer = c.lists[c.gen_pair[0]];
    FramegenFrameRecord& older = c.lists[c.gen_pair[1]];
    FramegenFrameRecord& base = prod.base_older ? older : newer;
    FramegenFrameRecord& other = prod.base_older ? newer : older;
    // The phase says how close the result is to the base frame, with 1 being the base itself. For
    // f = 0.25 this is 0.25 on a newer base and 0.75 on an older one.
    const double phase = prod.base_older ? 1.0 - f : f;
    const bool reprojection = framegen_method_is_reprojection() != 0;
    const bool wide = newer.wide != 0;
    // Targets and programs are prepared before the timer query opens, which keeps their creation
    // out of the measured GPU time. The result is tested later, at the second call.
    framegen_ensure_targets(wide);
    if (reprojection) framegen_build_programs();
    decide_queries();
    GenQuery* q = nullptr;
    // With all four queries pending the frame goes unmeasured rather than waiting for a result.
    if (prod.queries && prod.query_outstanding < 4) {
        q = &prod.query[prod.query_next];
        gl_fn.BeginQuery(GL_TIME_ELAPSED, q->id);
    }
    // The overlays of the generated frame are those of the real frame's present.
    OverlaySnapshot snap{};
    uint32_t words[8];
    uint32_t nw = 0;
    const bool overlays = present_record_decode(prod.saved_record.data(), prod.saved_record.size(), &snap, words, &nw);
    // The exposed snapshot is a local object, so it has to be withdrawn before this function
    // returns.
    if (overlays) overlay_snapshot_expose(&snap);
    bool shown = false;
    const GLuint wide_surface = wide ? view_wide_fbo(newer) : 0;
    // Lists can be invalidated or the wide width can change between planning and drawing; then
    // nothing is drawn and the function only closes its query and timing.
    if (older.valid && newer.valid && !gl_state.hires_window &&
        (!wide || (newer.wide_width == gl_state.wide_width && wide_surface))) {
        // Real drawing still queued has to reach the live surfaces before their handles are
        // exchanged below.
        flush_all();
        if (framegen_ensure_targets(wide)) {
            FramegenWarpPass& wp = framegen_warp_pass;
            FramegenDrawState saved{};
            framegen_start_state(saved.words);
            const PrimitiveState primitive = save_primitive_state();
            const int live_wide = gl_state.wide_current;
            const GLuint live_fbo = gl_state.hr_fbo, live_texture = gl_state.hr_color_texture;
            const GLuint live_depth = gl_state.hr_depth_stencil;
            // The view's wide surface: drawn and shown as it is, or swapped for the generation's
            // wide target while the frame is redirected.
            const int wslot = wide ? view_wide_slot(base) : -1;
            const GlWideSlot live_slot = wslot >= 0 ? gl_state.wide_slots[wslot] : GlWideSlot{};
            GLuint wide_draw = live_slot.fbo, wide_texture = live_slot.texture;
            const int S = std::max(gl_state.internal_scale, 1);
            const bool same_view = older.display_x == newer.display_x && older.display_y == newer.display_y &&
                                   older.display_h == newer.display_h && older.display_w == newer.display_w;
            // The pointer difference is the base's list number. When a held picture of that list
            // exists, the warp has its source already and the copies from the live surfaces are
            // skipped.
            const bool from_held = reprojection && (wp.capture[0].record == int(&base - c.lists) ||
                                                    wp.capture[1].record == int(&base - c.lists));
            // If both frames were shown from the same rectangle, the live picture there must
            // survive, so drawing goes to separate targets. With different rectangles it goes
            // straight into the base's own area of the live surface.
            if (same_view) {
                if (!from_held)
                    gl_blit_rect(live_fbo, wp.color_fbo, base.display_x * S, base.display_y * S, base.display_x * S,
                                 base.display_y * S, base.display_w * S, base.display_h * S);
                gl_state.hr_fbo = wp.color_fbo;
                gl_state.hr_color_texture = wp.color_texture;
                gl_state.hr_depth_stencil = wp.color_rb;
                gl_coh.drawing_redirected = true;
                if (wslot >= 0) {
                    const int rows = std::min(base.display_y + base.display_h, 512) - base.display_y;
                    if (!from_held)
                        gl_blit_rect(live_slot.fbo, wp.wide_fbo, 0, base.display_y * S, 0, base.display_y * S,
                                     base.wide_width * S, rows * S);
                    // The slot itself is changed, so drawing that looks up the view's wide surface
                    // finds the generation target; live_slot brings the old handles back.
                    gl_state.wide_slots[wslot].fbo = wide_draw = wp.wide_fbo;
                    gl_state.wide_slots[wslot].texture = wide_texture = wp.wide_texture;
                }
                // The corners are inclusive: a 320x240 view at 0,0 ends at 319,239.
                gl_set_draw_area(base.display_x, base.display_y, base.display_x + base.display_w - 1,
                                 base.display_y + base.display_h - 1);
            }
            wp.solve = &prod.solve;
            wp.placements = prod.placements.data();
            // Cleared for both methods, so a successful warp of an earlier frame is not taken for
            // this one.
            framegen_rerender_state.warp_done = 0;
            if (reprojection) {
                flush_all();
                const int ok = wide ? framegen_warp(&base, &other, phase, wide_draw, 0, base.display_y, base.wide_width,
                                                    base.display_h, float(base.wide_x_offset), S)
                                    : framegen_warp(&base, &other, phase, gl_state.hr_fbo, base.display_x,
                                                    base.display_y, base.display_w, base.display_h, 0.0f, S);
                framegen_rerender_state.warp_done = ok;
                // When the warp fails, the unwarped held picture of the base serves as the
                // background for the rerendering that follows.
                if (!ok)
                    for (const FramegenRealCapture& cap : wp.capture)
                        if (cap.fbo && cap.record == int(&base - c.lists))
                            gl_blit_rect(cap.fbo, wide ? wide_draw : gl_state.hr_fbo, 0, 0,
                                         wide ? 0 : base.display_x * S, base.display_y * S, cap.width, cap.height);
            }
            // The replay flag covers the rerendering alone and must be off again before real
            // drawing resumes.
            texpack_set_replay(1);
            framegen_rerender(&other, &base, phase, wide ? wide_draw : 0);
            texpack_set_replay(0);
            flush_all();
            // Runs after the flush so that the strips land on top of the finished picture, taken
            // from the untouched live framebuffer.
            if (same_view) fill_margins(base, live_fbo, wp.color_fbo, S);
            framegen_present(&base, wide_draw, wide_texture, base.present_option[0], base.present_option[1]);
            gl_state.hr_fbo = live_fbo;
            gl_state.hr_color_texture = live_texture;
            gl_state.hr_depth_stencil = live_depth;
            gl_coh.drawing_redirected = false;
            // The slot must be back before the next call, which reads the live wide framebuffer
            // out of wide_slots; otherwise real drawing would continue into the generation target.
            if (wslot >= 0) gl_state.wide_slots[wslot] = live_slot;
            framegen_restore_draw_state(&saved, live_wide >= 0 && live_wide < 4 ? gl_state.wide_slots[live_wide].fbo : 0);
            restore_primitive_state(primitive);
            shown = true;
        }
    }
    if (q) {
        // A started query is ended and queued even when nothing was shown, since it must be closed
        // before another can begin.
        gl_fn.EndQuery(GL_TIME_ELAPSED);
        q->cpu_ns = framegen_clock_ns() - start;
        prod.query_next = (prod.query_next + 1) & 3;
        prod.query_outstanding++;
    }
    if (shown) {
        int W = 0, H = 0;
        presenter_window_size(&W, &H);
        present_log_record(PRESENT_PATH_GENERATED, base.display_x, base.display_y, base.display_w, base.display_h, 0,
                           0, W, H);
        // The mark applies to this one capture and is removed at once, so the next real frame is
        // not labelled as generated.
        present_mark_generated(true);
        present_capture();
        present_mark_generated(false);
        prod.counts.generated++;
        bump(pub().generated);
        prod.any_generated = true;
        // Stores the time the timer was called with, not the time drawing ended.
        prod.last_generated = now;
    }
    if (overlays) overlay_snapshot_expose(nullptr);
    prod.last_generated_cost = framegen_clock_ns() - start;
    pub().gen_cpu_ms.set(double(prod.last_generated_cost) * 1e-6);
    // Without GPU timer queries the frame's CPU time is its cost.
    if (shown && !prod.queries) framegen_cost_publish(prod.last_generated_cost);
    if (timed) gl_frame_timing_resume();
    return shown;
}

// The cadence record limited after trouble while generating: the frames planned now, or the last
// plan's size.
void limit_cadence(double now_s) {
    framegen_cadence_ensure();
    const int n = framegen_cap.schedule_active ? framegen_cap.planned : prod.last_plan;
    framegen_cadence_limit(&framegen_cadence, n, now_s);
}

uint64_t producer_waits_ns() {
    RenderThreadStats st{};
    render_thread_stats(&st);
    // Both totals only serve as differences between presents; plan_present keeps the previous sum.
    return st.backpressure_ns + st.ring_full_ns;
}

}  // namespace

void framegen_raise_guest_late() { guest_late.store(1, std::memory_order_relaxed); }
void framegen_note_list_invalidation() { invalidate_lists.store(1, std::memory_order_relaxed); }

namespace {

// Returns true when this present needs no further showing, because it is held, already on screen,
// or a repeat during a schedule. False leaves it to the executor. The order matters: the old
// schedule is closed first, then the new list is sealed and paired, and the real frame is held
// only after the budget and the camera have both agreed.
bool plan_present(int16_t op, const uint8_t* payload, uint32_t size, bool drop) {
    FramegenCapture& c = framegen_cap;
    Producer& s = prod;
    const uint64_t now = framegen_clock_ns();
    const double now_s = double(now) * 1e-9;
    OverlaySnapshot snap{};
    uint32_t w8[8] = {};
    uint32_t nw = 0;
    if (!present_record_decode(payload, size, &snap, w8, &nw)) return false;
    // The present's rectangle among the views.
    const int32_t x = int32_t(w8[0]), y = int32_t(w8[1]);
    int32_t w = 0, h = 0;
    if (op == 31) {
        w = int32_t(w8[2]), h = int32_t(w8[3]);
    } else {
        h = int32_t(w8[2]);
        // This opcode carries no width, so the 4:3 part is derived: a wide width of 426 with
        // margins of 53 gives 320.
        w = gl_state.wide_width - 2 * gl_state.wide_margin;
        if (w < 1) w = 320;
    }
    framegen_register_view(x, y, w, h);
    // With no view current, what was recorded belongs to no view and the next draw that finds one
    // starts the list again anyway: start it here, so a game whose drawing never lands in a
    // presented buffer does not grow the list without end.
    if (c.current_view < 0 && c.recording >= 0 && c.recording < 4) framegen_open_list(c.recording);
    // The exchange stands first so that a pending request is consumed even when the mode has
    // changed as well.
    if (invalidate_lists.exchange(0, std::memory_order_relaxed) || gl_state.hd_texture_mode != s.hd_mode_seen) {
        s.hd_mode_seen = gl_state.hd_texture_mode;
        forget_lists();
    }
    // A repeated present of the same buffer.
    if (s.have_last && x == s.last_x && y == s.last_y) {
        s.presents_since++;
        s.counts.repeats++;
        bump(pub().dups);
        // While a schedule runs, the repeat is swallowed; showing it now would put the real frame
        // ahead of its in-between frames.
        return c.schedule_active;
    }
    // A new real frame.
    if (c.schedule_active) {
        // Counted as cut short only if generated frames were still due.
        if (c.next_index <= c.planned) {
            c.cut_short++;
            s.counts.cut_short++;
        }
        // The held picture has to be shown before this present can replace it.
        framegen_present_held();
        s.counts.held_shown++;
    }
    // The count covers the frame that just ended: one new present and one repeat give 2, or 33.4
    // ms at 59.94 Hz. The first frame has no history and takes 1.
    s.cadence = s.have_last ? std::min(std::max(s.presents_since, 1), 4) : 1;
    s.presents_since = 1;
    s.have_last = true;
    s.last_x = x, s.last_y = y;
    s.counts.real++;
    s.counts.cadence = s.cadence;
    bump(pub().flips);
    pub().flip_vblanks.set(s.cadence);
    // Seal the view's list and pair it with the one before.
    if (c.current_view >= 0 && c.current_view < c.view_count && c.views[c.current_view].x == x &&
        c.views[c.current_view].y == y) {
        framegen_view_finish();
        c.current_view = -1;
    }
    bool paired = false;
    if (c.newest >= 0) {
        FramegenFrameRecord& l = c.lists[c.newest];
        // An invalid list is let through so that the checks below can name the invalid list rather
        // than a buffer mismatch.
        if (!l.valid || (l.display_x == x && l.display_y == y)) {
            l.wide = op == 32 ? 1 : 0;
            l.present_option[0] = int32_t(op == 32 ? w8[3] : w8[4]);
            l.present_option[1] = int32_t(op == 32 ? 0 : w8[5]);
            paired = true;
        }
    }
    // Pacing notes.
    const bool reprojection = framegen_method_is_reprojection() != 0;
    const bool recent = recently_generated(now);
    const double rate = guest_rate();
    if (guest_late.exchange(0, std::memory_order_relaxed)) {
        // Lateness starts a backoff only when generation ran recently and was not a cheap
        // reprojection; otherwise it is just counted.
        if (recent && !(reprojection && s.last_generated_cost < kCheapReprojection)) framegen_note_failure("guest late");
        else bump(pub().ignored_late);
    }
    const uint64_t waited = producer_waits_ns();
    // A total below the stored one has restarted and counts as no waiting.
    const uint64_t waited_since = waited >= s.waited_at_present ? waited - s.waited_at_present : 0;
    s.waited_at_present = waited;
    // The limit is a quarter of the real frame time: 8.3 ms at a cadence of 2 and 59.94 Hz.
    if (recent && double(waited_since) > 0.25 * s.cadence / rate * 1e9) framegen_note_failure("queue backed up");
    else if (waited_since > 0) bump(pub().ignored_bp);
    if (drop && recent) limit_cadence(now_s);
    framegen_backoff_follow_method();
    framegen_cadence_ensure();
    // Budget.
    const double T = s.cadence / rate, refresh = framegen_settings.refresh_hz.get();
    const int slots = framegen_presents_per_frame(T, refresh);
    pub().slots.set(slots);
    GlRenderCost rc{};
    gl_render_cost_get(&rc);
    const double present_cost = pub().swap_ms.get() * 1e-3;
    const double cost = s.cadence * rc.avg_cost_s + present_cost;
    // What one generated frame may cost to draw. The swap is taken off twice, once inside cost for
    // the real frame and once for the generated frame's own. With 33.4 ms, drawing of 10 ms and a
    // swap of 1 ms, 28.4 - 11 - 1 leaves 16.4 ms.
    const double budget = kFramegenBudgetShare * T - cost - present_cost;
    // Runs before the rate limit below so that the decision uses the newest measured costs.
    collect_queries(budget);
    // The pair.
    const char* why = nullptr;
    // Static, because the published reason is read after this call has returned.
    static char size_text[96];
    FramegenFrameRecord* newer = c.newest >= 0 ? &c.lists[c.newest] : nullptr;
    FramegenFrameRecord* older = c.older >= 0 ? &c.lists[c.older] : nullptr;
    // The order guards the pointers: paired is set only when a newest list exists, so newer can be
    // used without its own null check.
    if (!paired) why = "newer list is another buffer";
    else if (!older || !older->valid) why = "older list invalid";
    else if (!newer->valid) why = "newer list invalid";
    else if (older->display_w != newer->display_w || older->display_h != newer->display_h) {
        std::snprintf(size_text, sizeof size_text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older->display_w,
                      older->display_h, older->display_x, older->display_y, newer->display_w, newer->display_h,
                      newer->display_x, newer->display_y);
        why = "display size changed";
    } else if (older->wide_width != newer->wide_width) why = "wide width changed";
    else if (newer->internal_scale == 0) why = "no scale";
    if (why) {
        plan_failed(why, std::strcmp(why, "display size changed") == 0 ? size_text : why);
        return false;
    }
    // How many frames.
    int n = 0;
    // Forced generation skips the backoff, drop, hold-off and budget tests and fills the refresh
    // slots but one, with at least one frame: 4 slots give 3.
    if (framegen_settings.forced.get()) {
        n = slots < 3 ? 1 : slots - 1;
    } else if (!framegen_over_threshold(&framegen_backoff, now_s)) {
        not_planned(s.counts.np_backoff, 0, "backoff");
    } else if (drop) {
        not_planned(s.counts.np_dropped, 1, "present dropped");
    } else if (framegen_settings.held_until.get() > now) {
        not_planned(s.counts.np_holdoff, 2, framegen_settings.hold_reason.get());
    } else {
        const double limit = framegen_rate_limit(&framegen_window, now_s, budget);
        // An unknown cost is passed on as 0 without the swap time, which asks for at most one
        // trial frame. The last argument is the ceiling that climbs back after trouble.
        n = framegen_slots_in_budget(T, framegen_present_rate(T, refresh), cost, limit > 0.0 ? limit + present_cost : 0.0,
                                     kFramegenBudgetShare, framegen_cadence_advance(&framegen_cadence, now_s));
        if (n == 0) not_planned(s.counts.np_budget, 3, "over budget");
    }
    if (n <= 0) return false;
    // The camera.
    const uint64_t solve_start = framegen_clock_ns();
    const bool solved = solve_pair(*newer, *older, reprojection, n);
    pub().match_ms.set(double(framegen_clock_ns() - solve_start) * 1e-6);
    // Nothing has been held so far, so a rejected solve lets the real frame be shown normally.
    if (!solved) return false;
    // The real frame goes into the held image; the generated frames come first.
    s.saved_record.assign(payload, payload + size);
    s.saved_opcode = op;
    // Deferral covers this single run, whose picture goes into an offscreen image instead of the
    // window.
    present_defer(true);
    gl_present_record_run(op, payload, size);
    present_defer(false);
    uint32_t fbo = 0;
    int hw = 0, hh = 0;
    if (!present_take_deferred(&fbo, &hw, &hh)) {   // shown at once: nothing to hold
        s.real_direct++;
        return true;
    }
    c.held_fbo = fbo, c.held_w = hw, c.held_h = hh;
    c.held_waiting = true;
    if (reprojection) capture_real_frame(c.newest);
    // The schedule.
    c.gen_pair[0] = c.newest, c.gen_pair[1] = c.older;
    c.planned = n;
    c.next_index = 1;
    s.present_time = now;
    s.frame_ns = uint64_t(T * 1e9);
    c.interval_ns = uint64_t(framegen_frame_interval(T, framegen_present_rate(T, refresh), n) * 1e9);
    // A deadline left by the previous schedule is kept if it falls within the next interval, which
    // keeps the spacing even across real frames; any other value starts at once.
    if (c.deadline_ns < now || c.deadline_ns > now + c.interval_ns) c.deadline_ns = now;
    c.schedule_active = true;
    s.wait_count = render_thread_wait_count();
    s.last_plan = n;
    s.counts.planned++;
    s.counts.last_plan = n;
    pub().last_n.set(n);
    // Called directly because the first frame may already be due. Zero means the schedule is over
    // and there is no deadline to set.
    const uint64_t next = framegen_render_timer(now);
    if (next) render_thread_set_deadline(next);
    return true;
}

uint64_t render_timer(uint64_t now) {
    FramegenCapture& c = framegen_cap;
    Producer& s = prod;
    if (!c.schedule_active) return 0;
    const uint64_t waits = render_thread_wait_count();
    const uint64_t queued = render_thread_frames_queued();
    // Generation goes on only while no further frame is queued and nobody has waited since the
    // plan was made; forced mode ignores both.
    const bool allowed = framegen_settings.forced.get() || (queued < 1 && waits == s.wait_count);
    if (allowed) {
        // An early wake-up changes nothing and asks for the same deadline again.
        if (now < c.deadline_ns) return c.deadline_ns;
        // The position follows the elapsed time, not the frame's number, so a late frame is drawn
        // where the motion should be by then. With 33.4 ms and an interval of 8.34 ms the calls
        // give 0.25, 0.5 and 0.75; the fourth reaches 1 and ends the schedule.
        const double f = c.next_index <= c.planned
                             ? framegen_phase(now >= s.present_time ? now - s.present_time : 0, c.interval_ns, s.frame_ns)
                             : 0.0;
        if (f > 0.0) {
            draw_generated(now, f);
            // Advances even if nothing was drawn, so a failing frame is not retried without end.
            c.next_index++;
            c.deadline_ns = framegen_next_deadline(c.deadline_ns, now, c.interval_ns);
            return c.deadline_ns;
        }
        s.counts.timer_phase_end++;
        bump(pub().end_phase);
    } else {
        // Two or more queued frames right after generating mean the render thread has fallen
        // behind, so the ceiling is lowered for the next plans.
        if (queued >= 2 && waits == s.wait_count && recently_generated(now)) {
            limit_cadence(double(now) * 1e-9);
            pub().trips_behind.set(pub().trips_behind.get() + 1);
        }
        if (waits != s.wait_count) {
            s.counts.timer_waited++;
            bump(pub().end_bp);
        } else {
            s.counts.timer_not_allowed++;
            bump(pub().end_ahead);
        }
        s.wait_count = waits;
    }
    // Each way of ending the schedule arrives here, so the real frame is shown whether the phase
    // ran out or generation was stopped.
    framegen_present_held();
    s.counts.held_shown++;
    return 0;
}

}  // namespace

bool framegen_plan_present(int16_t op, const uint8_t* payload, uint32_t size, bool drop) {
    const uint64_t real_before = prod.counts.real;
    // The real counter tells a new frame from a repeat. Frames that plan_present showed at once
    // return true and were counted there, so they are not counted twice.
    const bool done = plan_present(op, payload, size, drop);
    // A new real frame the executor shows itself.
    if (!done && !drop && prod.counts.real != real_before) prod.real_direct++;
    publish_presents();
    return done;
}

uint64_t framegen_render_timer(uint64_t now) {
    const uint64_t next = render_timer(now);
    publish_presents();
    return next;
}

void framegen_producer_reset() {
    // Called where the context is current (threaded-mode entry, the frame-generation switches).
    if (gl_state.gl_ready) framegen_producer_release_gl();
    prod.have_last = false;
    prod.presents_since = 0;
    prod.cadence = 1;
    prod.any_generated = false;
    // Starting from the current total keeps waits from before the reset out of the first present's
    // backlog check.
    prod.waited_at_present = producer_waits_ns();
    prod.last_plan = 0;
    prod.query_outstanding = 0;
    // The seen totals and real_direct are left alone, since publication works on their differences
    // and clearing one side would distort the published sums.
    prod.counts = FramegenProducerCounts{};
    prod.hd_mode_seen = gl_state.hd_texture_mode;
    guest_late.store(0);
    invalidate_lists.store(0);
}

void framegen_producer_release_gl() {
    // Query names are valid only in the context that made them; after a context change they are
    // dropped without deletion, as the same numbers could name other objects there.
    if (prod.queries_decided && prod.queries && gl_fn.DeleteQueries && prod.query_context == gl_state.gl_context) {
        GLuint ids[4];
        for (int i = 0; i < 4; ++i) ids[i] = prod.query[i].id;
        gl_fn.DeleteQueries(4, ids);
    }
    // Clearing the decision makes the next generated frame create fresh queries in whatever
    // context is then current.
    prod.queries_decided = prod.queries = false;
    prod.query_outstanding = 0;
}

void framegen_producer_counts(FramegenProducerCounts* out) {
    if (out) *out = prod.counts;
}
