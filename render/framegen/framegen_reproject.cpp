// Reprojection warp passes: targets, programs, the ID pass, the grid warp and the fill pass.
#include "render/framegen/framegen_reproject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_settings.h"
#include "render/framegen/framegen_warp.h"
#include "render/gl/gl_dynres_steps.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_targets.h"
#include "render/threaded/gl_threaded.h"

// Draws an in-between frame by moving the pixels of a captured real frame. framegen_warp first
// copies the capture into the target. The ID pass then rasterises the record's triangles and
// rectangles as class, inverse depth and view; the grid pass moves each grid point by its view's
// transform; the warp pass draws the grid with depth testing, and the fill pass settles the
// remaining pixels by class. This struct is the shared state of all passes. Its solve and
// placements are only read here, so they must belong to the record being warped.
FramegenWarpPass framegen_warp_pass;


// The two debug switches of the reprojection, read by the emulation thread when frame
// generation is switched (the settings may change the environment while the render thread runs).
static std::atomic<int> rp_env_debug{0}, rp_env_noprev{0};

// Only stores the switches: framegen_build_programs copies them into the pass state when it
// builds, so a change shows after the programs have been released and built again. Text that does
// not start with a number gives debug mode 0. Relaxed order is enough because no other data is
// published through the two values.
void framegen_reproject_read_env() {
    const std::string dbg = env_live_get("PSX_RP_DEBUG");
    rp_env_debug.store(std::atoi(dbg.c_str()), std::memory_order_relaxed);
    rp_env_noprev.store(env_truth(env_live_get("PSX_RP_NOPREV").c_str(), EnvRule::NonZero) ? 1 : 0,
                        std::memory_order_relaxed);
}

namespace {

// Counted in floats, not vertices: at five floats a vertex this holds 65536 vertices before the
// first growth.
constexpr uint64_t kFirstIdFloats = 327680;
constexpr float kFlatTolerance = 24.0f;

// Covers the viewport with one triangle, (-1, -1) (3, -1) (-1, 3), built from gl_VertexID alone.
// It needs no attributes, so the grid and fill passes draw three vertices with the attribute-free
// vertex array.
const char* const kFullScreenVs = R"(#version 330
void main() {
    float x = gl_VertexID == 1 ? 3.0 : -1.0;
    float y = gl_VertexID == 2 ? 3.0 : -1.0;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
)";

// Decides each target pixel by the class at its place in the ID texture, which has two texels per
// 1x pixel: at scale 4 and origin 0, fragment 10.5 is 1x position 2.625 and reads ID texel 5.
// Class 0 takes the capture and so covers anything warped onto it, which keeps overlays still.
// Classes 1 and 2 are discarded, leaving the warped pixel or the opening copy. Class 3 takes the
// other frame, or the capture when there is none.
const char* const kFillFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 o_color;
void main() {
    vec2 fp = gl_FragCoord.xy;
    vec2 p = (fp - u_org) / u_S;
    ivec2 zc = clamp(ivec2(floor(2.0 * p)), ivec2(0), ivec2(u_zsize) - 1);
    float cls = texelFetch(u_z, zc, 0).g;
    ivec2 t = ivec2(floor(fp - u_org + u_srcorg * u_S));
    if (u_dbg == 2) {
        o_color = vec4(cls > 0.5 && cls < 1.5 ? 0.0 : 1.0, cls > 1.5 && cls < 2.5 ? 1.0 : 0.0,
                       cls > 2.5 ? 1.0 : (cls < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (cls > 2.5) {
        o_color = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (cls > 0.5) discard;
    o_color = texelFetch(u_src, t, 0);
}
)";

// With w fixed at 1 the inverse depth is interpolated linearly across the screen, which is correct
// for 1/z but would not be for z itself. Class and view are flat because a blend of two of them
// would name a third that no vertex has.
const char* const kIdVs = R"(#version 330
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    v_iz = a.z;
    v_cls = a.w;
    v_view = av;
    gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kIdFs = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o_color;
void main() { o_color = vec4(v_iz, v_cls, v_view, 1.0); }
)";

// Grid pass: one fragment per point of the warp grid ((width + 1) x (height + 1), a point per
// 1x pixel corner), written as its moved position, depth, and the flag of the cell whose (0, 1)
// corner it is. A point moves when its own ID texel is a warped one with a depth; a cell is
// drawn only when all four corners are and agree. Worked out once per point here rather than
// in the vertex stage of the warp, where the points are shared by up to six triangles.
const char* const kGridFs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec4 o_point;
vec4 id_at(ivec2 g) {
    ivec2 c = clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, c, 0);
}
void main() {
    ivec2 gp = ivec2(gl_FragCoord.xy);
    ivec2 base = gp - ivec2(0, 1);
    vec2 p = vec2(gp);
    bool bad = false;
    float zmin = 1e30, zmax = 0.0, view0 = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec4 t = id_at(base + ivec2(k & 1, k >> 1));
        if (t.g < 0.5 || t.g > 1.5 || t.r <= 0.0) bad = true;
        else {
            float z = 1.0 / t.r;
            zmin = min(zmin, z);
            zmax = max(zmax, z);
        }
        if (k == 0) view0 = t.b;
        else if (t.b != view0) bad = true;
    }
    if (!bad && zmax > zmin * 1.06 + 4.0) bad = true;
    vec2 pos = p;
    float depth = 1.0;
    vec4 t = id_at(gp);
    if (!(t.g < 0.5 || t.g > 1.5 || t.r <= 0.0)) {
        int vi = clamp(int(t.b + 0.5), 0, 3);
        vec4 V = u_view[vi];
        float Z = 1.0 / t.r;
        vec2 rel = p - u_ox;
        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
        vec3 Pt;
        for (int i = 0; i < 3; ++i) {
            vec4 row = u_M[3 * vi + i];
            Pt[i] = dot(row.xyz, P) + row.w;
        }
        Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
        pos = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
        depth = clamp(Pt.z / 262144.0, 0.0, 1.0);
    }
    o_point = vec4(pos, depth, bad ? 1.0 : 0.0);
}
)";

