#include "render/framegen/framegen_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "render/framegen_scene_testlib.h"
#include "render/framegen/framegen_lists.h"

namespace {

// Two lists freed when the test ends.
struct Lists {
    FramegenPrimList a{}, b{};
    ~Lists() {
        framegen_primlist_free(&a);
        framegen_primlist_free(&b);
    }
};

struct Solve {
    FramegenSolveState state;
    std::vector<FramegenVertexPlacement> place;
    int result;
};

Solve solve(const FramegenPrimList& a, const FramegenPrimList& b, const FramegenSolverParams* params = nullptr) {
    FramegenSolverParams def;
    framegen_solver_params_default(&def);
    Solve s;
    s.place.resize(3 * size_t(b.count) + 1);
    s.result = framegen_solve_camera(&a, &b, params ? params : &def, &s.state, s.place.data());
    return s;
}

// Adds the one-view scene add to sc as its view 1, its vertex keys moved past sc's own.
void add_as_second_view(Scene& sc, const Scene& add) {
    const int base = int(sc.verts.size());
    for (SceneVertex v : add.verts) {
        v.key += 100000;
        sc.verts.push_back(v);
    }
    for (SceneTri t : add.tris) {
        t.view = 1;
        for (int& k : t.v) k += base;
        sc.tris.push_back(t);
    }
    std::memcpy(sc.rect[1], add.rect[0], sizeof sc.rect[1]);
}

std::string reason(const char* r) { return r ? r : "(none)"; }

// Solves with allocation n failing, for n = 1 to last_n: nothing leaks, a failed solve says "out
// of memory" and changes no placement, a solve that succeeds is checked by same_as_ref. Returns
// the failures and, in last_ok, the last n the solve succeeded at.
template <typename Check>
int walk_allocation_failures(const Lists& l, int last_n, int* last_ok, Check same_as_ref) {
    const long live = framegen_live_allocations();
    int failures = 0;
    for (int n = 1; n <= last_n; n++) {
        framegen_fail_alloc_after(n);
        const Solve s = solve(l.a, l.b);
        framegen_fail_alloc_after(0);
        EXPECT_EQ(framegen_live_allocations(), live) << "failing allocation " << n;
        if (s.result == 0) {
            failures++;
            EXPECT_EQ(reason(s.state.reason), "out of memory") << n;
            for (const FramegenVertexPlacement& p : s.place) EXPECT_EQ(p.placement, FRAMEGEN_UNCHANGED);
            continue;
        }
        same_as_ref(s, n);
        *last_ok = n;
    }
    return failures;
}

// FNV-1a (64-bit) over everything a solve writes: the state field by field (failure texts as
// text) and every placement, floats and doubles by their bits.
struct Digest {
    uint64_t h = 0xCBF29CE484222325ull;
    void bytes(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
    }
    template <typename T>
    void add(const T& v) {
        bytes(&v, sizeof v);
    }
    void text(const char* r) { bytes(reason(r).c_str(), reason(r).size() + 1); }
};

uint64_t solve_digest(const Solve& s) {
    Digest d;
    const FramegenSolveState& st = s.state;
    d.add(s.result), d.add(st.ok), d.add(st.warp_flag), d.text(st.reason), d.add(st.views), d.add(st.prims);
    d.add(st.camera), d.add(st.object), d.add(st.neighbour), d.add(st.unchanged), d.add(st.clamped), d.add(st.guessed);
    for (const FramegenViewSolve& v : st.view) {
        d.add(v.view_key), d.add(v.vertices), d.add(v.pairs), d.add(v.inliers), d.add(v.ok);
        d.add(v.rect), d.add(v.q), d.add(v.t), d.text(v.reason);
    }
    for (const FramegenVertexPlacement& p : s.place) d.add(p.placement), d.add(p.view), d.add(p.paired), d.add(p.prev);
    return d.h;
}

// A pseudo-random sequence in [-1, 1) from a seed.
struct Noise {
    uint32_t h;
    double operator()() {
        h = h * 1664525u + 1013904223u;
        return double(h >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
};

double angle_of(const double q[4]) { return 2.0 * std::acos(std::min(std::fabs(q[0]), 1.0)); }

// Pseudo-random positions spread in 3D at depths 100 to 300.
std::vector<SceneVertex> scatter(int n, uint32_t first_key, uint32_t seed) {
    std::vector<SceneVertex> out;
    uint32_t s = seed;
    auto next = [&](double lo, double hi) {
        s = s * 1664525u + 1013904223u;
        return lo + (hi - lo) * double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; i++) {
        SceneVertex v{};
        v.key = first_key + uint32_t(i);
        v.src[2] = next(100, 300);
        v.src[0] = next(-0.6, 0.6) * v.src[2];
        v.src[1] = next(-0.45, 0.45) * v.src[2];
        for (int k = 0; k < 3; k++) v.dst[k] = v.src[k];
        out.push_back(v);
    }
    return out;
}

// A scene of `records` triangles over the given vertices, all in one 320 x 240 view.
Scene fan_scene(const std::vector<SceneVertex>& verts, int records) {
    Scene sc{};
    sc.proj = 256.0;
    sc.rect[0][2] = 319, sc.rect[0][3] = 239;
    sc.verts = verts;
    const int n = int(verts.size());
    for (int i = 0; i < records; i++) sc.tris.push_back(SceneTri{0, {i % n, (i + 1) % n, (i + 3) % n}});
    return sc;
}

}  // namespace

TEST(FramegenLists, AppendGrowsClearKeepsFreeZeroes) {
    FramegenPrimList l{};
    FramegenPrimRecord r{};
    for (uint32_t i = 0; i < 1025; i++) {
        r.command = int32_t(i);
        ASSERT_EQ(framegen_primlist_append(&l, &r), 1);
        EXPECT_EQ(l.capacity, i < 1024 ? 1024u : 2048u) << i;
    }
    EXPECT_EQ(l.records[1024].command, 1024);
    framegen_primlist_clear(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.capacity, 2048u);
    EXPECT_NE(l.records, nullptr);
    framegen_primlist_free(&l);
    EXPECT_EQ(l.records, nullptr);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.capacity, 0u);
}

TEST(FramegenLists, AppendThatCannotGrowLeavesListUnchanged) {
    FramegenPrimList l{};
    FramegenPrimRecord r{};
    const long live = framegen_live_allocations();
    framegen_fail_alloc_after(1);
    EXPECT_EQ(framegen_primlist_append(&l, &r), 0);
    EXPECT_EQ(l.records, nullptr);
    EXPECT_EQ(l.count, 0u);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(framegen_primlist_append(&l, &r), 1);
    FramegenPrimRecord* before = l.records;
    framegen_fail_alloc_after(1);
    EXPECT_EQ(framegen_primlist_append(&l, &r), 0);
    EXPECT_EQ(l.records, before);
    EXPECT_EQ(l.count, 1024u);
    EXPECT_EQ(l.capacity, 1024u);
    framegen_fail_alloc_after(0);
    framegen_primlist_free(&l);
    EXPECT_EQ(framegen_live_allocations(), live);
}

TEST(FramegenLists, HashIsFnv1aOverWordBytesLowFirst) {
    const uint32_t abcd = 0x64636261u, efgh = 0x68676665u;  // "abcd", "efgh" in memory order
    const uint32_t both[2] = {abcd, efgh};
    EXPECT_EQ(framegen_hash_words(0x811C9DC5u, &abcd, 1), 0xCE3479BDu);
    EXPECT_EQ(framegen_hash_words(0x811C9DC5u, both, 2), 0x76DAAA8Du);
    EXPECT_EQ(framegen_hash_words(0x12345678u, both, 0), 0x12345678u);
}

TEST(FramegenSolve, VertexOrderAndDuplicates) {
    FramegenPrimList l{};
    FramegenPrimRecord r{};
    r.view_key = 7;
    const float nan = std::nanf("");
    // Two records sharing a corner exactly, one corner with a NaN coordinate, one keyless corner.
    const uint32_t keys[2][3] = {{5, 3, 0}, {3, 9, 5}};
    const float xs[2][3] = {{1, 2, 0}, {2, nan, 1}};
    for (int i = 0; i < 2; i++) {
        for (int k = 0; k < 3; k++) {
            r.vkey[k] = keys[i][k];
            r.pos[3 * k] = xs[i][k];
            r.pos[3 * k + 2] = 100;
        }
        framegen_primlist_append(&l, &r);
    }
    r.view_key = 8;  // another view: not collected
    framegen_primlist_append(&l, &r);
    FramegenViewVertex out[3 * 3 + 1];
    ASSERT_EQ(framegen_view_vertices(&l, 7, out), 3u);
    EXPECT_EQ(out[0].key, 3u);
    EXPECT_EQ(out[1].key, 5u);
    EXPECT_EQ(out[2].key, 9u);
    framegen_primlist_free(&l);

    // A larger list takes the radix path: one key on 40 positions (a long run), repeats, NaN.
    FramegenPrimList big{};
    FramegenPrimRecord q{};
    q.view_key = 7;
    for (int i = 0; i < 120; i++) {
        for (int k = 0; k < 3; k++) {
            q.vkey[k] = k == 0 ? 7u : uint32_t(1000 - (i % 30) * 3 - k);
            q.pos[3 * k] = k == 0 ? float(i % 40) : float(i % 30);
            q.pos[3 * k + 1] = i % 17 == 0 && k == 2 ? nan : 0.0f;
        }
        framegen_primlist_append(&big, &q);
    }
    std::vector<FramegenViewVertex> many(3 * 120 + 1);
    const uint32_t kept = framegen_view_vertices(&big, 7, many.data());
    uint32_t sevens = 0;
    for (uint32_t i = 0; i < kept; i++) {
        sevens += many[i].key == 7;
        if (i == 0) continue;
        EXPECT_LE(many[i - 1].key, many[i].key) << i;
        if (many[i].key != 7 || many[i - 1].key != 7) continue;
        EXPECT_LT(many[i - 1].x, many[i].x);
    }
    EXPECT_EQ(sevens, 40u);
    EXPECT_GE(kept, 40u + 60u);  // 60 other keys, some repeated with a NaN coordinate
    framegen_primlist_free(&big);

    FramegenViewVertex a{1, 0, 0, 0, 0}, b{1, 0, 0, 0, 0};
    EXPECT_EQ(framegen_vertex_compare(&a, &b), 0);
    b.key = 0xFFFFFFFFu;  // keys compare unsigned
    EXPECT_LT(framegen_vertex_compare(&a, &b), 0);
    b = a;
    b.y = -1;
    EXPECT_GT(framegen_vertex_compare(&a, &b), 0);
    b.y = nan;  // unordered: a after b either way round
    EXPECT_GT(framegen_vertex_compare(&a, &b), 0);
    EXPECT_GT(framegen_vertex_compare(&b, &a), 0);
}

TEST(FramegenSolve, VertexOrderWhateverBitsTheKeysSpan) {
    // Keys differing in few low bits, in a band of high bits above shared low ones, in 22 bits
    // under a shared top bit, and over all 32: every layout of the key sort's digits gives the
    // order of the vertex compare, with exact repeats dropped.
    struct Case { const char* name; uint32_t mul, shift, base; };
    const Case cases[] = {
        {"few low bits", 3u, 0, 5000u},
        {"high band over shared low bits", 40503u, 8, 0x100u},
        {"22 bits under the top bit", 7919u & 0x3FFFFFu, 0, 0x80000000u},
        {"all 32 bits", 2654435761u, 0, 1u},
    };
    for (const Case& c : cases) {
        FramegenPrimList l{};
        FramegenPrimRecord r{};
        r.view_key = 7;
        std::vector<FramegenViewVertex> expect;
        for (uint32_t i = 0; i < 300; i++) {
            for (int k = 0; k < 3; k++) {
                // Corners shared with the next record, and a key on two positions now and then.
                const uint32_t v = i + uint32_t(k);
                uint32_t key = c.base + ((v / 2) * c.mul << c.shift);
                if (c.base & 0x80000000u) key = c.base | ((v / 2) * c.mul & 0x3FFFFFu);
                if (key == 0) key = 1;
                r.vkey[k] = key;
                r.pos[3 * k] = float(v % 5);
                r.pos[3 * k + 1] = float(v % 2);
                r.pos[3 * k + 2] = 100.0f + float(v % 3);
                expect.push_back(FramegenViewVertex{key, r.pos[3 * k], r.pos[3 * k + 1], r.pos[3 * k + 2], 0.0f});
            }
            framegen_primlist_append(&l, &r);
        }
        std::sort(expect.begin(), expect.end(), [](const FramegenViewVertex& a, const FramegenViewVertex& b) {
            return framegen_vertex_compare(&a, &b) < 0;
        });
        expect.erase(std::unique(expect.begin(), expect.end(),
                                 [](const FramegenViewVertex& a, const FramegenViewVertex& b) {
                                     return framegen_vertex_compare(&a, &b) == 0;
                                 }),
                     expect.end());
        std::vector<FramegenViewVertex> out(3 * 300 + 1);
        const uint32_t kept = framegen_view_vertices(&l, 7, out.data());
        ASSERT_EQ(kept, uint32_t(expect.size())) << c.name;
        for (uint32_t i = 0; i < kept; i++) {
            EXPECT_EQ(out[i].key, expect[i].key) << c.name << " " << i;
            EXPECT_EQ(framegen_vertex_compare(&out[i], &expect[i]), 0) << c.name << " " << i;
        }
        framegen_primlist_free(&l);
    }
}

TEST(FramegenSolve, RepeatedCornersAreOneVertexOnlyWhenEqual) {
    // One vertex of a grid scene given another y in every corner it has, in one of the lists: a
    // zero of either sign is one vertex still; a NaN makes a vertex of each corner (equal to
    // nothing, whatever its bits). In the target those are vertices of their own, each paired
    // with the one source candidate; in the source they leave the target vertex candidates none
    // of which is clearly nearest. Counts are per corner past the first, less lost pairs.
    struct Case { const char* name; bool source; float first, rest; int vertices, pairs, lost, listed; };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"target: +0, then -0", false, 0.0f, -0.0f, 0, 0, 0, 0},
        {"target: NaN at every corner", false, nan, nan, 1, 1, 0, 1},
        {"source: +0, then -0", true, 0.0f, -0.0f, 0, 0, 0, 0},
        {"source: NaN at every corner", true, nan, nan, 0, 0, 1, 1},
    };
    Lists base;
    scene_lists(grid_scene(grid_scene_default()), &base.a, &base.b);
    const Solve ref = solve(base.a, base.b);
    const FramegenViewSolve& rv = ref.state.view[0];
    const uint32_t key = base.b.records[40].vkey[1];
    ASSERT_NE(key, 0u);
    for (const Case& c : cases) {
        Lists l;
        scene_lists(grid_scene(grid_scene_default()), &l.a, &l.b);
        FramegenPrimList& list = c.source ? l.a : l.b;
        uint32_t corners = 0;
        for (uint32_t i = 0; i < list.count; i++)
            for (int k = 0; k < 3; k++)
                if (list.records[i].vkey[k] == key) list.records[i].pos[3 * k + 1] = corners++ ? c.rest : c.first;
        ASSERT_GE(corners, 3u) << c.name;
        const uint32_t more = corners - 1;
        const Solve s = solve(l.a, l.b);
        EXPECT_EQ(s.state.view[0].vertices, rv.vertices + c.vertices * more) << c.name;
        EXPECT_EQ(s.state.view[0].pairs, rv.pairs + c.pairs * more - c.lost) << c.name;
        std::vector<FramegenViewVertex> out(3 * size_t(list.count) + 1);
        EXPECT_EQ(framegen_view_vertices(&list, list.records[0].view_key, out.data()), rv.vertices + c.listed * more)
            << c.name;
    }
}

