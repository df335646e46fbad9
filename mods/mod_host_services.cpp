/*
 * Lets plug-in code run guest functions and move data into guest RAM, sound RAM and VRAM. Services
 * that change the guest test the guard first and give up under it. The RAM copy and the two
 * uploads then check their arguments before the first write, so a refusal leaves nothing half
 * done. The budgeted call wraps the plain one in a scheduler window, and the uploads program the
 * device registers before sending data.
 */
#include "mods/mod_host_services.h"

#include <cstring>

#include "mods/mod_guard.h"
#include "runtime/core/bus.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/overlay/bios_backend.h"

namespace {

// The guest range [addr, addr + len) lies in RAM: below the uncached-segment end and within the
// RAM size after the segment bits are dropped. Computed in 64 bits.
bool ram_range_ok(uint32_t addr, uint64_t len) {
    if (addr >= 0xC0000000u) return false;
    const uint64_t phys = addr & 0x1FFFFFFFu;
    // Subtracting from the RAM size avoids a sum that could pass the end unnoticed. If
    // guest_ram_size is 0x200000, physical address 0x1FFFFC accepts at most 4 bytes. A length of 0
    // passes at an address inside RAM.
    return phys < guest_ram_size && len <= guest_ram_size - phys;
}

// The execution core's timing state a budgeted call puts back when it ended within its budget.
struct TimingState {
    uint64_t muldiv_ready_cycle, gte_ready_cycle;
    // Both copies take their size from this array, so it must match the one in CpuContext.
    uint8_t load_delay[33];
    uint8_t load_delay_cursor, last_load_reg, pending_load_reg;
    uint32_t pending_load_latency;
};

TimingState timing_save(const CpuContext& c) {
    TimingState t{c.muldiv_ready_cycle, c.gte_ready_cycle, {}, c.load_delay_cursor, c.last_load_reg,
                  c.pending_load_reg, c.pending_load_latency};
    std::memcpy(t.load_delay, c.load_delay, sizeof t.load_delay);
    return t;
}

void timing_restore(CpuContext& c, const TimingState& t) {
    c.muldiv_ready_cycle = t.muldiv_ready_cycle;
    c.gte_ready_cycle = t.gte_ready_cycle;
    std::memcpy(c.load_delay, t.load_delay, sizeof t.load_delay);
    c.load_delay_cursor = t.load_delay_cursor;
    c.last_load_reg = t.last_load_reg;
    c.pending_load_reg = t.pending_load_reg;
    c.pending_load_latency = t.pending_load_latency;
}

}  // namespace

uint32_t mod_host_guest_call(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                             uint32_t a2, uint32_t a3) {
    if (mods_guard_active() || !ctx) return 0;
    uint32_t gpr[32];
    std::memcpy(gpr, ctx->gpr, sizeof gpr);
    const uint32_t pc = ctx->pc, hi = ctx->hi, lo = ctx->lo;
    // The MIPS calling convention passes the first four arguments in registers 4 to 7 and the
    // return address in 31, so the guest function's own return jump leads to return_pc.
    ctx->gpr[4] = a0;
    ctx->gpr[5] = a1;
    ctx->gpr[6] = a2;
    ctx->gpr[7] = a3;
    ctx->gpr[31] = return_pc;
    host_call_enter();
    bios_backend_call(ctx, func_pc, return_pc);
    // v0 has to be read before the saved registers are copied back, because that copy overwrites
    // it.
    const uint32_t result = ctx->gpr[2];
    std::memcpy(ctx->gpr, gpr, sizeof gpr);
    ctx->pc = pc;
    ctx->hi = hi;
    ctx->lo = lo;
    host_call_leave();
    return result;
}

uint32_t mod_guest_call_budgeted(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                                 uint32_t a2, uint32_t a3, uint64_t budget, uint32_t* timed_out, uint64_t* elapsed) {
    if (mods_guard_active() || !ctx) {
        if (timed_out) *timed_out = 0;
        if (elapsed) *elapsed = 0;
        return 0;
    }
    // Taken before the window opens, so it holds the state from before the call. The plain call
    // below restores registers but not these timing fields.
    const TimingState saved = timing_save(*ctx);
    SchedulerSnapshot snap{};
    const bool window = run_until_begin_stop(&snap, budget) != 0;
    const uint32_t result = mod_host_guest_call(ctx, func_pc, return_pc, a0, a1, a2, a3);
    uint32_t out_timed = 0;
    uint64_t out_elapsed = 0;
    if (window) {
        // The elapsed count is read while the window is still open. A true result from
        // run_until_end means the call kept within its budget, so the timing goes back; otherwise
        // it stays as the call left it. Without a window both outputs are 0 although the call ran.
        out_elapsed = run_until_elapsed();
        if (run_until_end(&snap)) timing_restore(*ctx, saved);   // within the budget: no guest time spent
        else out_timed = 1;
    }
    if (timed_out) *timed_out = out_timed;
    if (elapsed) *elapsed = out_elapsed;
    return result;
}

uint32_t mod_host_guest_call_budget(CpuContext* ctx, uint32_t func_pc, uint32_t return_pc, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint64_t budget, uint32_t* timed_out) {
    return mod_guest_call_budgeted(ctx, func_pc, return_pc, a0, a1, a2, a3, budget, timed_out, nullptr);
}

