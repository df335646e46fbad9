// The render thread's side of the ring: gl_execute_record decodes each record and runs the same
// direct operations the emulation thread runs in direct mode, thins presents while the thread
// lags, and measures what each guest frame costs the render thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/framegen/framegen_capture.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_producer.h"
#include "render/framegen/framegen_settings.h"
#include "render/threaded/ring_words.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide.h"
#include "render/present/present_log.h"
#include "render/present/present_record.h"
#include "render/present/presentation.h"
#include "runtime/gpu/texpack_ops.h"

namespace {

// Frame timing of the render thread (render thread only, apart from the cost counters).
struct FrameTiming {
    // decided makes the check for query support run once per context. queries then tells whether
    // the 32 query objects exist and frames can be timed on the GPU.
    bool decided, queries;
    GLuint query[32];          // 8 frame slots of 4
    // open lasts from a frame's first record to its cost mark. measured means the frame began with
    // a GPU query, while query_active means one is running right now, which is false during a
    // suspension. interrupted makes the close discard the frame's numbers.
    bool open, interrupted, suspended, measured, query_active;
    uint64_t start_ns, idle_at_start, excluded_ns, suspended_at;
    // The presentation's time total (present_time_total_ns) at the frame's start and at the
    // suspension; the swaps of a suspension are inside its excluded time already.
    uint64_t present_at_start, present_at_suspend;
    uint64_t frame_index;      // frames opened so far
    int used_in_slot;          // query objects begun for the open frame
    // Frames waiting for their query results, oldest first (at most 8).
    struct Pending {
        // queries is how many of the slot's four objects the frame used, and cost_ns is its CPU
        // cost, kept here until the GPU time can be set against it.
        int slot, queries;
        uint64_t cost_ns;
    } pending[8];
    int pending_count;
};
FrameTiming ft{};

std::atomic<uint64_t> presents_stale{0};
bool dropped_last = false;
std::atomic<int> timing_flag{0};

// Cost counters, written on the render thread and read anywhere.
struct CostCounters {
    // cost_ns sums the larger of CPU and GPU time per frame, or the CPU time alone for frames
    // without a query. frames counts both sorts, gpu_frames only those with query results, and
    // interrupted frames are in neither.
    std::atomic<uint64_t> frames, cost_ns, cpu_cost_ns, gpu_ns, gpu_frames, interrupted;
    std::atomic<double> avg_cost_s, avg_gpu_s;
};
CostCounters cost{};

EnvSwitch gpu_timer_env{"PSX_DYNRES_GPU_TIMER", EnvRule::DefaultOn};

void add(std::atomic<uint64_t>& v, uint64_t n) { v.fetch_add(n, std::memory_order_relaxed); }
// Moving average that gives a new sample one tenth of the weight: 10 ms followed by a 20 ms sample
// becomes 11 ms. An average of zero means no sample yet, so the first one is taken whole. The
// separate load and store rely on there being a single writer.
void average(std::atomic<double>& avg, double sample) {
    const double a = avg.load(std::memory_order_relaxed);
    avg.store(a > 0 ? 0.1 * sample + 0.9 * a : sample, std::memory_order_relaxed);
}

void decide_queries() {
    if (ft.decided) return;
    ft.decided = true;
    ft.queries = gl_fn.GenQueries && gl_fn.BeginQuery && gl_fn.EndQuery && gl_fn.GetQueryObjectui64v &&
                 env_switch(gpu_timer_env);
    if (ft.queries) gl_fn.GenQueries(32, ft.query);
}

// Queries are created before the clock is read, so their creation is not charged to the frame. The
// slot comes from frame_index before it is incremented: index 10 gives slot 2, whose first object
// is query[8]. With eight frames already pending, the frame runs without a query and is costed by
// CPU time only.
void timing_open() {
    decide_queries();
    ft.open = true;
    ft.interrupted = ft.suspended = ft.measured = false;
    ft.excluded_ns = 0;
    ft.start_ns = framegen_clock_ns();
    ft.idle_at_start = render_thread_idle_ns();
    ft.present_at_start = present_time_total_ns();
    ft.used_in_slot = 0;
    if (ft.queries && ft.pending_count < 8) {
        gl_fn.BeginQuery(GL_TIME_ELAPSED, ft.query[(ft.frame_index & 7) * 4]);
        ft.used_in_slot = 1;
        ft.measured = true;
        ft.query_active = true;
    }
    ft.frame_index++;
}

// Takes finished frames from the front and stops at the first one not ready, because asking for
// GL_QUERY_RESULT too early would block the render thread until the GPU catches up.
void collect_gpu_results() {
    while (ft.pending_count > 0) {
        const FrameTiming::Pending& p = ft.pending[0];
        GLint ready = 0;
        // Asking about the frame's last query is enough: OpenGL makes results of one query type
        // available in the order they were issued.
        if (gl_fn.GetQueryObjectiv) gl_fn.GetQueryObjectiv(ft.query[p.slot * 4 + p.queries - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        uint64_t gpu = 0;
        for (int i = 0; i < p.queries; ++i) {
            GLuint64 v = 0;
            gl_fn.GetQueryObjectui64v(ft.query[p.slot * 4 + i], GL_QUERY_RESULT, &v);
            gpu += v;
        }
        add(cost.frames, 1);
        add(cost.gpu_frames, 1);
        add(cost.cpu_cost_ns, p.cost_ns);
        add(cost.gpu_ns, gpu);
        // CPU and GPU work overlap, so the slower side is the frame's cost: 5 ms of CPU and 8 ms
        // of GPU count as 8 ms, not 13.
        add(cost.cost_ns, std::max(p.cost_ns, gpu));
        average(cost.avg_cost_s, p.cost_ns * 1e-9);
        average(cost.avg_gpu_s, gpu * 1e-9);
        // p refers to pending[0], which this move overwrites, so it has to stay the last step of
        // the loop.
        std::memmove(ft.pending, ft.pending + 1, sizeof(ft.pending[0]) * size_t(--ft.pending_count));
    }
}

void timing_close() {
    // A frame closed during a suspension is resumed first, so that the suspended time reaches
    // excluded_ns. This must come before open is cleared, since the resume does nothing for a
    // closed frame.
    if (ft.suspended) gl_frame_timing_resume();
    ft.open = false;
    const bool query_running = ft.query_active;
    ft.query_active = false;
    // The running query still has to be ended, or the next frame could not begin its own. Its
    // result is never read.
    if (ft.interrupted) {
        if (query_running) gl_fn.EndQuery(GL_TIME_ELAPSED);
        add(cost.interrupted, 1);
        collect_gpu_results();
        return;
    }
    const uint64_t now = framegen_clock_ns(), idle = render_thread_idle_ns() - ft.idle_at_start;
    const uint64_t presenting = present_time_total_ns() - ft.present_at_start;
    const uint64_t spent = now - ft.start_ns, taken = idle + presenting + ft.excluded_ns;
    // What remains is the thread's own work: 16 ms elapsed with 6 idle, 2 presenting and 1
    // excluded leaves 7. The comparison keeps the unsigned subtraction from wrapping when the
    // parts add up to more than the whole.
    const uint64_t c = spent > taken ? spent - taken : 0;
    if (ft.measured) {
        if (query_running) gl_fn.EndQuery(GL_TIME_ELAPSED);
        // There is room here because measured is only set when fewer than eight frames were
        // pending at the open, and collecting can only shorten the list. The slot uses frame_index
        // - 1, as the open has already advanced it.
        ft.pending[ft.pending_count++] = FrameTiming::Pending{int((ft.frame_index - 1) & 7), ft.used_in_slot, c};
    } else {
        add(cost.frames, 1);
        add(cost.cost_ns, c);
        add(cost.cpu_cost_ns, c);
        average(cost.avg_cost_s, c * 1e-9);
    }
    collect_gpu_results();
}


void present(int16_t opcode, const uint8_t* payload, uint32_t size) {
    // Never drops two presents in a row, so a lasting backlog still shows every second one: drop,
    // show, drop, show. Frame generation is told of the drop and may take the present over, which
    // then counts as shown.
    const bool drop = render_thread_frames_queued() >= 2 && !dropped_last;
    if (framegen_is_enabled() && framegen_plan_present(opcode, payload, size, drop)) {
        dropped_last = false;
        return;
    }
    if (drop) {
        presents_stale.fetch_add(1, std::memory_order_relaxed);
        dropped_last = true;
        return;
    }
    dropped_last = false;
    gl_present_record_run(opcode, payload, size);
}

}  // namespace

// Most cases read their words without consulting payload_size, so the producer must write exactly
// the layout indexed here. Cases leave with break, not return, so that the site tag is cleared at
// the end and cannot leak into later drawing.
void gl_execute_record(uint64_t, const RenderCommandHeader* h, const uint8_t* p) {
    const uint16_t flags = uint16_t(h->flags);
    // The widescreen answers the producer stamped on the record: the class code reads them here.
    gl_wide_set_site_tag(flags & 1, (flags >> 1) & 1, (flags >> 2) & 3);
    const int16_t op = h->opcode;
    // Handled before the open below, so a mark ends a frame without starting another. The next
    // frame opens at the first record after it.
    if (op == RC_FRAME_COST_MARK) {
        if (ft.open) timing_close();
        gl_wide_set_site_tag(0, 0, 0);
        return;
    }
    const bool framegen_on = framegen_is_enabled() != 0;
    if (!ft.open && (framegen_on || timing_flag.load(std::memory_order_relaxed))) timing_open();
    // Capture comes before execution and sees every record but the cost mark, including those
    // whose case below does nothing.
    if (framegen_on) framegen_capture_record(op, flags, p, h->payload_size);
    const RenderBackendOps& d = *gl_direct_backend_ops();
    switch (op) {
    case RC_SET_BLEND: d.set_blend(sw(p, 0), sw(p, 1)); break;
    case RC_SET_MASK_BITS: d.set_mask_bits(sw(p, 0), sw(p, 1)); break;
    case RC_SET_TEXTURE_WINDOW: d.set_texture_window(word(p, 0)); break;
    case RC_SET_MODULATION_COLOR: d.set_modulation_color(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3)); break;
    case RC_SET_PRECISE_XY: d.set_precise_xy(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), sw(p, 6)); break;
    case RC_SET_PRECISE_DEPTH: d.set_precise_depth(sw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3)); break;
    case RC_FILL: d.fill(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4)); break;
    case RC_COPY: d.copy(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5)); break;
    case RC_DRAW_TRIANGLE_FLAT: d.draw_triangle_flat(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), hw(p, 6)); break;
    case RC_DRAW_TRIANGLE_GOURAUD:
        d.draw_triangle_gouraud(sw(p, 0), sw(p, 1), hw(p, 2), sw(p, 3), sw(p, 4), hw(p, 5), sw(p, 6), sw(p, 7), hw(p, 8));
        break;
    case RC_DRAW_TRIANGLE_TEXTURED:
        d.draw_triangle_textured(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), sw(p, 6), sw(p, 7),
                                 sw(p, 8), sw(p, 9), sw(p, 10), sw(p, 11), hw(p, 12), hw(p, 13), hw(p, 14));
        break;
    case RC_DRAW_TRIANGLE_TEXTURED_GOURAUD:
        d.draw_triangle_textured_gouraud(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), word(p, 4), sw(p, 5), sw(p, 6),
                                         sw(p, 7), sw(p, 8), word(p, 9), sw(p, 10), sw(p, 11), sw(p, 12), sw(p, 13),
                                         word(p, 14), hw(p, 15), hw(p, 16), hw(p, 17), sw(p, 18));
        break;
    case RC_DRAW_RECT_FLAT: d.draw_rect_flat(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4)); break;
    case RC_DRAW_RECT_TEXTURED:
        d.draw_rect_textured(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), hw(p, 6), hw(p, 7), hw(p, 8));
        break;
    case RC_DRAW_RECT_TEXTURED_EX:
        d.draw_rect_textured_ex(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), sw(p, 6), sw(p, 7),
                                hw(p, 8), hw(p, 9), hw(p, 10));
        break;
    case RC_DRAW_LINE_FLAT: d.draw_line_flat(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), hw(p, 4)); break;
    case RC_DRAW_LINE_GOURAUD: d.draw_line_gouraud(sw(p, 0), sw(p, 1), hw(p, 2), sw(p, 3), sw(p, 4), hw(p, 5)); break;
    case RC_POKE: d.poke(sw(p, 0), sw(p, 1), hw(p, 2)); break;
    case RC_UPLOAD: {
        // The pixels follow the four words; they sit 16-byte aligned in the ring.
        const int w = sw(p, 2), hh = sw(p, 3);
        // The 64-bit product cannot overflow as int would. A 64 x 32 upload needs 16 + 4096 = 4112
        // bytes; a shorter payload uploads nothing, while an empty or negative size is still
        // passed on, with null pixels.
        if (w > 0 && hh > 0 && uint64_t(h->payload_size) >= 16 + 2 * uint64_t(w) * uint64_t(hh))
            d.upload(sw(p, 0), sw(p, 1), w, hh, reinterpret_cast<const uint16_t*>(p + 16));
        else if (w <= 0 || hh <= 0)
            d.upload(sw(p, 0), sw(p, 1), w, hh, nullptr);
        break;
    }
    case RC_SET_DRAW_AREA: d.set_draw_area(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3)); break;
    case RC_SET_DRAW_OFFSET: d.set_draw_offset(sw(p, 0), sw(p, 1)); break;
    // The native widescreen slots run through the direct instance's table.
    case RC_SET_WIDE_MODE: if (d.set_wide_mode) d.set_wide_mode(sw(p, 0), sw(p, 1)); break;
    case RC_SET_WIDE_DISPLAY: if (d.set_wide_display) d.set_wide_display(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3)); break;
    case RC_ADD_WIDE_SURFACE: if (d.add_wide_surface) d.add_wide_surface(sw(p, 0)); break;
    case RC_WIDE_RESET: if (d.wide_reset) d.wide_reset(); break;
    case RC_WIDE_FILL: if (d.wide_fill) d.wide_fill(sw(p, 0), sw(p, 1), sw(p, 2), hw(p, 3)); break;
    case RC_WIDE_CLEAR_MARGINS:
        if (d.wide_clear_margins) d.wide_clear_margins(sw(p, 0), sw(p, 1), sw(p, 2), hw(p, 3), sw(p, 4));
        break;
    case RC_PROJECTED_OVERSIZE: {
        // The payload starts with 24 doubles, 192 bytes, copied out to get properly typed storage.
        // Word indices on t count from behind them.
        double record[24];
        std::memcpy(record, p, sizeof record);
        const uint8_t* t = p + sizeof record;
        gl_projected_oversize(record, hw(t, 0), hw(t, 1), hw(t, 2), sw(t, 3), sw(t, 4), sw(t, 5));
        break;
    }
    case RC_FRAMEGEN_HUGE_TRIANGLE: framegen_note_huge_triangle(sw(p, 0)); break;
    case RC_FRAMEGEN_VIEW: break;   // the capture step keeps it while frame generation is on
    case RC_INTERPOLATION_SOURCE: interpolation_source_flip_aware(sw(p, 0)); break;
    case RC_PRESENT_OVERSIZE:
    case RC_PRESENT_OVERSIZE_WIDE: present(op, p, h->payload_size); break;
    case RC_PRESENT_PARAMS: gl_exec_present_params(sw(p, 0), sw(p, 1), sw(p, 2)); break;
    case RC_FBO_PEEK: {
        // The record carries a raw pointer in bytes 16 to 23, behind the four words, so the
        // caller's buffer must stay alive until this record has run.
        uint64_t addr = 0;
        std::memcpy(&addr, p + 16, 8);
        fbo_peek(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), reinterpret_cast<uint16_t*>(uintptr_t(addr)));
        break;
    }
    case RC_SET_PRECISE_AUX: d.set_precise_aux(sw(p, 0), fw(p, 1), fw(p, 2), fw(p, 3)); break;
    case RC_HD_TEXTURE_EVENT: gl_hd_texture_event(sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5), sw(p, 6)); break;
    case RC_SET_DITHER: d.set_dither(sw(p, 0)); break;
    case RC_DYNAMIC_SCALE:
        if (h->payload_size >= 24) {
            const int32_t words[6] = {sw(p, 0), sw(p, 1), sw(p, 2), sw(p, 3), sw(p, 4), sw(p, 5)};
            dynres_execute_step(words);
        }
        break;
    default: break;   // 35 (none) and 38 have no consumer in this program, unknown opcodes
    }
    gl_wide_set_site_tag(0, 0, 0);
}