TEST(FramegenSolve, FitRigidRecoversMotionAndRefusesNaN) {
    // A turn of 0.3 rad about a tilted axis and a shift.
    const double axis[3] = {0.3, 0.8, -0.52};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double half = 0.15;
    const double q[4] = {std::cos(half), std::sin(half) * axis[0] / len, std::sin(half) * axis[1] / len,
                         std::sin(half) * axis[2] / len};
    double r[9];
    framegen_quat_matrix(q, r);
    const std::vector<SceneVertex> v = scatter(10, 1, 99);
    std::vector<float> src, dst;
    std::vector<uint32_t> idx;
    for (size_t i = 0; i < v.size(); i++) {
        const double* p = v[i].src;
        for (int k = 0; k < 3; k++) {
            src.push_back(float(p[k]));
            dst.push_back(float(r[3 * k] * p[0] + r[3 * k + 1] * p[1] + r[3 * k + 2] * p[2] + 10.0 * (k + 1)));
        }
        idx.push_back(uint32_t(i));
    }
    FramegenRigid out;
    ASSERT_EQ(framegen_fit_rigid(src.data(), dst.data(), idx.data(), uint32_t(idx.size()), &out), 1);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(out.q[k], q[k], 1e-6) << k;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(out.t[k], 10.0 * (k + 1), 1e-3) << k;
    src[4] = std::nanf("");
    EXPECT_EQ(framegen_fit_rigid(src.data(), dst.data(), idx.data(), uint32_t(idx.size()), &out), 0);
}

