// Synthetic pinhole scenes for the frame-generation maths: vertices at known view-space positions
// in a source and a target frame, triangles over them in up to four views, turned into the two
// recorded triangle lists the camera solve takes.
#pragma once
#include <cstdint>
#include <vector>

#include "render/framegen/framegen_lists.h"

struct SceneVertex {
    uint32_t key;   // 0: no view-space position is recorded (a flat corner)
    double src[3];  // view-space position in the source frame
    double dst[3];  // and in the target frame
};

struct SceneTri {
    int view;
    int v[3];
};

struct Scene {
    std::vector<SceneVertex> verts;
    std::vector<SceneTri> tris;
    int rect[4][4];  // view rectangles x0, y0, x1, y1
    double proj;     // projection distance; screen = proj * x / z + rectangle centre
};

// A grid of cols x rows cells (two triangles each) per view, filling the view's rectangle on
// screen in the source frame at depths between z_near and z_far. The target frame sees the scene
// turned by yaw about the view-space y axis and shifted: dst = R(yaw) * src + shift; every
// moving_every-th vertex (0: none) also moves by own_motion on its own.
struct GridSceneSpec {
    int views;
    int rect[4][4];
    int cols, rows;
    double z_near, z_far;
    double yaw;
    double shift[3];
    double proj;
    int moving_every;
    double own_motion[3];
};

GridSceneSpec grid_scene_default();  // one 320 x 240 view, 16 x 12 cells, no motion
Scene grid_scene(const GridSceneSpec& spec);
bool scene_vertex_moving(const GridSceneSpec& spec, uint32_t key);

// Target-frame position of v turned by yaw and shifted.
void scene_move(const double src[3], double yaw, const double shift[3], double dst[3]);

// Builds the source and target lists (any previous content is cleared).
void scene_lists(const Scene& scene, FramegenPrimList* source, FramegenPrimList* target);
uint32_t scene_view_key(const int rect[4]);

// A scene's vertex key made one as the recorder's are, a hash spread over all 32 bits (the
// scenes number their vertices in a row): the 32-bit finalizer of a common multiplicative hash,
// one-to-one, 0 (no key) to 0.
uint32_t scene_mixed_key(uint32_t key);
// Every vertex key of the list made so.
void scene_mix_keys(FramegenPrimList* list);