// Texture replacement's notes by kind, on the thread that owns the context. A finished upload's
// pixels are taken from the CPU image in use, where the upload has landed.
void gl_hd_texture_event(int kind, int a, int b, int c, int d, int e, int f) {
    if (!g_texpack_ops) return;
    switch (kind) {
    case 0: g_texpack_ops->note_write(a, b, c, d); break;
    case 1: {
        const uint16_t* image = gl_state.cpu_vram;
        if (!image || c <= 0 || d <= 0) break;
        const int w = std::min(c, 1024), h = std::min(d, 512);
        std::vector<uint16_t> px(size_t(w) * size_t(h));
        // Coordinates wrap at the VRAM edges: with a = 1020 and w = 8 the columns read are 1020 to
        // 1023, then 0 to 3. The masks also bring negative positions into range.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) px[size_t(j) * w + i] = image[((b + j) & 511) * 1024 + ((a + i) & 1023)];
        // px is freed when this case ends, so its pointer is valid only during the call.
        g_texpack_ops->note_upload(a, b, w, h, px.data());
        break;
    }
    case 2: g_texpack_ops->note_write_begin(a, b, c, d); break;
    // The arguments change order here: e and f go first, ahead of the rectangle in a to d.
    case 3: g_texpack_ops->note_copy_begin(e, f, a, b, c, d); break;
    case 4: g_texpack_ops->note_copy_end(); break;
    default: break;
    }
}