TEST(FramegenSolve, IdenticalListsGiveIdentityAndPlaceEveryKeyedVertexCamera) {
    for (int views : {1, 4}) {
        GridSceneSpec spec = grid_scene_default();
        spec.views = views;
        if (views == 4) {
            const int quad[4][4] = {{0, 0, 159, 119}, {160, 0, 319, 119}, {0, 120, 159, 239}, {160, 120, 319, 239}};
            std::memcpy(spec.rect, quad, sizeof quad);
            spec.cols = 6, spec.rows = 5;
        }
        Lists l;
        scene_lists(grid_scene(spec), &l.a, &l.b);
        const Solve s = solve(l.b, l.b);
        ASSERT_EQ(s.result, 1) << reason(s.state.reason);
        EXPECT_EQ(s.state.ok, 1);
        EXPECT_EQ(s.state.views, uint32_t(views));
        EXPECT_EQ(s.state.prims, l.b.count);
        for (int v = 0; v < views; v++) {
            const FramegenViewSolve& vs = s.state.view[v];
            EXPECT_EQ(vs.ok, 1);
            EXPECT_EQ(vs.view_key, scene_view_key(spec.rect[v]));
            EXPECT_EQ(vs.pairs, vs.vertices);
            EXPECT_EQ(vs.inliers, vs.pairs);
            EXPECT_EQ(vs.vertices, uint32_t((spec.cols + 1) * (spec.rows + 1)));
            EXPECT_NEAR(vs.q[0], 1.0, 1e-12);
            for (int k = 0; k < 3; k++) EXPECT_NEAR(vs.t[k], 0.0, 1e-9) << "view " << v;
            EXPECT_EQ(vs.rect[2], float(spec.rect[v][2]));
        }
        EXPECT_EQ(s.state.camera, 3 * l.b.count);
        EXPECT_EQ(s.state.object + s.state.neighbour + s.state.unchanged, 0u);
        for (uint32_t i = 0; i < 3 * l.b.count; i++) {
            EXPECT_EQ(s.place[i].placement, FRAMEGEN_CAMERA);
            EXPECT_EQ(s.place[i].paired, 1);
            int want_view = 0;
            while (scene_view_key(spec.rect[want_view]) != l.b.records[i / 3].view_key) want_view++;
            EXPECT_EQ(s.place[i].view, want_view);
        }
    }
}

TEST(FramegenSolve, RecoversKnownYawAndShiftAndPlacesMovingVerticesObject) {
    GridSceneSpec spec = grid_scene_default();
    spec.yaw = 0.05;
    spec.shift[0] = 3, spec.shift[1] = -2, spec.shift[2] = 5;
    spec.moving_every = 7;
    spec.own_motion[0] = 4;
    const Scene sc = grid_scene(spec);
    Lists l;
    scene_lists(sc, &l.a, &l.b);
    const Solve s = solve(l.a, l.b);
    ASSERT_EQ(s.result, 1) << reason(s.state.reason);
    const FramegenViewSolve& vs = s.state.view[0];
    const double want_q[4] = {std::cos(spec.yaw / 2), 0.0, std::sin(spec.yaw / 2), 0.0};
    // Angle between the recovered and the true rotation.
    const double dot = std::fabs(vs.q[0] * want_q[0] + vs.q[1] * want_q[1] + vs.q[2] * want_q[2] + vs.q[3] * want_q[3]);
    EXPECT_LT(2.0 * std::acos(std::min(dot, 1.0)), 1e-4);
    const double median = 200.0;  // depths span 100 to 300 about evenly
    for (int k = 0; k < 3; k++) EXPECT_NEAR(vs.t[k], spec.shift[k], 1e-3 * median) << k;
    EXPECT_LT(vs.inliers, vs.pairs);
    int objects = 0;
    for (uint32_t i = 0; i < l.b.count; i++) {
        for (int k = 0; k < 3; k++) {
            const FramegenVertexPlacement& p = s.place[3 * i + k];
            const bool moving = scene_vertex_moving(spec, l.b.records[i].vkey[k]);
            EXPECT_EQ(p.placement, moving ? FRAMEGEN_OBJECT : FRAMEGEN_CAMERA) << "record " << i << " vertex " << k;
            if (!moving) continue;
            objects++;
            for (int c = 0; c < 3; c++) EXPECT_EQ(p.prev[c], l.a.records[i].pos[3 * k + c]);
        }
    }
    EXPECT_GT(objects, 0);
    EXPECT_EQ(s.state.object, uint32_t(objects));
}

TEST(FramegenSolve, NoProjectionsAndTooManyViews) {
    Lists l;
    Solve s = solve(l.a, l.b);  // empty target
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(reason(s.state.reason), "no projections");

    FramegenPrimRecord flat{};
    flat.view_key = 1;
    for (int i = 0; i < 30; i++) framegen_primlist_append(&l.b, &flat);
    s = solve(l.a, l.b);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(reason(s.state.reason), "no projections");
    EXPECT_EQ(s.state.prims, 30u);
    for (uint32_t i = 0; i < 90; i++) EXPECT_EQ(s.place[i].placement, FRAMEGEN_UNCHANGED);

    GridSceneSpec spec = grid_scene_default();
    spec.views = 4;
    const int quad[4][4] = {{0, 0, 159, 119}, {160, 0, 319, 119}, {0, 120, 159, 239}, {160, 120, 319, 239}};
    std::memcpy(spec.rect, quad, sizeof quad);
    scene_lists(grid_scene(spec), &l.a, &l.b);
    FramegenPrimRecord fifth = l.b.records[0];
    fifth.view_key ^= 1;  // one record of a fifth view
    framegen_primlist_append(&l.b, &fifth);
    s = solve(l.a, l.b);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(reason(s.state.reason), "too many views");
    for (uint32_t i = 0; i < 3 * l.b.count; i++) EXPECT_EQ(s.place[i].placement, FRAMEGEN_UNCHANGED);
}

TEST(FramegenSolve, PairCountAgainstMinimum) {
    struct Case { int vertices; int ok; const char* reason; };
    const Case cases[] = {{24, 1, "(none)"}, {23, 0, "few pairs"}};
    for (const Case& c : cases) {
        Lists l;
        scene_lists(fan_scene(scatter(c.vertices, 1, 5), 30), &l.a, &l.b);
        const Solve s = solve(l.a, l.b);
        EXPECT_EQ(s.result, c.ok) << c.vertices;
        EXPECT_EQ(s.state.view[0].pairs, uint32_t(c.vertices));
        EXPECT_EQ(reason(s.state.reason), c.reason) << c.vertices;
        EXPECT_EQ(reason(s.state.view[0].reason), c.reason) << c.vertices;
    }
}

TEST(FramegenSolve, TurnLimitIsTheStoredSinglePrecisionValue) {
    struct Case { double yaw; int ok; };
    // The recovered angle carries the single-precision rounding of the positions (about 1e-9
    // rad over this many vertices), well inside the 6e-9 between 0.35f and 0.35.
    const Case cases[] = {
        {0.35, 0},                   // above 0.35f
        {double(0.35f) - 1e-8, 1},   // just below the stored limit
        {0.2, 1},
    };
    for (const Case& c : cases) {
        GridSceneSpec spec = grid_scene_default();
        spec.cols = 128, spec.rows = 96;
        spec.yaw = c.yaw;
        Lists l;
        scene_lists(grid_scene(spec), &l.a, &l.b);
        const Solve s = solve(l.a, l.b);
        EXPECT_EQ(s.result, c.ok) << c.yaw << " got angle " << angle_of(s.state.view[0].q);
        EXPECT_EQ(reason(s.state.reason), c.ok ? "(none)" : "camera turned too far") << c.yaw;
    }
}

TEST(FramegenSolve, MoveLimitIsHalfTheMedianDepth) {
    // 64 vertices on an 8 x 8 grid, target depths 64 and 128 in a checkerboard: the median
    // histogram gives 64.5, so a shift of 32.25 is exactly half of it. Every value is exact.
    // A 17 x 17 grid (depths enough to be binned four at a time, and a count that leaves one
    // over) has the same median; its shift is not exact in single precision, so it is tried a
    // little inside and outside the limit.
    struct Case { int grid; double shift; int ok; };
    const Case cases[] = {{8, 32.25, 1}, {8, 32.5, 0}, {17, 32.2, 1}, {17, 32.3, 0}};
    for (const Case& c : cases) {
        std::vector<SceneVertex> verts;
        const double mid = (c.grid - 1) * 0.5;
        for (int j = 0; j < c.grid; j++)
            for (int i = 0; i < c.grid; i++) {
                SceneVertex v{};
                v.key = uint32_t(j * c.grid + i + 1);
                v.dst[0] = (i - mid) * 8, v.dst[1] = (j - mid) * 8, v.dst[2] = (i + j) % 2 ? 128 : 64;
                for (int k = 0; k < 3; k++) v.src[k] = v.dst[k];
                v.src[2] -= c.shift;
                verts.push_back(v);
            }
        Lists l;
        scene_lists(fan_scene(verts, c.grid * c.grid), &l.a, &l.b);
        const Solve s = solve(l.a, l.b);
        if (c.grid == 8)
            EXPECT_EQ(s.state.view[0].t[2], c.shift);
        else
            EXPECT_NEAR(s.state.view[0].t[2], c.shift, 1e-5) << c.grid;  // positions in single precision
        EXPECT_EQ(s.result, c.ok) << c.grid << " " << c.shift;
        EXPECT_EQ(reason(s.state.reason), c.ok ? "(none)" : "camera moved too far") << c.grid;
    }
}

