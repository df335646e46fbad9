#include "render/framegen/framegen_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/framegen_scene_testlib.h"

namespace {

// Hand-made frames: view-space x, y equal the screen position and depth 100 with projection
// distance 100, so an object vertex whose previous position is (x + mx, y + my, 100) moves by
// exactly (mx, my) on screen at fraction 0.
struct Frame {
    FramegenPrimList list{};
    std::vector<FramegenVertexPlacement> place;
    FramegenSolveState state{};
    Frame() {
        state.ok = 1;
        state.views = 2;
        for (FramegenViewSolve& v : state.view) {
            v.ok = 1;
            v.q[0] = 1.0;
            v.rect[2] = 319, v.rect[3] = 239;
        }
    }
    ~Frame() { framegen_primlist_free(&list); }

    struct Corner {
        float x, y;
        FramegenPlacement placement;
        float mx, my;  // screen motion of an object corner at fraction 0
        int view;
    };
    uint32_t add(const Corner (&c)[3], float z = 100.0f) {
        FramegenPrimRecord r{};
        for (int k = 0; k < 3; k++) {
            r.vkey[k] = c[k].placement == FRAMEGEN_UNCHANGED || c[k].placement == FRAMEGEN_NEIGHBOUR ? 0 : 1;
            r.sx[k] = c[k].x, r.sy[k] = c[k].y;
            r.pos[3 * k] = c[k].x, r.pos[3 * k + 1] = c[k].y, r.pos[3 * k + 2] = z;
            r.proj[k] = z;
            FramegenVertexPlacement p{c[k].placement, int8_t(c[k].view), 0, {c[k].x + c[k].mx, c[k].y + c[k].my, z}};
            place.push_back(p);
        }
        framegen_primlist_append(&list, &r);
        return list.count - 1;
    }

    std::vector<float> x, y;
    bool through = false;   // the warp's through-geometry answer
    void warp(float a, float (*margins)[4] = nullptr) {
        x.assign(place.size(), -1.0f);
        y.assign(place.size(), -1.0f);
        through = false;
        framegen_build_warp(&list, &state, place.data(), a, x.data(), y.data(), margins, &through);
    }
};

using P = FramegenPlacement;
constexpr P U = FRAMEGEN_UNCHANGED, C = FRAMEGEN_CAMERA, O = FRAMEGEN_OBJECT, N = FRAMEGEN_NEIGHBOUR;

}  // namespace

TEST(FramegenWarp, FullFractionOrFailedStateKeepsRecordedPositions) {
    GridSceneSpec spec = grid_scene_default();
    spec.yaw = 0.05;
    spec.shift[2] = 10;
    FramegenPrimList a{}, b{};
    scene_lists(grid_scene(spec), &a, &b);
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    FramegenSolveState st;
    std::vector<FramegenVertexPlacement> pl(3 * b.count);
    ASSERT_EQ(framegen_solve_camera(&a, &b, &prm, &st, pl.data()), 1);
    std::vector<float> x(3 * b.count), y(3 * b.count);
    struct Case { float a; int ok; bool moves; };
    const Case cases[] = {{1.0f, 1, false}, {2.0f, 1, false}, {0.5f, 0, false}, {0.5f, 1, true}};
    for (const Case& c : cases) {
        st.ok = c.ok;
        framegen_build_warp(&b, &st, pl.data(), c.a, x.data(), y.data(), nullptr);
        bool same = true;
        for (uint32_t i = 0; i < b.count; i++)
            for (int k = 0; k < 3; k++) same &= x[3 * i + k] == b.records[i].sx[k] && y[3 * i + k] == b.records[i].sy[k];
        EXPECT_EQ(same, !c.moves) << c.a << " " << c.ok;
    }
    // At fraction 0 every vertex is back where the source frame saw it.
    framegen_build_warp(&b, &st, pl.data(), 0.0f, x.data(), y.data(), nullptr);
    for (uint32_t i = 0; i < b.count; i++)
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(x[3 * i + k], a.records[i].sx[k], 1e-3);
            EXPECT_NEAR(y[3 * i + k], a.records[i].sy[k], 1e-3);
        }
    EXPECT_EQ(st.clamped, 0u);
    framegen_primlist_free(&a);
    framegen_primlist_free(&b);
}

TEST(FramegenWarp, DepthClampAndNearVertices) {
    // Identity camera: depths of 16 and more stay; 1 to 16 are raised to 16 and counted; below 1
    // nothing moves. Separate triangles far apart so no welding mixes them.
    struct Case { float z; float want_x; bool clamped; };
    const Case cases[] = {{16.0f, 40.0f, false}, {200.0f, 40.0f, false}, {8.0f, 20.0f, true},
                          {1.0f, 2.5f, true}, {0.5f, 40.0f, false}};
    Frame f;
    f.state.views = 1;
    float row = 0;
    for (const Case& c : cases) {
        // Screen x 40 at the recorded depth; at depth 16 it becomes 40 * z / 16.
        FramegenPrimRecord r{};
        for (int k = 0; k < 3; k++) {
            r.vkey[k] = 1;
            r.sx[k] = 40.0f, r.sy[k] = row;
            r.pos[3 * k] = 40.0f * c.z / 100.0f, r.pos[3 * k + 2] = c.z;
            r.proj[k] = 100.0f;
            f.place.push_back(FramegenVertexPlacement{C, 0, 1, {0, 0, 0}});
        }
        framegen_primlist_append(&f.list, &r);
        row += 50;
    }
    f.warp(0.5f);
    uint32_t clamped = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_NEAR(f.x[3 * i], cases[i].want_x, 1e-4) << "depth " << cases[i].z;
        clamped += cases[i].clamped ? 3 : 0;
    }
    EXPECT_EQ(f.state.clamped, clamped);
    EXPECT_TRUE(f.through) << "one clamped vertex is enough";
}

