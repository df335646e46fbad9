#include "scene.h"

#include "gpu.h"
#include "gte.h"
#include "status.h"

Camera camera;

#define GROUND_Y 256
#define TILE 256
#define GRID_N 16            /* tiles a side: the grid runs 4096 units, its far edge fades */
#define NEAR_Z 48
#define EYE_PITCH 160
#define PROJ_H 256

static Mat view;             /* camera rotation */
static Mat light_world;      /* light direction in world space, one light (row 0) */

typedef struct {
    int32_t x, y, z;
    int16_t size;
    int16_t spin;            /* rotation speed, 1/4096 turns a frame */
    uint8_t textured;        /* 0: Gouraud, 1: TEX15, 2: TEX8 */
    uint8_t r, g, b;
} Cube;

static const Cube cubes[] = {
    {0, 96, 900, 128, 24, 1, 0x80, 0x80, 0x80},
    {-500, 64, 1300, 160, 16, 0, 0xF0, 0x40, 0x40},
    {520, 32, 1100, 200, 32, 2, 0x80, 0x80, 0x80},
    {-180, 160, 500, 80, 48, 0, 0x40, 0xF0, 0x60},
    {1400, -200, 3600, 400, 8, 1, 0x80, 0x80, 0x80},      /* far away */
    {-1700, -100, 3300, 300, 12, 0, 0x40, 0x60, 0xF0},    /* far away */
    {-260, 120, 280, 140, 20, 2, 0x80, 0x80, 0x80},       /* near, crosses the left edge */
};
static const Cube extra_cube = {260, 40, 650, 150, 40, 0, 0xF0, 0xE0, 0x30};

static const int16_t cube_corner[8][3] = {
    {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
};
/* Faces as corner rings, wound the same way seen from outside, with their normals. */
static const uint8_t cube_face[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7},
};
static const int16_t cube_normal[6][3] = {
    {0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 4096, 0},
};

static void view_translate(int32_t* out, int32_t wx, int32_t wy, int32_t wz) {
    const int32_t dx = wx - camera.x, dy = wy, dz = wz - camera.z;
    for (int i = 0; i < 3; ++i)
        out[i] = (view.m[i][0] * dx + view.m[i][1] * dy + view.m[i][2] * dz) >> 12;
}

void scene_init(void) {
    camera.x = 0;
    camera.z = -200;
    camera.yaw = 0;
    gte_ctc2(160u << 16, 24);          /* OFX: screen centre */
    gte_ctc2(120u << 16, 25);          /* OFY */
    gte_ctc2(PROJ_H, 26);              /* H: projection plane distance */
    gte_ctc2((uint32_t)(-1024 & 0xFFFF), 27);   /* DQA: fog from 4H on */
    gte_ctc2(0x01000000, 28);          /* DQB */
    gte_ctc2(1365 / 4, 29);            /* ZSF3: OTZ = mean SZ / 4 */
    gte_ctc2(1024 / 4, 30);            /* ZSF4 */
    /* Light colour: white; background: a quarter; far colour: dusk blue. */
    gte_ctc2(4096, 16);
    gte_ctc2(4096 << 16, 17);
    gte_ctc2(0, 18);
    gte_ctc2(4096, 19);
    gte_ctc2(0, 20);
    gte_ctc2(0x500, 13);
    gte_ctc2(0x500, 14);
    gte_ctc2(0x600, 15);
    gte_ctc2(0x20 << 4, 21);
    gte_ctc2(0x28 << 4, 22);
    gte_ctc2(0x50 << 4, 23);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) light_world.m[i][j] = 0;
    /* Light from above, ahead and to the left: the normal that faces it is (0.4, -0.8, -0.45). */
    light_world.m[0][0] = 1638;
    light_world.m[0][1] = -3276;
    light_world.m[0][2] = -1843;
}

uint32_t scene_project(const int16_t* v, uint32_t* sz) {
    uint32_t sxy, z;
    gte_mtc2(gte_pack(v[0], v[1]), 0);
    gte_mtc2((uint32_t)(int32_t)v[2], 1);
    gte_rtps();
    gte_mfc2(sxy, 14);
    gte_mfc2(z, 19);
    *sz = z;
    return sxy;
}

/* Three vertices (x|y<<16 and z words, 8 bytes each) through the perspective transform at
   once: loaded straight from memory into V0..V2, the screen positions and depths stored back. */