TEST(FramegenSolve, PairsOnlyClearlyNearestCandidates) {
    // Ordinary vertices plus key 1000, whose source has two candidates at the given offsets. A
    // view of 30 vertices pairs through the sorted source vertices, one of 100 through the table
    // of source keys.
    struct Case { float first, second; bool paired; };
    const Case cases[] = {
        {1.0f, 2.0f, true},     // nearest at most half the second
        {1.0f, 1.9f, false},
        {1.0f, -1.0f, false},   // equidistant
        {1e-30f, -1e-30f, true},  // both at distance 0 in single precision
        {0.0f, 0.0f, true},     // the same vertex twice is one candidate
    };
    for (const int count : {30, 100}) {
        for (const Case& c : cases) {
            std::vector<SceneVertex> verts = scatter(count, 1, 11);
            Lists l;
            scene_lists(fan_scene(verts, count), &l.a, &l.b);
            FramegenPrimRecord r = l.b.records[0];
            r.vkey[0] = 1000;
            r.pos[0] = 0, r.pos[1] = 0, r.pos[2] = 150;
            framegen_primlist_append(&l.b, &r);
            r.pos[0] = c.first;
            framegen_primlist_append(&l.a, &r);
            r.pos[0] = c.second;
            framegen_primlist_append(&l.a, &r);
            const Solve s = solve(l.a, l.b);
            ASSERT_EQ(s.result, 1);
            EXPECT_EQ(s.state.view[0].pairs, uint32_t(count) + (c.paired ? 1 : 0))
                << count << ": " << c.first << " " << c.second;
            EXPECT_EQ(s.place[3 * count].paired, c.paired ? 1 : 0) << count;
        }
    }
}

TEST(FramegenSolve, KeylessCornersBesidePlacedOnesFollowNeighbours) {
    const GridSceneSpec spec = grid_scene_default();
    Scene sc = grid_scene(spec);
    SceneVertex flat{};
    flat.src[2] = flat.dst[2] = 100;
    sc.verts.push_back(flat);
    const int f = int(sc.verts.size()) - 1;
    sc.tris.push_back(SceneTri{0, {f, 0, 1}});  // keyless corner first: takes vertex 2's view
    sc.tris.push_back(SceneTri{0, {f, f, f}});  // keyless triangle
    Lists l;
    scene_lists(sc, &l.a, &l.b);
    const Solve s = solve(l.a, l.b);
    ASSERT_EQ(s.result, 1);
    const uint32_t mixed = l.b.count - 2, flat_tri = l.b.count - 1;
    EXPECT_EQ(s.place[3 * mixed].placement, FRAMEGEN_NEIGHBOUR);
    EXPECT_EQ(s.place[3 * mixed].view, 0);
    EXPECT_EQ(s.place[3 * mixed + 1].placement, FRAMEGEN_CAMERA);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(s.place[3 * flat_tri + k].placement, FRAMEGEN_UNCHANGED);
        EXPECT_EQ(s.place[3 * flat_tri + k].view, -1);
    }
    EXPECT_EQ(s.state.neighbour, 1u);
    EXPECT_EQ(s.state.unchanged, 3u);
}

TEST(FramegenSolve, OneViewPlacementMatchesTheGeneralPlacement) {
    // A solve of one view places its corners in a pass of its own. The same list with a few
    // records of a second, small view added at the end (which fails alone) takes the general
    // placement of every view: the first view's slots must come out the same bit for bit, and
    // the one-view counts must be those of its slots. Some source keys are changed so that
    // their target vertices stay unpaired, beside object corners or not; some corners are
    // keyless. Records in a shuffled order put a vertex's corners far apart, so that the walk
    // keeps repeats it no longer remembers (vertices with more than one entry).
    struct Case { const char* name; int moving_every; uint32_t unpaired_every, keyless_every; bool shuffled; };
    const Case cases[] = {
        {"unpaired corners beside object corners", 5, 11, 0, false},
        {"and keyless corners", 4, 7, 9, false},
        {"no object corners", 0, 5, 13, false},
        {"shuffled records", 5, 11, 9, true},
    };
    for (const Case& c : cases) {
        GridSceneSpec spec = grid_scene_default();
        spec.cols = 40, spec.rows = 30;
        spec.yaw = 0.02;
        spec.shift[0] = 3, spec.shift[2] = -4;
        spec.moving_every = c.moving_every;
        spec.own_motion[0] = 3;
        Lists one;
        scene_lists(grid_scene(spec), &one.a, &one.b);
        if (c.shuffled) {
            Lists in_order;
            std::swap(in_order.a, one.a);
            std::swap(in_order.b, one.b);
            const uint32_t count = in_order.b.count;  // 2400, prime to 997
            for (uint32_t i = 0; i < count; i++) {
                framegen_primlist_append(&one.a, &in_order.a.records[i * 997 % count]);
                framegen_primlist_append(&one.b, &in_order.b.records[i * 997 % count]);
            }
        }
        for (uint32_t i = 0; i < one.a.count; i++) {
            for (int k = 0; k < 3; k++)
                if (one.a.records[i].vkey[k] % c.unpaired_every == 3) one.a.records[i].vkey[k] += 1000000;
            if (c.keyless_every && i % c.keyless_every == 0) one.a.records[i].vkey[1] = one.b.records[i].vkey[1] = 0;
        }
        Lists two;
        for (uint32_t i = 0; i < one.b.count; i++) {
            framegen_primlist_append(&two.a, &one.a.records[i]);
            framegen_primlist_append(&two.b, &one.b.records[i]);
        }
        for (uint32_t i = 0; i < 5; i++) {
            FramegenPrimRecord r = one.b.records[i];
            r.view_key ^= 0x5A5A5A5Au;
            framegen_primlist_append(&two.a, &r);
            framegen_primlist_append(&two.b, &r);
        }
        const Solve s1 = solve(one.a, one.b), s2 = solve(two.a, two.b);
        ASSERT_EQ(s1.result, 1) << c.name;
        ASSERT_EQ(s2.result, 1) << c.name;
        ASSERT_EQ(s2.state.views, 2u) << c.name;
        uint32_t tally[4] = {}, keyed_neighbours = 0;
        for (uint32_t v = 0; v < 3 * one.b.count; v++) {
            const FramegenVertexPlacement &p1 = s1.place[v], &p2 = s2.place[v];
            EXPECT_EQ(p1.placement, p2.placement) << c.name << ", corner " << v;
            EXPECT_EQ(p1.view, p2.view) << c.name << ", corner " << v;
            EXPECT_EQ(p1.paired, p2.paired) << c.name << ", corner " << v;
            EXPECT_EQ(std::memcmp(p1.prev, p2.prev, sizeof p1.prev), 0) << c.name << ", corner " << v;
            tally[p1.placement]++;
            keyed_neighbours += p1.placement == FRAMEGEN_NEIGHBOUR && one.b.records[v / 3].vkey[v % 3] != 0;
        }
        EXPECT_EQ(s1.state.camera, tally[FRAMEGEN_CAMERA]) << c.name;
        EXPECT_EQ(s1.state.object, tally[FRAMEGEN_OBJECT]) << c.name;
        EXPECT_EQ(s1.state.neighbour, tally[FRAMEGEN_NEIGHBOUR]) << c.name;
        EXPECT_EQ(s1.state.unchanged, tally[FRAMEGEN_UNCHANGED]) << c.name;
        EXPECT_EQ(keyed_neighbours > 0, c.moving_every > 0) << c.name;  // unpaired beside object corners
    }
}

TEST(FramegenSolve, FailingViewsCountByTheirRecords) {
    // View 0 is a plain grid on the left half; view 1 on the right half turns too far. With 10
    // records view 1 fails alone (few pairs); with 40 it fails the solve unless a partial result
    // is accepted.
    struct Case { int cols; int accept_partial; int ok; const char* view1_reason; };
    const Case cases[] = {{5, 0, 1, "few pairs"}, {20, 0, 0, "camera turned too far"},
                          {20, 1, 1, "camera turned too far"}};
    for (const Case& c : cases) {
        GridSceneSpec left = grid_scene_default(), right = grid_scene_default();
        left.rect[0][2] = 159;
        right.rect[0][0] = 160;
        right.cols = c.cols, right.rows = 1;
        right.yaw = 0.5;
        Scene sc = grid_scene(left);
        const Scene add = grid_scene(right);
        add_as_second_view(sc, add);
        Lists l;
        scene_lists(sc, &l.a, &l.b);
        FramegenSolverParams prm;
        framegen_solver_params_default(&prm);
        prm.accept_partial = c.accept_partial;
        const Solve s = solve(l.a, l.b, &prm);
        EXPECT_EQ(s.result, c.ok) << c.cols << " " << c.accept_partial;
        EXPECT_EQ(s.state.ok, c.ok);
        EXPECT_EQ(s.state.view[0].ok, 1);
        EXPECT_EQ(s.state.view[1].ok, 0);
        EXPECT_EQ(reason(s.state.view[1].reason), c.view1_reason);
        EXPECT_EQ(reason(s.state.reason), c.cols == 5 ? "(none)" : "camera turned too far");
        for (uint32_t i = 0; i < l.b.count; i++) {
            const bool view0 = l.b.records[i].vkey[0] < 100000;
            const FramegenPlacement want = c.ok && view0 ? FRAMEGEN_CAMERA : FRAMEGEN_UNCHANGED;
            EXPECT_EQ(s.place[3 * i].placement, want) << "record " << i;
            if (want == FRAMEGEN_UNCHANGED) {
                EXPECT_EQ(s.place[3 * i].view, -1);
            }
        }
    }
}

