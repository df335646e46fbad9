// SPU reverb. The register values at 0x1F801DC0..0x1F801DFE are offsets in 8-byte units relative
// to the current reverb address, wrapped inside the work area mBASE x 8 .. 0x7FFFF; gains are
// signed 16-bit fractions of 0x8000.
#include "runtime/devices/spu_reverb.h"

#include "runtime/devices/spu_voice.h"

namespace {

// The 32 reverb registers in address order.
enum : uint32_t {
    dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2, mLSAME, mRSAME,
    mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3,
    mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
};

struct Work {
    const uint16_t* r;   // the reverb registers
    uint32_t base;       // mBASE x 8
    uint32_t size;       // 0x80000 - base
    uint32_t cur;        // reverb address
    bool write;

    int32_t vol(uint32_t i) const { return int16_t(r[i]); }
    // Byte address of x 8-byte units plus k bytes from the current address, inside the area.
    // Offsets reach at most one area length past either end unless the area is smaller than
    // the offsets themselves, so one compare and add or subtract wraps them; only such tiny
    // areas take the division.
    uint32_t addr(int32_t x, int32_t k) const {
        int64_t off = int64_t(cur) - int64_t(base) + int64_t(x) * 8 + k;
        const int64_t n = size;
        if (off >= n) off -= n;
        else if (off < 0) off += n;
        if (uint64_t(off) >= size) [[unlikely]] {
            off = (int64_t(cur) + int64_t(x) * 8 + k - int64_t(base)) % n;
            if (off < 0) off += n;
        }
        return (base + uint32_t(off)) & 0x7FFFE;
    }
    uint32_t at(uint32_t reg, int32_t k = 0) const { return addr(r[reg], k); }
    uint32_t diff(uint32_t m, uint32_t d) const { return addr(int32_t(r[m]) - int32_t(r[d]), 0); }
    int32_t read(uint32_t a) const {
        spu_irq_watch(a, a + 1);
        return int16_t(uint16_t(spu_sound_ram[a] | spu_sound_ram[a + 1] << 8));
    }
    void store(uint32_t a, int32_t v) const {
        if (!write) return;
        spu_irq_watch(a, a + 1);
        const uint16_t h = uint16_t(spu_clamp16(v));
        spu_sound_ram[a] = uint8_t(h);
        spu_sound_ram[a + 1] = uint8_t(h >> 8);
    }
    // [m] = [m - 2] + vIIR x (in + vWALL x [d] - [m - 2])
    void reflect(uint32_t m, uint32_t d, int32_t in) const {
        const int32_t prev = read(at(m, -2));
        const int32_t wall = read(at(d));
        store(at(m), prev + spu_mul15(in + spu_mul15(wall, vol(vWALL)) - prev, vol(vIIR)));
    }
    int32_t comb(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4) const {
        int32_t sum = spu_mul15(read(at(c1)), vol(vCOMB1));
        sum += spu_mul15(read(at(c2)), vol(vCOMB2));
        sum += spu_mul15(read(at(c3)), vol(vCOMB3));
        sum += spu_mul15(read(at(c4)), vol(vCOMB4));
        return sum;
    }
    // All-pass stage: x = clamp16(x - g x [m - d]); [m] = x; then g x x + [m - d].
    int32_t allpass(int32_t x, uint32_t m, uint32_t d, uint32_t g) const {
        const uint32_t a = diff(m, d);
        x = spu_clamp16(x - spu_mul15(read(a), vol(g)));
        store(at(m), x);
        return spu_mul15(x, vol(g)) + read(a);
    }
};

}  // namespace

void spu_reverb_step(int32_t in_l, int32_t in_r, bool write, int32_t* out_l, int32_t* out_r) {
    Work w;
    w.r = &spu.regs[SPU_R_REVERB];
    w.base = uint32_t(spu.regs[SPU_R_MBASE]) * 8;
    w.size = SPU_RAM_SIZE - w.base;
    w.cur = spu.reverb_addr;
    w.write = write;

    const int32_t lin = spu_mul15(in_l, w.vol(vLIN));
    const int32_t rin = spu_mul15(in_r, w.vol(vRIN));
    w.reflect(mLSAME, dLSAME, lin);
    w.reflect(mRSAME, dRSAME, rin);
    w.reflect(mLDIFF, dRDIFF, lin);
    w.reflect(mRDIFF, dLDIFF, rin);

    int32_t l = w.comb(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4);
    int32_t r = w.comb(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4);
    l = w.allpass(l, mLAPF1, dAPF1, vAPF1);
    r = w.allpass(r, mRAPF1, dAPF1, vAPF1);
    l = spu_clamp16(w.allpass(l, mLAPF2, dAPF2, vAPF2));
    r = spu_clamp16(w.allpass(r, mRAPF2, dAPF2, vAPF2));

    *out_l = spu_mul15(l, int16_t(spu.regs[SPU_R_VLOUT]));
    *out_r = spu_mul15(r, int16_t(spu.regs[SPU_R_VROUT]));

    const uint32_t next = (spu.reverb_addr + 2) & 0x7FFFE;
    spu.reverb_addr = next > w.base ? next : w.base;
}
