// Geometry coprocessor: register file conversions and command dispatch.
#include "runtime/gte/gte.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/interlocks.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/nclip.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/texcorr.h"
#include "runtime/gte/widescreen.h"

using namespace gte;

namespace {

// While set, register writes, vertex counts and texture-correction records are not passed on to
// the enhancement modules; the emulated registers and FLAG are computed the same way.
bool g_suspended = false;
uint64_t g_undefined_commands = 0;
uint64_t g_undefined_warned = 0;   // one bit per function code already reported

// Data registers held as sign- or zero-extended 16-bit values.
constexpr uint32_t kDataSigned16 = (1u << 1) | (1u << 3) | (1u << 5) | (1u << 8) | (1u << 9) |
                                   (1u << 10) | (1u << 11);
// OTZ and SZ0..SZ3: unsigned depths, so 0x8000 stays 32768 instead of turning negative.
constexpr uint32_t kDataUnsigned16 = (1u << 7) | (1u << 16) | (1u << 17) | (1u << 18) | (1u << 19);
// Control registers held sign-extended from 16 bits (RT33, L33, LB3, H, DQA, ZSF3, ZSF4).
constexpr uint32_t kCtrlSigned16 = (1u << 4) | (1u << 12) | (1u << 20) | (1u << 26) | (1u << 27) |
                                   (1u << 29) | (1u << 30);

// Overwrites whatever registers 15, 28, 29 and 31 held. IR1..IR3 must already be sign-extended,
// because pack_irgb compares them as signed 32-bit numbers.
void derive_data(uint32_t* d) {
    d[15] = d[14];
    d[28] = d[29] = pack_irgb(d);
    d[31] = count_leading(d[30]);
}

// Bits 0..11 are dropped and bit 31 is recomputed, not taken from the value: writing 0x80000000
// stores 0, while writing 0x00040000 stores 0x80040000. Bit 12 is outside the error mask, so
// 0x1000 is stored as it is.
uint32_t flag_from_write(uint32_t value) {
    uint32_t f = value & 0x7FFFF000u;
    if (f & GTE_FLAG_ERROR_MASK) f |= GTE_FLAG_ERROR;
    return f;
}

// A function code the console does not define: the coprocessor starts the command (FLAG is
// cleared as for every command) and produces no result. The guest keeps running.
void note_undefined(uint32_t fn) {
    g_undefined_commands++;
    // fn is at most 0x3F, so every function code has its own bit in the 64-bit mask.
    if (g_undefined_warned & (uint64_t(1) << fn)) return;
    g_undefined_warned |= uint64_t(1) << fn;
    std::fprintf(stderr,
                 "tanvelisk: GTE command with undefined function code 0x%02X executed as no "
                 "operation (further uses are counted, not reported)\n",
                 fn);
}

}  // namespace

void gte_normalize_registers(CpuContext* cpu) {
    uint32_t* d = cpu->gte_data;
    for (uint32_t n = 0; n < 32; n++) {
        if (kDataSigned16 & (1u << n)) d[n] = sext16(d[n]);
        else if (kDataUnsigned16 & (1u << n)) d[n] &= 0xFFFF;
        if (kCtrlSigned16 & (1u << n)) cpu->gte_ctrl[n] = sext16(cpu->gte_ctrl[n]);
    }
    // Must follow the loop, since the colour views are packed from the sign-extended IR values.
    derive_data(d);
}

uint32_t gte_read_data(CpuContext* cpu, uint8_t n) {
    if (n >= 32) return 0;
    const uint32_t* d = cpu->gte_data;
    if (kDataSigned16 & (1u << n)) return sext16(d[n]);
    if (kDataUnsigned16 & (1u << n)) return d[n] & 0xFFFF;
    switch (n) {
    case GTE_SXYP: return d[GTE_SXY2];
    case GTE_IRGB:
    case GTE_ORGB: return pack_irgb(d);
    case GTE_LZCR: return count_leading(d[GTE_LZCS]);
    default: return d[n];
    }
}

uint32_t gte_read_control(CpuContext* cpu, uint8_t n) {
    if (n >= 32) return 0;
    if (kCtrlSigned16 & (1u << n)) return sext16(cpu->gte_ctrl[n]);
    return cpu->gte_ctrl[n];
}

