// Reference model of the GTE, written from the hardware formulas (see gte_model.h).
#include "gte_model.h"

#include <algorithm>

namespace {

using i128 = __int128;

// The limits of a signed 44-bit number. Sums are held in 128 bits, so an overflow can be seen
// before it is wrapped away.
const i128 kMax44 = (i128(1) << 43) - 1;
const i128 kMin44 = -(i128(1) << 43);

struct Run {
    GteModel& m;
    int sf;       // 0 or 12
    bool lm;
};

// 44-bit accumulator of MAC n (1..3): flags on overflow, wraps like the hardware adder.
i128 acc(GteModel& m, int n, i128 v) {
    // For n = 1, 2, 3 the positive overflow sets bit 30, 29, 28 and the negative one bit 27, 26,
    // 25.
    if (v > kMax44) m.flag |= 1u << (31 - n);
    if (v < kMin44) m.flag |= 1u << (28 - n);
    i128 mod = i128(1) << 44;
    // The remainder takes the sign of v, so a negative one is first lifted into 0..2^44-1, then
    // the upper half is folded to negative. One past the maximum, 2^43, becomes -2^43.
    i128 w = v % mod;
    if (w < 0) w += mod;
    if (w >= (i128(1) << 43)) w -= mod;
    return w;
}

// Drops the high bits without setting a flag; callers that need one must test the wide value
// first.
int32_t low32(i128 v) { return int32_t(uint32_t(uint64_t(v))); }

int16_t sat_ir(GteModel& m, int n, int32_t v, bool lm) {
    int32_t lo = lm ? 0 : -32768;
    if (v < lo || v > 32767) {
        // Bits 24, 23 and 22 for IR1, IR2 and IR3. IR0 has another range and flag and is limited
        // in rtp.
        m.flag |= 1u << (25 - n);
        return int16_t(v < lo ? lo : 32767);
    }
    return int16_t(v);
}

// Only raises flags. The caller stores MAC0 itself, since rtp also checks the screen sums this way
// without storing them.
void mac0_flags(GteModel& m, i128 v) {
    if (v > i128(INT32_MAX)) m.flag |= 1u << 16;
    if (v < i128(INT32_MIN)) m.flag |= 1u << 15;
}

// [MAC1..3] = value >> sf (32-bit registers), then [IR1..3] = [MAC1..3] saturated with lm.
void set_mac_ir(Run& r, const i128 sums[3]) {
    // IR is saturated from the 32-bit MAC, not from the wide sum. With sf = 0 a sum of 2^32 + 5
    // leaves MAC = 5 and IR = 5, and no IR flag.
    for (int i = 0; i < 3; i++) r.m.mac[i + 1] = low32(sums[i] >> r.sf);
    for (int i = 0; i < 3; i++) r.m.ir[i + 1] = sat_ir(r.m, i + 1, r.m.mac[i + 1], r.lm);
}

void push_colour(GteModel& m) {
    uint8_t c[4];
    for (int i = 0; i < 3; i++) {
        int32_t v = m.mac[i + 1] / 16;
        // Division rounds toward zero: MAC = -1 would give 0 and escape the flag. Rounded down it
        // is -1, which is flagged and then clamped to 0.
        if (m.mac[i + 1] < 0 && m.mac[i + 1] % 16 != 0) v -= 1;   // arithmetic shift, not division
        if (v < 0 || v > 255) m.flag |= 1u << (21 - i);
        c[i] = uint8_t(std::clamp(v, 0, 255));
    }
    // CODE is taken from RGBC unchanged. The queue moves up one place before the new colour enters
    // at slot 2, and the oldest one drops out.
    c[3] = m.rgbc[3];
    for (int k = 0; k < 4; k++) {
        m.rgb[0][k] = m.rgb[1][k];
        m.rgb[1][k] = m.rgb[2][k];
        m.rgb[2][k] = c[k];
    }
}

// Tx * 0x1000 + Mx * Vx, summed one product at a time.
void mat_times(Run& r, const int32_t mx[3][3], const int32_t vx[3], const int32_t tx[3], i128 out[3]) {
    for (int i = 0; i < 3; i++) {
        // The translation needs no check of its own: a 32-bit value times 0x1000 lies within
        // -2^43..2^43-1.
        i128 s = i128(tx[i]) * 0x1000;
        // Checking after each product matters: an overflow halfway sets its flag even if the next
        // product would bring the sum back into range.
        for (int k = 0; k < 3; k++) s = acc(r.m, i + 1, s + i128(mx[i][k]) * vx[k]);
        out[i] = s;
    }
}

void as_int(const int16_t in[3][3], int32_t out[3][3]) {
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) out[i][k] = in[i][k];
}