uint64_t gl_render_timer(uint64_t, uint64_t now_ns) { return framegen_render_timer(now_ns); }

void gl_executor_reset() {
    // Called by the thread that holds the context (threaded mode's entry).
    if (ft.decided && ft.queries && gl_fn.DeleteQueries && gl_state.gl_ready) gl_fn.DeleteQueries(32, ft.query);
    // Clearing decided makes the next frame create fresh query objects, and frames still waiting
    // for results are forgotten. timing_flag is left as it is.
    ft = FrameTiming{};
    dropped_last = false;
    presents_stale.store(0);
    gl_wide_set_site_tag(0, 0, 0);
    for (std::atomic<uint64_t>* v : {&cost.frames, &cost.cost_ns, &cost.cpu_cost_ns, &cost.gpu_ns, &cost.gpu_frames,
                                     &cost.interrupted})
        v->store(0);
    cost.avg_cost_s.store(0);
    cost.avg_gpu_s.store(0);
}

// Ending the query also frees GL_TIME_ELAPSED for other use, as OpenGL allows one active query per
// target. Frames without a query are suspended too, since their CPU time must leave out the gap.
void gl_frame_timing_suspend() {
    if (!ft.open || ft.suspended) return;
    if (ft.query_active) gl_fn.EndQuery(GL_TIME_ELAPSED);
    ft.query_active = false;
    ft.suspended = true;
    ft.suspended_at = framegen_clock_ns();
    ft.present_at_suspend = present_time_total_ns();
}

