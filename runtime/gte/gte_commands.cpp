// GTE arithmetic commands: matrix products, lighting, depth cueing, interpolation and averages.
#include "runtime/gte/gte_commands.h"

using namespace gte;

namespace {

// MAC_i = (T_i * 0x1000 + M_i1*V1 + M_i2*V2 + M_i3*V3) >> shift, every addition checked against
// 44 bits; IR_i = MAC_i saturated with lm.
void mat_vec(GteRegs& r, const int32_t m[9], const int32_t v[3], const int64_t t[3], int shift,
             bool lm) {
    int32_t mac[3];
    for (int i = 0; i < 3; i++) {
        int64_t s = t[i] * 0x1000;
        s = mac_check(r, i + 1, s + int64_t(m[3 * i]) * v[0]);
        s = mac_check(r, i + 1, s + int64_t(m[3 * i + 1]) * v[1]);
        s = mac_check(r, i + 1, s + int64_t(m[3 * i + 2]) * v[2]);
        mac[i] = static_cast<int32_t>(s >> shift);
        set_mac(r, i + 1, mac[i]);
    }
    for (int i = 0; i < 3; i++) set_ir(r, i + 1, ir_sat(r, i + 1, mac[i], lm));
}

void load_matrix(const GteRegs& r, int base, int32_t m[9]) {
    for (int k = 0; k < 9; k++) m[k] = mat(r, base, k);
}

void load_vector(const GteRegs& r, int n, int32_t v[3]) {
    for (int i = 0; i < 3; i++) v[i] = vec(r, n, i);
}

void load_ir(const GteRegs& r, int32_t v[3]) {
    for (int i = 0; i < 3; i++) v[i] = ir(r, i + 1);
}

void load_translation(const GteRegs& r, int base, int64_t t[3]) {
    for (int i = 0; i < 3; i++) t[i] = static_cast<int32_t>(r.c[base + i]);
}

// Ends a colour command from unshifted MAC values: MAC = mac >> shift, IR = MAC saturated with lm,
// colour FIFO push.
void finish_color(GteRegs& r, const int64_t mac[3], int shift, bool lm) {
    int32_t out[3];
    for (int i = 0; i < 3; i++) {
        out[i] = static_cast<int32_t>(mac[i] >> shift);
        set_mac(r, i + 1, out[i]);
    }
    for (int i = 0; i < 3; i++) set_ir(r, i + 1, ir_sat(r, i + 1, out[i], lm));
    push_color(r);
}

// Depth cue toward the far colour: IR = (FC * 0x1000 - mac) >> shift saturated as with lm = 0,
// then mac = IR * IR0 + mac; the command then ends through finish_color.
void depth_cue(GteRegs& r, int64_t mac[3], int shift) {
    const int64_t ir0 = ir(r, 0);
    for (int i = 0; i < 3; i++) {
        int64_t fc = int64_t(static_cast<int32_t>(r.c[21 + i])) * 0x1000;
        int64_t diff = mac_check(r, i + 1, fc - mac[i]);
        int32_t t = ir_sat(r, i + 1, static_cast<int32_t>(diff >> shift), false);
        mac[i] = mac_check(r, i + 1, int64_t(t) * ir0 + mac[i]);
    }
}

// [R*IR1, G*IR2, B*IR3] << 4 with the colour bytes of RGBC.
void color_times_ir(GteRegs& r, int64_t mac[3]) {
    for (int i = 0; i < 3; i++) {
        int64_t c = (r.d[6] >> (8 * i)) & 0xFF;
        mac[i] = mac_check(r, i + 1, c * ir(r, i + 1) * 16);
    }
}

// Light and colour matrices applied to IR (CC, CDP) or to a normal vector (NC*): leaves
// IR/MAC = (BK * 0x1000 + LCM * IR) >> shift.
void light_color(GteRegs& r, int shift, bool lm) {
    int32_t m[9], v[3];
    int64_t bk[3];
    load_matrix(r, 16, m);
    load_ir(r, v);
    load_translation(r, 13, bk);
    mat_vec(r, m, v, bk, shift, lm);
}

void normal_light(GteRegs& r, int n, int shift, bool lm) {
    int32_t m[9], v[3];
    const int64_t none[3] = {0, 0, 0};
    load_matrix(r, 8, m);
    load_vector(r, n, v);
    mat_vec(r, m, v, none, shift, lm);
    light_color(r, shift, lm);
}

void ncs(GteRegs& r, int n, int shift, bool lm) {
    normal_light(r, n, shift, lm);
    push_color(r);
}

void nccs(GteRegs& r, int n, int shift, bool lm) {
    normal_light(r, n, shift, lm);
    int64_t mac[3];
    color_times_ir(r, mac);
    finish_color(r, mac, shift, lm);
}

void ncds(GteRegs& r, int n, int shift, bool lm) {
    normal_light(r, n, shift, lm);
    int64_t mac[3];
    color_times_ir(r, mac);
    depth_cue(r, mac, shift);
    finish_color(r, mac, shift, lm);
}

// DPCS on the colour word rgb (RGBC for DPCS, RGB0 for each step of DPCT).
void dpcs(GteRegs& r, uint32_t rgb, int shift, bool lm) {
    int64_t mac[3];
    for (int i = 0; i < 3; i++) mac[i] = mac_check(r, i + 1, int64_t((rgb >> (8 * i)) & 0xFF) << 16);
    depth_cue(r, mac, shift);
    finish_color(r, mac, shift, lm);
}

void mvmva(GteRegs& r, uint32_t command, int shift, bool lm) {
    const uint32_t mx = (command >> 17) & 3, vx = (command >> 15) & 3, cv = (command >> 13) & 3;
    int32_t m[9], v[3];
    int64_t t[3] = {0, 0, 0};
    if (mx == 3) {
        // The reserved matrix reads other registers: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3).
        const int32_t red = static_cast<int32_t>(r.d[6] & 0xFF);
        const int32_t rt13 = mat(r, 0, 2), rt22 = mat(r, 0, 4);
        const int32_t g[9] = {-red * 16, red * 16, ir(r, 0), rt13, rt13, rt13, rt22, rt22, rt22};
        for (int k = 0; k < 9; k++) m[k] = g[k];
    } else {
        load_matrix(r, static_cast<int>(mx) * 8, m);
    }
    if (vx == 3) load_ir(r, v);
    else load_vector(r, static_cast<int>(vx), v);
    if (cv == 0) load_translation(r, 5, t);
    else if (cv == 1) load_translation(r, 13, t);
    if (cv != 2) {
        mat_vec(r, m, v, t, shift, lm);
        return;
    }
    // Far-colour translation: the far colour and the first column only raise flags; the result
    // keeps the other two columns.
    int64_t fc[3];
    load_translation(r, 21, fc);
    int32_t mac[3];
    for (int i = 0; i < 3; i++) {
        int64_t first = mac_check(r, i + 1, fc[i] * 0x1000 + int64_t(m[3 * i]) * v[0]);
        ir_sat(r, i + 1, static_cast<int32_t>(first >> shift), false);
        int64_t s = mac_check(r, i + 1, int64_t(m[3 * i + 1]) * v[1]);
        s = mac_check(r, i + 1, s + int64_t(m[3 * i + 2]) * v[2]);
        mac[i] = static_cast<int32_t>(s >> shift);
        set_mac(r, i + 1, mac[i]);
    }
    for (int i = 0; i < 3; i++) set_ir(r, i + 1, ir_sat(r, i + 1, mac[i], lm));
}

void avsz(GteRegs& r, uint32_t zsf, int first_sz) {
    int64_t sum = 0;
    for (int i = first_sz; i < 4; i++) sum += r.d[16 + i] & 0xFFFF;
    int64_t mac0 = int64_t(static_cast<int32_t>(zsf)) * sum;
    r.d[24] = static_cast<uint32_t>(mac0_check(r, mac0));
    r.d[7] = sz_sat(r, mac0 >> 12);
}

}  // namespace