// MAC + (FC - MAC) * IR0 on unshifted sums.
void far_colour(Run& r, i128 sums[3]) {
    // Sums stay unshifted on the way in and out. With sf = 12, FC = 0x100, a sum of 0x80000 and
    // IR0 = 0x800, d is 0x80000, t is 0x80 and the result 0xC0000, so MAC becomes 0xC0, halfway
    // between 0x80 and 0x100.
    for (int i = 0; i < 3; i++) {
        i128 d = acc(r.m, i + 1, i128(r.m.fc[i]) * 0x1000 - sums[i]);
        // The difference may be negative, so the lower limit is -32768 here whatever lm the
        // command carries.
        int16_t t = sat_ir(r.m, i + 1, low32(d >> r.sf), false);
        sums[i] = acc(r.m, i + 1, i128(t) * r.m.ir[0] + sums[i]);
    }
}

void rgb_times_ir(Run& r, i128 sums[3]) {
    // The factor 16 supplies the four fraction bits that push_colour removes. With sf = 12, colour
    // 0x80 and IR = 0x1000 give 0x800000, MAC 0x800 and again colour 0x80.
    for (int i = 0; i < 3; i++) sums[i] = acc(r.m, i + 1, i128(r.m.rgbc[i]) * r.m.ir[i + 1] * 16);
}

void colour_end(Run& r, const i128 sums[3]) {
    // push_colour reads MAC1..3, so they have to be written first.
    set_mac_ir(r, sums);
    push_colour(r.m);
}

void light(Run& r, int vi) {
    int32_t mx[3][3], vx[3], zero[3] = {0, 0, 0};
    as_int(r.m.llm, mx);
    for (int k = 0; k < 3; k++) vx[k] = r.m.v[vi][k];
    i128 s[3];
    mat_times(r, mx, vx, zero, s);
    // The result is passed on in IR1..3, where bk_lcm picks it up; the two must run in this order.
    set_mac_ir(r, s);
}

void bk_lcm(Run& r) {
    // IR is copied out before set_mac_ir overwrites it with the result.
    int32_t mx[3][3], vx[3] = {r.m.ir[1], r.m.ir[2], r.m.ir[3]};
    as_int(r.m.lcm, mx);
    i128 s[3];
    mat_times(r, mx, vx, r.m.bk, s);
    set_mac_ir(r, s);
}