int mod_host_cdrom_inject(uint32_t addr, const uint8_t* data, uint32_t len, int32_t lba) {
    if (mods_guard_active()) return 0;
    return dma_cdrom_inject_block(addr, data, len, lba);
}

bool mod_host_ram_write(uint32_t addr, const uint8_t* data, uint32_t len) {
    if (mods_guard_active()) return false;
    if ((!data && len > 0) || !ram_range_ok(addr, len)) return false;
    uint32_t i = 0;
    // For an address ending in 2 and a len of 9, two bytes reach the word boundary, one word takes
    // four more and three bytes remain for the tail. i never passes len, so len - i below cannot
    // wrap.
    for (; i < len && ((addr + i) & 3) != 0; ++i) host_write8(addr + i, data[i]);
    for (; len - i >= 4; i += 4) {
        // Building the word byte by byte gives guest order on any host and lets data have any
        // alignment.
        const uint32_t word = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                              uint32_t(data[i + 3]) << 24;
        host_write32(addr + i, word);
    }
    for (; i < len; ++i) host_write8(addr + i, data[i]);
    return true;
}

bool mod_host_spu_sample_register(uint32_t slot, const uint8_t* data, uint32_t len) {
    // The guard stands first in the condition here and in the voice services below, so under it
    // the SPU function is not called at all.
    return !mods_guard_active() && spu_replace_register_sample(slot, data, len);
}

bool mod_host_spu_bind(uint32_t voice, uint32_t slot) { return !mods_guard_active() && spu_replace_bind(voice, slot); }

bool mod_host_spu_key_on(uint32_t voice, uint32_t slot, const SpuReplaceParams* params, uint32_t loop_mode) {
    return !mods_guard_active() && spu_replace_key_on(voice, slot, params, loop_mode);
}

void mod_host_spu_key_off(uint32_t voice_mask) {
    if (!mods_guard_active()) spu_replace_key_off(voice_mask);
}

bool mod_host_spu_set_volume(uint32_t voice, uint16_t left, uint16_t right) {
    return !mods_guard_active() && spu_replace_set_volume(voice, left, right);
}

uint32_t mod_host_spu_active_mask() { return spu_replace_active_mask(); }

bool mod_host_spu_ram_upload(uint32_t spu_addr, uint32_t guest_addr, uint32_t len, bool stop_after) {
    if (mods_guard_active()) return false;
    if ((guest_addr & 3) || (spu_addr & 7) || len > 0x80000 || (len & 3) || spu_addr > 0x7FFFF ||
        !ram_range_ok(guest_addr, len))
        return false;
    // Through the SPU's register interface, as guest code would program it.
    const IoDeviceOps& io = io_device_ops;
    // This register counts in units of 8 bytes, which is why spu_addr must be a multiple of 8:
    // 0x1010 is written as 0x202.
    io.spu_reg_write(0x1F801DA6, spu_addr / 8);
    // The mask clears bits 4 and 5, the transfer mode, and keeps the other control bits. The same
    // value serves to switch the mode off at the end.
    const uint32_t c = spu_get_ctrl() & 0xFFCFu;
    io.spu_reg_write(0x1F801DAA, c | 0x20);   // DMA write mode
    for (uint32_t i = 0; i < len; i += 4) spu_dma_write_word(mod_guest_read32(guest_addr + i));
    if (stop_after) io.spu_reg_write(0x1F801DAA, c);
    return true;
}

bool mod_host_vram_upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t guest_addr) {
    if (mods_guard_active()) return false;
    if ((guest_addr & 3) || guest_addr > 0xBFFFFFFFu || x > 1023 || y > 511 || w < 1 || w > 1024 || h < 1 || h > 512)
        return false;
    // Two pixels share a word and an odd count rounds up: 3 x 3 is 9 pixels, so 5 words are read
    // and the last is half used. The range check has to cover that full last word.
    const uint64_t words = (uint64_t(w) * h + 1) / 2;
    if (!ram_range_ok(guest_addr, words * 4)) return false;
    // Through the GPU's ports, as guest code would drive them.
    const IoDeviceOps& io = io_device_ops;
    io.gpu_gp1_write(0x04000000);   // DMA off
    io.gpu_gp0_write(0x01000000);   // clear the texture cache
    io.gpu_gp0_write(0xA0000000);   // copy to VRAM
    io.gpu_gp0_write(x | y << 16);
    io.gpu_gp0_write(w + (h << 16));
    for (uint64_t i = 0; i < words; ++i) {
        const uint32_t src = guest_addr + uint32_t(i * 4);
        // Set ahead of each word, since the port write itself carries only the value and not where
        // it came from.
        io.gpu_set_next_source_addr(src);
        io.gpu_gp0_write(mod_guest_read32(src));
    }
    // Sets the DMA direction to CPU to GP0. A 6 x 5 upload, 30 pixels, leaves DMA off; 31 x 1 sets
    // it.
    if (uint64_t(w) * h > 30) io.gpu_gp1_write(0x04000002);
    return true;
}