bool gte_compute(GteRegs& r, uint32_t command) {
    const int shift = gte_cmd_shift(command);
    const bool lm = gte_cmd_lm(command);
    switch (command & 0x3F) {
    case GTE_CMD_OP: {
        const int64_t d1 = mat(r, 0, 0), d2 = mat(r, 0, 4), d3 = mat(r, 0, 8);
        const int64_t i1 = ir(r, 1), i2 = ir(r, 2), i3 = ir(r, 3);
        const int64_t prod[3] = {i3 * d2 - i2 * d3, i1 * d3 - i3 * d1, i2 * d1 - i1 * d2};
        int32_t mac[3];
        for (int i = 0; i < 3; i++) {
            mac[i] = static_cast<int32_t>(mac_check(r, i + 1, prod[i]) >> shift);
            set_mac(r, i + 1, mac[i]);
        }
        for (int i = 0; i < 3; i++) set_ir(r, i + 1, ir_sat(r, i + 1, mac[i], lm));
        return true;
    }
    case GTE_CMD_DPCS:
        dpcs(r, r.d[6], shift, lm);
        return true;
    case GTE_CMD_DPCT:
        for (int n = 0; n < 3; n++) dpcs(r, r.d[20], shift, lm);
        return true;
    case GTE_CMD_INTPL: {
        int64_t mac[3];
        for (int i = 0; i < 3; i++) mac[i] = mac_check(r, i + 1, int64_t(ir(r, i + 1)) * 0x1000);
        depth_cue(r, mac, shift);
        finish_color(r, mac, shift, lm);
        return true;
    }
    case GTE_CMD_DCPL: {
        int64_t mac[3];
        color_times_ir(r, mac);
        depth_cue(r, mac, shift);
        finish_color(r, mac, shift, lm);
        return true;
    }
    case GTE_CMD_MVMVA:
        mvmva(r, command, shift, lm);
        return true;
    case GTE_CMD_NCDS:
        ncds(r, 0, shift, lm);
        return true;
    case GTE_CMD_NCDT:
        for (int n = 0; n < 3; n++) ncds(r, n, shift, lm);
        return true;
    case GTE_CMD_CDP: {
        light_color(r, shift, lm);
        int64_t mac[3];
        color_times_ir(r, mac);
        depth_cue(r, mac, shift);
        finish_color(r, mac, shift, lm);
        return true;
    }
    case GTE_CMD_NCCS:
        nccs(r, 0, shift, lm);
        return true;
    case GTE_CMD_NCCT:
        for (int n = 0; n < 3; n++) nccs(r, n, shift, lm);
        return true;
    case GTE_CMD_CC: {
        light_color(r, shift, lm);
        int64_t mac[3];
        color_times_ir(r, mac);
        finish_color(r, mac, shift, lm);
        return true;
    }
    case GTE_CMD_NCS:
        ncs(r, 0, shift, lm);
        return true;
    case GTE_CMD_NCT:
        for (int n = 0; n < 3; n++) ncs(r, n, shift, lm);
        return true;
    case GTE_CMD_SQR: {
        int32_t mac[3];
        for (int i = 0; i < 3; i++) {
            const int64_t v = ir(r, i + 1);
            mac[i] = static_cast<int32_t>(mac_check(r, i + 1, v * v) >> shift);
            set_mac(r, i + 1, mac[i]);
        }
        for (int i = 0; i < 3; i++) set_ir(r, i + 1, ir_sat(r, i + 1, mac[i], lm));
        return true;
    }
    case GTE_CMD_AVSZ3:
        avsz(r, r.c[29], 1);
        return true;
    case GTE_CMD_AVSZ4:
        avsz(r, r.c[30], 0);
        return true;
    case GTE_CMD_GPF: {
        int64_t mac[3];
        for (int i = 0; i < 3; i++) mac[i] = mac_check(r, i + 1, int64_t(ir(r, i + 1)) * ir(r, 0));
        finish_color(r, mac, shift, lm);
        return true;
    }
    case GTE_CMD_GPL: {
        // Unlike every other sum, GPL's raises no MAC overflow flags and is not wrapped to 44 bits.
        int64_t mac[3];
        for (int i = 0; i < 3; i++) {
            const int64_t base = int64_t(static_cast<int32_t>(r.d[25 + i])) * (int64_t(1) << shift);
            mac[i] = base + int64_t(ir(r, i + 1)) * ir(r, 0);
        }
        finish_color(r, mac, shift, lm);
        return true;
    }
    default:
        return false;
    }
}