void rtp(Run& r, int vi, bool last) {
    GteModel& m = r.m;
    i128 s[3];
    for (int i = 0; i < 3; i++) {
        i128 a = i128(m.tr[i]) * 0x1000;
        for (int k = 0; k < 3; k++) a = acc(m, i + 1, a + i128(m.rt[i][k]) * m.v[vi][k]);
        s[i] = a;
    }
    for (int i = 0; i < 3; i++) m.mac[i + 1] = low32(s[i] >> r.sf);
    m.ir[1] = sat_ir(m, 1, m.mac[1], r.lm);
    m.ir[2] = sat_ir(m, 2, m.mac[2], r.lm);
    // IR3: stored per lm, but its flag only when MAC3 SAR 12 leaves the signed 16-bit range.
    i128 z = s[2] >> 12;
    // With sf = 0 and a depth of 300, MAC3 is 0x12C000: IR3 is cut to 32767, yet z is 300 and no
    // flag is set.
    m.ir[3] = int16_t(std::clamp<int32_t>(m.mac[3], r.lm ? 0 : -32768, 32767));
    if (z < -32768 || z > 32767) m.flag |= 1u << 22;
    m.sz[0] = m.sz[1];
    m.sz[1] = m.sz[2];
    m.sz[2] = m.sz[3];
    if (z < 0 || z > 0xFFFF) m.flag |= 1u << 18;
    m.sz[3] = uint16_t(z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z));
    bool ovf;
    // Uses the depth just queued, so the FIFO must have moved already. For H = 200 and SZ3 = 300,
    // q is 0xAAAB, about 0.667 in 16.16; IR1 = 10 then lands at x = 6 when OFX is 0. After an
    // overflow the work goes on with 0x1FFFF.
    uint32_t q = gte_model_divide(m.h, m.sz[3], &ovf);
    if (ovf) m.flag |= 1u << 17;
    i128 x = i128(q) * m.ir[1] + m.ofx;
    i128 y = i128(q) * m.ir[2] + m.ofy;
    mac0_flags(m, x);
    mac0_flags(m, y);
    // The limits are tested on the wide sums; a wrapped 32-bit value could look like a point on
    // the screen.
    i128 sx = x >> 16, sy = y >> 16;
    if (sx < -0x400 || sx > 0x3FF) m.flag |= 1u << 14;
    if (sy < -0x400 || sy > 0x3FF) m.flag |= 1u << 13;
    for (int k = 0; k < 2; k++) {
        m.sx[k] = m.sx[k + 1];
        m.sy[k] = m.sy[k + 1];
    }
    m.sx[2] = int16_t(sx < -0x400 ? -0x400 : (sx > 0x3FF ? 0x3FF : sx));
    m.sy[2] = int16_t(sy < -0x400 ? -0x400 : (sy > 0x3FF ? 0x3FF : sy));
    // Depth cueing runs for the last vertex only, so after a triple transform MAC0 and IR0 belong
    // to the third one.
    if (last) {
        i128 d = i128(q) * m.dqa + m.dqb;
        mac0_flags(m, d);
        m.mac[0] = low32(d);
        i128 i0 = d >> 12;
        if (i0 < 0 || i0 > 0x1000) m.flag |= 1u << 12;
        m.ir[0] = int16_t(i0 < 0 ? 0 : (i0 > 0x1000 ? 0x1000 : i0));
    }
}

void avsz(GteModel& m, int16_t zsf, int count) {
    i128 sum = 0;
    // A count of 3 sums SZ1..SZ3 and skips the oldest entry; 4 takes them all. With three depths
    // of 300 and a factor of 0x555, OTZ is 299.
    for (int k = 4 - count; k < 4; k++) sum += m.sz[k];
    i128 v = i128(zsf) * sum;
    mac0_flags(m, v);
    m.mac[0] = low32(v);
    i128 o = v >> 12;
    if (o < 0 || o > 0xFFFF) m.flag |= 1u << 18;
    m.otz = uint16_t(o < 0 ? 0 : (o > 0xFFFF ? 0xFFFF : o));
}

}  // namespace

uint32_t gte_model_divide(uint32_t h, uint32_t sz3, bool* overflow) {
    // A depth of zero always ends here, which the loop below relies on: with sz3 = 0 it would not
    // find its bit.
    if (!(h < sz3 * 2)) {
        *overflow = true;
        return 0x1FFFF;
    }
    *overflow = false;
    int z = 0;
    while (((sz3 << z) & 0x8000) == 0) z++;
    uint64_t n = uint64_t(h) << z;
    // The divisor now lies in 0x8000..0xFFFF, so the table index runs from 0 to 0x100, one past
    // the 256 computed entries.
    uint64_t d = uint64_t(sz3) << z;
    auto table = [](uint64_t i) -> uint64_t {
        if (i > 0xFF) i = 0xFF;   // the extra 257th entry repeats the last one (0)
        // Adding 1 before halving rounds to nearest. Entry 0 is 0xFF and entry 0xFF is 0.
        int64_t t = (0x40000 / int64_t(i + 0x100) + 1) / 2 - 0x101;
        return uint64_t(t < 0 ? 0 : t);
    };
    uint64_t u = table((d - 0x7FC0) >> 7) + 0x101;
    // One refinement of the table's estimate of the reciprocal. For sz3 = 0x8000, u is 0x200 and d
    // goes to 0x10000, then 0x20000; H = 0x4000 therefore gives 0x8000, which is 0.5.
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    return uint32_t(std::min<uint64_t>(0x1FFFF, (n * d + 0x8000) >> 16));
}