TEST(FramegenWarp, CameraPassingNearGeometryIsClampedAndCounted) {
    // t = (0, 0, 160): halfway, a vertex at depth 100 would be at 20, nearer than a quarter of its
    // depth; it is held at 25 and counted. One at depth 400 stays at 320 and moves freely.
    struct Case { float z; float want_x; uint32_t clamped; };
    const Case cases[] = {{100.0f, 100.0f * 40.0f / 25.0f, 3}, {400.0f, 100.0f * 160.0f / 320.0f, 0}};
    for (const Case& c : cases) {
        Frame f;
        f.state.views = 1;
        f.state.view[0].t[2] = 160.0;
        FramegenPrimRecord r{};
        for (int k = 0; k < 3; k++) {
            r.vkey[k] = 1;
            r.sx[k] = 100.0f * (40.0f * c.z / 100.0f) / c.z;
            r.pos[3 * k] = 40.0f * c.z / 100.0f, r.pos[3 * k + 2] = c.z;
            r.proj[k] = 100.0f;
            f.place.push_back(FramegenVertexPlacement{C, 0, 1, {0, 0, 0}});
        }
        framegen_primlist_append(&f.list, &r);
        f.warp(0.5f);
        EXPECT_NEAR(f.x[0], c.want_x, 1e-3) << c.z;
        EXPECT_EQ(f.state.clamped, c.clamped) << c.z;
        EXPECT_EQ(f.through, c.clamped > 0) << "the camera passes through geometry, depth " << c.z;
    }
}

TEST(FramegenWarp, NeighboursOnEdgesAndFromTheirTriangles) {
    // Edge A-B from (100,100) to (200,100) moves A by (10,0) and B by (0,10). Triangle P-Q moves
    // by (-20,0) and (0,-20) far from that edge.
    struct Case { float nx, ny; bool on_edge; };
    const Case cases[] = {
        {150.0f, 100.0f, true},     // midpoint: half of each motion
        {150.0f, 100.74f, true},    // within 0.75 pixels
        {150.0f, 100.75f, false},   // 0.75 away: its own triangle's mean
        {100.0f, 100.0f, false},    // on endpoint A: tp = 0
        {200.0f, 100.0f, false},    // on endpoint B: tp = 1
    };
    for (const Case& c : cases) {
        Frame f;
        f.add({{100, 100, O, 10, 0, 0}, {200, 100, O, 0, 10, 0}, {150, 30, O, 0, 0, 0}});
        // The neighbour in view 1 so it is never welded with A or B.
        const uint32_t t = f.add({{c.nx, c.ny, N, 0, 0, 1}, {300, 200, O, -20, 0, 1}, {300, 230, O, 0, -20, 1}});
        f.warp(0.0f);
        const float mx = f.x[3 * t] - c.nx, my = f.y[3 * t] - c.ny;
        if (c.on_edge) {
            EXPECT_NEAR(mx, 5.0f, 1e-3) << c.nx << "," << c.ny;
            EXPECT_NEAR(my, 5.0f, 1e-3) << c.nx << "," << c.ny;
            EXPECT_EQ(f.state.guessed, 0u);
        } else {
            EXPECT_NEAR(mx, -10.0f, 1e-3) << c.nx << "," << c.ny;
            EXPECT_NEAR(my, -10.0f, 1e-3) << c.nx << "," << c.ny;
            EXPECT_EQ(f.state.guessed, 1u);  // its placed corners did not move alike
        }
        EXPECT_EQ(f.x[0], 110.0f);  // A keeps its own motion
    }
}

TEST(FramegenWarp, EdgesReachOnlyTheCellsTheirBoxCovers) {
    // The edge at y = 111.8 lies in the 16-pixel cell row 96..111; a neighbour 0.4 below it in
    // the next row is not searched from this edge and takes its own triangle's mean instead.
    struct Case { float ny; bool on_edge; };
    const Case cases[] = {{111.4f, true}, {112.2f, false}};
    for (const Case& c : cases) {
        Frame f;
        f.add({{100, 111.8f, O, 10, 0, 0}, {200, 111.8f, O, 0, 10, 0}, {150, 30, O, 0, 0, 0}});
        const uint32_t t = f.add({{150, c.ny, N, 0, 0, 1}, {300, 200, O, -20, 0, 1}, {300, 230, O, 0, -20, 1}});
        f.warp(0.0f);
        EXPECT_NEAR(f.x[3 * t] - 150.0f, c.on_edge ? 5.0f : -10.0f, 1e-3) << c.ny;
    }
}

TEST(FramegenWarp, NeighboursLeftOfTheGridAreNotSearchedFromEdges) {
    // The edge A-B runs through the neighbour, but both lie left of the grid's first cell
    // (-64 x 16 pixels) while other triangles keep the grid open: the neighbour takes its own
    // triangle's mean instead.
    Frame f;
    f.add({{-1500, 100, O, 10, 0, 0}, {-1400, 100, O, 0, 10, 0}, {-1450, 30, O, 0, 0, 0}});
    const uint32_t t = f.add({{-1450, 100, N, 0, 0, 1}, {-1300, 200, O, -20, 0, 1}, {-1300, 230, O, 0, -20, 1}});
    f.add({{100, 100, O, 1, 0, 0}, {200, 100, O, 1, 0, 0}, {150, 30, O, 1, 0, 0}});
    f.warp(0.0f);
    EXPECT_NEAR(f.x[3 * t] + 1450.0f, -10.0f, 1e-3);
    EXPECT_NEAR(f.y[3 * t] - 100.0f, -10.0f, 1e-3);
}

