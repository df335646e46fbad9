/* The geometry transformation engine (coprocessor 2) through inline assembly: register moves
   and the commands the demo's scene uses. Registers are named by number as the hardware does. */
#ifndef DEMO_GTE_H
#define DEMO_GTE_H
#include <stdint.h>

#define gte_mtc2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define gte_ctc2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define gte_mfc2(var, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(var))
#define gte_cfc2(var, reg) __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(var))
/* Loads three vertices' words (x|y<<16, z) from memory straight into V0..V2 */
#define gte_lwc2(ptr, reg, off) __asm__ volatile("lwc2 $" #reg ", " #off "(%0)" ::"r"(ptr) : "memory")
#define gte_swc2(ptr, reg, off) __asm__ volatile("swc2 $" #reg ", " #off "(%0)" ::"r"(ptr) : "memory")
#define gte_cmd(op) __asm__ volatile("nop\n\tnop\n\t.word 0x4A000000 | " #op : : : "memory")

#define GTE_RTPS  0x0180001
#define GTE_RTPT  0x0280030
#define GTE_NCLIP 0x1400006
#define GTE_AVSZ3 0x158002D
#define GTE_AVSZ4 0x168002E
#define GTE_NCDS  0x0E80413
#define GTE_NCCS  0x108041B

#define gte_rtps()  gte_cmd(0x0180001)
#define gte_rtpt()  gte_cmd(0x0280030)
#define gte_nclip() gte_cmd(0x1400006)
#define gte_avsz3() gte_cmd(0x158002D)
#define gte_avsz4() gte_cmd(0x168002E)
#define gte_ncds()  gte_cmd(0x0E80413)
#define gte_nccs()  gte_cmd(0x108041B)

/* A 3x3 matrix of 4.12 fixed-point elements and a translation. */
typedef struct { int16_t m[3][3]; int16_t pad; int32_t t[3]; } Mat;
typedef struct { int16_t x, y, z, pad; } Vec;

static inline uint32_t gte_pack(int a, int b) { return ((uint32_t)a & 0xFFFF) | ((uint32_t)b << 16); }

static inline void gte_set_rotation(const Mat* m) {
    gte_ctc2(gte_pack(m->m[0][0], m->m[0][1]), 0);
    gte_ctc2(gte_pack(m->m[0][2], m->m[1][0]), 1);
    gte_ctc2(gte_pack(m->m[1][1], m->m[1][2]), 2);
    gte_ctc2(gte_pack(m->m[2][0], m->m[2][1]), 3);
    gte_ctc2((uint32_t)(int32_t)m->m[2][2], 4);
}
static inline void gte_set_translation(const Mat* m) {
    gte_ctc2(m->t[0], 5);
    gte_ctc2(m->t[1], 6);
    gte_ctc2(m->t[2], 7);
}
static inline void gte_set_light(const Mat* m) {
    gte_ctc2(gte_pack(m->m[0][0], m->m[0][1]), 8);
    gte_ctc2(gte_pack(m->m[0][2], m->m[1][0]), 9);
    gte_ctc2(gte_pack(m->m[1][1], m->m[1][2]), 10);
    gte_ctc2(gte_pack(m->m[2][0], m->m[2][1]), 11);
    gte_ctc2((uint32_t)(int32_t)m->m[2][2], 12);
}
static inline void gte_set_vertex0(const Vec* v) {
    gte_mtc2(gte_pack(v->x, v->y), 0);
    gte_mtc2((uint32_t)(int32_t)v->z, 1);
}
static inline void gte_set_vertices(const Vec* a, const Vec* b, const Vec* c) {
    gte_mtc2(gte_pack(a->x, a->y), 0);
    gte_mtc2((uint32_t)(int32_t)a->z, 1);
    gte_mtc2(gte_pack(b->x, b->y), 2);
    gte_mtc2((uint32_t)(int32_t)b->z, 3);
    gte_mtc2(gte_pack(c->x, c->y), 4);
    gte_mtc2((uint32_t)(int32_t)c->z, 5);
}

/* Fixed-point sine and cosine of an angle in 1/4096 turns, results in 4.12. */
int isin(int a);
int icos(int a);
/* m = rotation about Y by yaw then about X by pitch (4.12), translation left as it is. */
void mat_rotate_yx(Mat* m, int yaw, int pitch);
/* out = a * b (rotation parts only, 4.12) */
void mat_mul(Mat* out, const Mat* a, const Mat* b);

#endif