void gte_model_load(GteModel& m, const uint32_t d[32], const uint32_t c[32]) {
    // Words 15, 28, 29 and 31 are not read: gte_model_store derives them from other fields.
    m = GteModel{};
    for (int n = 0; n < 3; n++) {
        m.v[n][0] = int16_t(d[2 * n] & 0xFFFF);
        m.v[n][1] = int16_t(d[2 * n] >> 16);
        m.v[n][2] = int16_t(d[2 * n + 1] & 0xFFFF);
    }
    for (int k = 0; k < 4; k++) m.rgbc[k] = uint8_t(d[6] >> (8 * k));
    m.otz = uint16_t(d[7]);
    for (int k = 0; k < 4; k++) m.ir[k] = int16_t(d[8 + k]);
    for (int k = 0; k < 3; k++) {
        m.sx[k] = int16_t(d[12 + k] & 0xFFFF);
        m.sy[k] = int16_t(d[12 + k] >> 16);
    }
    for (int k = 0; k < 4; k++) m.sz[k] = uint16_t(d[16 + k]);
    for (int n = 0; n < 3; n++)
        for (int k = 0; k < 4; k++) m.rgb[n][k] = uint8_t(d[20 + n] >> (8 * k));
    m.res1 = d[23];
    for (int k = 0; k < 4; k++) m.mac[k] = int32_t(d[24 + k]);
    m.lzcs = d[30];
    auto matrix = [&](int base, int16_t out[3][3]) {
        for (int e = 0; e < 9; e++) {
            // Two elements share a word, the even one in the low half. Element 5 is the upper half
            // of word 2 and goes to row 1, column 2; element 8 has word 4 to itself.
            uint32_t w = c[base + e / 2];
            out[e / 3][e % 3] = int16_t(e % 2 ? w >> 16 : w & 0xFFFF);
        }
    };
    matrix(0, m.rt);
    matrix(8, m.llm);
    matrix(16, m.lcm);
    for (int k = 0; k < 3; k++) {
        m.tr[k] = int32_t(c[5 + k]);
        m.bk[k] = int32_t(c[13 + k]);
        m.fc[k] = int32_t(c[21 + k]);
    }
    m.ofx = int32_t(c[24]);
    m.ofy = int32_t(c[25]);
    m.h = uint16_t(c[26]);
    m.dqa = int16_t(c[27]);
    m.dqb = int32_t(c[28]);
    m.zsf3 = int16_t(c[29]);
    m.zsf4 = int16_t(c[30]);
    m.flag = c[31];
}

void gte_model_store(const GteModel& m, uint32_t d[32], uint32_t c[32]) {
    auto pair = [](int32_t lo, int32_t hi) { return (uint32_t(uint16_t(hi)) << 16) | uint16_t(lo); };
    for (int n = 0; n < 3; n++) {
        d[2 * n] = pair(m.v[n][0], m.v[n][1]);
        d[2 * n + 1] = uint32_t(int32_t(m.v[n][2]));
    }
    d[6] = uint32_t(m.rgbc[0]) | uint32_t(m.rgbc[1]) << 8 | uint32_t(m.rgbc[2]) << 16 | uint32_t(m.rgbc[3]) << 24;
    d[7] = m.otz;
    for (int k = 0; k < 4; k++) d[8 + k] = uint32_t(int32_t(m.ir[k]));
    for (int k = 0; k < 3; k++) d[12 + k] = pair(m.sx[k], m.sy[k]);
    d[15] = d[14];
    for (int k = 0; k < 4; k++) d[16 + k] = m.sz[k];
    for (int n = 0; n < 3; n++)
        d[20 + n] = uint32_t(m.rgb[n][0]) | uint32_t(m.rgb[n][1]) << 8 | uint32_t(m.rgb[n][2]) << 16 |
                    uint32_t(m.rgb[n][3]) << 24;
    d[23] = m.res1;
    for (int k = 0; k < 4; k++) d[24 + k] = uint32_t(m.mac[k]);
    uint32_t packed = 0;
    for (int k = 0; k < 3; k++) {
        int32_t i = m.ir[k + 1];
        // Each IR is reduced to five bits: negative values give 0, and 0x1000 / 0x80 = 32 is held
        // at 31.
        uint32_t five = i < 0 ? 0 : (i / 0x80 > 0x1F ? 0x1F : uint32_t(i / 0x80));
        packed |= five << (5 * k);
    }
    d[28] = d[29] = packed;
    d[30] = m.lzcs;
    uint32_t lead = 0;
    // Counts the leading bits equal to the sign bit, which itself counts: 0 gives 32 and
    // 0xFFFF0000 gives 16.
    for (int bit = 31; bit >= 0 && ((m.lzcs >> bit) & 1) == (m.lzcs >> 31); bit--) lead++;
    d[31] = lead;
    auto matrix = [&](int base, const int16_t in[3][3]) {
        for (int w = 0; w < 4; w++) c[base + w] = pair(in[(2 * w) / 3][(2 * w) % 3], in[(2 * w + 1) / 3][(2 * w + 1) % 3]);
        c[base + 4] = uint32_t(int32_t(in[2][2]));
    };
    matrix(0, m.rt);
    matrix(8, m.llm);
    matrix(16, m.lcm);
    for (int k = 0; k < 3; k++) {
        c[5 + k] = uint32_t(m.tr[k]);
        c[13 + k] = uint32_t(m.bk[k]);
        c[21 + k] = uint32_t(m.fc[k]);
    }
    c[24] = uint32_t(m.ofx);
    c[25] = uint32_t(m.ofy);
    c[26] = uint32_t(int32_t(int16_t(m.h)));   // H reads back sign-extended
    c[27] = uint32_t(int32_t(m.dqa));
    c[28] = uint32_t(m.dqb);
    c[29] = uint32_t(int32_t(m.zsf3));
    c[30] = uint32_t(int32_t(m.zsf4));
    c[31] = m.flag;
}