TEST(FramegenSolve, FirstViewCountsItsKeyedRecordsOnly) {
    // The first view (that of the first keyed record) is a small grid that fails (few pairs),
    // the second a plain one. Copies of the first view's records are put among the second's:
    // copies without any key do not count, so the first view stays small and fails alone;
    // copies with one keyless corner are keyed records, which make it fail the solve.
    struct Case { const char* name; int keyless; int ok; };
    const Case cases[] = {{"copies without a key", 3, 1}, {"copies with a keyless corner", 1, 0}};
    for (const Case& c : cases) {
        GridSceneSpec small = grid_scene_default(), plain = grid_scene_default();
        small.rect[0][0] = 160;
        small.cols = 5, small.rows = 1;
        plain.rect[0][2] = 159;
        Scene sc = grid_scene(small);
        const int first = int(sc.tris.size());
        const Scene add = grid_scene(plain);
        add_as_second_view(sc, add);
        Lists l;
        scene_lists(sc, &l.a, &l.b);
        FramegenPrimList b{};
        int copies = 0;
        for (uint32_t i = 0; i < l.b.count; i++) {
            framegen_primlist_append(&b, &l.b.records[i]);
            if (int(i) < first || i % 7 != 0 || copies == 15) continue;
            FramegenPrimRecord r = l.b.records[copies % first];
            for (int k = 0; k < c.keyless; k++) r.vkey[k] = 0;
            framegen_primlist_append(&b, &r);
            copies++;
        }
        ASSERT_EQ(copies, 15) << c.name;
        const Solve s = solve(l.a, b);
        framegen_primlist_free(&b);
        EXPECT_EQ(s.result, c.ok) << c.name;
        EXPECT_EQ(s.state.views, 2u) << c.name;
        EXPECT_EQ(reason(s.state.view[0].reason), "few pairs") << c.name;
        EXPECT_EQ(s.state.view[1].ok, 1) << c.name;
        EXPECT_EQ(reason(s.state.reason), c.ok ? "(none)" : "few pairs") << c.name;
    }
}

TEST(FramegenSolve, ViewWithoutPairsFailsCleanlyWhateverTheMinimum) {
    // With the pair minimum lowered to 0 a view with no pairs reaches the sampling, which draws
    // indices modulo the pair count; it fails with "no consistent camera" instead.
    Lists l;
    scene_lists(grid_scene(grid_scene_default()), &l.a, &l.b);
    FramegenPrimList empty{};
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    prm.min_pairs = 0;
    const Solve s = solve(empty, l.b, &prm);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.state.view[0].pairs, 0u);
    EXPECT_EQ(reason(s.state.reason), "no consistent camera");
}

TEST(FramegenSolve, NoIterationsMeansNoConsistentCamera) {
    Lists l;
    scene_lists(grid_scene(grid_scene_default()), &l.a, &l.b);
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    prm.iterations = 0;
    const Solve s = solve(l.a, l.b, &prm);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(reason(s.state.reason), "no consistent camera");
}

TEST(FramegenSolve, SameInputGivesBitIdenticalResults) {
    GridSceneSpec spec = grid_scene_default();
    spec.yaw = -0.08;
    spec.shift[0] = -4, spec.shift[2] = 7;
    spec.moving_every = 5;
    spec.own_motion[1] = 3;
    Lists l1, l2;
    scene_lists(grid_scene(spec), &l1.a, &l1.b);
    scene_lists(grid_scene(spec), &l2.a, &l2.b);
    const Solve s1 = solve(l1.a, l1.b), s2 = solve(l2.a, l2.b);
    ASSERT_EQ(s1.result, 1);
    EXPECT_EQ(std::memcmp(s1.state.view[0].q, s2.state.view[0].q, sizeof s1.state.view[0].q), 0);
    EXPECT_EQ(std::memcmp(s1.state.view[0].t, s2.state.view[0].t, sizeof s1.state.view[0].t), 0);
    EXPECT_EQ(s1.state.view[0].inliers, s2.state.view[0].inliers);
    EXPECT_EQ(s1.state.object, s2.state.object);
    for (size_t i = 0; i < s1.place.size(); i++) {
        EXPECT_EQ(s1.place[i].placement, s2.place[i].placement);
        EXPECT_EQ(std::memcmp(s1.place[i].prev, s2.place[i].prev, sizeof s1.place[i].prev), 0);
    }
}

// Runs f with the fits' AVX2 forms, where the CPU has them, then with the plain ones, which must
// give the same results bit for bit; the AVX2 forms are left on.
template <typename F>
void with_each_fit_form(F f) {
    for (const bool wide : {true, false}) {
        if (framegen_solve_wide_fit(wide) != wide) continue;
        SCOPED_TRACE(wide ? "AVX2 fits" : "plain fits");
        f();
    }
    framegen_solve_wide_fit(true);
}

TEST(FramegenSolve, LargeScenesGiveTheSameResultsBitForBit) {
    // Whole solves of large scenes, pinned by a digest of everything they write: any change to
    // the order or precision of the solve's operations shows here.
    Lists rolling, views, soup;
    {
        // The benchmark's frame: 50,000 triangles over 640 x 480, own motion on every 7th vertex,
        // a keyless corner on every 20th triangle.
        GridSceneSpec spec = grid_scene_default();
        spec.rect[0][2] = 639, spec.rect[0][3] = 479;
        spec.cols = 183, spec.rows = 137;
        spec.proj = 512.0;
        spec.yaw = 0.03;
        spec.shift[0] = 4, spec.shift[1] = -1, spec.shift[2] = 6;
        spec.moving_every = 7;
        spec.own_motion[0] = 3;
        scene_lists(grid_scene(spec), &rolling.a, &rolling.b);
        for (uint32_t i = 0; i < rolling.b.count; i += 20) rolling.a.records[i].vkey[0] = rolling.b.records[i].vkey[0] = 0;
    }
    {
        // Four views in quadrants, their triangles interleaved; the fourth view is stretched (no
        // rigid motion fits it). Some source vertices have a second candidate, too near (the
        // pair is dropped) or far off; a few coordinates are NaN; some corners are keyless.
        GridSceneSpec spec = grid_scene_default();
        spec.views = 4;
        for (int v = 0; v < 4; v++) {
            spec.rect[v][0] = 320 * (v & 1), spec.rect[v][1] = 240 * (v >> 1);
            spec.rect[v][2] = spec.rect[v][0] + 319, spec.rect[v][3] = spec.rect[v][1] + 239;
        }
        spec.cols = 50, spec.rows = 40;
        spec.yaw = 0.02;
        spec.shift[0] = 3, spec.shift[1] = -2, spec.shift[2] = 5;
        spec.moving_every = 6;
        spec.own_motion[0] = 2, spec.own_motion[2] = -3;
        const Scene grid = grid_scene(spec);
        Scene sc = grid;
        const size_t per_view = grid.tris.size() / 4;
        for (size_t t = 0; t < grid.tris.size(); t++) sc.tris[t] = grid.tris[(t % 4) * per_view + t / 4];
        scene_lists(sc, &views.a, &views.b);
        for (uint32_t i = 0; i < views.b.count; i++) {
            FramegenPrimRecord& r = views.b.records[i];
            if (r.view_key == scene_view_key(spec.rect[3]))
                for (int k = 0; k < 3; k++) r.pos[3 * k] *= 1.3f;
            if (i % 17 == 0) r.vkey[2] = views.a.records[i].vkey[2] = 0;
        }
        const uint32_t count = views.a.count;
        for (uint32_t i = 0; i < count; i += 13) {
            FramegenPrimRecord r = views.a.records[i];
            r.pos[0] += (i / 13) % 2 ? 40.0f : 0.1f;
            framegen_primlist_append(&views.a, &r);
        }
        views.b.records[101].pos[1] = std::nanf("");
        views.a.records[202].pos[5] = std::nanf("");
    }
    {
        // Separate triangles (every corner its own key) in one view: the vertex storage grows.
        GridSceneSpec spec = grid_scene_default();
        spec.cols = 70, spec.rows = 50;
        spec.yaw = -0.04;
        spec.moving_every = 4;
        spec.own_motion[1] = 3;
        Scene sc = grid_scene(spec);
        const std::vector<SceneVertex> shared = sc.verts;
        sc.verts.clear();
        for (SceneTri& t : sc.tris) {
            for (int& k : t.v) {
                SceneVertex v = shared[size_t(k)];
                v.key = uint32_t(sc.verts.size()) + 1;
                k = int(sc.verts.size());
                sc.verts.push_back(v);
            }
        }
        scene_lists(sc, &soup.a, &soup.b);
    }
    // The first two with their vertex keys hashes, as the recorder's are, in no order.
    Lists rolling_hashed, views_hashed;
    for (auto [from, to] : {std::pair{&rolling, &rolling_hashed}, std::pair{&views, &views_hashed}}) {
        for (uint32_t i = 0; i < from->a.count; i++) framegen_primlist_append(&to->a, &from->a.records[i]);
        for (uint32_t i = 0; i < from->b.count; i++) framegen_primlist_append(&to->b, &from->b.records[i]);
        scene_mix_keys(&to->a);
        scene_mix_keys(&to->b);
    }
    FramegenSolverParams partial;
    framegen_solver_params_default(&partial);
    partial.accept_partial = 1;
    struct Case { const char* name; const Lists* lists; const FramegenSolverParams* params; uint64_t digest; };
    const Case cases[] = {
        {"rolling", &rolling, nullptr, 0xdaa6f3d6f6cce0f8ull},
        {"four views", &views, &partial, 0xb8bfc8f2cbc95583ull},
        {"separate triangles", &soup, nullptr, 0xb8e9e8ff90ffb4f4ull},
        {"rolling, hashed keys", &rolling_hashed, nullptr, 0x78251e2ffc674454ull},
        {"four views, hashed keys", &views_hashed, &partial, 0x71d46c373d2f56e2ull},
    };
    with_each_fit_form([&] {
        for (const Case& c : cases) {
            const Solve s = solve(c.lists->a, c.lists->b, c.params);
            EXPECT_EQ(s.result, 1) << c.name;
            EXPECT_GT(s.state.object, 0u) << c.name;
            EXPECT_EQ(solve_digest(s), c.digest) << c.name << ": 0x" << std::hex << solve_digest(s);
        }
    });
}