// Warp pass: one vertex per grid point, drawn indexed with two triangles per cell. The cell's
// flag is flat and comes from the last vertex of a triangle: both triangles of cell (x, y) end
// at its corner (x, y + 1), and each grid point is that corner of one cell only.
const char* const kWarpVs = R"(#version 330
uniform sampler2D u_pts;
uniform ivec2 u_grid;
uniform vec2 u_size;
flat out float v_bad;
out vec2 v_src;
void main() {
    ivec2 gp = ivec2(gl_VertexID % u_grid.x, gl_VertexID / u_grid.x);
    vec4 g = texelFetch(u_pts, gp, 0);
    v_bad = g.w;
    v_src = vec2(gp);
    gl_Position = vec4(g.x / u_size.x * 2.0 - 1.0, g.y / u_size.y * 2.0 - 1.0, g.z * 2.0 - 1.0, 1.0);
}
)";

// Turns the interpolated 1x position into a capture texel without filtering: at scale 4, position
// 2.625 reads texel 10. Discarded cells leave the opening copy visible. Debug mode 1 shows the
// source position as a gradient repeating every 32 pixels.
const char* const kWarpFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
flat in float v_bad;
in vec2 v_src;
out vec4 o_color;
void main() {
    if (v_bad > 0.0) discard;
    if (u_dbg == 1) {
        o_color = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    o_color = texelFetch(u_src, ivec2(floor((u_srcorg + v_src) * u_S)), 0);
}
)";

// Null pointers and zero names are skipped, and each name is zeroed after deletion, so a second
// call does nothing and callers can read 0 as not created.
void delete_fbo_set(GLuint* fbo, GLuint* texture, GLuint* rb) {
    if (fbo && *fbo) gl_fn.DeleteFramebuffers(1, fbo);
    if (texture && *texture) glDeleteTextures(1, texture);
    if (rb && *rb) gl_fn.DeleteRenderbuffers(1, rb);
    if (fbo) *fbo = 0;
    if (texture) *texture = 0;
    if (rb) *rb = 0;
}

// Has to run before every framegen_window_note, since the window is set up on first use; a base
// hold that is not positive marks it as not yet set up.
void ensure_window() {
    if (framegen_window.base_hold.get() <= 0.0) framegen_window_init(&framegen_window, 2.0, 16.0);
}

// The index is the record's position in the four capture lists. Null and positions outside 0 to 3
// become -1, which capture_of refuses.
int record_index(const FramegenFrameRecord* r) {
    if (!r) return -1;
    const std::ptrdiff_t i = r - framegen_cap.lists;
    return i >= 0 && i < 4 ? int(i) : -1;
}

double ms_since(uint64_t start) { return double(monotonic_ns() - start) * 1e-6; }

// Appends one vertex, doubling the buffer when it is full. Vertex 65537 needs 327685 floats, more
// than the first 327680, so the capacity becomes 655360. When the allocation fails the old buffer
// and count stay as they were and false travels up to id_pass, which gives up the pass.
bool push_vertex(float x, float y, float inv_z, float cls, float view) {
    FramegenWarpPass& w = framegen_warp_pass;
    if (uint64_t(w.id_count + 1) * 5 > w.id_capacity) {
        const uint64_t cap = w.id_capacity ? w.id_capacity * 2 : kFirstIdFloats;
        auto* grown = static_cast<FramegenIdVertex*>(framegen_alloc(cap * sizeof(float)));
        if (!grown) return false;
        // The test keeps memcpy away from the null buffer of the very first allocation.
        if (w.id_count) std::memcpy(grown, w.id_vertices, size_t(w.id_count) * sizeof(FramegenIdVertex));
        framegen_release(w.id_vertices);
        w.id_vertices = grown;
        w.id_capacity = cap;
    }
    w.id_vertices[w.id_count++] = FramegenIdVertex{x, y, inv_z, cls, view};
    return true;
}

// Journal access: u16 opcode, u16 flags, payload from byte 8.
int16_t journal_op(const FramegenFrameRecord* r, int j) {
    // Copied bytewise because a record's offset need not be aligned for a direct read.
    uint16_t op;
    std::memcpy(&op, r->journal + r->record_offsets[j], 2);
    return int16_t(op);
}
// Word i starts 8 + 4 * i bytes into the record, so word 2 is at byte 16. Nothing checks i against
// the record's length; callers ask only for words their opcode carries.
int32_t journal_word(const FramegenFrameRecord* r, int j, int i) {
    int32_t v;
    std::memcpy(&v, r->journal + r->record_offsets[j] + 8 + 4 * i, 4);
    return v;
}
// Both range tests rely on the opcodes between the named ends being contiguous, so a new opcode
// placed inside a range is treated as that shape at once.
bool is_triangle(int op) { return (op >= RC_DRAW_TRIANGLE_FLAT && op <= RC_DRAW_TRIANGLE_TEXTURED_GOURAUD) || op == RC_PROJECTED_OVERSIZE; }
bool is_rect(int op) { return op >= RC_DRAW_RECT_FLAT && op <= RC_DRAW_RECT_TEXTURED_EX; }
// Gives -1 when the record has no primitive: no index table, j beyond the table, or an entry
// outside the list. Callers skip such triangles, so a journal record without geometry data leaves
// no mark in the ID pass.
int prim_of(const FramegenFrameRecord* r, int j) {
    if (!r->prim_index || j >= r->prim_index_capacity) return -1;
    const int p = r->prim_index[j];
    return p >= 0 && uint32_t(p) < r->prims.count ? p : -1;
}