// Long edges at many angles and places, one with an end far outside the view: a neighbour 0.70
// pixel from the edge takes the motion interpolated along it, one 0.80 away keeps its own
// triangle's mean. A moves by (10, 0) and B by (0, 10); the third corner lies 300 pixels on the
// other side of the edge.
TEST(FramegenWarp, NeighboursBesideLongEdgesAtAnyAngle) {
    struct Case { float ax, ay, bx, by, t, off; bool on_edge; const char* what; };
    const Case cases[] = {
        {-900, 120, 1900, 120, 0.40f, 0.70f, true, "horizontal across the whole grid"},
        {-900, 120, 1900, 120, 0.40f, 0.80f, false, "horizontal across the whole grid"},
        {300, -800, 300, 1800, 0.65f, -0.70f, true, "vertical"},
        {300, -800, 300, 1800, 0.65f, -0.80f, false, "vertical"},
        {100, 100, 700, 650, 0.50f, 0.70f, true, "diagonal"},
        {100, 100, 700, 650, 0.50f, -0.80f, false, "diagonal"},
        {1500, 1900, 1200, 100, 0.30f, 0.70f, true, "steep, far from the view"},
        {1500, 1900, 1200, 100, 0.30f, 0.80f, false, "steep, far from the view"},
        {-600, -500, -100, -450, 0.90f, -0.70f, true, "left of and above the view"},
        {-600, -500, -100, -450, 0.90f, -0.80f, false, "left of and above the view"},
        {-40000, 100, 1000, 101, 0.99f, 0.70f, true, "one end far beyond the grid"},
        {-40000, 100, 1000, 101, 0.99f, 0.80f, false, "one end far beyond the grid"},
    };
    for (const Case& c : cases) {
        const double ex = double(c.bx) - c.ax, ey = double(c.by) - c.ay, len = std::hypot(ex, ey);
        const double nx = -ey / len, ny = ex / len;  // unit normal
        const float px = float(c.ax + c.t * ex + c.off * nx), py = float(c.ay + c.t * ey + c.off * ny);
        const float cx = float(c.ax + 0.5 * ex - std::copysign(300.0, c.off) * nx);
        const float cy = float(c.ay + 0.5 * ey - std::copysign(300.0, c.off) * ny);
        Frame f;
        f.add({{c.ax, c.ay, O, 10, 0, 0}, {c.bx, c.by, O, 0, 10, 0}, {cx, cy, O, 0, 0, 0}});
        const uint32_t t = f.add({{px, py, N, 0, 0, 1}, {px + 40, py + 90, O, -20, 0, 1}, {px - 40, py + 90, O, 0, -20, 1}});
        f.warp(0.0f);
        const float mx = f.x[3 * t] - px, my = f.y[3 * t] - py;
        const float want_x = c.on_edge ? 10.0f * (1.0f - c.t) : -10.0f, want_y = c.on_edge ? 10.0f * c.t : -10.0f;
        EXPECT_NEAR(mx, want_x, 2e-2) << c.what << ", " << c.off << " pixel off";
        EXPECT_NEAR(my, want_y, 2e-2) << c.what << ", " << c.off << " pixel off";
    }
}

// Several neighbours in one frame, each placed by the triangle whose edge it lies on: alone in
// that triangle's box, or two in one box. Each triangle's corners move by their own amounts, so
// a neighbour tested against another's triangle, or not at all, shows.
TEST(FramegenWarp, EachNeighbourTakesItsOwnEdge) {
    struct Case { float x, y; int tri, edge; float t; };
    // triangle k: corners (40 + 120k, 40), (140 + 120k, 40), (90 + 120k, 140); corner j moves by
    // (k + 1, 0) * (j + 1) in x and (0, k) in y
    const Case cases[] = {
        {40 + 30, 40, 0, 0, 0.3f},           // alone on the bottom edge
        {160 + 80, 40, 1, 0, 0.8f},          // two in one box: the bottom edge ...
        {160 + 75, 90, 1, 1, 0.5f},          // ... and the right edge
        {280 + 25, 90, 2, 2, 0.5f},          // alone on the left edge
        {400 + 50, 40, 3, 0, 0.5f},          // alone, the last triangle
    };
    Frame f;
    for (int k = 0; k < 4; k++) {
        const float x = 40.0f + 120.0f * float(k);
        const float m = float(k + 1);
        f.add({{x, 40, O, m, float(k), 0}, {x + 100, 40, O, 2 * m, float(k), 0}, {x + 50, 140, O, 3 * m, float(k), 0}});
    }
    std::vector<uint32_t> nb;
    for (const Case& c : cases)
        nb.push_back(f.add({{c.x, c.y, N, 0, 0, 1}, {c.x + 7, c.y + 200, O, -20, 0, 1}, {c.x - 7, c.y + 200, O, 0, -20, 1}}));
    f.warp(0.0f);
    for (size_t j = 0; j < nb.size(); j++) {
        const Case& c = cases[j];
        const float m = float(c.tri + 1);
        const float from = m * float(c.edge + 1), to = m * float((c.edge + 1) % 3 + 1);
        EXPECT_NEAR(f.x[3 * nb[j]] - c.x, from + (to - from) * c.t, 1e-3) << "neighbour " << j;
        EXPECT_NEAR(f.y[3 * nb[j]] - c.y, float(c.tri), 1e-3) << "neighbour " << j;
    }
}

TEST(FramegenWarp, SharedCornersWeldWithinAView) {
    for (int other_view : {0, 1}) {
        Frame f;
        f.add({{100, 100, O, 10, 0, 0}, {200, 100, O, 0, 0, 0}, {150, 30, O, 0, 0, 0}});
        f.add({{100, 100, O, 0, 6, other_view}, {50, 200, O, 0, 0, other_view}, {150, 200, O, 0, 0, other_view}});
        f.warp(0.0f);
        if (other_view == 0) {
            EXPECT_EQ(f.x[0], f.x[3]);
            EXPECT_EQ(f.y[0], f.y[3]);
            EXPECT_NEAR(f.x[0], 105.0f, 1e-4);
            EXPECT_NEAR(f.y[0], 103.0f, 1e-4);
        } else {
            EXPECT_NEAR(f.x[0], 110.0f, 1e-4);
            EXPECT_NEAR(f.y[3], 106.0f, 1e-4);
        }
    }
}

// Welding finds every position again however the positions lie: crowded at sub-pixel steps in
// one 2-pixel block (far more than a block's slots) or spread out, in a list large enough for
// the table that places positions by screen neighbourhood. Each position is shared by two
// object corners moving by 10 and 0, so welded corners both move by 5.
TEST(FramegenWarp, SharedCornersWeldHoweverCrowded) {
    struct Case { float step; const char* what; };
    const Case cases[] = {{1.0f / 16.0f, "crowded in one block"}, {3.0f, "spread out"}};
    constexpr int kShared = 200, kFiller = 21700;
    for (const Case& c : cases) {
        Frame f;
        f.state.views = 1;
        // All the first corners, then all the second ones: each finds a position placed before.
        for (int second = 0; second < 2; second++)
            for (int j = 0; j < kShared; j++) {
                const float x = 100.0f + float(j % 16) * c.step, y = 100.0f + float(j / 16) * c.step;
                const float far = 400.0f + float(j), row = 20.0f + 20.0f * float(second);
                f.add({{x, y, O, second ? 0.0f : 10.0f, 0, 0}, {far, row, O, 0, 0, 0}, {far, row + 10, O, 0, 0, 0}});
            }
        for (int i = 0; i < kFiller; i++) {
            const float x = 700.0f + float(i % 100) * 2.0f, y = float(i / 100) * 2.0f;
            f.add({{x, y, O, 0, 0, 0}, {x + 0.5f, y, O, 0, 0, 0}, {x, y + 0.5f, O, 0, 0, 0}});
        }
        f.warp(0.0f);
        int apart = 0;
        for (int j = 0; j < kShared; j++) {
            const uint32_t a = 3 * uint32_t(j), b = 3 * uint32_t(kShared + j);
            apart += f.x[a] != f.x[b] || std::fabs(f.x[a] - (f.list.records[j].sx[0] + 5.0f)) > 1e-4f;
        }
        EXPECT_EQ(apart, 0) << c.what;
    }
}