TEST(FramegenSolve, ResidualsAtTheirThresholdsGiveTheSameResultsBitForBit) {
    // Every third vertex moves on its own, along x one way or the other, by its own inlier
    // threshold times 1 + eps, eps spread evenly over +-spread by key: many pairs sit on either
    // side of their threshold, closer than single precision can tell and a little farther. The
    // other vertices are off by up to half their threshold along y, so that every sample of
    // three pairs fits another motion, and which of them counts most turns on those pairs.
    // The whole solve is pinned by its digest.
    struct Case { const char* name; float tolerance; double spread; uint64_t digest; };
    const Case cases[] = {
        {"tolerance 1, 3 percent", 1.0f, 0.03, 0x0c7bb7f03d9aa320ull},
        {"tolerance 0.5, 1 percent", 0.5f, 0.01, 0xb42e2697573c828full},
        {"tolerance 2, 0.2 percent", 2.0f, 0.002, 0x6115e7fa4f38f2bdull},
    };
    for (const Case& c : cases) {
        GridSceneSpec spec = grid_scene_default();
        spec.cols = 40, spec.rows = 30;
        spec.yaw = 0.02;
        spec.shift[0] = 2, spec.shift[1] = 1, spec.shift[2] = -3;
        Lists l;
        scene_lists(grid_scene(spec), &l.a, &l.b);
        for (uint32_t i = 0; i < l.b.count; i++) {
            FramegenPrimRecord& r = l.b.records[i];
            for (int k = 0; k < 3; k++) {
                const uint32_t key = r.vkey[k];
                const double h = std::max(std::fabs(double(r.pos[3 * k + 2])), 1.0) * double(c.tolerance) /
                                 std::max(double(r.proj[k]), 1.0);
                if (key % 3 != 1) {
                    const double off = 0.5 * (double(key * 2246822519u % 2001u) / 1000.0 - 1.0);
                    r.pos[3 * k + 1] = float(double(r.pos[3 * k + 1]) + h * off);
                    continue;
                }
                const double eps = c.spread * (double(key * 2654435761u % 2001u) / 1000.0 - 1.0);
                const double away = key % 2 ? h : -h;  // either way along x, so that no fit takes it up
                r.pos[3 * k] = float(double(r.pos[3 * k]) + away * (1.0 + eps));
            }
        }
        FramegenSolverParams prm;
        framegen_solver_params_default(&prm);
        prm.inlier_tolerance = c.tolerance;
        with_each_fit_form([&] {
            const Solve s = solve(l.a, l.b, &prm);
            EXPECT_EQ(s.result, 1) << c.name;
            EXPECT_GT(s.state.object, 0u) << c.name;
            EXPECT_EQ(solve_digest(s), c.digest) << c.name << ": 0x" << std::hex << solve_digest(s);
        });
    }
}

// The robust fit of a one-view scene whose every key has one position in each list, made
// step by step as the solve is to make it: the pairs in the target's vertex order, the samples
// of three drawn from the seed, the best by its double-precision inlier count (the first on a
// tie), two refits on the inliers and the last count.
struct ReferenceFit {
    FramegenRigid motion;
    uint32_t inliers;
    int improvements;  // samples that beat the best before them
};

ReferenceFit reference_fit(const FramegenPrimList& a, const FramegenPrimList& b, uint32_t view_key,
                           const FramegenSolverParams& prm) {
    std::vector<FramegenViewVertex> va(3 * size_t(a.count) + 1), vb(3 * size_t(b.count) + 1);
    const uint32_t na = framegen_view_vertices(&a, view_key, va.data());
    const uint32_t nb = framegen_view_vertices(&b, view_key, vb.data());
    std::vector<float> pa, pb;
    std::vector<double> h2;
    for (uint32_t j = 0; j < nb; j++) {
        const FramegenViewVertex* s = std::lower_bound(
            va.data(), va.data() + na, vb[j].key,
            [](const FramegenViewVertex& v, uint32_t key) { return v.key < key; });
        if (s == va.data() + na || s->key != vb[j].key) continue;
        const float* from = &s->x;
        const float* to = &vb[j].x;
        pa.insert(pa.end(), from, from + 3);
        pb.insert(pb.end(), to, to + 3);
        const double h = std::max(std::fabs(double(vb[j].z)), 1.0) * double(prm.inlier_tolerance) /
                         std::max(double(vb[j].proj), 1.0);
        h2.push_back(h * h);
    }
    const uint32_t n = uint32_t(h2.size());
    auto classify = [&](const FramegenRigid& m, std::vector<uint32_t>* list) {
        double r[9];
        framegen_quat_matrix(m.q, r);
        uint32_t count = 0;
        for (uint32_t i = 0; i < n; i++) {
            const double x = pa[3 * i], y = pa[3 * i + 1], z = pa[3 * i + 2];
            const double rx = r[0] * x + r[1] * y + r[2] * z + m.t[0] - double(pb[3 * i]);
            const double ry = r[3] * x + r[4] * y + r[5] * z + m.t[1] - double(pb[3 * i + 1]);
            const double rz = r[6] * x + r[7] * y + r[8] * z + m.t[2] - double(pb[3 * i + 2]);
            if (!(rx * rx + ry * ry + rz * rz < h2[i])) continue;
            count++;
            if (list) list->push_back(i);
        }
        return count;
    };
    ReferenceFit out{};
    uint32_t best = 0, s = n ^ 0x9E3779B9u;
    for (int32_t it = 0; it < prm.iterations; it++) {
        uint32_t pick[3];
        for (uint32_t& k : pick) {
            s = s * 1664525u + 1013904223u;
            k = (s >> 8) % n;
        }
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
        FramegenRigid m;
        if (!framegen_fit_rigid(pa.data(), pb.data(), pick, 3, &m)) continue;
        const uint32_t count = classify(m, nullptr);
        if (count <= best) continue;
        best = count;
        out.motion = m;
        out.improvements++;
    }
    for (int round = 0; round < 2; round++) {
        std::vector<uint32_t> list;
        const uint32_t count = classify(out.motion, &list);
        FramegenRigid refit;
        if (count > 2 && framegen_fit_rigid(pa.data(), pb.data(), list.data(), count, &refit)) out.motion = refit;
    }
    out.inliers = classify(out.motion, nullptr);
    return out;
}

// Solves the fan scene of the vertices with the parameters and checks that view 0 pairs every
// vertex and has the step-by-step fit's inlier count and motion, bit for bit; returns that fit.
ReferenceFit expect_reference_solve(const std::vector<SceneVertex>& verts, const FramegenSolverParams& prm,
                                    const char* name) {
    const int n = int(verts.size());
    Lists l;
    const Scene sc = fan_scene(verts, n);
    scene_lists(sc, &l.a, &l.b);
    const ReferenceFit ref = reference_fit(l.a, l.b, scene_view_key(sc.rect[0]), prm);
    const Solve s = solve(l.a, l.b, &prm);
    const FramegenViewSolve& v = s.state.view[0];
    EXPECT_EQ(v.pairs, uint32_t(n)) << name;
    EXPECT_EQ(v.inliers, ref.inliers) << name;
    for (int k = 0; k < 4; k++) EXPECT_EQ(v.q[k], ref.motion.q[k]) << name << " q" << k;
    for (int k = 0; k < 3; k++) EXPECT_EQ(v.t[k], ref.motion.t[k]) << name << " t" << k;
    return ref;
}