void extent(const FramegenPrimRecord& p, float* w, float* h) {
    *w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    *h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

// One row per view: screen offset x and y, projection distance, and 1 when the row was measured.
// The rows go to the grid shader as four vec4 values in this layout, so their order is shared with
// u_view.
struct ViewEstimate {
    float v[4][4];
};

// Recovers each view's screen centre from the vertices placed by the camera. A vertex with X = 50,
// Z = 200 and H = 400 projects to 100; if it was drawn at sx = 260, it votes for an offset of 160.
// The result is the mean of all votes, and the projection distance is the mean of H.
ViewEstimate estimate_views(const FramegenFrameRecord* r) {
    const FramegenWarpPass& w = framegen_warp_pass;
    double acc[4][4] = {};
    if (w.placements)
        for (uint32_t i = 0; i < r->prims.count; ++i) {
            const FramegenPrimRecord& p = r->prims.records[i];
            for (int k = 0; k < 3; ++k) {
                const FramegenVertexPlacement& pl = w.placements[3 * i + k];
                const float X = p.pos[3 * k], Y = p.pos[3 * k + 1], Z = p.pos[3 * k + 2], H = p.proj[k];
                // The negated comparisons also reject NaN, which a plain Z < 1 would let through
                // into the sums. The view test keeps the index inside the four accumulators.
                if (pl.placement != FRAMEGEN_CAMERA || pl.view < 0 || pl.view > 3 || !(Z >= 1.0f) || !(H > 0.0f))
                    continue;
                double* a = acc[int(pl.view)];
                a[0] += double(p.sx[k]) - double(X) * H / Z;
                a[1] += double(p.sy[k]) - double(Y) * H / Z;
                a[2] += H;
                a[3] += 1.0;
            }
        }
    ViewEstimate e{};
    for (int v = 0; v < 4; ++v) {
        if (acc[v][3] > 0.0) {
            const double n = acc[v][3];
            e.v[v][0] = float(acc[v][0] / n), e.v[v][1] = float(acc[v][1] / n), e.v[v][2] = float(acc[v][2] / n);
            e.v[v][3] = 1.0f;
        } else {
            // An unmeasured view gets a projection distance of 1 because the grid shader divides
            // by it; the last value stays 0 so that classify refuses to warp anything with this
            // view.
            e.v[v][0] = 0.0f, e.v[v][1] = 0.0f, e.v[v][2] = 1.0f, e.v[v][3] = 0.0f;
        }
    }
    return e;
}

float view_area(const FramegenViewSolve& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }

// Class and per-vertex inverse depths of one triangle of the warped record.
int classify(int prim, const FramegenPrimList* list, const ViewEstimate& ve, float threshold, int* view_out,
             float inv_z[3]) {
    const FramegenWarpPass& w = framegen_warp_pass;
    const FramegenPrimRecord& p = list->records[prim];
    // An object that moved by itself cannot follow the camera's transform, so its vertices are
    // refused below. An object that stood still is handled like camera geometry.
    const bool own = framegen_tri_has_own_motion(list, prim, w.solve, w.placements);
    int v = -1;
    bool all = true, same = true;
    for (int k = 0; k < 3; ++k) {
        bool q = false;
        if (w.placements) {
            const FramegenVertexPlacement& pl = w.placements[3 * prim + k];
            // The depth test also bounds the inverse depth taken below: with Z at least 1 it lies
            // between 0 and 1.
            q = (pl.placement == FRAMEGEN_CAMERA || (pl.placement == FRAMEGEN_OBJECT && !own)) &&
                p.pos[3 * k + 2] >= 1.0f;
            if (q) {
                if (v < 0) v = pl.view;
                else if (pl.view != v) same = false;
            }
        }
        all = all && q;
        inv_z[k] = 0.0f;
    }
    *view_out = 0;
    const FramegenSolveState* s = w.solve;
    // Warping needs three usable vertices in one view, a measured projection for it, a successful
    // solve and an area that reaches the threshold. If one of these is missing, the inverse depths
    // stay 0 and the grid shader moves no point on this triangle.
    if (all && same && v >= 0 && v <= 3 && ve.v[v][3] > 0.0f && s && uint32_t(v) < s->views && s->view[v].ok &&
        view_area(s->view[v]) >= threshold) {
        for (int k = 0; k < 3; ++k) inv_z[k] = 1.0f / p.pos[3 * k + 2];
        *view_out = v;
        return class_warp;
    }
    // A triangle with no usable vertex has view -1 and counts as big, so a keyed one is kept
    // rather than copied. The order matters: this test comes before the moving-flat mark, which
    // therefore applies only to triangles not kept here.
    const bool big = v < 0 || v > 3 || (s && uint32_t(v) < s->views && view_area(s->view[v]) >= threshold);
    if (framegen_prim_keyed(p) && big) return class_keep;
    if (w.moving_flat && uint32_t(prim) < w.moving_flat_count && w.moving_flat[prim]) return class_other_frame;
    return class_copy;
}

// The shift is in 1x pixels and is added before doubling to ID texels: sx = 10 with a shift of 3
// lands at 26. False means the vertex buffer could not grow.
bool push_triangle(const FramegenPrimRecord& p, float shift, const float inv_z[3], float cls, float view) {
    for (int k = 0; k < 3; ++k)
        if (!push_vertex((p.sx[k] + shift) * 2.0f, p.sy[k] * 2.0f, inv_z[k], cls, view)) return false;
    return true;
}

// Words 0 to 3 are x, y, width and height. The display origin is subtracted here, while
// push_triangle uses its coordinates as they are. With display_x = 320 and no shift, a rectangle
// at x = 330 and 20 wide covers ID texels 20 to 60. The pushed class is 0, so rectangles never
// warp.
bool push_rect_record(const FramegenFrameRecord* r, int j, float shift) {
    const float x = float(journal_word(r, j, 0)), y = float(journal_word(r, j, 1));
    const float rw = float(journal_word(r, j, 2)), rh = float(journal_word(r, j, 3));
    const float dx = float(r->display_x), dy = float(r->display_y);
    return framegen_id_push_rect((x - dx + shift) * 2.0f, (y - dy) * 2.0f, (x + rw - dx + shift) * 2.0f,
                                 (y + rh - dy) * 2.0f) != 0;
}

// Class-0 stamps of small overlays (HUD rectangles and triangles) of one record.
bool stamp_overlays(const FramegenFrameRecord* r, float shift, bool own_record, float threshold) {
    const FramegenWarpPass& w = framegen_warp_pass;
    const float zero[3] = {0, 0, 0};
    // Runs after the main triangles, so a stamp overrides whatever the journal order put on top of
    // it. Larger rectangles get no stamp, which leaves geometry drawn over a full-screen
    // background free to warp.
    for (int j = 0; j < r->record_count; ++j) {
        const int op = journal_op(r, j);
        if (is_rect(op)) {
            if (journal_word(r, j, 2) <= 160 && journal_word(r, j, 3) <= 120 && !push_rect_record(r, j, shift))
                return false;
        } else if (is_triangle(op)) {
            const int prim = prim_of(r, j);
            if (prim < 0) continue;
            const FramegenPrimRecord& p = r->prims.records[prim];
            float ew, eh;
            extent(p, &ew, &eh);
            const bool keyless = !framegen_prim_keyed(p);
            const float vw = p.view[2] - p.view[0], vh = p.view[3] - p.view[1];
            // Two kinds count as overlay: small triangles without a key, and triangles of any size
            // whose own view rectangle is not empty but smaller than the threshold.
            bool stamp = (keyless && ew <= 160.0f && eh <= 120.0f) || (vw > 0.0f && vh > 0.0f && vw * vh < threshold);
            // A moving flat triangle of the warped record was already given its class in the main
            // loop, and a class 0 stamp would erase it. The marks are indexed by that record's
            // primitives, so they mean nothing for the other record.
            if (stamp && keyless && own_record && w.moving_flat && uint32_t(prim) < w.moving_flat_count &&
                w.moving_flat[prim])
                stamp = false;
            if (stamp && !push_triangle(p, shift, zero, 0.0f, 0.0f)) return false;
        }
    }
    return true;
}

// Holds only what restore_gl puts back: viewport, three switches and the textures of units 0 to 2,
// the units the passes bind. Depth state is not included, and program, vertex array and
// framebuffer come back as 0, so later drawing must bind its own.
struct SavedGl {
    GLint viewport[4];
    GLboolean scissor, blend, stencil;
    GLint tex[3];
};

// Saves and also switches off scissor, blending and stencil. The ID and grid passes write numbers
// rather than colours, and blending would mix them while a leftover scissor would cut them off.
// Each successful or abandoned warp must end in restore_gl to undo this.
SavedGl save_gl() {
    SavedGl s{};
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.blend = glIsEnabled(GL_BLEND);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int u = 0; u < 3; ++u) {
        gl_fn.ActiveTexture(GL_TEXTURE0 + u);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex[u]);
    }
    // Reading the bindings had to switch units, so the caller's active unit is put back here.
    gl_fn.ActiveTexture(GLenum(active));
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    return s;
}