// A corner without a motion (NaN) adds nothing to its position's sum but takes the mean of the
// corners there that have one; alone at its position it keeps no motion at all.
TEST(FramegenWarp, CornersWithoutMotionTakeTheirPositionsMean) {
    Frame f;
    f.add({{100, 100, O, NAN, 0, 0}, {200, 100, O, 0, 0, 0}, {150, 30, O, 0, 0, 0}});
    f.add({{100, 100, O, 10, 4, 0}, {50, 200, O, 0, 0, 0}, {150, 200, O, 0, 0, 0}});
    f.add({{300, 200, O, NAN, 0, 0}, {310, 230, O, 0, 0, 0}, {290, 230, O, 0, 0, 0}});
    f.warp(0.0f);
    EXPECT_NEAR(f.x[0], 110.0f, 1e-4);
    EXPECT_NEAR(f.y[0], 104.0f, 1e-4);
    EXPECT_EQ(f.x[0], f.x[3]);
    EXPECT_EQ(f.y[0], f.y[3]);
    EXPECT_TRUE(std::isnan(f.x[6]));
    EXPECT_EQ(f.x[7], 310.0f);
}

// A neighbour corner adds its filled motion to its position's sum in vertex order, like the
// corners placed before and after it: a large and a small motion summed in another order round
// differently. Corner 0 of each triangle lies at (100, 100): 'a' and 'b' are object corners
// moving by about +1000 and -1000, 'n' a neighbour whose triangle's two object corners move by
// a small amount (two neighbours there pool their triangles' means).
TEST(FramegenWarp, NeighbourMotionsWeldInVertexOrder) {
    const char* const orders[] = {"anb", "abn", "nab", "nan", "bna"};
    for (const char* order : orders) {
        Frame f;
        std::vector<float> shared;  // the motions at (100, 100) in vertex order, neighbours' last
        float pooled = 0.0f;
        int neighbours = 0;
        for (int t = 0; order[t]; t++) {
            const float x1 = 20.0f + 60.0f * float(t), x2 = 50.0f + 60.0f * float(t);
            if (order[t] == 'n') {
                const float small = t == 0 ? 1e-4f : 3e-4f;
                f.add({{100, 100, N, 0, 0, 0}, {x1, 200, O, small, 0, 0}, {x2, 220, O, small, 0, 0}});
                float sum = 0.0f;  // the triangle's mean, as its neighbour takes it
                sum += (x1 + small) - x1;
                sum += (x2 + small) - x2;
                pooled += sum / 2.0f;
                neighbours++;
                shared.push_back(NAN);
            } else {
                const float big = order[t] == 'a' ? 1000.25f : -1000.0f;
                f.add({{100, 100, O, big, 0, 0}, {x1, 200, O, 0, 0, 0}, {x2, 220, O, 0, 0, 0}});
                shared.push_back((100.0f + big) - 100.0f);
            }
        }
        pooled /= float(neighbours);
        float sum = 0.0f;
        for (float m : shared) sum += std::isnan(m) ? pooled : m;
        const float want = 100.0f + sum / float(shared.size());
        f.warp(0.0f);
        for (size_t t = 0; t < shared.size(); t++) {
            EXPECT_EQ(f.x[3 * t], want) << order << " corner of triangle " << t;
            EXPECT_EQ(f.y[3 * t], 100.0f) << order << " corner of triangle " << t;
        }
    }
}

// Corners met again reuse earlier answers only for the same recorded values: a camera corner
// with nothing recorded (no key, no view, all zeros) is still welded with an object corner at
// the same place.
TEST(FramegenWarp, CornersWithNothingRecordedStillWeld) {
    Frame f;
    FramegenPrimRecord zero{};
    framegen_primlist_append(&f.list, &zero);
    for (int k = 0; k < 3; k++) f.place.push_back(FramegenVertexPlacement{C, -1, 0, {0.0f, 0.0f, 0.0f}});
    f.add({{0, 0, O, 8, 0, -1}, {50, 0, O, 0, 0, -1}, {0, 50, O, 0, 0, -1}});
    f.warp(0.0f);
    for (uint32_t v : {0u, 1u, 2u, 3u}) {
        EXPECT_NEAR(f.x[v], 2.0f, 1e-5) << v;
        EXPECT_EQ(f.y[v], 0.0f) << v;
    }
}

TEST(FramegenWarp, SmallViewsStayStillWithWarpFlag) {
    for (int flag : {0, 1}) {
        Frame f;
        f.state.warp_flag = flag;
        f.state.view[1].rect[0] = 0, f.state.view[1].rect[1] = 0;
        f.state.view[1].rect[2] = 100, f.state.view[1].rect[3] = 100;  // 10000 < 0.15 * 76241
        f.add({{10, 10, O, 5, 0, 1}, {60, 10, O, 5, 0, 1}, {10, 60, O, 5, 0, 1}});
        f.add({{200, 10, O, 5, 0, 0}, {260, 10, O, 5, 0, 0}, {200, 60, O, 5, 0, 0}});
        f.warp(0.0f);
        EXPECT_EQ(f.x[0], flag ? 10.0f : 15.0f);
        EXPECT_EQ(f.x[3], 205.0f);
    }
}