TEST(FramegenSolve, SampledFitIsTheBestSampleRefined) {
    // Scattered vertices seen after a turn and a shift, each off by up to `noise` times its
    // inlier threshold (so the samples fit motions that differ, mostly by their turn, and later
    // ones beat earlier ones by taking up pairs they left out), every ninth moving on its own.
    // The view's motion and inlier count are those of the step-by-step fit, bit for bit: a
    // sample the solve passes over without counting it must be one that could not have won.
    struct Case { const char* name; double yaw, pitch, noise; uint32_t seed; int improvements; };
    const Case cases[] = {
        {"exact", 0.05, 0.0, 0.0, 7u, 1},
        {"off by a half", 0.05, 0.02, 0.5, 11u, 1},
        {"off by nine tenths", -0.08, 0.03, 0.9, 13u, 2},
        {"off by up to 1.2", 0.02, -0.04, 1.2, 17u, 3},
        {"off by up to 1.5", -0.03, 0.05, 1.5, 19u, 3},
    };
    for (const Case& c : cases) {
        std::vector<SceneVertex> verts = scatter(600, 1, c.seed);
        Noise next{c.seed};
        const double shift[3] = {3.0, -2.0, 4.0};
        for (SceneVertex& v : verts) {
            double turned[3];
            scene_move(v.src, c.yaw, shift, turned);
            const double cp = std::cos(c.pitch), sp = std::sin(c.pitch);
            v.dst[0] = turned[0];
            v.dst[1] = cp * turned[1] - sp * turned[2];
            v.dst[2] = sp * turned[1] + cp * turned[2];
            const double threshold = v.dst[2] / 256.0;
            v.dst[0] += c.noise * threshold * next() * 0.577;
            v.dst[1] += c.noise * threshold * next() * 0.577;
            v.dst[2] += c.noise * threshold * next() * 0.577;
            if (v.key % 9 == 4) v.dst[0] += 5.0;
        }
        FramegenSolverParams prm;
        framegen_solver_params_default(&prm);
        with_each_fit_form([&] {
            const ReferenceFit ref = expect_reference_solve(verts, prm, c.name);
            EXPECT_EQ(ref.improvements, c.improvements) << c.name;  // the scene is as meant
        });
    }
}

TEST(FramegenSolve, SamplesCountedLateWinAsIfCountedInTurn) {
    // 1,400 scattered vertices seen after a turn and a shift, each off by up to `noise` times its
    // inlier threshold; those of the lowest keys (the first pairs) move on their own, together
    // or each its own way, so that a sample of the camera's pairs fits few of the first pairs.
    // Whatever order the solve counts the samples in, the view's motion and inlier count are
    // those of the step-by-step fit, bit for bit: the best is the first sample of the most
    // inliers, also when every sample fits few of the first pairs.
    struct Case { const char* name; int moving; bool together; double noise; int iterations; uint32_t seed; };
    const Case cases[] = {
        {"first pairs move together", 300, true, 0.9, 64, 5u},
        {"first pairs move together, half the first block", 128, true, 1.3, 64, 9u},
        {"first pairs move apart", 300, false, 0.9, 64, 23u},
        {"every sample fits few of the first pairs", 300, false, 0.0, 10, 31u},
    };
    for (const Case& c : cases) {
        const int n = 1400;
        std::vector<SceneVertex> verts = scatter(n, 1, c.seed);
        Noise next{c.seed * 7u + 1u};
        const double shift[3] = {3.0, -2.0, 4.0};
        for (SceneVertex& v : verts) {
            scene_move(v.src, 0.04, shift, v.dst);
            const double threshold = v.dst[2] / 256.0;
            for (double& d : v.dst) d += c.noise * threshold * next() * 0.577;
            if (int(v.key) > c.moving) continue;
            if (c.together)
                v.dst[0] += 5.0;
            else
                for (double& d : v.dst) d += 6.0 * next();
        }
        FramegenSolverParams prm;
        framegen_solver_params_default(&prm);
        prm.iterations = c.iterations;
        with_each_fit_form([&] { expect_reference_solve(verts, prm, c.name); });
    }
}

TEST(FramegenSolve, RefitKeepsTheMarksOnlyWhereTheyCannotChange) {
    // Scattered vertices seen after a turn and a shift, every ninth moving on its own; with
    // `edge` set, another ninth lies just inside its inlier threshold (off along x by up to
    // `edge` less than it) and two ninths well inside on the other side, so that the refit
    // moves away from the first: their marks change although no outlier comes near its
    // threshold. Without, the inliers lie deep inside their thresholds and the refit keeps
    // every mark. Either way the view's motion and inlier count are those of the
    // step-by-step fit, bit for bit.
    struct Case { const char* name; int n; double edge; uint32_t seed; };
    const Case cases[] = {
        {"inliers deep inside", 1400, 0.0, 30u},
        {"inliers just inside, 300 pairs", 300, 3e-4, 25u},
        {"inliers just inside, 1,400 pairs", 1400, 3e-4, 30u},
        {"inliers a little further inside", 1400, 1e-3, 43u},
    };
    for (const Case& c : cases) {
        std::vector<SceneVertex> verts = scatter(c.n, 1, c.seed);
        Noise next{c.seed * 7u + 1u};
        const double shift[3] = {3.0, -2.0, 4.0};
        for (SceneVertex& v : verts) {
            scene_move(v.src, 0.04, shift, v.dst);
            if (v.key % 9 == 4) v.dst[0] += 5.0;
            if (c.edge == 0.0) continue;
            const double threshold = float(v.dst[2]) / 256.0;
            if (v.key % 9 == 2) v.dst[0] += threshold * (1.0 - c.edge * std::fabs(next()));
            if (v.key % 9 == 6 || v.key % 9 == 7) v.dst[0] -= 0.6 * threshold;
        }
        FramegenSolverParams prm;
        framegen_solver_params_default(&prm);
        expect_reference_solve(verts, prm, c.name);
    }
}

TEST(FramegenSolve, EveryAllocationFailureReleasesScratch) {
    // Each allocation of the solve fails in turn. The scratch arrays of the views fail the solve
    // with "out of memory"; the sort's scratch falls back to an in-place sort with the same
    // result. Nothing stays allocated on any path.
    GridSceneSpec spec = grid_scene_default();
    spec.views = 2;
    spec.rect[0][2] = 159;
    spec.rect[1][0] = 160, spec.rect[1][2] = 319, spec.rect[1][3] = 239;
    spec.yaw = 0.03;
    spec.moving_every = 6;
    spec.own_motion[2] = 4;
    Lists l;
    scene_lists(grid_scene(spec), &l.a, &l.b);
    const Solve ref = solve(l.a, l.b);
    ASSERT_EQ(ref.result, 1);
    int last = 0;
    const int failures = walk_allocation_failures(l, 40, &last, [&](const Solve& s, int n) {
        EXPECT_EQ(std::memcmp(s.state.view[0].q, ref.state.view[0].q, sizeof ref.state.view[0].q), 0) << n;
        EXPECT_EQ(s.state.object, ref.state.object) << n;
        for (size_t i = 0; i < s.place.size(); i++) EXPECT_EQ(s.place[i].placement, ref.place[i].placement) << n;
    });
    EXPECT_EQ(failures, 10);  // two vertex arrays and eight pair arrays, made once for both views
}

TEST(FramegenSolve, SeparateTrianglesPairEveryCornerAndFailAllocationCleanly) {
    // Triangles that share no vertex (every corner has its own key) need three vertices per
    // record, more than the solve sets aside at first; the second, larger view makes it grow
    // while it collects. Every corner still pairs, and every allocation failure on the way
    // gives "out of memory" with nothing left allocated, or the same result.
    GridSceneSpec spec = grid_scene_default();
    spec.views = 2;
    spec.rect[0][2] = 159;
    spec.rect[1][0] = 160, spec.rect[1][2] = 319, spec.rect[1][3] = 239;
    spec.cols = 8, spec.rows = 6;
    spec.yaw = 0.03;
    spec.moving_every = 6;
    spec.own_motion[2] = 4;
    const Scene grid = grid_scene(spec);
    Scene soup = grid;
    soup.verts.clear();
    std::vector<bool> moving;
    for (SceneTri& t : soup.tris) {
        for (int& k : t.v) {
            SceneVertex v = grid.verts[size_t(k)];
            moving.push_back(scene_vertex_moving(spec, v.key));
            v.key = uint32_t(soup.verts.size()) + 1;
            k = int(soup.verts.size());
            soup.verts.push_back(v);
        }
    }
    // The second view twice as large: its cells again, shifted down by half the view.
    const size_t second = soup.tris.size();
    for (size_t t = 0; t < second; t++) {
        if (soup.tris[t].view != 1) continue;
        SceneTri copy = soup.tris[t];
        for (int& k : copy.v) {
            SceneVertex v = soup.verts[size_t(k)];
            moving.push_back(moving[size_t(k)]);
            v.key = uint32_t(soup.verts.size()) + 1;
            v.src[1] += 0.25 * v.src[2], v.dst[1] += 0.25 * v.dst[2];
            k = int(soup.verts.size());
            soup.verts.push_back(v);
        }
        soup.tris.push_back(copy);
    }
    Lists l;
    scene_lists(soup, &l.a, &l.b);
    const Solve ref = solve(l.a, l.b);
    ASSERT_EQ(ref.result, 1) << reason(ref.state.reason);
    ASSERT_EQ(ref.state.views, 2u);
    std::vector<FramegenViewVertex> collected(3 * size_t(l.b.count) + 1);
    for (int v = 0; v < 2; v++) {
        const FramegenViewSolve& vs = ref.state.view[v];
        uint32_t records = 0;
        for (uint32_t i = 0; i < l.b.count; i++) records += l.b.records[i].view_key == vs.view_key;
        EXPECT_EQ(vs.vertices, 3 * records) << "view " << v;
        EXPECT_EQ(framegen_view_vertices(&l.b, vs.view_key, collected.data()), 3 * records) << "view " << v;
        EXPECT_EQ(vs.pairs, vs.vertices) << "view " << v;
        EXPECT_EQ(vs.ok, 1) << "view " << v;
    }
    for (uint32_t c = 0; c < 3 * l.b.count; c++) {
        const FramegenVertexPlacement& p = ref.place[c];
        ASSERT_EQ(p.placement, moving[c] ? FRAMEGEN_OBJECT : FRAMEGEN_CAMERA) << "corner " << c;
        EXPECT_EQ(p.paired, 1) << "corner " << c;
        if (moving[c]) {
            for (int k = 0; k < 3; k++) EXPECT_EQ(p.prev[k], l.a.records[c / 3].pos[3 * (c % 3) + k]) << "corner " << c;
        }
    }
    int last = 0;
    const int failures = walk_allocation_failures(l, 60, &last, [&](const Solve& s, int n) {
        for (int v = 0; v < 2; v++) {
            EXPECT_EQ(std::memcmp(s.state.view[v].q, ref.state.view[v].q, sizeof ref.state.view[v].q), 0) << n;
            EXPECT_EQ(s.state.view[v].pairs, ref.state.view[v].pairs) << n;
        }
        for (size_t i = 0; i < s.place.size(); i++) EXPECT_EQ(s.place[i].placement, ref.place[i].placement) << n;
    });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(last, 60);  // past the last allocation the solve succeeds
}