void set_cap(GLenum cap, GLboolean on) {
    if (on) glEnable(cap);
    else glDisable(cap);
}

void restore_gl(const SavedGl& s) {
    // Counts down so that unit 0 is the active one at the end.
    for (int u = 2; u >= 0; --u) {
        gl_fn.ActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, GLuint(s.tex[u]));
    }
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    set_cap(GL_SCISSOR_TEST, s.scissor);
    set_cap(GL_BLEND, s.blend);
    set_cap(GL_STENCIL_TEST, s.stencil);
}

// Ends a warp that cannot go on: state is restored, the failure is counted, and the 0 is handed on
// as framegen_warp's result. After the opening copy the target already holds the unmoved capture;
// before it, the target is untouched.
int fallback(const SavedGl& s) {
    restore_gl(s);
    FramegenWarpPass& w = framegen_warp_pass;
    w.fallbacks.set(w.fallbacks.get() + 1);
    return 0;
}

// The index test is needed because unused capture slots carry record -1 and would otherwise match
// an unknown record.
const FramegenRealCapture* capture_of(int index) {
    for (const FramegenRealCapture& c : framegen_warp_pass.capture)
        if (index >= 0 && c.record == index && c.fbo) return &c;
    return nullptr;
}

// The ID pass: classes and depths of the record's triangles, rectangles and overlay stamps.
bool id_pass(const FramegenFrameRecord* r, const FramegenFrameRecord* other, int width, int height, float xoff,
             const ViewEstimate& ve, float threshold) {
    FramegenWarpPass& w = framegen_warp_pass;
    const uint64_t start = monotonic_ns();
    // The texture is replaced only when the size changes. The stored size is cleared first and set
    // last, so a failed creation is tried again at the next pass.
    if (w.id_w != 2 * width || w.id_h != 2 * height) {
        delete_fbo_set(&w.id_fbo, &w.id_texture, nullptr);
        w.id_w = w.id_h = 0;
        ensure_window();
        framegen_window_note(&framegen_window, 3);
        w.id_texture = gl_create_texture(GL_RGBA32F, 2 * width, 2 * height, GL_RGBA, GL_FLOAT);
        if (!w.id_texture || !gl_create_fbo(&w.id_fbo, w.id_texture, 0)) {
            delete_fbo_set(&w.id_fbo, &w.id_texture, nullptr);
            return false;
        }
        w.id_w = 2 * width, w.id_h = 2 * height;
    }
    // From here on the old contents no longer count; the caller marks the pass valid again only
    // after it has succeeded.
    w.id_key_valid = 0;
    const uint32_t n = r->prims.count;
    // The old marks are dropped without copying, since they are worked out afresh for this record
    // just below.
    if (n > w.moving_flat_capacity) {
        auto* grown = static_cast<uint8_t*>(framegen_alloc(n));
        if (!grown) return false;
        framegen_release(w.moving_flat);
        w.moving_flat = grown;
        w.moving_flat_capacity = n;
    }
    if (n) framegen_mark_moving_flat_prims(&r->prims, other ? &other->prims : nullptr, kFlatTolerance, w.moving_flat);
    w.moving_flat_count = n;
    w.id_count = 0;
    // Pushes in journal order, so where shapes overlap the later one decides the class, as it did
    // for the colour on screen.
    for (int j = 0; j < r->record_count; ++j) {
        const int op = journal_op(r, j);
        if (is_triangle(op)) {
            const int prim = prim_of(r, j);
            if (prim < 0) continue;
            int view = 0;
            float inv_z[3];
            const int cls = classify(prim, &r->prims, ve, threshold, &view, inv_z);
            if (!push_triangle(r->prims.records[prim], xoff, inv_z, float(cls), float(view))) return false;
        } else if (is_rect(op)) {
            if (!push_rect_record(r, j, xoff)) return false;
        }
    }
    if (r->valid && !stamp_overlays(r, xoff, true, threshold)) return false;
    // The other frame's overlays are stamped too, so places they covered are copied, not warped.
    // The difference of the wide offsets aligns the two frames: with offsets 60 and 50 and xoff =
    // 50, the other's stamps shift by 60.
    if (other && other->valid &&
        !stamp_overlays(other, float(other->wide_x_offset - r->wide_x_offset) + xoff, false, threshold))
        return false;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, w.id_fbo);
    glViewport(0, 0, 2 * width, 2 * height);
    // Zero means class 0 with no depth, so pixels no shape covers are copied from the capture. A
    // record without vertices therefore still gives a valid ID texture.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    if (w.id_count) {
        gl_fn.UseProgram(w.id_program);
        gl_fn.Uniform2f(w.id_size, float(2 * width), float(2 * height));
        gl_fn.BindVertexArray(w.id_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, w.id_vbo);
        gl_fn.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(w.id_count) * GLsizeiptr(sizeof(FramegenIdVertex)),
                         w.id_vertices, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(w.id_count));
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, 0);
    }
    w.last_vertices.set(w.id_count);
    w.id_ms.set(ms_since(start));
    return true;
}