static void project3(const Vec* v, uint32_t* sxy, uint32_t* sz) {
    gte_lwc2(&v[0], 0, 0);
    gte_lwc2(&v[0], 1, 4);
    gte_lwc2(&v[1], 2, 0);
    gte_lwc2(&v[1], 3, 4);
    gte_lwc2(&v[2], 4, 0);
    gte_lwc2(&v[2], 5, 4);
    gte_rtpt();
    gte_swc2(sxy, 12, 0);
    gte_swc2(sxy, 13, 4);
    gte_swc2(sxy, 14, 8);
    gte_swc2(sz, 17, 0);
    gte_swc2(sz, 18, 4);
    gte_swc2(sz, 19, 8);
}

/* Whether a projected vertex is near enough to the screen to draw. The two X tests are single
   known instructions, so that a widened picture can move them out with the new edges. */
__attribute__((noinline)) static int on_screen_range(uint32_t sxy) {
    const int x = (int16_t)(sxy & 0xFFFF), y = (int16_t)(sxy >> 16);
    int left_out, right_in;
    __asm__ volatile(".set push\n.set noreorder\n.globl demo_cull_left_site\n"
                     "demo_cull_left_site:\n\t"
                     "slti %0, %2, -600\n\t"
                     ".globl demo_cull_right_site\n"
                     "demo_cull_right_site:\n\t"
                     "slti %1, %2, 920\n.set pop"
                     : "=&r"(left_out), "=&r"(right_in)
                     : "r"(x));
    return !left_out && right_in && y > -500 && y < 740;
}

static int32_t nclip3(uint32_t a, uint32_t b, uint32_t c) {
    int32_t r;
    gte_mtc2(a, 12);
    gte_mtc2(b, 13);
    gte_mtc2(c, 14);
    gte_nclip();
    gte_mfc2(r, 24);
    return r;
}

static int avsz4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    int r;
    gte_mtc2(a, 16);
    gte_mtc2(b, 17);
    gte_mtc2(c, 18);
    gte_mtc2(d, 19);
    gte_avsz4();
    gte_mfc2(r, 7);
    return r;
}

/* Lit colour of a normal (4.12) with the depth cue of the last projected vertex. */
static uint32_t light_depth(const int16_t* n, uint32_t rgb) {
    uint32_t out;
    gte_mtc2(gte_pack(n[0], n[1]), 0);
    gte_mtc2((uint32_t)(int32_t)n[2], 1);
    gte_mtc2(rgb, 6);
    gte_ncds();
    gte_mfc2(out, 22);
    return out & 0xFFFFFF;
}

static uint32_t light_flat(const int16_t* n, uint32_t rgb) {
    uint32_t out;
    gte_mtc2(gte_pack(n[0], n[1]), 0);
    gte_mtc2((uint32_t)(int32_t)n[2], 1);
    gte_mtc2(rgb, 6);
    gte_nccs();
    gte_mfc2(out, 22);
    return out & 0xFFFFFF;
}

static uint32_t grid_sxy[GRID_N + 1][GRID_N + 1];
static uint32_t grid_sz[GRID_N + 1][GRID_N + 1];
static uint32_t grid_rgb[GRID_N + 1][GRID_N + 1];