// A write changes only the register written and the views derived from it (SXYP from SXY2,
// IRGB/ORGB from IR1..IR3, LZCR from LZCS): every other register already holds its canonical
// form, since power-on, snapshot loads and commands all leave the file normalised.
void gte_write_data(CpuContext* cpu, uint8_t n, uint32_t value) {
    if (n >= 32) return;
    uint32_t* d = cpu->gte_data;
    switch (n) {
    case GTE_VZ0: case GTE_VZ1: case GTE_VZ2: case GTE_IR0:
        d[n] = sext16(value);
        break;
    case GTE_IR1: case GTE_IR2: case GTE_IR3:
        d[n] = sext16(value);
        d[GTE_IRGB] = d[GTE_ORGB] = pack_irgb(d);
        break;
    case GTE_OTZ: case GTE_SZ0: case GTE_SZ1: case GTE_SZ2: case GTE_SZ3:
        d[n] = value & 0xFFFF;
        break;
    case GTE_SXY0: case GTE_SXY1:
        d[n] = value;
        break;
    case GTE_SXY2:
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        break;
    case GTE_SXYP:
        // Writing SXYP pushes the screen FIFO.
        d[GTE_SXY0] = d[GTE_SXY1];
        // The FIFO moves oldest first: SXY1 has already gone to SXY0, and SXY2 must move before
        // the new value replaces it. Any other order would duplicate an entry.
        d[GTE_SXY1] = d[GTE_SXY2];
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        break;
    case GTE_IRGB:
        // Each 5-bit field lands in bits 7..11 of its IR register, the inverse of pack_irgb.
        // Writing 0x0421 gives 0x80 in all three, which packs back to 0x0421.
        d[GTE_IR1] = (value & 0x1F) << 7;
        d[GTE_IR2] = (value << 2) & 0xF80;
        d[GTE_IR3] = (value >> 3) & 0xF80;
        d[GTE_IRGB] = d[GTE_ORGB] = value & 0x7FFF;
        break;
    case GTE_ORGB:
        // The written value is discarded; the register keeps showing the colour packed from
        // IR1..IR3.
        d[GTE_IRGB] = d[GTE_ORGB] = pack_irgb(d);
        break;
    case GTE_LZCS:
        d[GTE_LZCS] = value;
        d[GTE_LZCR] = count_leading(value);
        break;
    case GTE_LZCR:
        d[GTE_LZCR] = count_leading(d[GTE_LZCS]);
        break;
    default:
        d[n] = value;
        break;
    }
    if (n >= GTE_SXY0 && n <= GTE_SXYP && !g_suspended) pgxp_gte_register_written(n, value);
}

void gte_write_control(CpuContext* cpu, uint8_t n, uint32_t value) {
    if (n >= 32) return;
    if (kCtrlSigned16 & (1u << n)) cpu->gte_ctrl[n] = sext16(value);
    else if (n == GTE_FLAG) cpu->gte_ctrl[n] = flag_from_write(value);
    else cpu->gte_ctrl[n] = value;
}

int32_t (*gte_rtp_hook)(CpuContext* cpu, uint32_t command) = nullptr;

namespace {

// The perspective transforms with the hook in place: a replaced matrix holds for this command only.
uint64_t run_command(CpuContext* cpu, uint32_t command, uint32_t flags);

uint64_t hooked_command(CpuContext* cpu, uint32_t command, uint32_t flags) {
    const uint32_t fn = command & 0x3F;
    if (fn != GTE_CMD_RTPS && fn != GTE_CMD_RTPT) return run_command(cpu, command, flags);
    uint32_t saved[8];
    // Taken before the hook runs, because the hook may overwrite these eight words in place.
    std::memcpy(saved, cpu->gte_ctrl, sizeof saved);
    // On a zero answer nothing is restored, so a hook that returns 0 must leave the registers as
    // it found them.
    if (!gte_rtp_hook(cpu, command)) return run_command(cpu, command, flags);
    const uint64_t r = run_command(cpu, command, flags);
    // Only registers 0..7 go back, so the FLAG the command just produced survives.
    std::memcpy(cpu->gte_ctrl, saved, sizeof saved);
    return r;
}

}  // namespace