// The warp grid's targets for width x height cells, kept while the size stays: the points'
// texture ((width + 1) x (height + 1), written by the grid pass) and the triangles as indices
// of the points, cells row by row, each as (0, 0) (1, 0) (0, 1) and (1, 0) (1, 1) (0, 1). The
// framegen vertex array holds the index buffer; it is left bound.
bool grid_targets(int width, int height) {
    FramegenWarpPass& w = framegen_warp_pass;
    // The index buffer binding belongs to the vertex array, so this array must be bound before
    // either index buffer bind below.
    gl_fn.BindVertexArray(w.empty_vao);
    if (w.grid_ibo && w.grid_fbo && w.grid_w == width && w.grid_h == height) {
        gl_fn.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, w.grid_ibo);
        return true;
    }
    // The size is stored again only after the indices are uploaded, so a failure on the way makes
    // the next call rebuild everything.
    w.grid_w = w.grid_h = 0;
    delete_fbo_set(&w.grid_fbo, &w.grid_texture, nullptr);
    w.grid_texture = gl_create_texture(GL_RGBA32F, width + 1, height + 1, GL_RGBA, GL_FLOAT);
    if (!w.grid_texture || !gl_create_fbo(&w.grid_fbo, w.grid_texture, 0)) {
        delete_fbo_set(&w.grid_fbo, &w.grid_texture, nullptr);
        return false;
    }
    const size_t count = size_t(width) * size_t(height) * 6;
    auto* idx = static_cast<uint32_t*>(framegen_alloc(count * sizeof(uint32_t)));
    if (!idx) return false;
    const uint32_t gw = uint32_t(width) + 1;
    uint32_t* o = idx;
    for (uint32_t y = 0; y < uint32_t(height); ++y)
        for (uint32_t x = 0; x < uint32_t(width); ++x) {
            // A row has one point more than it has cells. At width 320, cell (1, 0) uses points 1,
            // 2, 322 and 323. Both triangles end with i01 because the shader takes the cell's flag
            // from the last vertex.
            const uint32_t i00 = y * gw + x, i10 = i00 + 1, i01 = i00 + gw, i11 = i01 + 1;
            *o++ = i00, *o++ = i10, *o++ = i01, *o++ = i10, *o++ = i11, *o++ = i01;
        }
    if (!w.grid_ibo) gl_fn.GenBuffers(1, &w.grid_ibo);
    gl_fn.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, w.grid_ibo);
    gl_fn.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(count * sizeof(uint32_t)), idx, GL_STATIC_DRAW);
    framegen_release(idx);
    w.grid_w = width, w.grid_h = height;
    return true;
}

}  // namespace

// Forgets the GL names without deleting the objects, while the two CPU buffers are really freed.
// Where the objects still live, framegen_release_gl and framegen_delete_targets have to run first.
void framegen_warp_pass_reset() {
    framegen_release(framegen_warp_pass.id_vertices);
    framegen_release(framegen_warp_pass.moving_flat);
    FramegenWarpPass& w = framegen_warp_pass;
    w.id_program = w.grid_program = w.warp_program = w.fill_program = 0;
    w.id_vao = w.id_vbo = w.empty_vao = 0;
    w.grid_ibo = w.grid_fbo = w.grid_texture = 0;
    w.grid_w = w.grid_h = 0;
    w.id_vertices = nullptr;
    w.id_count = 0, w.id_capacity = 0;
    w.moving_flat = nullptr;
    w.moving_flat_capacity = w.moving_flat_count = 0;
    w.id_fbo = w.id_texture = 0;
    w.id_w = w.id_h = 0;
    w.id_key = 0, w.id_key_valid = 0;
    w.color_fbo = w.color_texture = w.color_rb = 0;
    w.color_scale = 0;
    w.wide_fbo = w.wide_texture = w.wide_rb = 0;
    w.wide_scale = w.wide_width = 0;
    w.debug_mode = w.no_prev = 0;
    // The record is set to -1 because 0 is the index of a real list.
    for (FramegenRealCapture& c : w.capture) c = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    w.solve = nullptr;
    w.placements = nullptr;
    w.guest_flips = 0;
    w.last_vertices.set(0);
    w.id_ms.set(0.0);
    w.warp_ms.set(0.0);
    w.warps.set(0);
    w.fallbacks.set(0);
}