TEST(FramegenWarp, MarginsAtViewEdges) {
    Frame f;
    f.state.views = 1;
    f.add({{0, 50, O, 4, 0, 0}, {319, 60, O, -3, 0, 0}, {100, 239, O, 0, -2, 0}});
    f.add({{150, 0, U, 0, 0, -1}, {160, 0, U, 0, 0, -1}, {155, 5, U, 0, 0, -1}});  // unchanged: no margin
    float margins[4][4];
    std::memset(margins, 0x7F, sizeof margins);
    f.warp(0.0f, margins);
    EXPECT_EQ(margins[0][0], 4.0f);
    EXPECT_EQ(margins[0][1], 0.0f);
    EXPECT_EQ(margins[0][2], 3.0f);
    EXPECT_EQ(margins[0][3], 2.0f);
    for (int v = 1; v < 4; v++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(margins[v][k], 0.0f);
}

// One moving corner per row within a pixel of one edge of its view (or just past that pixel):
// only that edge of that view gets a band, the moved position's distance from the edge.
TEST(FramegenWarp, MarginsPerEdgeAndView) {
    struct Case { float x, y, mx, my; int view, side; float want; };
    const Case cases[] = {
        {0.5f, 100.0f, 4.0f, 0.0f, 0, 0, 4.5f},       // left
        {1.5f, 100.0f, 4.0f, 0.0f, 0, 0, 0.0f},       // more than a pixel in: no band
        {100.0f, 0.75f, 0.0f, 3.0f, 0, 1, 3.75f},     // top
        {318.5f, 100.0f, -2.0f, 0.0f, 0, 2, 2.5f},    // right
        {100.0f, 238.25f, 0.0f, -1.0f, 0, 3, 1.75f},  // bottom
        {100.5f, 120.0f, 5.0f, 0.0f, 1, 0, 5.5f},     // left of the second view
        {120.0f, 50.0f, 0.0f, 2.0f, 1, 1, 2.0f},      // its top
        {199.0f, 120.0f, -1.0f, 0.0f, 1, 2, 2.0f},    // its right
        {150.0f, 149.0f, 0.0f, -2.0f, 1, 3, 3.0f},    // its bottom
    };
    for (const Case& c : cases) {
        Frame f;
        const float r1[4] = {100, 50, 200, 150};
        std::memcpy(f.state.view[1].rect, r1, sizeof r1);
        const float cx = c.view ? 150.0f : 160.0f, cy = c.view ? 100.0f : 120.0f;  // the view's middle
        f.add({{c.x, c.y, O, c.mx, c.my, c.view}, {cx, cy, O, 0, 0, c.view}, {cx + 5, cy, O, 0, 0, c.view}});
        float margins[4][4];
        std::memset(margins, 0x7F, sizeof margins);
        f.warp(0.0f, margins);
        for (int v = 0; v < 4; v++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(margins[v][k], v == c.view && k == c.side ? c.want : 0.0f)
                    << "corner at " << c.x << ", " << c.y << ": view " << v << " side " << k;
    }
}

// A moving corner without a view lies on an edge of the only solved view: it moves, but widens
// no band, whichever edge and wherever it falls among the vertices of its group of four.
TEST(FramegenWarp, MovingCornersWithoutAViewWidenNoBand) {
    struct Case { float x, y, mx, my; int before; };
    const Case cases[] = {
        {0.5f, 100.0f, 4.0f, 0.0f, 0},      // left, its group's first vertex
        {100.0f, 0.75f, 0.0f, 3.0f, 1},     // top, the last
        {318.5f, 100.0f, -2.0f, 0.0f, 2},   // right, the third
        {100.0f, 238.25f, 0.0f, -1.0f, 3},  // bottom, the second
    };
    for (const Case& c : cases) {
        Frame f;
        f.state.views = 1;
        // `before` triangles of view 0 in the middle come first, then the corner without a view
        for (int k = 0; k < c.before; k++)
            f.add({{160.0f + 8 * k, 120, O, 1, 0, 0}, {170, 120, O, 0, 0, 0}, {165, 130, O, 0, 0, 0}});
        const uint32_t i = f.add({{c.x, c.y, O, c.mx, c.my, -1}, {150, 100, O, 0, 0, -1}, {155, 100, O, 0, 0, -1}});
        f.add({{160, 120, O, 0, 0, 0}, {170, 120, O, 0, 0, 0}, {165, 130, O, 0, 0, 0}});
        float margins[4][4];
        std::memset(margins, 0x7F, sizeof margins);
        f.warp(0.0f, margins);
        EXPECT_EQ(f.x[3 * i], c.x + c.mx) << "corner at " << c.x << ", " << c.y;
        EXPECT_EQ(f.y[3 * i], c.y + c.my) << "corner at " << c.x << ", " << c.y;
        for (int v = 0; v < 4; v++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(margins[v][k], 0.0f)
                    << "corner at " << c.x << ", " << c.y << ": view " << v << " side " << k;
    }
}

TEST(FramegenWarp, ViewTransformGivesTheInterpolatedCamera) {
    FramegenSolveState st{};
    st.views = 1;
    const double yaw = 0.2;
    st.view[0].q[0] = std::cos(yaw / 2), st.view[0].q[2] = std::sin(yaw / 2);
    st.view[0].t[0] = 5, st.view[0].t[1] = -3, st.view[0].t[2] = 8;
    float m[9], off[3];
    EXPECT_EQ(framegen_view_transform(nullptr, 0, 0.5f, m, off), 0);
    EXPECT_EQ(framegen_view_transform(&st, 1, 0.5f, m, off), 0);
    EXPECT_EQ(framegen_view_transform(&st, -1, 0.5f, m, off), 0);
    // b = 1: the target frame itself; b = 0: back to the source position.
    ASSERT_EQ(framegen_view_transform(&st, 0, 1.0f, m, off), 1);
    for (int k = 0; k < 9; k++) EXPECT_NEAR(m[k], k % 4 == 0 ? 1.0f : 0.0f, 1e-6) << k;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(off[k], 0.0f, 1e-5);
    const double src[3] = {10, 20, 150};
    double dst[3];
    scene_move(src, yaw, st.view[0].t, dst);
    ASSERT_EQ(framegen_view_transform(&st, 0, 0.0f, m, off), 1);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(m[3 * k] * dst[0] + m[3 * k + 1] * dst[1] + m[3 * k + 2] * dst[2] + off[k], src[k], 1e-4);
}

TEST(FramegenWarp, FlatTrianglesMatchWithinEightKeylessRecords) {
    // The list holds one flat triangle; the other list holds `gap` non-matching flat triangles
    // (and keyed ones, which do not count) before its counterpart, moved by 4 pixels.
    for (int gap : {0, 7, 8}) {
        FramegenPrimList list{}, other{};
        FramegenPrimRecord r{};
        r.prim_key = 77, r.view_key = 5;
        const float xs[3] = {10, 30, 20}, ys[3] = {10, 10, 30};
        std::memcpy(r.sx, xs, sizeof xs);
        std::memcpy(r.sy, ys, sizeof ys);
        framegen_primlist_append(&list, &r);
        FramegenPrimRecord noise = r, keyed = r;
        noise.prim_key = 78;
        keyed.vkey[1] = 9;
        for (int i = 0; i < gap; i++) {
            framegen_primlist_append(&other, &noise);
            framegen_primlist_append(&other, &keyed);
        }
        FramegenPrimRecord moved = r;
        for (float& x : moved.sx) x += 4;
        framegen_primlist_append(&other, &moved);
        float x[3], y[3];
        std::memcpy(x, xs, sizeof x);
        std::memcpy(y, ys, sizeof y);
        EXPECT_EQ(framegen_lerp_flat_prims(&list, &other, 0.25f, x, y, 8.0f), 1u);
        EXPECT_EQ(x[0], gap < 8 ? 11.0f : 10.0f) << gap;
        EXPECT_EQ(y[0], 10.0f);
        EXPECT_EQ(framegen_lerp_flat_prims(&list, &other, 1.0f, x, y, 8.0f), 0u);
        EXPECT_EQ(framegen_lerp_flat_prims(&list, nullptr, 0.5f, x, y, 8.0f), 0u);
        // Beyond the tolerance the match is not used.
        std::memcpy(x, xs, sizeof x);
        framegen_lerp_flat_prims(&list, &other, 0.25f, x, y, 3.0f);
        EXPECT_EQ(x[0], 10.0f);
        framegen_primlist_free(&list);
        framegen_primlist_free(&other);
    }
}

TEST(FramegenWarp, MovingFlatMaskMarksSmallMovingTriangles) {
    FramegenPrimList list{}, other{};
    struct Tri { float w; float move; uint8_t want; };
    const Tri tris[] = {{48, 2, 1}, {49, 2, 0}, {20, 0, 0}};
    for (const Tri& t : tris) {
        FramegenPrimRecord r{};
        r.prim_key = uint32_t(t.w);
        const float xs[3] = {0, t.w, 0}, ys[3] = {0, 0, 20};
        std::memcpy(r.sx, xs, sizeof xs);
        std::memcpy(r.sy, ys, sizeof ys);
        framegen_primlist_append(&list, &r);
        for (float& x : r.sx) x += t.move;
        framegen_primlist_append(&other, &r);
    }
    uint8_t mask[3];
    std::memset(mask, 9, sizeof mask);
    framegen_mark_moving_flat_prims(&list, &other, 8.0f, mask);
    for (size_t i = 0; i < std::size(tris); i++) EXPECT_EQ(mask[i], tris[i].want) << i;
    std::memset(mask, 9, sizeof mask);
    framegen_mark_moving_flat_prims(&list, nullptr, 8.0f, mask);
    for (uint8_t m : mask) EXPECT_EQ(m, 0);
    framegen_primlist_free(&list);
    framegen_primlist_free(&other);
}

TEST(FramegenWarp, SameInputGivesBitIdenticalPositionsAndFailuresRelease) {
    GridSceneSpec spec = grid_scene_default();
    spec.yaw = 0.04;
    spec.shift[0] = 6;
    spec.moving_every = 9;
    spec.own_motion[0] = 5;
    Scene sc = grid_scene(spec);
    SceneVertex flat{};
    flat.src[2] = flat.dst[2] = 100;
    sc.verts.push_back(flat);
    for (int i = 0; i < 20; i++) sc.tris.push_back(SceneTri{0, {int(sc.verts.size()) - 1, i, i + 1}});
    FramegenPrimList a{}, b{};
    scene_lists(sc, &a, &b);
    FramegenSolverParams prm;
    framegen_solver_params_default(&prm);
    FramegenSolveState st;
    std::vector<FramegenVertexPlacement> pl(3 * b.count);
    ASSERT_EQ(framegen_solve_camera(&a, &b, &prm, &st, pl.data()), 1);
    ASSERT_GT(st.neighbour, 0u);
    const size_t n = 3 * b.count;
    std::vector<float> x1(n), y1(n), x2(n), y2(n);
    float m1[4][4], m2[4][4];
    framegen_build_warp(&b, &st, pl.data(), 0.5f, x1.data(), y1.data(), m1);
    framegen_build_warp(&b, &st, pl.data(), 0.5f, x2.data(), y2.data(), m2);
    EXPECT_EQ(std::memcmp(x1.data(), x2.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(y1.data(), y2.data(), n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(m1, m2, sizeof m1), 0);

    // Each allocation failing in turn: the first keeps every recorded position, the others skip a
    // stage; nothing stays allocated.
    const long live = framegen_live_allocations();
    for (int k = 1; k <= 8; k++) {
        framegen_fail_alloc_after(k);
        framegen_build_warp(&b, &st, pl.data(), 0.5f, x2.data(), y2.data(), nullptr);
        framegen_fail_alloc_after(0);
        EXPECT_EQ(framegen_live_allocations(), live) << k;
        if (k != 1) continue;
        for (uint32_t i = 0; i < b.count; i++) EXPECT_EQ(x2[3 * i], b.records[i].sx[0]);
    }
    framegen_primlist_free(&a);
    framegen_primlist_free(&b);
}

namespace {

uint32_t fnv_bytes(uint32_t h, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
    return h;
}

// Two grid views (a large one and one small enough to stay still with the warp flag) whose
// placements vary by vertex key and, now and then, by corner: camera vertices of either view
// or of none, object vertices, neighbours, unchanged corners, corners without a position,
// cameras that come close enough to clamp, and extra triangles with a neighbour halfway along
// an edge of the mesh.
struct PinnedScene {
    FramegenPrimList list{};
    std::vector<FramegenVertexPlacement> place;
    FramegenSolveState state{};
    PinnedScene() {
        GridSceneSpec spec = grid_scene_default();
        spec.views = 2;
        spec.rect[0][2] = 639, spec.rect[0][3] = 479;
        spec.rect[1][0] = 500, spec.rect[1][1] = 380, spec.rect[1][2] = 563, spec.rect[1][3] = 427;
        spec.cols = 160, spec.rows = 120;
        spec.z_near = 40.0;
        spec.proj = 300.0;
        FramegenPrimList other{};
        scene_lists(grid_scene(spec), &other, &list);
        framegen_primlist_free(&other);
        const uint32_t grid = list.count;
        for (uint32_t i = 0; i < grid; i += 31) {
            FramegenPrimRecord r = list.records[i];
            r.sx[2] = (r.sx[0] + r.sx[1]) * 0.5f, r.sy[2] = (r.sy[0] + r.sy[1]) * 0.5f + (i % 3) * 0.25f;
            r.vkey[2] = 0;
            framegen_primlist_append(&list, &r);
        }
        for (uint32_t i = 0; i < list.count; i++) {
            FramegenPrimRecord& r = list.records[i];
            const int view = i < grid / 2 || i >= grid ? 0 : 1;
            if (i % 401 == 7) r.sx[1] = NAN;
            if (i % 577 == 3) r.sy[2] = INFINITY;
            for (int k = 0; k < 3; k++) {
                const uint32_t v = 3 * i + k, h = r.vkey[k] * 2654435761u >> 24;
                FramegenVertexPlacement p{FRAMEGEN_CAMERA, int8_t(view), 0, {}};
                if (h % 11 == 3) p.placement = FRAMEGEN_OBJECT;
                if (h % 37 == 5 || r.vkey[k] == 0 || v % 97 == 11) p.placement = FRAMEGEN_NEIGHBOUR;
                if (v % 89 == 1) p.placement = FRAMEGEN_UNCHANGED;
                if (v % 61 == 2) p.view = int8_t(v % 3 == 0 ? -1 : 3);
                for (int c = 0; c < 3; c++) p.prev[c] = r.pos[3 * k + c] + float(int(h % 7) - 3) * (c == 2 ? 9.0f : 0.5f);
                place.push_back(p);
            }
        }
        state.ok = 1;
        state.views = 2;
        state.warp_flag = 1;
        const double q[2][4] = {{0.9995, 0.01, 0.03, 0.0}, {0.9998, 0.0, -0.02, 0.01}};
        const double t[2][3] = {{3.0, -2.0, 60.0}, {-1.0, 0.5, 4.0}};
        for (int v = 0; v < 2; v++) {
            FramegenViewSolve& s = state.view[v];
            s.ok = 1;
            const double norm = std::sqrt(q[v][0] * q[v][0] + q[v][1] * q[v][1] + q[v][2] * q[v][2] + q[v][3] * q[v][3]);
            for (int k = 0; k < 4; k++) s.q[k] = q[v][k] / norm;
            for (int k = 0; k < 3; k++) s.t[k] = t[v][k];
            for (int k = 0; k < 4; k++) s.rect[k] = float(spec.rect[v][k]);
        }
    }
    ~PinnedScene() { framegen_primlist_free(&list); }
};

}  // namespace

// The positions, margins and counts of a large scene stay exactly what they were when this test
// was written, whatever the warp's inner workings become.
TEST(FramegenWarp, LargeSceneOutputsStayBitForBit) {
    PinnedScene sc;
    ASSERT_GT(sc.list.count, 38000u);
    struct Case { float a; bool warp_flag, margins; uint32_t want; };
    const Case cases[] = {
        {0.5f, true, true, 0x3d5a0b7cu},
        {0.25f, false, true, 0x3ece7136u},
        {0.0f, true, false, 0x2f5cbc62u},
        {0.8f, false, false, 0x784cb2b0u},
    };
    const size_t n = sc.place.size();
    for (const Case& c : cases) {
        sc.state.warp_flag = c.warp_flag ? 1 : 0;
        std::vector<float> x(n, -1.0f), y(n, -1.0f);
        float margins[4][4];
        std::memset(margins, 0xEE, sizeof margins);
        bool through = false;
        framegen_build_warp(&sc.list, &sc.state, sc.place.data(), c.a, x.data(), y.data(),
                            c.margins ? margins : nullptr, &through);
        uint32_t h = fnv_bytes(2166136261u, x.data(), n * sizeof(float));
        h = fnv_bytes(h, y.data(), n * sizeof(float));
        if (c.margins) h = fnv_bytes(h, margins, sizeof margins);
        const uint32_t counts[3] = {sc.state.clamped, sc.state.guessed, through ? 1u : 0u};
        h = fnv_bytes(h, counts, sizeof counts);
        EXPECT_EQ(h, c.want) << "fraction " << c.a << " clamped " << sc.state.clamped << " guessed "
                             << sc.state.guessed << std::hex << " hash 0x" << h;
    }
}

// The same scene with four in five of its neighbours placed by the camera instead: few enough
// neighbours that the search names the two of a box holding two, while the outputs stay those
// of the search that walks every box.
TEST(FramegenWarp, LargeSceneWithFewerNeighboursStaysBitForBit) {
    PinnedScene sc;
    for (uint32_t v = 0; v < sc.place.size(); v++)
        if (sc.place[v].placement == FRAMEGEN_NEIGHBOUR && v % 5 != 0) sc.place[v].placement = FRAMEGEN_CAMERA;
    struct Case { float a; uint32_t want; };
    const Case cases[] = {{0.5f, 0xe657e93eu}, {0.25f, 0xe681284du}};
    const size_t n = sc.place.size();
    for (const Case& c : cases) {
        std::vector<float> x(n, -1.0f), y(n, -1.0f);
        framegen_build_warp(&sc.list, &sc.state, sc.place.data(), c.a, x.data(), y.data(), nullptr);
        uint32_t h = fnv_bytes(2166136261u, x.data(), n * sizeof(float));
        h = fnv_bytes(h, y.data(), n * sizeof(float));
        h = fnv_bytes(h, &sc.state.guessed, sizeof sc.state.guessed);
        EXPECT_EQ(h, c.want) << "fraction " << c.a << " guessed " << sc.state.guessed << std::hex << " hash 0x" << h;
    }
}

// The same scene where the welding leaves vertices to their own motions: positions where every
// motion met is NaN (their vertices' depths are), and a weld table that cannot be allocated (the
// warp's second allocation), which leaves every vertex its own; nothing stays allocated.
TEST(FramegenWarp, LargeSceneUnweldedVerticesKeepTheirOwnMotions) {
    struct Case { bool nan_depths; int fail_alloc; uint32_t want; };
    const Case cases[] = {
        {true, 0, 0x20728ad3u},
        {false, 2, 0xbbc16b10u},
        {true, 2, 0x40d0f2c1u},
    };
    for (const Case& c : cases) {
        PinnedScene sc;
        if (c.nan_depths)
            for (uint32_t i = 0; i < sc.list.count; i++)
                for (int k = 0; k < 3; k++)
                    if (sc.list.records[i].vkey[k] % 41 == 7) sc.list.records[i].pos[3 * k + 2] = NAN;
        const size_t n = sc.place.size();
        std::vector<float> x(n, -1.0f), y(n, -1.0f);
        float margins[4][4];
        bool through = false;
        const long live = framegen_live_allocations();
        framegen_fail_alloc_after(c.fail_alloc);
        framegen_build_warp(&sc.list, &sc.state, sc.place.data(), 0.5f, x.data(), y.data(), margins, &through);
        framegen_fail_alloc_after(0);
        EXPECT_EQ(framegen_live_allocations(), live) << c.nan_depths << " " << c.fail_alloc;
        uint32_t h = fnv_bytes(2166136261u, x.data(), n * sizeof(float));
        h = fnv_bytes(h, y.data(), n * sizeof(float));
        h = fnv_bytes(h, margins, sizeof margins);
        const uint32_t counts[3] = {sc.state.clamped, sc.state.guessed, through ? 1u : 0u};
        h = fnv_bytes(h, counts, sizeof counts);
        EXPECT_EQ(h, c.want) << c.nan_depths << " " << c.fail_alloc << std::hex << " hash 0x" << h;
    }
}

// The edge fill's screen, eight triangles a step or four, lets through the same triangles: the
// pinned scenes, with many neighbours or few, cut short so that the eight-wide steps leave no
// triangle, three, four, or four and more to the narrower steps, come out the same bit for bit.
TEST(FramegenWarp, WideAndNarrowScreensGiveTheSameOutputs) {
    if (!framegen_warp_wide_screen(true)) GTEST_SKIP() << "this CPU has no AVX2";
    struct Case { bool fewer; float a; uint32_t drop; };
    const Case cases[] = {
        {false, 0.5f, 0}, {false, 0.25f, 6}, {true, 0.5f, 7}, {true, 0.8f, 2}, {true, 0.25f, 3},
    };
    for (const Case& c : cases) {
        PinnedScene sc;
        if (c.fewer)
            for (uint32_t v = 0; v < sc.place.size(); v++)
                if (sc.place[v].placement == FRAMEGEN_NEIGHBOUR && v % 5 != 0) sc.place[v].placement = FRAMEGEN_CAMERA;
        sc.list.count -= c.drop;
        const size_t n = 3 * size_t(sc.list.count);
        std::vector<float> x[2], y[2];
        uint32_t guessed[2];
        for (int wide = 0; wide < 2; wide++) {
            EXPECT_EQ(framegen_warp_wide_screen(wide != 0), wide != 0);
            x[wide].assign(n, -1.0f), y[wide].assign(n, -1.0f);
            framegen_build_warp(&sc.list, &sc.state, sc.place.data(), c.a, x[wide].data(), y[wide].data(), nullptr);
            guessed[wide] = sc.state.guessed;
        }
        EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), n * sizeof(float)), 0) << c.fewer << " " << c.a << " " << c.drop;
        EXPECT_EQ(std::memcmp(y[0].data(), y[1].data(), n * sizeof(float)), 0) << c.fewer << " " << c.a << " " << c.drop;
        EXPECT_EQ(guessed[0], guessed[1]) << c.fewer << " " << c.a << " " << c.drop;
    }
    framegen_warp_wide_screen(true);
}

// The last pass, eight vertices a step or four, gives the same positions and margins: the pinned
// scene with two views or one, a view kept still or none, margins asked for or not, cut short so
// that the eight-wide steps leave 0 to 7 vertices to the narrower ones; with all neighbours made
// camera vertices and no broken positions, so that every position has a counted motion (the case
// the wide steps take), and as pinned.
TEST(FramegenWarp, WideAndNarrowFinishesGiveTheSameOutputs) {
    if (!framegen_warp_wide_finish(true)) GTEST_SKIP() << "this CPU has no AVX2";
    struct Case { bool whole; uint32_t views; int warp_flag; bool margins; uint32_t drop; float a; };
    const Case cases[] = {
        {true, 1, 0, true, 0, 0.5f},  {true, 1, 0, false, 1, 0.5f}, {true, 2, 0, true, 2, 0.25f},
        {true, 2, 1, true, 5, 0.5f},  {true, 2, 1, false, 7, 0.8f}, {true, 2, 0, false, 3, 0.5f},
        {false, 2, 1, true, 0, 0.5f}, {false, 1, 0, true, 6, 0.25f},
    };
    for (const Case& c : cases) {
        PinnedScene sc;
        if (c.whole) {
            for (uint32_t i = 0; i < sc.list.count; i++) {
                FramegenPrimRecord& r = sc.list.records[i];
                for (int k = 0; k < 3; k++) {
                    if (!std::isfinite(r.sx[k])) r.sx[k] = 10.0f;
                    if (!std::isfinite(r.sy[k])) r.sy[k] = 10.0f;
                }
            }
            for (FramegenVertexPlacement& p : sc.place)
                if (p.placement != FRAMEGEN_UNCHANGED) p.placement = FRAMEGEN_CAMERA, p.view = int8_t(p.view & 1);
        }
        sc.state.views = c.views;
        sc.state.warp_flag = c.warp_flag;
        sc.list.count -= c.drop;
        const size_t n = 3 * size_t(sc.list.count);
        std::vector<float> x[2], y[2];
        float margins[2][4][4];
        for (int wide = 0; wide < 2; wide++) {
            EXPECT_EQ(framegen_warp_wide_finish(wide != 0), wide != 0);
            x[wide].assign(n, -1.0f), y[wide].assign(n, -1.0f);
            std::memset(margins[wide], 0xFF, sizeof margins[wide]);
            framegen_build_warp(&sc.list, &sc.state, sc.place.data(), c.a, x[wide].data(), y[wide].data(),
                                c.margins ? margins[wide] : nullptr);
        }
        const std::string row = std::to_string(&c - cases);
        EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), n * sizeof(float)), 0) << "row " << row;
        EXPECT_EQ(std::memcmp(y[0].data(), y[1].data(), n * sizeof(float)), 0) << "row " << row;
        EXPECT_EQ(std::memcmp(margins[0], margins[1], sizeof margins[0]), 0) << "row " << row;
    }
    framegen_warp_wide_finish(true);
}