static void draw_ground(uint32_t flags) {
    Mat m = view;
    view_translate(m.t, 0, GROUND_Y, 0);
    gte_set_rotation(&m);
    gte_set_translation(&m);
    gte_set_light(&light_world);
    static const int16_t up[3] = {0, -4096, 0};
    const uint32_t base = (flags & DEMO_FLAG_COLOUR) ? 0x3C804060u : 0x3C808080u;
    /* The grid follows the camera a tile at a time so that it never runs out. */
    const int32_t ox = (camera.x / TILE) * TILE - GRID_N / 2 * TILE;
    const int32_t oz = (camera.z / TILE) * TILE - GRID_N / 2 * TILE + GRID_N / 4 * TILE;
    for (int i = 0; i <= GRID_N; ++i)
        for (int j = 0; j <= GRID_N; ++j) {
            const int16_t v[3] = {(int16_t)(ox + j * TILE), 0, (int16_t)(oz + i * TILE)};
            grid_sxy[i][j] = scene_project(v, &grid_sz[i][j]);
            grid_rgb[i][j] = light_depth(up, base);
        }
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const uint32_t z0 = grid_sz[i][j], z1 = grid_sz[i][j + 1], z2 = grid_sz[i + 1][j], z3 = grid_sz[i + 1][j + 1];
            if (z0 < NEAR_Z || z1 < NEAR_Z || z2 < NEAR_Z || z3 < NEAR_Z) continue;
            const uint32_t a = grid_sxy[i][j], b = grid_sxy[i][j + 1], c = grid_sxy[i + 1][j], d = grid_sxy[i + 1][j + 1];
            if (!on_screen_range(a) || !on_screen_range(b) || !on_screen_range(c) || !on_screen_range(d)) continue;
            uint32_t* p = gpu_alloc(12);
            if (!p) return;
            const int tex8 = ((i + j + (int)(ox / TILE) + (int)(oz / TILE)) & 1) != 0;
            const uint32_t tpage = tex8 ? TPAGE(TEX8_X, 0, 1) : TPAGE(TEX4_X, 0, 0);
            const uint32_t clut = tex8 ? CLUT(CLUT8_X, CLUT8_Y) : CLUT(CLUT4_X, CLUT4_Y);
            p[1] = 0x3C000000u | grid_rgb[i + 1][j];
            p[2] = c;
            p[3] = (clut << 16) | (63u << 8) | 0;
            p[4] = grid_rgb[i + 1][j + 1];
            p[5] = d;
            p[6] = (tpage << 16) | (63u << 8) | 63;
            p[7] = grid_rgb[i][j];
            p[8] = a;
            p[9] = 0;
            p[10] = grid_rgb[i][j + 1];
            p[11] = b;
            p[12] = 63;
            int z = avsz4(z0, z1, z2, z3);
            gpu_add(p, 12, z + 2);   /* the ground lies under what stands on it */
        }
}

static void draw_cube(const Cube* c, uint32_t frame) {
    Mat model, m;
    mat_rotate_yx(&model, (int)(frame * (uint32_t)c->spin), (int)(frame * (uint32_t)c->spin) / 3);
    mat_mul(&m, &view, &model);
    view_translate(m.t, c->x, c->y, c->z);
    if (m.t[2] < NEAR_Z - c->size * 2) return;
    Mat light;
    mat_mul(&light, &light_world, &model);
    gte_set_rotation(&m);
    gte_set_translation(&m);
    gte_set_light(&light);
    static Vec corner[9];   /* 8 corners and one repeated, so they go through in threes */
    static uint32_t sxy[9], sz[9];
    uint32_t rgb[8];
    const uint32_t base = ((uint32_t)c->b << 16) | ((uint32_t)c->g << 8) | c->r;
    for (int k = 0; k < 9; ++k) {
        const int q = k < 8 ? k : 7;
        corner[k].x = (int16_t)(cube_corner[q][0] * c->size);
        corner[k].y = (int16_t)(cube_corner[q][1] * c->size);
        corner[k].z = (int16_t)(cube_corner[q][2] * c->size);
    }
    for (int k = 0; k < 9; k += 3) project3(&corner[k], &sxy[k], &sz[k]);
    for (int k = 0; k < 8; ++k) {
        if (sz[k] < NEAR_Z || !on_screen_range(sxy[k])) return;
        if (!c->textured) {
            const int16_t n[3] = {(int16_t)(cube_corner[k][0] * 2365), (int16_t)(cube_corner[k][1] * 2365),
                                  (int16_t)(cube_corner[k][2] * 2365)};
            rgb[k] = light_flat(n, 0x38000000u | base);
        }
    }
    for (int f = 0; f < 6; ++f) {
        const uint8_t* q = cube_face[f];
        if (nclip3(sxy[q[0]], sxy[q[1]], sxy[q[2]]) <= 0) continue;
        const int z = avsz4(sz[q[0]], sz[q[1]], sz[q[2]], sz[q[3]]);
        if (c->textured) {
            uint32_t* p = gpu_alloc(9);
            if (!p) return;
            const int t8 = c->textured == 2;
            const uint32_t col = light_flat(cube_normal[f], 0x2C000000u | base);
            p[1] = 0x2C000000u | col;
            p[2] = sxy[q[0]];
            p[3] = ((t8 ? CLUT(CLUT8_X, CLUT8_Y) : 0u) << 16) | 0;
            p[4] = sxy[q[1]];
            p[5] = ((uint32_t)(t8 ? TPAGE(TEX8_X, 0, 1) : TPAGE(TEX15_X, 0, 2)) << 16) | 63;
            p[6] = sxy[q[3]];
            p[7] = 63u << 8;
            p[8] = sxy[q[2]];
            p[9] = (63u << 8) | 63;
            gpu_add(p, 9, z);
        } else {
            uint32_t* p = gpu_alloc(8);
            if (!p) return;
            p[1] = 0x38000000u | rgb[q[0]];
            p[2] = sxy[q[0]];
            p[3] = rgb[q[1]];
            p[4] = sxy[q[1]];
            p[5] = rgb[q[3]];
            p[6] = sxy[q[3]];
            p[7] = rgb[q[2]];
            p[8] = sxy[q[2]];
            gpu_add(p, 8, z);
        }
    }
}