// glClear obeys the scissor, depth mask and stencil mask, so these are opened first. They are not
// put back, and framebuffer 0 is left bound.
void framegen_clear_target(GLuint fbo) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    ensure_window();
    framegen_window_note(&framegen_window, 2);
}

// The colour target depends on the internal scale only, the wide one also on the wide width. New
// targets are cleared before use because fresh storage has undefined contents. A failed creation
// leaves the stored scale at 0, so the next call tries again.
bool framegen_ensure_targets(bool wide) {
    FramegenWarpPass& w = framegen_warp_pass;
    const int S = gl_state.internal_scale;
    if (w.color_scale != S) {
        delete_fbo_set(&w.color_fbo, &w.color_texture, &w.color_rb);
        w.color_scale = 0;
        if (!gl_create_vram_target(S, &w.color_texture, &w.color_rb, &w.color_fbo)) return false;
        w.color_scale = S;
        framegen_clear_target(w.color_fbo);
    }
    if (!wide) return true;
    if (w.wide_scale == S && w.wide_width == gl_state.wide_width && w.wide_fbo) return true;
    delete_fbo_set(&w.wide_fbo, &w.wide_texture, &w.wide_rb);
    w.wide_scale = w.wide_width = 0;
    if (!gl_create_stencil_target(S, &w.wide_texture, &w.wide_rb, &w.wide_fbo)) return false;
    w.wide_scale = S;
    w.wide_width = gl_state.wide_width;
    framegen_clear_target(w.wide_fbo);
    return true;
}

void gl_blit_rect(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
    gl_blit_framebuffer(src, dst, sx, sy, dx, dy, w, h, GL_COLOR_BUFFER_BIT);
}

bool framegen_build_programs() {
    FramegenWarpPass& w = framegen_warp_pass;
    if (w.id_program && w.grid_program && w.warp_program && w.fill_program) return true;
    ensure_window();
    framegen_window_note(&framegen_window, 4);
    // Each program is compiled only if it is missing, so those that succeeded are kept when
    // another one fails.
    if (!w.fill_program) w.fill_program = gl_compile_program(kFullScreenVs, kFillFs, 0);
    if (!w.id_program) w.id_program = gl_compile_program(kIdVs, kIdFs, 0);
    if (!w.grid_program) w.grid_program = gl_compile_program(kFullScreenVs, kGridFs, 0);
    if (!w.warp_program) w.warp_program = gl_compile_program(kWarpVs, kWarpFs, 0);
    if (!w.fill_program || !w.id_program || !w.grid_program || !w.warp_program || !gl_fn.Uniform4fv) {
        frame_generation_method(0);
        return false;
    }
    // A uniform the driver has optimised away yields -1, and setting location -1 is silently
    // ignored, so the locations are not checked.
    auto loc = [](GLuint prog, const char* name) { return gl_fn.GetUniformLocation(prog, name); };
    w.id_size = loc(w.id_program, "u_size");
    const GLuint gp = w.grid_program, wp = w.warp_program, fp = w.fill_program;
    w.w_z = loc(gp, "u_z"), w.w_zsize = loc(gp, "u_zsize"), w.w_zs = loc(gp, "u_zs"), w.w_ox = loc(gp, "u_ox");
    w.w_view = loc(gp, "u_view"), w.w_m = loc(gp, "u_M");
    w.w_src = loc(wp, "u_src"), w.w_pts = loc(wp, "u_pts"), w.w_grid = loc(wp, "u_grid");
    w.w_size = loc(wp, "u_size"), w.w_srcorg = loc(wp, "u_srcorg");
    w.w_s = loc(wp, "u_S"), w.w_dbg = loc(wp, "u_dbg");
    w.f_src = loc(fp, "u_src"), w.f_z = loc(fp, "u_z"), w.f_prev = loc(fp, "u_prev");
    w.f_has_prev = loc(fp, "u_has_prev"), w.f_zsize = loc(fp, "u_zsize"), w.f_org = loc(fp, "u_org");
    w.f_srcorg = loc(fp, "u_srcorg"), w.f_s = loc(fp, "u_S"), w.f_dbg = loc(fp, "u_dbg");
    w.debug_mode = rp_env_debug.load(std::memory_order_relaxed);
    w.no_prev = rp_env_noprev.load(std::memory_order_relaxed);
    gl_fn.GenVertexArrays(1, &w.id_vao);
    gl_fn.GenBuffers(1, &w.id_vbo);
    gl_fn.BindVertexArray(w.id_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, w.id_vbo);
    // Attribute 0 reads x, y, inverse depth and class, and attribute 1 reads the view at byte 16.
    // This must match the field order of FramegenIdVertex. The array remembers the buffer name, so
    // id_pass refills this same buffer.
    gl_fn.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(FramegenIdVertex), nullptr);
    gl_fn.EnableVertexAttribArray(0);
    gl_fn.VertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, sizeof(FramegenIdVertex),
                              reinterpret_cast<const void*>(4 * sizeof(float)));
    gl_fn.EnableVertexAttribArray(1);
    gl_fn.BindVertexArray(0);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, 0);
    // The core profile draws nothing without a bound vertex array, even when a shader reads no
    // attributes. This one also keeps the grid's index buffer.
    gl_fn.GenVertexArrays(1, &w.empty_vao);
    return true;
}