uint64_t gte_command(CpuContext* cpu, uint32_t command, uint32_t flags) {
    if (gte_rtp_hook != nullptr) [[unlikely]]
        return hooked_command(cpu, command, flags);
    return run_command(cpu, command, flags);
}

namespace {

// Works on a local copy and writes all 64 registers back at the end, so cpu holds the old values
// until the command has finished.
uint64_t run_command(CpuContext* cpu, uint32_t command, uint32_t flags) {
    const uint32_t fn = command & 0x3F;
    GteRegs r;
    std::memcpy(r.d, cpu->gte_data, sizeof r.d);
    std::memcpy(r.c, cpu->gte_ctrl, sizeof r.c);
    // The saturation and overflow helpers only OR bits in, so FLAG has to start empty for each
    // command.
    r.c[GTE_FLAG] = 0;
    const bool suspended = g_suspended;
    // The guest's return address without its segment bits identifies the calling code: 0x80012340
    // and 0xA0012340 both give 0x00012340.
    const uint32_t site = cpu->gpr[31] & 0x1FFFFFFF;

    switch (fn) {
    case GTE_CMD_RTPS:
        if (!suspended) ws_note_gte_vertices(1);
        gte_rtps(r, 0, true, command, site);
        break;
    case GTE_CMD_RTPT:
        if (!suspended) ws_note_gte_vertices(3);
        for (int n = 0; n < 3; n++) gte_rtps(r, n, n == 2, command, site);
        break;
    case GTE_CMD_NCLIP:
        gte_nclip(r);
        break;
    default:
        if (!gte_compute(r, command)) note_undefined(fn);
        break;
    }
    // Summarised once, after all steps: bit 24 (IR1) yields 0x81000000, but bit 22 (IR3) alone
    // leaves bit 31 clear.
    if (r.c[GTE_FLAG] & GTE_FLAG_ERROR_MASK) r.c[GTE_FLAG] |= GTE_FLAG_ERROR;

    if ((fn == GTE_CMD_RTPS || fn == GTE_CMD_RTPT) && !suspended && texcorr_grid_enabled()) {
        // RTPS leaves its one result in SXY2, RTPT its three in SXY0..SXY2, so recording has to
        // wait until the transform is done.
        if (fn == GTE_CMD_RTPS) {
            texcorr_record_vertex(r, r.d[GTE_SXY2], site, 0);
        } else {
            for (int n = 0; n < 3; n++) texcorr_record_vertex(r, r.d[GTE_SXY0 + n], site, n);
        }
    }
    if (fn == GTE_CMD_MVMVA) pgxp_mvmva_double(r, command);
    pgxp_gte_command_done(fn);

    // Commands change IR1..IR3 and SXY2 without touching the views, so these are refreshed before
    // the copy back.
    derive_data(r.d);
    std::memcpy(cpu->gte_data, r.d, sizeof r.d);
    std::memcpy(cpu->gte_ctrl, r.c, sizeof r.c);
    // Only the low byte counts: flags of 0x100 still returns FLAG.
    if (flags & 0xFF) return gte_issue(cpu, gte_command_latency(command));
    return r.c[GTE_FLAG];
}

}  // namespace

void gte_execute(CpuContext* cpu, uint32_t command) { gte_command(cpu, command, 1); }

void gte_state_loaded(CpuContext* cpu) {
    gte_normalize_registers(cpu);
    // Records made before the load describe coordinates the restored registers no longer hold.
    geometry_invalidate_all();
}

// Suspensions do not nest. Only the caller that received 1 may resume; resuming after a 0 would
// end the outer caller's bracket early.
int gte_enhancements_suspend() {
    if (g_suspended) return 0;
    g_suspended = true;
    pgxp_suspend();
    return 1;
}

void gte_enhancements_resume() {
    if (!g_suspended) return;
    pgxp_resume();
    g_suspended = false;
}

bool gte_enhancements_suspended() { return g_suspended; }

int gte_state_stub() { return 0; }

uint64_t gte_undefined_command_count() { return g_undefined_commands; }

// Leaves the registers in CpuContext and gte_rtp_hook untouched.
void gte_reset() {
    g_suspended = false;
    g_undefined_commands = 0;
    g_undefined_warned = 0;
    gte_perspective_reset();
}
