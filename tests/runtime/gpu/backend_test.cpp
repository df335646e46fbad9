// The GPU-side wrappers: what they tell texture replacement about each call, on the recording
// backend double with a drawing area of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_double.h"
#include "runtime/gpu/texpack_ops.h"

namespace {

// Texture replacement that records every note; tracking and dumping are switched by the test.
struct Texpack {
    // Both start switched on, and install puts these defaults back, so a test has to change them
    // after calling install.
    int tracking = 1, dumps = 1;
    std::vector<std::string> notes;
};
// Global because the lambdas in recording_texpack capture nothing and need a fixed place for their
// notes.
Texpack tp;

// Same text format as the double's own log, but the result goes into tp.notes. The two logs are
// separate, so they do not show how a note and a backend call were ordered against each other.
std::string join(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        s += first ? "" : ",";
        s += std::to_string(a);
        first = false;
    }
    return s + ')';
}

// Pixel pointers and the last two arguments of the sampled note are not recorded, so these tests
// do not check them.
const TexpackOps recording_texpack = {
    [] { return tp.tracking; },
    [] { return tp.dumps; },
    [](uint16_t*) { tp.notes.push_back("bind"); },
    [](int x, int y, int w, int h) { tp.notes.push_back(join("write", {x, y, w, h})); },
    [](int x, int y, int w, int h) { tp.notes.push_back(join("write_begin", {x, y, w, h})); },
    [](int x, int y, int w, int h, const uint16_t*) { tp.notes.push_back(join("upload", {x, y, w, h})); },
    [](int sx, int sy, int dx, int dy, int w, int h) { tp.notes.push_back(join("copy_begin", {sx, sy, dx, dy, w, h})); },
    [] { tp.notes.push_back("copy_end"); },
    [](int page, int cx, int cy, TexelRect r, uint32_t, int) {
        tp.notes.push_back(join("sampled", {page, cx, cy, r.u0, r.v0, r.u1, r.v1}));
    },
};

// The double with a drawing area of (0,0)-(319,239) and, optionally, slot 41.
RenderBackendOps with_area;
// Both corners are inclusive: a rectangle at x 300 with width 40 is reported as 20 wide, columns
// 300 to 319.
void area(int* x1, int* y1, int* x2, int* y2) {
    *x1 = 0;
    *y1 = 0;
    *x2 = 319;
    *y2 = 239;
}
void event41(int kind, int a, int b, int c, int d, int e, int f) {
    tp.notes.push_back(join("event", {kind, a, b, c, d, e, f}));
}

// The power-on helper installs the plain double, so the altered copy has to go in afterwards. The
// copy is a global because g_render_ops keeps pointing at it. Resetting tp comes last and discards
// notes left from before.
void install(bool slot41, int type = 0) {
    gpu_test_power_on();
    with_area = backend_double_ops;
    with_area.get_draw_area = area;
    with_area.hd_texture_event = slot41 ? event41 : nullptr;
    g_render_ops = &with_area;
    g_render_type = type;
    backend_double.calls.clear();
    g_texpack_ops = &recording_texpack;
    tp = Texpack{};
}

// Detaches the recorder so that later tests in the same process do not write to it. The tests
// check with EXPECT, which carries on after a failure, so this is still reached.
void uninstall() {
    g_texpack_ops = nullptr;
    renderer_backend_reset();
}

// The notes must match completely and in order; an empty list means that nothing at all may be
// reported.
struct ReportCase {
    const char* what;
    void (*call)();
    std::vector<std::string> notes;
};

// Sampled notes read page, cx, cy, then inclusive texel bounds. In the first row u runs from 250
// to 259, past 255, so the whole span 0 to 255 is reported. In the plain triangle u goes from 0 to
// 10 but the bound is 9, while the written box counts both end pixels: 0 to 10 is 11.
const ReportCase report_cases[] = {
    {"rect u 250 w 10 crosses a 256 block", [] { renderer_draw_rect_textured(0, 0, 10, 4, 250, 0, 0, 480, 5); },
     {"sampled(5,0,480,0,0,255,3)", "write(0,0,10,4)"}},
    {"rect u 16 w 16", [] { renderer_draw_rect_textured(8, 8, 16, 2, 16, 32, 0, 480, 5); },
     {"sampled(5,0,480,16,32,31,33)", "write(8,8,16,2)"}},
    {"triangle: the far texel is never sampled",
     [] { renderer_draw_triangle_textured(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 0, 0, 480, 5); },
     {"sampled(5,0,480,0,0,9,0)", "write(0,0,11,11)"}},
    {"triangle with precise depth keeps its bounds",
     [] {
         // With a valid depth the upper u bound stays at 10 instead of being trimmed to 9.
         renderer_set_precise_depth(1, 1.0f, 2.0f, 3.0f);
         renderer_draw_triangle_textured(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 0, 0, 480, 5);
     },
     {"sampled(5,0,480,0,0,10,0)", "write(0,0,11,11)"}},
    {"the precise flag lasts one triangle",
     [] {
         // The flat triangle samples nothing, yet it uses up the flag, so the textured one after
         // it is trimmed to 9 again.
         renderer_set_precise_depth(1, 1.0f, 2.0f, 3.0f);
         renderer_draw_triangle_flat(0, 0, 1, 0, 0, 1, 0);
         renderer_draw_triangle_textured(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 0, 0, 480, 5);
     },
     {"write(0,0,2,2)", "sampled(5,0,480,0,0,9,0)", "write(0,0,11,11)"}},
    {"fill is reported unclipped", [] { renderer_fill(600, 300, 64, 32, 0x1234); }, {"write(600,300,64,32)"}},
    {"triangle wholly outside the area", [] { renderer_draw_triangle_flat(400, 300, 410, 300, 400, 310, 1); }, {}},
    {"rect of width 0", [] { renderer_draw_rect_flat(10, 10, 0, 5, 1); }, {}},
    {"rect clipped to the area", [] { renderer_draw_rect_flat(300, 230, 40, 40, 1); }, {"write(300,230,20,10)"}},
    {"line", [] { renderer_draw_line_flat(20, 5, 10, 9, 1); }, {"write(10,5,11,5)"}},
    {"poke", [] { renderer_poke(7, 9, 1); }, {"write(7,9,1,1)"}},
    {"copy without slot 41", [] { renderer_copy(1, 2, 3, 4, 5, 6); }, {"copy_begin(1,2,3,4,5,6)", "copy_end"}},
    {"upload bracket", [] {
         static const uint16_t px[4] = {};
         renderer_begin_vram_write(0, 0, 2, 2);
         renderer_upload(0, 0, 2, 2, px);
     },
     {"write_begin(0,0,2,2)", "upload(0,0,2,2)"}},
};