// Adds the rectangle as two triangles of class 0 without depth. Returning 0 may leave some of its
// vertices behind; id_pass then abandons the pass and restarts the count next time.
int framegen_id_push_rect(float x0, float y0, float x1, float y1) {
    const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
    for (int i = 0; i < 6; ++i)
        if (!push_vertex(xs[i], ys[i], 0.0f, 0.0f, 0.0f)) return 0;
    return 1;
}

// Moves each vertex by its view's transform at phase 0 and compares it with the previous position
// in its placement. One vertex beyond the tolerance is enough. False also covers everything that
// cannot be judged: missing data, a vertex not placed as an object, or no transform. Null state or
// placements stand for those of the pass.
bool framegen_tri_has_own_motion(const FramegenPrimList* list, int prim, const FramegenSolveState* state,
                                 const FramegenVertexPlacement* placements) {
    if (!state) state = framegen_warp_pass.solve;
    if (!placements) placements = framegen_warp_pass.placements;
    if (!list || !placements || prim < 0 || uint32_t(prim) >= list->count) return false;
    const FramegenPrimRecord& p = list->records[prim];
    float m[3][9], o[3][3];
    for (int k = 0; k < 3; ++k) {
        const FramegenVertexPlacement& pl = placements[3 * prim + k];
        if (pl.placement != FRAMEGEN_OBJECT || pl.view < 0) return false;
        if (!framegen_view_transform(state, pl.view, 0.0f, m[k], o[k])) return false;
    }
    for (int k = 0; k < 3; ++k) {
        const float* v = p.pos + 3 * k;
        const FramegenVertexPlacement& pl = placements[3 * prim + k];
        float d2 = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const float t = m[k][3 * i] * v[0] + m[k][3 * i + 1] * v[1] + m[k][3 * i + 2] * v[2] + o[k][i];
            d2 += (t - pl.prev[i]) * (t - pl.prev[i]);
        }
        // The tolerance grows with depth, since position errors do as well: at Z = 1000 a vertex
        // may be off by 40.04 units.
        if (std::sqrt(d2) > 0.04f * (std::fabs(v[2]) + 1.0f)) return true;
    }
    return false;
}

// Position and size are in 1x pixels and are multiplied by scale for the target. Returns 1 when
// all passes ran and 0 when nothing was warped.
int framegen_warp(const FramegenFrameRecord* record, const FramegenFrameRecord* other, double phase, GLuint target,
                  int x0, int y0, int width, int height, float x_offset, int scale) {
    FramegenWarpPass& w = framegen_warp_pass;
    if (!framegen_build_programs() || width < 1 || height < 1 || !record) return 0;
    const ViewEstimate ve = estimate_views(record);
    float largest = 0.0f;
    if (w.solve)
        for (uint32_t l = 0; l < w.solve->views && l < 4; ++l) largest = std::max(largest, view_area(w.solve->view[l]));
    // Views below 15 percent of the largest solved one count as insets: with 320 x 240 the limit
    // is 11520 square pixels. Without a solve it is 0.
    const float threshold = 0.15f * largest;
    const SavedGl saved = save_gl();
    const int index = record_index(record);
    const FramegenRealCapture* cap = capture_of(index);
    // The passes address the capture texel by texel, so one of another scale or size cannot be
    // used.
    if (!cap || cap->scale != scale || cap->width != width * scale || cap->height != height * scale)
        return fallback(saved);
    const FramegenRealCapture* prev = capture_of(record_index(other));
    // The fill pass reads the other capture at the same texels, so it must match in size, and the
    // warped capture itself would add nothing.
    if (prev && (prev == cap || prev->width != cap->width || prev->height != cap->height)) prev = nullptr;
    // Has to come first: cells and pixels discarded later show this copy.
    gl_blit_rect(cap->fbo, target, 0, 0, x0 * scale, y0 * scale, width * scale, height * scale);
    // Lets several phases of one record share an ID pass. The index is below 4 and the width must
    // stay below 1024 for the parts not to overlap: 2 flips, index 3 and width 320 give 11584.
    // Height is compared separately. The other record, the offset and the solve are not in the
    // key, so the flip count has to change when they do.
    const uint64_t key = uint64_t(w.guest_flips) * 4096 + uint64_t(index) * 1024 + uint64_t(width);
    if (!(w.id_w == 2 * width && w.id_h == 2 * height && w.id_key_valid && w.id_key == key)) {
        if (!id_pass(record, other, width, height, x_offset, ve, threshold)) {
            w.id_key_valid = 0;
            return fallback(saved);
        }
        w.id_key = key;
        w.id_key_valid = 1;
    }
    const uint64_t start = monotonic_ns();
    float M[12][4] = {};
    if (w.solve)
        for (uint32_t l = 0; l < std::min<uint32_t>(w.solve->views, 4); ++l) {
            float m[9], o[3];
            if (!framegen_view_transform(w.solve, int(l), float(phase), m, o)) continue;
            for (int i = 0; i < 3; ++i) {
                // View l fills rows 3l to 3l + 2, rotation in xyz and offset in w, as the grid
                // shader reads them; view 2 uses rows 6 to 8.
                M[3 * l + i][0] = m[3 * i], M[3 * l + i][1] = m[3 * i + 1], M[3 * l + i][2] = m[3 * i + 2];
                M[3 * l + i][3] = o[i];
            }
        }
    // Grid pass: where every grid point goes and which cells are drawn.
    if (!grid_targets(width, height)) return fallback(saved);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, w.grid_fbo);
    glViewport(0, 0, width + 1, height + 1);
    gl_fn.UseProgram(w.grid_program);
    gl_fn.ActiveTexture(GL_TEXTURE1);
    // Stays on unit 1 through to the fill pass, which reads its classes there without binding it
    // again.
    glBindTexture(GL_TEXTURE_2D, w.id_texture);
    gl_fn.Uniform1i(w.w_z, 1);
    gl_fn.Uniform2f(w.w_zsize, float(2 * width), float(2 * height));
    gl_fn.Uniform1f(w.w_zs, 2.0f);
    gl_fn.Uniform2f(w.w_ox, x_offset, 0.0f);
    gl_fn.Uniform4fv(w.w_view, 4, &ve.v[0][0]);
    // Worked through the shader: with view row (160, 120, 400), a point at x = 260 and depth 200
    // unprojects to X = 50. A transform that only adds 10 to X projects it back to 280, so the
    // point moves 20 pixels to the right.
    gl_fn.Uniform4fv(w.w_m, 12, &M[0][0]);
    gl_fn.BindVertexArray(w.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Warp pass: one grid cell per 1x pixel, depth-tested so nearer surfaces win.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(x0 * scale, y0 * scale, width * scale, height * scale);
    // glClear ignores the viewport, so the scissor is what confines both depth clears to this
    // frame's rectangle.
    glScissor(x0 * scale, y0 * scale, width * scale, height * scale);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    gl_fn.UseProgram(w.warp_program);
    gl_fn.ActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, w.grid_texture);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, cap->texture);
    gl_fn.Uniform1i(w.w_src, 0);
    gl_fn.Uniform1i(w.w_pts, 2);
    gl_fn.Uniform2i(w.w_grid, width + 1, height + 1);
    gl_fn.Uniform2f(w.w_size, float(width), float(height));
    gl_fn.Uniform2f(w.w_srcorg, 0.0f, 0.0f);
    gl_fn.Uniform1f(w.w_s, float(scale));
    gl_fn.Uniform1i(w.w_dbg, w.debug_mode);
    // The product is formed in 64 bits before narrowing. The null pointer is an offset into the
    // index buffer that grid_targets left in the bound vertex array.
    glDrawElements(GL_TRIANGLES, GLsizei(int64_t(width) * height * 6), GL_UNSIGNED_INT, nullptr);
    // Fill pass: every pixel the warp does not own, by its class.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
    gl_fn.UseProgram(w.fill_program);
    gl_fn.ActiveTexture(GL_TEXTURE2);
    // Replaces the grid points on unit 2, no longer needed now. Without another frame the capture
    // is bound so that the sampler still has a texture, although u_has_prev then steers the shader
    // to u_src.
    glBindTexture(GL_TEXTURE_2D, prev ? prev->texture : cap->texture);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    gl_fn.Uniform1i(w.f_src, 0);
    gl_fn.Uniform1i(w.f_z, 1);
    gl_fn.Uniform1i(w.f_prev, 2);
    gl_fn.Uniform1i(w.f_has_prev, prev && !w.no_prev ? 1 : 0);
    gl_fn.Uniform2f(w.f_zsize, float(2 * width), float(2 * height));
    gl_fn.Uniform2f(w.f_org, float(x0 * scale), float(y0 * scale));
    gl_fn.Uniform2f(w.f_srcorg, 0.0f, 0.0f);
    gl_fn.Uniform1f(w.f_s, float(scale));
    gl_fn.Uniform1i(w.f_dbg, w.debug_mode);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Measures this thread's time for issuing the passes, including a first grid build, not the
    // time the GPU spends on them.
    w.warp_ms.set(ms_since(start));
    restore_gl(saved);
    w.warps.set(w.warps.get() + 1);
    return 1;
}