void gl_frame_timing_resume() {
    if (!ft.open || !ft.suspended) return;
    ft.suspended = false;
    const uint64_t now = framegen_clock_ns();
    ft.excluded_ns += now > ft.suspended_at ? now - ft.suspended_at : 0;
    // Moves the baseline past presents made while suspended, which excluded_ns already covers.
    // With totals of 100 at the start, 130 at suspension and 150 at resume, the baseline becomes
    // 120; a total of 160 at the close gives 40, the 30 before plus the 10 after.
    ft.present_at_start += present_time_total_ns() - ft.present_at_suspend;
    if (!ft.measured || ft.interrupted) return;
    // The frame's further work goes into the next query object of its slot; with the slot's four
    // used up the frame can no longer be measured whole.
    if (ft.used_in_slot < 4) {
        gl_fn.BeginQuery(GL_TIME_ELAPSED, ft.query[((ft.frame_index - 1) & 7) * 4 + ft.used_in_slot]);
        ft.used_in_slot++;
        ft.query_active = true;
    } else {
        ft.interrupted = true;
    }
}

bool gl_frame_timing_open() { return ft.open; }

// Only sets a mark: a running query goes on until the close, which ends it and counts the frame as
// interrupted.
void gl_frame_timing_interrupt() {
    if (ft.open) ft.interrupted = true;
}

uint64_t gl_presents_stale() { return presents_stale.load(std::memory_order_relaxed); }

// Each counter is loaded on its own, so a read during an update can mix values from before and
// after it. The order must match the fields of GlRenderCost.
void gl_render_cost_get(GlRenderCost* out) {
    *out = GlRenderCost{cost.frames.load(),     cost.cost_ns.load(),    cost.cpu_cost_ns.load(),
                        cost.gpu_ns.load(),     cost.gpu_frames.load(), cost.interrupted.load(),
                        cost.avg_cost_s.load(), cost.avg_gpu_s.load()};
}

// The host frame's render-thread timing flag; returns the old value.
int framegen_set_active(int on) { return timing_flag.exchange(on ? 1 : 0); }
bool framegen_timing_active() { return timing_flag.load(std::memory_order_relaxed) != 0; }
