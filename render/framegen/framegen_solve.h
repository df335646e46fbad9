// Frame generation: the camera solve between two recorded frames. For every view (drawing area) of
// the target frame it finds the rigid motion of the scene relative to the camera, then decides per
// vertex how the warp moves it: with the camera, along its own motion, by its neighbours, or not.
#pragma once
#include <cstdint>

#include "render/framegen/framegen_lists.h"

struct FramegenSolverParams {
    int32_t iterations;         // random samples of the robust fit
    float inlier_tolerance;     // residual allowed for an inlier, screen units after projection
    float min_inlier_fraction;  // inliers needed as a fraction of the pairs
    uint32_t min_pairs;         // pairs to try a view, inliers to accept it, records to fail the solve
    float max_turn;             // largest accepted rotation angle, radians
    float max_move;             // largest accepted translation, multiple of the view's median depth
    float own_motion_radius;    // outliers moving less than this times their depth (+1) keep their motion
    int32_t accept_partial;     // accept a solve where some view succeeded though larger ones failed
    int32_t warp_flag;          // copied to the state: the warp keeps small views still
};

enum FramegenPlacement : uint8_t {
    FRAMEGEN_UNCHANGED = 0,
    FRAMEGEN_CAMERA = 1,
    FRAMEGEN_OBJECT = 2,
    FRAMEGEN_NEIGHBOUR = 3,
};

// One per vertex of the target list, three per record in record order.
struct FramegenVertexPlacement {
    FramegenPlacement placement;
    int8_t view;     // index into the solved views, -1 for none
    uint8_t paired;  // 1 when the vertex was one end of a correspondence
    float prev[3];   // view-space position of the paired source vertex (placement object)
};

struct FramegenViewSolve {
    uint32_t view_key;
    uint32_t vertices;  // distinct keyed vertices of the view in the target list
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float rect[4];     // view rectangle of the first target record of the view
    double q[4];       // rotation w, x, y, z (w >= 0): source view space into the target's
    double t[3];       // translation: target ~ R * source + t
    const char* reason;
};

struct FramegenSolveState {
    int32_t ok;
    int32_t warp_flag;
    const char* reason;  // first failure that counted
    uint32_t views;
    uint32_t prims;
    uint32_t camera, object, neighbour, unchanged;
    uint32_t clamped, guessed;  // written by the vertex warp
    FramegenViewSolve view[4];
};

// One keyed vertex of a view as the solve sorts and pairs them.
struct FramegenViewVertex {
    uint32_t key;
    float x, y, z;
    float proj;
};

// Rigid motion: unit quaternion w, x, y, z and translation x, y, z.
struct FramegenRigid {
    double q[4];
    double t[3];
};

void framegen_solver_params_default(FramegenSolverParams* params);

// Keyed vertices of every record with the view key, sorted and with exact duplicates dropped;
// returns the number kept. out holds 3 * count + 1 entries.
uint32_t framegen_view_vertices(const FramegenPrimList* list, uint32_t view_key, FramegenViewVertex* out);

// Key (unsigned), then x, y, z; an unordered (NaN) pair sorts a after b. 0 when all are equal.
int framegen_vertex_compare(const FramegenViewVertex* a, const FramegenViewVertex* b);

// Rotation matrix (row by row) of a unit quaternion w, x, y, z.
void framegen_quat_matrix(const double q[4], double r[9]);

// Least-squares rigid motion carrying the indexed source points (x, y, z triples) onto the target
// points, n >= 3. 1 with out filled, 0 when no rotation is found.
int framegen_fit_rigid(const float* source, const float* target, const uint32_t* indices, uint32_t n,
                       FramegenRigid* out);

// Solves the source list a against the target list b. Writes the state and 3 * b->count
// placements on every path; 1 when the state is ok.
int framegen_solve_camera(const FramegenPrimList* a, const FramegenPrimList* b, const FramegenSolverParams* params,
                          FramegenSolveState* state, FramegenVertexPlacement* placements);

// Whether the fits run their AVX2 forms (the refits' sums, the samples' rotations side by side,
// the outlier ranges) rather than the plain ones: on by default where the CPU has AVX2. Asking
// for it elsewhere leaves it off; returns the choice now in use. The results are the same bit for
// bit either way; tests compare the two.
bool framegen_solve_wide_fit(bool on);