// The zeroed scales make framegen_ensure_targets create both again on its next use. The captures
// and the ID and grid targets belong to framegen_release_gl.
void framegen_delete_targets() {
    FramegenWarpPass& w = framegen_warp_pass;
    delete_fbo_set(&w.color_fbo, &w.color_texture, &w.color_rb);
    delete_fbo_set(&w.wide_fbo, &w.wide_texture, &w.wide_rb);
    w.color_scale = w.wide_scale = w.wide_width = 0;
}

void framegen_release_gl() {
    FramegenWarpPass& w = framegen_warp_pass;
    // Objects are deleted only while GL is ready. The program, buffer and array names below are
    // cleared in either case, so the next framegen_build_programs starts from nothing.
    if (gl_state.gl_ready) {
        for (FramegenRealCapture& c : w.capture) {
            delete_fbo_set(&c.fbo, &c.texture, nullptr);
            // Frees the slot, so capture_of no longer finds a capture for its list.
            c.record = -1;
        }
        delete_fbo_set(&w.id_fbo, &w.id_texture, nullptr);
        if (w.id_vbo) gl_fn.DeleteBuffers(1, &w.id_vbo);
        delete_fbo_set(&w.grid_fbo, &w.grid_texture, nullptr);
        if (w.grid_ibo) gl_fn.DeleteBuffers(1, &w.grid_ibo);
        GLuint vaos[2] = {w.id_vao, w.empty_vao};
        for (GLuint& v : vaos)
            if (v) gl_fn.DeleteVertexArrays(1, &v);
        for (GLuint* p : {&w.id_program, &w.grid_program, &w.warp_program, &w.fill_program})
            if (*p && gl_fn.DeleteProgram) gl_fn.DeleteProgram(*p);
    }
    w.id_vbo = w.id_vao = w.empty_vao = 0;
    w.grid_ibo = w.grid_fbo = w.grid_texture = 0;
    w.grid_w = w.grid_h = 0;
    w.id_program = w.grid_program = w.warp_program = w.fill_program = 0;
    w.id_w = w.id_h = 0;
    w.id_key_valid = 0;
    framegen_release(w.id_vertices);
    w.id_vertices = nullptr;
    w.id_count = 0, w.id_capacity = 0;
    framegen_release(w.moving_flat);
    w.moving_flat = nullptr;
    w.moving_flat_capacity = w.moving_flat_count = 0;
}