TEST(RendererWrappers, ReportWhatWasDrawnAndSampled) {
    for (const ReportCase& c : report_cases) {
        // Each row gets a fresh setup, so a precise flag or a note from one row cannot reach the
        // next.
        install(false);
        c.call();
        EXPECT_EQ(tp.notes, c.notes) << c.what;
        uninstall();
    }
}

TEST(RendererWrappers, DrawnRectanglesAreNotShiftedByTheOffsetAgain) {
    // The GPU passes coordinates with the drawing offset already added.
    install(false);
    // Adding the offset a second time would move the reported corner from (110,60) to (210,110).
    renderer_set_draw_offset(100, 50);
    renderer_draw_rect_flat(110, 60, 10, 10, 1);
    EXPECT_EQ(tp.notes, std::vector<std::string>{"write(110,60,10,10)"});
    uninstall();
}

TEST(RendererWrappers, SlotFortyOneTakesTheReportsWhenPresent) {
    install(true);
    renderer_fill(1, 2, 3, 4, 0);
    // A copy gives two events, kind 3 before and kind 4 after. Kind 3 carries the destination
    // (3,4) first, then the size (5,6), then the source (1,2).
    renderer_copy(1, 2, 3, 4, 5, 6);
    static const uint16_t px[1] = {};
    renderer_begin_vram_write(8, 9, 1, 1);
    renderer_upload(8, 9, 1, 1, px);
    EXPECT_EQ(tp.notes, (std::vector<std::string>{"event(0,1,2,3,4,0,0)", "event(3,3,4,5,6,1,2)",
                                                  "event(4,0,0,0,0,0,0)", "event(2,8,9,1,1,0,0)",
                                                  "event(1,8,9,1,1,0,0)"}));
    uninstall();
}

TEST(RendererWrappers, TrackingOffStillClosesTheUploadBracket) {
    install(false);
    // Turning tracking off silences the notes only; the backend must still get hd_upload(0) to
    // match hd_upload(1).
    tp.tracking = 0;
    static const uint16_t px[1] = {};
    renderer_begin_vram_write(0, 0, 1, 1);
    renderer_upload(0, 0, 1, 1, px);
    renderer_upload_snapshot(0, 0, 1, 1, px);
    EXPECT_TRUE(tp.notes.empty());
    EXPECT_EQ(backend_double.calls,
              (std::vector<std::string>{"hd_upload(1)", "upload(0,0,1,1)", "hd_upload(0)", "upload(0,0,1,1)"}))
        << "the snapshot upload opens and closes no bracket";
    uninstall();
}

TEST(RendererWrappers, OpenGlRecordsNoSampledRegions) {
    // Type 1 drops the sampled notes for both the rectangle and the triangle, while the write
    // notes stay.
    install(false, 1);
    renderer_draw_rect_textured(0, 0, 10, 4, 250, 0, 0, 480, 5);
    renderer_draw_triangle_textured(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 0, 0, 480, 5);
    EXPECT_EQ(tp.notes, (std::vector<std::string>{"write(0,0,10,4)", "write(0,0,11,11)"}));
    uninstall();
}

TEST(RendererWrappers, DumpingOffRecordsNoSampledRegions) {
    install(false);
    // Sampled regions depend on the dump switch, writes do not: tracking is still on, so the write
    // note remains.
    tp.dumps = 0;
    renderer_draw_rect_textured(0, 0, 10, 4, 250, 0, 0, 480, 5);
    EXPECT_EQ(tp.notes, std::vector<std::string>{"write(0,0,10,4)"});
    uninstall();
}

TEST(RendererWrappers, InitBindsTheImageForTextureReplacementFirst) {
    install(false);
    // Static because the image takes 1 MiB, a lot for a stack, and because the double still holds
    // the pointer after the test ends.
    static uint16_t image[1024 * 512];
    renderer_init(image);
    EXPECT_EQ(tp.notes, std::vector<std::string>{"bind"});
    EXPECT_EQ(backend_double.vram, image);
    uninstall();
}

}  // namespace
