/* Fixed-point sine and cosine from a quarter-wave table, and 3x3 rotation matrices in 4.12. */
#include "gte.h"

/* sin(i * 90 / 64 degrees) * 4096, i = 0..64 */
static const int16_t quarter_sin[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285,
    1380, 1474, 1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520,
    2598, 2675, 2751, 2824, 2896, 2967, 3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461,
    3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857, 3889, 3920, 3948, 3973, 3996,
    4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};

/* The mask wraps any angle, negative ones too, into one turn: -1024 becomes 3072, quarter 3 with r
   = 0, which gives -4096. */
int isin(int a) {
    a &= 4095;
    const int q = a >> 10, r = a & 1023;
    /* 16 steps of 64 per table entry: interpolate between neighbours */
    int i, v;
    switch (q) {
    case 0: i = r; break;
    case 1: i = 1024 - r; break;
    case 2: i = r; break;
    default: i = 1024 - r; break;
    }
    const int idx = i >> 4, frac = i & 15;
    v = quarter_sin[idx];
    /* Index 64 is reached only at the peak, where frac is 0; the test keeps the read of the next
       entry inside the table. For a = 8, idx is 0 and frac 8, giving (101 * 8) >> 4 = 50. */
    if (idx < 64) v += ((quarter_sin[idx + 1] - v) * frac) >> 4;
    return q >= 2 ? -v : v;
}

int icos(int a) { return isin(a + 1024); }

void mat_rotate_yx(Mat* m, int yaw, int pitch) {
    const int sy = isin(yaw), cy = icos(yaw), sp = isin(pitch), cp = icos(pitch);
    /* R = Rx(pitch) * Ry(yaw) */
    m->m[0][0] = (int16_t)cy;
    m->m[0][1] = 0;
    m->m[0][2] = (int16_t)sy;
    m->m[1][0] = (int16_t)((sp * sy) >> 12);
    m->m[1][1] = (int16_t)cp;
    /* The minus applies before the shift, so a small positive product such as 1 gives -1, not 0. */
    m->m[1][2] = (int16_t)(-(sp * cy) >> 12);
    m->m[2][0] = (int16_t)(-(cp * sy) >> 12);
    m->m[2][1] = (int16_t)sp;
    m->m[2][2] = (int16_t)((cp * cy) >> 12);
}

/* The product is built in a local matrix so that out may be the same object as a or b. */
void mat_mul(Mat* out, const Mat* a, const Mat* b) {
    Mat r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int s = 0;
            for (int k = 0; k < 3; ++k) s += a->m[i][k] * b->m[k][j];
            r.m[i][j] = (int16_t)(s >> 12);
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out->m[i][j] = r.m[i][j];
}