TEST(FramegenSolve, TooManyViewsWhateverAllocationFails) {
    // The first view's separate triangles make its vertex storage grow during the walk that also
    // finds the views; when an allocation fails there the walk still finds the fifth view.
    Scene sc = fan_scene(scatter(300, 1, 5), 0);
    for (int i = 0; i < 100; i++) sc.tris.push_back(SceneTri{0, {3 * i, 3 * i + 1, 3 * i + 2}});
    Lists l;
    scene_lists(sc, &l.a, &l.b);
    for (uint32_t v = 1; v <= 4; v++) {
        FramegenPrimRecord other = l.b.records[v];
        other.view_key ^= v;
        framegen_primlist_append(&l.b, &other);
    }
    const long live = framegen_live_allocations();
    for (int n = 0; n <= 4; n++) {
        framegen_fail_alloc_after(n);
        const Solve s = solve(l.a, l.b);
        framegen_fail_alloc_after(0);
        EXPECT_EQ(framegen_live_allocations(), live) << "failing allocation " << n;
        EXPECT_EQ(reason(s.state.reason), "too many views") << "failing allocation " << n;
        EXPECT_EQ(s.result, 0);
    }
}

TEST(FramegenSolve, TargetKeyWithManyVerticesGivesTheSameSolveWhateverAllocationFails) {
    // Forty target vertices share one key at different positions (two of them exact copies), so
    // that key's run is longer than the insertion sort takes; the camera turns and every fifth
    // vertex moves on its own, so the pairs' order shows in the sampled and refitted motion.
    // Failing the sort's scratch sorts the vertices themselves instead of their entries: every
    // solve that succeeds writes the same, bit for bit, with keys in a row and with keys far
    // apart, which the radix sort takes in more passes.
    for (const uint32_t spacing : {1u, 1000u}) {
        std::vector<SceneVertex> verts = scatter(200, 1, 11);
        const double shift[3] = {2, -1, 3};
        for (size_t i = 0; i < verts.size(); i++) {
            SceneVertex& v = verts[i];
            if (i >= 100 && i < 140) v.key = 7;
            v.key *= spacing;
            if (i == 138 || i == 139)
                for (int k = 0; k < 3; k++) v.src[k] = verts[120].src[k];
            scene_move(v.src, 0.02, shift, v.dst);
            if (i % 5 == 0) v.dst[0] += 4.0;
        }
        for (int k = 0; k < 3; k++) verts[139].dst[k] = verts[138].dst[k] = verts[120].dst[k];
        Lists l;
        scene_lists(fan_scene(verts, 400), &l.a, &l.b);
        const Solve ref = solve(l.a, l.b);
        ASSERT_EQ(ref.result, 1) << reason(ref.state.reason) << " spacing " << spacing;
        EXPECT_EQ(ref.state.view[0].vertices, 198u) << spacing;  // the two copies dropped
        const uint64_t digest = solve_digest(ref);
        int last = 0;
        walk_allocation_failures(l, 40, &last, [&](const Solve& s, int n) {
            EXPECT_EQ(solve_digest(s), digest) << "spacing " << spacing << ", failing allocation " << n;
        });
        EXPECT_EQ(last, 40) << spacing;
    }
}

TEST(FramegenSolve, KeysSharingTheirTopBitsGiveTheSameSolveWhateverAllocationFails) {
    // Keys that span all 32 bits are sorted on their top bits first and then by whole keys;
    // keys that share their top bits are ordered by the rest. A few such keys among hashed ones
    // are moved into place; many, met in falling order, are sorted by whole keys again. Either
    // way the solve is the one made when the sort's scratch fails and the vertices themselves
    // are sorted instead, bit for bit. The camera turns and every fifth vertex moves on its
    // own, so the pairs' order shows in the sampled and refitted motion.
    struct Case { const char* name; bool falling; };
    const Case cases[] = {
        {"hashed keys, some sharing their top bits with the one before", false},
        {"keys sharing their top bits, met in falling order", true},
    };
    for (const Case& c : cases) {
        std::vector<SceneVertex> verts = scatter(200, 1, 23);
        const double shift[3] = {2, -1, 3};
        for (size_t i = 0; i < verts.size(); i++) {
            SceneVertex& v = verts[i];
            if (c.falling)
                v.key = i + 1 == verts.size() ? 0x80000001u : 1000u - uint32_t(i);
            else if (i % 7 == 3)
                v.key = verts[i - 1].key ^ (1u + uint32_t(i & 0x1FF));  // the same top 22 bits
            else
                v.key = (uint32_t(i) + 1) * 2654435761u ^ 0x5BD1E995u;
            ASSERT_NE(v.key, 0u) << c.name;
            scene_move(v.src, 0.02, shift, v.dst);
            if (i % 5 == 0) v.dst[0] += 4.0;
        }
        Lists l;
        scene_lists(fan_scene(verts, 400), &l.a, &l.b);
        const Solve ref = solve(l.a, l.b);
        ASSERT_EQ(ref.result, 1) << reason(ref.state.reason) << " " << c.name;
        EXPECT_EQ(ref.state.view[0].vertices, 200u) << c.name;
        EXPECT_EQ(ref.state.view[0].pairs, 200u) << c.name;
        const uint64_t digest = solve_digest(ref);
        int last = 0;
        walk_allocation_failures(l, 40, &last, [&](const Solve& s, int n) {
            EXPECT_EQ(solve_digest(s), digest) << c.name << ", failing allocation " << n;
        });
        EXPECT_EQ(last, 40) << c.name;
    }
}

// Source vertices met again after the corner walk's recent slots let them go (three keys of one
// slot pair, twice over) are collected twice; copies of a vertex are one candidate and pair,
// while two copies of a vertex with a NaN coordinate (never equal, so two candidates at no
// distance that can be told apart) pair with nothing. The keys share the top bits of
// key * 2654435761: 9 of them, and 11, which name one of the walk's 2048 slot pairs (keys
// sharing 11 bits share 9 too).
TEST(FramegenSolve, SourceCopiesMetAgainPairUnlessNaN) {
    for (const int bits : {9, 11}) {
        Lists l;
        scene_lists(grid_scene(grid_scene_default()), &l.a, &l.b);
        std::vector<uint32_t> mates;
        const int shift = 32 - bits;
        const uint32_t set = (5000u * 2654435761u) >> shift;
        for (uint32_t k = 5000; mates.size() < 6; k++)
            if ((k * 2654435761u) >> shift == set) mates.push_back(k);
        auto add = [&](FramegenPrimList* list, const uint32_t* keys, bool nan) {
            FramegenPrimRecord r = l.b.records[0];
            for (int k = 0; k < 3; k++) {
                r.vkey[k] = keys[k];
                r.pos[3 * k] = float(10 * k + (keys == mates.data() ? 1 : 40)), r.pos[3 * k + 1] = 5.0f;
                r.pos[3 * k + 2] = 150.0f;
            }
            if (nan) r.pos[0] = std::nanf("");
            framegen_primlist_append(list, &r);
        };
        const uint32_t* plain = mates.data();
        const uint32_t* with_nan = mates.data() + 3;
        add(&l.a, plain, false), add(&l.a, plain, false);
        add(&l.a, with_nan, true), add(&l.a, with_nan, true);
        add(&l.b, plain, false), add(&l.b, with_nan, false);
        const Solve s = solve(l.a, l.b);
        ASSERT_EQ(s.result, 1) << bits << " bits";
        const size_t at = 3 * (size_t(l.b.count) - 2);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(s.place[at + size_t(k)].paired, 1) << "copy of a vertex, corner " << k << ", " << bits << " bits";
        EXPECT_EQ(s.place[at + 3].paired, 0) << "copies of a vertex with a NaN, " << bits << " bits";
        EXPECT_EQ(s.place[at + 4].paired, 1) << bits << " bits";
        EXPECT_EQ(s.place[at + 5].paired, 1) << bits << " bits";
    }
}