bool gte_model_run(GteModel& m, uint32_t cmd) {
    Run r{m, (cmd >> 19) & 1 ? 12 : 0, ((cmd >> 10) & 1) != 0};
    // Cleared once per command, so the flags of a three-vertex command add up. An undefined code
    // returns false with the flags already cleared.
    m.flag = 0;
    i128 s[3];
    switch (cmd & 0x3F) {
    case 0x01: rtp(r, 0, true); break;
    case 0x30: for (int n = 0; n < 3; n++) rtp(r, n, n == 2); break;
    case 0x06: {
        // Twice the signed area of the screen triangle: (0,0), (10,0), (0,10) gives 100, and
        // swapping two corners gives -100.
        i128 v = i128(m.sx[0]) * m.sy[1] + i128(m.sx[1]) * m.sy[2] + i128(m.sx[2]) * m.sy[0] -
                 i128(m.sx[0]) * m.sy[2] - i128(m.sx[1]) * m.sy[0] - i128(m.sx[2]) * m.sy[1];
        mac0_flags(m, v);
        m.mac[0] = low32(v);
        break;
    }
    case 0x0C: {   // OP: cross product of the RT diagonal and IR
        const i128 d1 = m.rt[0][0], d2 = m.rt[1][1], d3 = m.rt[2][2];
        s[0] = acc(m, 1, m.ir[3] * d2 - m.ir[2] * d3);
        s[1] = acc(m, 2, m.ir[1] * d3 - m.ir[3] * d1);
        s[2] = acc(m, 3, m.ir[2] * d1 - m.ir[1] * d2);
        set_mac_ir(r, s);
        break;
    }
    case 0x10:     // DPCS
        for (int i = 0; i < 3; i++) s[i] = acc(m, i + 1, i128(m.rgbc[i]) << 16);
        far_colour(r, s);
        colour_end(r, s);
        break;
    case 0x2A:     // DPCT: three times from the bottom of the colour FIFO
        for (int n = 0; n < 3; n++) {
            // Slot 0 is right in every pass because colour_end moves the queue up, bringing the
            // next old colour there.
            for (int i = 0; i < 3; i++) s[i] = acc(m, i + 1, i128(m.rgb[0][i]) << 16);
            far_colour(r, s);
            colour_end(r, s);
        }
        break;
    case 0x11:     // INTPL
        for (int i = 0; i < 3; i++) s[i] = acc(m, i + 1, i128(m.ir[i + 1]) << 12);
        far_colour(r, s);
        colour_end(r, s);
        break;
    case 0x29:     // DCPL
        rgb_times_ir(r, s);
        far_colour(r, s);
        colour_end(r, s);
        break;
    case 0x12: {   // MVMVA
        int mx = (cmd >> 17) & 3, vsel = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
        int32_t M[3][3];
        if (mx == 0) as_int(m.rt, M);
        else if (mx == 1) as_int(m.llm, M);
        else if (mx == 2) as_int(m.lcm, M);
        else {
            // Selector 3 names no stored matrix; the entries are made up from R, IR0 and two
            // elements of RT.
            int32_t red = m.rgbc[0];
            int32_t g[3][3] = {{-red * 16, red * 16, m.ir[0]},
                               {m.rt[0][2], m.rt[0][2], m.rt[0][2]},
                               {m.rt[1][1], m.rt[1][1], m.rt[1][1]}};
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 3; k++) M[i][k] = g[i][k];
        }
        int32_t V[3];
        for (int k = 0; k < 3; k++) V[k] = vsel == 3 ? m.ir[k + 1] : m.v[vsel][k];
        // Stays zero for cv = 3, which means no translation; cv = 2 has its own path below.
        int32_t T[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            if (cv == 0) T[k] = m.tr[k];
            if (cv == 1) T[k] = m.bk[k];
        }
        if (cv == 2) {
            // Far colour: FC and column 1 only leave their flags (MAC, and IR as with lm = 0).
            for (int i = 0; i < 3; i++) {
                i128 f = acc(m, i + 1, i128(m.fc[i]) * 0x1000 + i128(M[i][0]) * V[0]);
                sat_ir(m, i + 1, low32(f >> r.sf), false);
                i128 a = acc(m, i + 1, i128(M[i][1]) * V[1]);
                s[i] = acc(m, i + 1, a + i128(M[i][2]) * V[2]);
            }
        } else {
            mat_times(r, M, V, T, s);
        }
        set_mac_ir(r, s);
        break;
    }
    // Each stage feeds the next through IR1..3, up to rgb_times_ir, which fills s; from there the
    // sums travel in s.
    case 0x13: light(r, 0); bk_lcm(r); rgb_times_ir(r, s); far_colour(r, s); colour_end(r, s); break;
    case 0x16:
        for (int n = 0; n < 3; n++) { light(r, n); bk_lcm(r); rgb_times_ir(r, s); far_colour(r, s); colour_end(r, s); }
        break;
    case 0x14: bk_lcm(r); rgb_times_ir(r, s); far_colour(r, s); colour_end(r, s); break;   // CDP
    case 0x1B: light(r, 0); bk_lcm(r); rgb_times_ir(r, s); colour_end(r, s); break;       // NCCS
    case 0x3F:
        for (int n = 0; n < 3; n++) { light(r, n); bk_lcm(r); rgb_times_ir(r, s); colour_end(r, s); }
        break;
    case 0x1C: bk_lcm(r); rgb_times_ir(r, s); colour_end(r, s); break;                    // CC
    // Without a colour product, the MAC values left by bk_lcm go straight into the queue.
    case 0x1E: light(r, 0); bk_lcm(r); push_colour(m); break;                             // NCS
    case 0x20:
        for (int n = 0; n < 3; n++) { light(r, n); bk_lcm(r); push_colour(m); }
        break;
    case 0x28:     // SQR
        // The largest square is 2^30, so the 44-bit check cannot trip here.
        for (int i = 0; i < 3; i++) s[i] = acc(m, i + 1, i128(m.ir[i + 1]) * m.ir[i + 1]);
        set_mac_ir(r, s);
        break;
    case 0x2D: avsz(m, m.zsf3, 3); break;
    case 0x2E: avsz(m, m.zsf4, 4); break;
    case 0x3D:     // GPF
        for (int i = 0; i < 3; i++) s[i] = acc(m, i + 1, i128(m.ir[i + 1]) * m.ir[0]);
        colour_end(r, s);
        break;
    case 0x3E:     // GPL: plain wide sum, no 44-bit flags or wrap
        // The old MAC is shifted up so that the shift in set_mac_ir cancels out; otherwise sf = 12
        // would divide it by 4096.
        for (int i = 0; i < 3; i++) s[i] = (i128(m.mac[i + 1]) << r.sf) + i128(m.ir[i + 1]) * m.ir[0];
        colour_end(r, s);
        break;
    default:
        return false;
    }
    // Bit 31 sums up bits 30..23 and 18..13. IR3 (22), the colour bits (21..19) and IR0 (12) do
    // not raise it by themselves.
    if (m.flag & 0x7F87E000u) m.flag |= 0x80000000u;
    return true;
}
