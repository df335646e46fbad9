/*
 * Builds a grid of triangles with known 3D positions in two frames and turns it into two record
 * lists, so a test knows the true motion between them. grid_scene places each vertex by undoing
 * the projection, and scene_move gives its position in the target frame. scene_lists then projects
 * both positions again, one record per triangle in each list. Key mixing is a separate last step
 * on a finished list.
 */
#include "framegen_scene_testlib.h"

#include <cmath>

GridSceneSpec grid_scene_default() {
    GridSceneSpec s{};
    s.views = 1;
    s.rect[0][0] = 0, s.rect[0][1] = 0, s.rect[0][2] = 319, s.rect[0][3] = 239;
    s.cols = 16;
    s.rows = 12;
    s.z_near = 100.0;
    s.z_far = 300.0;
    s.proj = 256.0;
    return s;
}

// dst must not be the same array as src: src[0] is read again for dst[2] after dst[0] has been
// written.
void scene_move(const double src[3], double yaw, const double shift[3], double dst[3]) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    dst[0] = c * src[0] + s * src[2] + shift[0];
    dst[1] = src[1] + shift[1];
    dst[2] = -s * src[0] + c * src[2] + shift[2];
}

bool scene_vertex_moving(const GridSceneSpec& spec, uint32_t key) {
    // The remainder by 100000 drops the view part of the key, so the same grid places move in each
    // view; with moving_every 4, keys 1, 5 and 9 do.
    return spec.moving_every > 0 && (key % 100000) % uint32_t(spec.moving_every) == 1;
}

Scene grid_scene(const GridSceneSpec& spec) {
    Scene sc{};
    sc.proj = spec.proj;
    for (int v = 0; v < spec.views; v++) {
        for (int k = 0; k < 4; k++) sc.rect[v][k] = spec.rect[v][k];
        const double x0 = spec.rect[v][0], y0 = spec.rect[v][1], x1 = spec.rect[v][2], y1 = spec.rect[v][3];
        const double cx = (x0 + x1) * 0.5, cy = (y0 + y1) * 0.5;
        const int base = int(sc.verts.size());
        for (int j = 0; j <= spec.rows; j++) {
            for (int i = 0; i <= spec.cols; i++) {
                const int index = j * (spec.cols + 1) + i;
                SceneVertex vx{};
                // Numbering starts at 1 because key 0 means no position; view 1 starts at 100001.
                vx.key = uint32_t(v * 100000 + index + 1);
                // A rolling surface: depth varies smoothly across the grid so the points span 3D.
                const double f = 0.5 + 0.25 * std::sin(i * 0.7) + 0.25 * std::cos(j * 0.9);
                // f stays between 0 and 1, as each wave adds at most 0.25 either way, so z keeps
                // to the requested range.
                const double z = spec.z_near + (spec.z_far - spec.z_near) * f;
                const double sx = x0 + (x1 - x0) * i / spec.cols, sy = y0 + (y1 - y0) * j / spec.rows;
                // Inverse of the projection in fill: sx 319, cx 159.5, z 256 and proj 256 give x
                // 159.5, which projects back to 319.
                vx.src[0] = (sx - cx) * z / spec.proj;
                vx.src[1] = (sy - cy) * z / spec.proj;
                vx.src[2] = z;
                scene_move(vx.src, spec.yaw, spec.shift, vx.dst);
                if (scene_vertex_moving(spec, vx.key))
                    for (int k = 0; k < 3; k++) vx.dst[k] += spec.own_motion[k];
                sc.verts.push_back(vx);
            }
        }
        for (int j = 0; j < spec.rows; j++) {
            for (int i = 0; i < spec.cols; i++) {
                const int a = base + j * (spec.cols + 1) + i, b = a + 1, c = a + spec.cols + 1, d = c + 1;
                sc.tris.push_back(SceneTri{v, {a, b, c}});
                // Shares edge b-c with the first triangle and winds the same way.
                sc.tris.push_back(SceneTri{v, {b, d, c}});
            }
        }
    }
    return sc;
}

uint32_t scene_view_key(const int rect[4]) {
    uint32_t words[4];
    for (int k = 0; k < 4; k++) words[k] = uint32_t(rect[k]);
    return framegen_hash_words(0x811C9DC5u, words, 4);
}

namespace {

void fill(const Scene& sc, size_t t, bool target, FramegenPrimRecord* r) {
    const SceneTri& tri = sc.tris[t];
    const int* rect = sc.rect[tri.view];
    *r = FramegenPrimRecord{};
    uint32_t words[4];
    for (int k = 0; k < 4; k++) {
        words[k] = uint32_t(rect[k]);
        r->view[k] = float(rect[k]);
    }
    const uint32_t attr = uint32_t(t) * 2654435761u;
    r->command = int32_t(t);
    // Built from the index and rectangle alone, so a triangle has the same key in both lists.
    r->prim_key = framegen_hash_words(framegen_hash_words(0x811C9DC5u, &attr, 1), words, 4);
    r->view_key = scene_view_key(rect);
    const double cx = (rect[0] + rect[2]) * 0.5, cy = (rect[1] + rect[3]) * 0.5;
    for (int k = 0; k < 3; k++) {
        const SceneVertex& v = sc.verts[size_t(tri.v[k])];
        const double* p = target ? v.dst : v.src;
        r->vkey[k] = v.key;
        r->sx[k] = float(sc.proj * p[0] / p[2] + cx);
        r->sy[k] = float(sc.proj * p[1] / p[2] + cy);
        for (int c = 0; c < 3; c++) r->pos[3 * k + c] = float(p[c]);
        r->proj[k] = float(sc.proj);
    }
}

}  // namespace

void scene_lists(const Scene& scene, FramegenPrimList* source, FramegenPrimList* target) {
    framegen_primlist_clear(source);
    framegen_primlist_clear(target);
    for (size_t t = 0; t < scene.tris.size(); t++) {
        FramegenPrimRecord r;
        fill(scene, t, false, &r);
        framegen_primlist_append(source, &r);
        fill(scene, t, true, &r);
        framegen_primlist_append(target, &r);
    }
}

uint32_t scene_mixed_key(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// Mix both lists of a scene, or their vertex keys no longer match each other.
void scene_mix_keys(FramegenPrimList* list) {
    for (uint32_t i = 0; i < list->count; i++)
        for (uint32_t& key : list->records[i].vkey) key = scene_mixed_key(key);
}