/* Pyramids of Gouraud triangles, drawn the short way: RTPT on a face's three corners, NCLIP and
   AVSZ3 on what it left in the GTE, the screen positions stored straight into the packet. */
typedef struct { int32_t x, y, z; int16_t size; uint8_t r, g, b; } Pyramid;
static const Pyramid pyramids[] = {
    {-900, 56, 2000, 200, 0xF0, 0x90, 0x30},
    {800, 56, 1800, 200, 0x30, 0xC0, 0xF0},
    {0, -144, 5200, 400, 0xC0, 0x40, 0xC0},   /* far away */
};
static const int8_t pyramid_corner[5][3] = {{0, -1, 0}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}};
static const uint8_t pyramid_face[6][3] = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4}, {1, 2, 3}, {1, 3, 4}};

static void draw_pyramid(const Pyramid* py, uint32_t frame) {
    Mat model, m;
    mat_rotate_yx(&model, (int)(frame * 12u), 0);
    mat_mul(&m, &view, &model);
    view_translate(m.t, py->x, py->y, py->z);
    if (m.t[2] < NEAR_Z + py->size * 2) return;
    gte_set_rotation(&m);
    gte_set_translation(&m);
    static Vec v[3];
    const uint32_t base = ((uint32_t)py->b << 16) | ((uint32_t)py->g << 8) | py->r;
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < 3; ++k) {
            const int8_t* q = pyramid_corner[pyramid_face[f][k]];
            v[k].x = (int16_t)(q[0] * py->size);
            v[k].y = (int16_t)(q[1] * py->size);
            v[k].z = (int16_t)(q[2] * py->size);
        }
        gte_lwc2(&v[0], 0, 0);
        gte_lwc2(&v[0], 1, 4);
        gte_lwc2(&v[1], 2, 0);
        gte_lwc2(&v[1], 3, 4);
        gte_lwc2(&v[2], 4, 0);
        gte_lwc2(&v[2], 5, 4);
        gte_rtpt();
        gte_nclip();
        int32_t facing;
        gte_mfc2(facing, 24);
        if (facing <= 0) continue;
        gte_avsz3();
        int z;
        gte_mfc2(z, 7);
        uint32_t* p = gpu_alloc(6);
        if (!p) return;
        /* Shade by face: the sides darker round the back, the top corner lit. */
        const uint32_t dim = (uint32_t)(f & 3) * 0x1A;
        const uint32_t r = (base & 0xFF) > dim ? (base & 0xFF) - dim : 0;
        p[1] = 0x30000000u | (base & 0xFFFF00) | r;
        p[3] = (base >> 1) & 0x7F7F7F;
        p[5] = (base >> 2) & 0x3F3F3F;
        gte_swc2(p, 12, 8);
        gte_swc2(p, 13, 16);
        gte_swc2(p, 14, 24);
        gpu_add(p, 6, z);
    }
}

void scene_draw(uint32_t frame, uint32_t flags) {
    mat_rotate_yx(&view, -camera.yaw, EYE_PITCH);
    draw_ground(flags);
    for (uint32_t i = 0; i < sizeof cubes / sizeof cubes[0]; ++i) draw_cube(&cubes[i], frame);
    for (uint32_t i = 0; i < sizeof pyramids / sizeof pyramids[0]; ++i) draw_pyramid(&pyramids[i], frame);
    if (flags & DEMO_FLAG_EXTRA_CUBE) draw_cube(&extra_cube, frame);
}
