// I/O register dispatch. Each width has its own routing chain because the console's devices
// answer different widths: the CD-ROM controller answers words and bytes but not halfwords, the
// timers and the SPU not bytes, the GPU ports only words. The chains are a fixed sequence of
// mask compares; the first match wins.
#include "runtime/core/io_dispatch.h"

#include "runtime/cdrom/cdrom.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/render_pass_hooks.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/overlay/bios_backend.h"

// Sixteen words cover the whole window: the dispatchers index with (address - 0x1F801000) / 4, so
// 0x1F80103C lands on entry 15. Narrow accesses use the same index and pick their lane by
// shifting.
uint32_t mem_control_regs[16];
uint32_t ram_size_reg = 0;

// Both prologues count an access after the scheduler sync. A read refused by the render-pass guard
// returns before that and is not counted.
uint64_t io_access_count = 0;
uint64_t io_unmapped_reads = 0;
uint64_t io_unmapped_writes = 0;
uint64_t vblank_ack_count = 0;

// The initializers are positional and must follow the field order of IoDeviceOps. Several
// neighbours share a signature, such as the GP0 and GP1 writers, so swapping two of them would
// compile and route writes to the wrong port.
static constexpr IoDeviceOps default_io_device_ops{
    sio_reg_read,     sio_reg_write,      sio_sync,          card_handoff_note_imask,
    dma_reg_read,     dma_reg_write,      dma_reg_write_masked,
    timers_reg_read,  timers_reg_write,   cdrom_reg_read,    cdrom_reg_write,
    gpu_read_gpustat, gpu_read_gpuread,   gpu_gp0_write,     gpu_gp1_write,
    gpu_set_next_source_addr,             mdec_reg_read,     mdec_reg_write,
    spu_reg_read,     spu_reg_write,
};

IoDeviceOps io_device_ops = default_io_device_ops;

void io_device_ops_default() { io_device_ops = default_io_device_ops; }

// A ring: the position wraps at IMASK_TRACE_SIZE while the total keeps growing. Once the total has
// reached the size, the slot at the position holds the oldest entry and is overwritten next.
static ImaskTraceEntry imask_trace[IMASK_TRACE_SIZE];
static uint32_t imask_trace_pos = 0;
static uint64_t imask_trace_total = 0;
static uint64_t bit7_sets = 0;
static uint64_t bit7_clears = 0;

constexpr uint32_t IO_ISTAT = 0x1F801070;
constexpr uint32_t IO_IMASK = 0x1F801074;
constexpr uint32_t IO_RAM_SIZE = 0x1F801060;
constexpr uint32_t IO_GP0 = 0x1F801810;
constexpr uint32_t IO_GP1 = 0x1F801814;

// The window is 0x30 bytes long, not a power of two, so it needs two bounds where the other device
// windows get by with one mask compare.
static bool in_timers(uint32_t a) { return a >= 0x1F801100 && a <= 0x1F80112F; }

// The memory-control words up to last; an address below the window never indexes the array.
static bool in_mem_control(uint32_t a, uint32_t last) { return a - 0x1F801000u <= last - 0x1F801000u; }

// Pending SIO0 interrupts reach I_STAT before the guest reads it; a render pass must not move
// the port, so it reads I_STAT as it stands.
static void sio_sync_for_istat() {
    if (!render_pass_window_active) io_device_ops.sio_sync(0);
}

// Replaces one lane of word. The lane mask is given unshifted, and value is trimmed to it, so
// stray upper bits cannot reach neighbouring lanes. For word 0x11223344, value 0xAB, lane 0xFF and
// shift 8 the result is 0x1122AB44.
static uint32_t merge_lanes(uint32_t word, uint32_t value, uint32_t lane, uint32_t shift) {
    return (word & ~(lane << shift)) | ((value & lane) << shift);
}

// Read prologue: the render-pass guard, then bring the devices to the current cycle.
static bool read_prologue(uint32_t address, uint32_t width) {
    // On a refusal the dispatcher returns 0 straight away: no scheduler sync, no count, no device
    // call and no debug hook, so the access leaves no trace in the state kept here.
    if (render_pass_window_active && render_pass_hook_device_guard(address, width) == 0) return false;
    // Must run before the register is read, otherwise the value would describe the devices at an
    // earlier cycle.
    scheduler_sync();
    ++io_access_count;
    return true;
}

// Unlike the read prologue this has no render-pass guard. The debug hook sees the value as the
// caller passed it, before a narrow write trims it to its width, and before the register changes.
static void write_prologue(uint32_t address, uint32_t value, uint32_t width) {
    scheduler_sync();
    ++io_access_count;
    if (runtime_debug_hooks.mmio_write) runtime_debug_hooks.mmio_write(address, value, width);
}

// Acknowledge: a 0 bit inside the written lanes clears that pending line; nothing can be set.
static void istat_acknowledge(uint32_t merged) {
    const uint32_t before = i_stat;
    i_stat &= merged | ~IRQ_LINE_MASK;
    if ((before & 1u) && !(i_stat & 1u)) ++vblank_ack_count;
    // Runs after I_STAT has changed, so that CAUSE is derived from the new pending lines.
    irq_sync_cause();
}

// Fills the lanes that were not written with ones, which acknowledge nothing. A zero byte written
// to 0x1F801071 has shift 8 and becomes 0xFFFF00FF, so just bits 8 to 15 can be cleared.
static void istat_acknowledge_narrow(uint32_t value, uint32_t lane, uint32_t shift) {
    istat_acknowledge((value << shift) | ~(lane << shift));
}

// Both value and lane_mask must already be shifted into their place in the word; narrow writers do
// that before the call. Each call adds a trace entry, even when the mask does not change.
void imask_write(uint32_t value, uint32_t lane_mask, uint32_t width_bits) {
    const uint32_t old = i_mask;
    // The double XOR takes the bits of value inside the lanes and those of old elsewhere. With old
    // 0x10C, a low-byte write of 0x81 gives 0x181 before the result is cut to the interrupt lines.
    const uint32_t now = (old ^ (lane_mask & (value ^ old))) & IRQ_LINE_MASK;
    i_mask = now;
    ImaskTraceEntry& e = imask_trace[imask_trace_pos];
    e.old_mask = old;
    e.new_mask = now;
    e.current_func = current_func;
    e.last_store_pc = last_store_pc;
    e.width = uint8_t(width_bits);
    // Records a change of bit 7, not its level: rewriting a 1 over a 1 gives 0. A write whose
    // lanes miss bit 7 gives 0 too, because lane_mask removes it.
    e.bit7_set = (lane_mask & value & ~old & 0x80u) ? 1 : 0;
    e.bit7_cleared = ((old & 0x80u) && !(now & 0x80u)) ? 1 : 0;
    e.in_exception = in_exception() ? 1 : 0;
    bit7_sets += e.bit7_set;
    bit7_clears += e.bit7_cleared;
    imask_trace_pos = (imask_trace_pos + 1) % IMASK_TRACE_SIZE;
    ++imask_trace_total;
    // Comes after i_mask is stored, so the callee gets the old and new masks while the global
    // already holds the new one. CAUSE is refreshed after it returns.
    io_device_ops.card_handoff_note_imask(old, now);
    irq_sync_cause();
}

// Running totals over all traced writes since the last io_dispatch_reset, so they still include
// entries the ring has overwritten.
uint64_t imask_bit7_sets() { return bit7_sets; }
uint64_t imask_bit7_clears() { return bit7_clears; }

// Either output pointer may be null. The result points at the live ring, not a copy, so later
// I_MASK writes change what the caller sees.
const ImaskTraceEntry* imask_trace_entries(uint32_t* position, uint64_t* total) {
    if (position) *position = imask_trace_pos;
    if (total) *total = imask_trace_total;
    return imask_trace;
}

// ---- reads ----

uint32_t io_read32_dispatch(uint32_t a) {
    if (!read_prologue(a, 4)) return 0;
    uint32_t v;
    if (in_mem_control(a, 0x1F80103C)) {
        v = mem_control_regs[(a - 0x1F801000) / 4];
    } else if ((a & 0x1F803FE0) == 0x1F801040) {
        // The mask drops the low five bits, so 0x1F801040 to 0x1F80105F all match. The full
        // address is passed on, leaving the choice of register to the device.
        v = io_device_ops.sio_reg_read(a);
    } else if (a == IO_IMASK) {
        v = i_mask;
    } else if (a == IO_ISTAT) {
        // Has to come before i_stat is loaded, since the sync may raise a line that this very read
        // should report.
        sio_sync_for_istat();
        v = i_stat;
    } else if (a == IO_RAM_SIZE) {
        v = ram_size_reg;
    } else if ((a & 0x1F803F80) == 0x1F801080) {
        v = io_device_ops.dma_reg_read(a);
    } else if (in_timers(a)) {
        v = io_device_ops.timers_reg_read(a);
    } else if ((a & 0x1F803FFC) == 0x1F801800) {
        v = io_device_ops.cdrom_reg_read(a);
    } else if (a == IO_GP1) {
        v = io_device_ops.gpu_read_gpustat();
    } else if (a == IO_GP0) {
        v = io_device_ops.gpu_read_gpuread();
    } else if ((a & 0x1F803FFB) == 0x1F801820) {
        // The mask ignores bit 2 alone, so exactly two word addresses match here, 0x1F801820 and
        // 0x1F801824.
        v = io_device_ops.mdec_reg_read(a);
    } else if ((a & 0x1F803C00) == 0x1F801C00) {
        v = io_device_ops.spu_reg_read(a);
    } else if ((a & 0x1F803000) == 0x1F802000) {
        v = 0;   // second expansion window: silent
    } else {
        v = 0;
        ++io_unmapped_reads;
    }
    // Called last, with the value the guest will get and after any side effect of the device read.
    if (runtime_debug_hooks.mmio_read) runtime_debug_hooks.mmio_read(a, v, 4);
    return v;
}

uint32_t io_read16_dispatch(uint32_t a) {
    if (!read_prologue(a, 2)) return 0;
    // Bit shift of the addressed half: 0 when address bit 1 is clear, 16 when it is set. Registers
    // read as a whole word are shifted down by it.
    const uint32_t s = (a & 2) * 8;
    uint32_t v;
    if (in_mem_control(a, 0x1F80103F)) {
        v = mem_control_regs[(a - 0x1F801000) / 4] >> s;
    } else if ((a & 0x1F803FFC) == IO_RAM_SIZE) {
        v = ram_size_reg >> s;
    } else if (a <= 0x1F80105F) {
        // The bare upper bound is enough because the memory-control branch above has already taken
        // everything below 0x1F801040. Moving this test ahead of that one would send those
        // registers to the serial port.
        v = io_device_ops.sio_reg_read(a);
    } else if (a >= IO_ISTAT && a <= 0x1F801072) {
        sio_sync_for_istat();
        v = i_stat >> s;
    } else if (a >= IO_IMASK && a <= 0x1F801076) {
        v = i_mask >> s;
    } else if (in_timers(a)) {
        v = io_device_ops.timers_reg_read(a);
    } else if ((a & 0x1F803F80) == 0x1F801080) {
        // The DMA registers are read as words: the address is rounded down and the half shifted
        // out. 0x1F80108A reads 0x1F801088 and returns its upper 16 bits.
        v = io_device_ops.dma_reg_read(a & 0x1F8010FC) >> s;
    } else if ((a & 0x1F803FF8) == 0x1F801820) {
        v = io_device_ops.mdec_reg_read(a & 0x1F801824) >> s;
    } else if ((a & 0x1F803C00) == 0x1F801C00) {
        // No shift here, unlike the DMA and MDEC branches: the device gets the exact halfword
        // address and its answer is used from bit 0.
        v = io_device_ops.spu_reg_read(a);
    } else {
        // Includes the CD-ROM and GPU ports and the second expansion window.
        v = 0;
        ++io_unmapped_reads;
    }
    // A low-half read still carries the upper half of its word at this point; trimming before the
    // hook makes the hook and the guest see the same value.
    v &= 0xFFFF;
    if (runtime_debug_hooks.mmio_read) runtime_debug_hooks.mmio_read(a, v, 2);
    return v;
}

uint32_t io_read8_dispatch(uint32_t a) {
    if (!read_prologue(a, 1)) return 0;
    const uint32_t s = (a & 3) * 8;
    uint32_t v;
    if (in_mem_control(a, 0x1F80103F)) {
        v = mem_control_regs[(a - 0x1F801000) / 4] >> s;
    } else if ((a & 0x1F803FFC) == IO_RAM_SIZE) {
        v = ram_size_reg >> s;
    } else if ((a & 0x1F803FF8) == IO_ISTAT) {
        // The enclosing mask matches the eight bytes of I_STAT and I_MASK together; this bound
        // separates them. The serial sync is needed for I_STAT alone.
        if (a <= 0x1F801073) {
            sio_sync_for_istat();
            v = i_stat >> s;
        } else {
            v = i_mask >> s;
        }
    } else if (a <= 0x1F80104F) {
        v = io_device_ops.sio_reg_read(a & 0x1F803FFC);
    } else if ((a & 0x1F803F80) == 0x1F801080) {
        v = io_device_ops.dma_reg_read(a & 0x1F8010FC) >> s;
    } else if ((a & 0x1F803FF8) == 0x1F801820) {
        v = io_device_ops.mdec_reg_read(a & 0x1F801824) >> s;
    } else if ((a & 0x1F803FFC) == 0x1F801800) {
        v = io_device_ops.cdrom_reg_read(a);
    } else if ((a & 0x1F803000) == 0x1F802000) {
        v = 0;
    } else {
        // Includes the timers, the GPU, the SPU and 0x1F801050-0x1F80105F.
        v = 0;
        ++io_unmapped_reads;
    }
    v &= 0xFF;
    if (runtime_debug_hooks.mmio_read) runtime_debug_hooks.mmio_read(a, v, 1);
    return v;
}

// ---- writes ----

// The guest source of a GP0 port word. One BIOS shell routine of the SCPH-1001 image copies
// packets to GP0 from a RAM buffer; naming that buffer lets the GPU key the packet by its RAM
// address as it does for DMA.
static uint32_t gp0_port_source() {
    constexpr uint32_t SHELL_STORE_PC = 0x80050B1C;
    constexpr uint32_t SCPH1001_CRC32 = 0x37157331;
    const CpuContext* cpu = debug_registered_cpu();
    // The store PC is matched as well as the BIOS checksum, so any other GP0 writer, or another
    // BIOS image, reports the port address itself as source.
    if (cpu == nullptr || last_store_pc != SHELL_STORE_PC || psx_bios_image.crc32 != SCPH1001_CRC32)
        return IO_GP0;
    // The same PC could hold different code once RAM is reused, so the instruction in RAM must
    // still equal the BIOS ROM word it is compared with.
    if (mem_read_le32(guest_ram + 0x50B1C) != mem_read_le32(bios_rom + 0x38B1C)) return IO_GP0;
    // The packet word is the one just below the address in r4, hence the subtraction of 4.
    return guest_addr_to_ram_offset_exact(cpu->gpr[4] - 4);
}

void io_write32_dispatch(uint32_t a, uint32_t v) {
    write_prologue(a, v, 4);
    if (in_mem_control(a, 0x1F80103C)) {
        mem_control_regs[(a - 0x1F801000) / 4] = v;
    } else if ((a & ~0x1Fu) == 0x1F801040) {
        io_device_ops.sio_reg_write(a, v);
    } else if (a == IO_IMASK) {
        imask_write(v, 0xFFFFFFFFu, 32);
    } else if (a == IO_ISTAT) {
        // A full-width write addresses every lane, so the value needs no filling with ones as in
        // the narrow path.
        istat_acknowledge(v);
    } else if (a == IO_RAM_SIZE) {
        ram_size_reg = v;
    } else if ((a & ~0x7Fu) == 0x1F801080) {
        io_device_ops.dma_reg_write(a, v);
    } else if (in_timers(a)) {
        io_device_ops.timers_reg_write(a, v);
    } else if ((a & ~3u) == 0x1F801800) {
        // The CD-ROM ports are byte wide: a word write delivers its low byte and the other three
        // are dropped.
        io_device_ops.cdrom_reg_write(a, uint8_t(v));
    } else if (a == IO_GP1) {
        io_device_ops.gpu_gp1_write(v);
    } else if (a == IO_GP0) {
        // Set before each port word so that gpu_gp0_write finds the source belonging to this word,
        // not the one left by an earlier write.
        io_device_ops.gpu_set_next_source_addr(gp0_port_source());
        io_device_ops.gpu_gp0_write(v);
    } else if ((a & ~4u) == 0x1F801820) {
        io_device_ops.mdec_reg_write(a, v);
    } else if ((a & ~0x3FFu) == 0x1F801C00) {
        io_device_ops.spu_reg_write(a, v);
    } else if ((a & ~0xFFFu) == 0x1F802000) {
        // second expansion window: dropped silently
    } else {
        ++io_unmapped_writes;
    }
}

void io_write16_dispatch(uint32_t a, uint32_t value) {
    write_prologue(a, value, 2);
    const uint32_t s = (a & 2) * 8;
    const uint32_t v = value & 0xFFFF;
    if (in_mem_control(a, 0x1F80103F)) {
        uint32_t& w = mem_control_regs[(a - 0x1F801000) / 4];
        w = merge_lanes(w, v, 0xFFFF, s);
    } else if ((a & ~3u) == IO_RAM_SIZE) {
        ram_size_reg = merge_lanes(ram_size_reg, v, 0xFFFF, s);
    } else if ((a & ~0x1Fu) == 0x1F801040) {
        io_device_ops.sio_reg_write(a, v);
    } else if (a >= IO_ISTAT && a <= 0x1F801072) {
        istat_acknowledge_narrow(v, 0xFFFF, s);
    } else if (a >= IO_IMASK && a <= 0x1F801076) {
        // Value and lanes move together: a write to 0x1F801076 has shift 16 and lane mask
        // 0xFFFF0000, so the low half of I_MASK keeps its bits.
        imask_write(v << s, 0xFFFFu << s, 16);
    } else if (in_timers(a)) {
        io_device_ops.timers_reg_write(a, v);
    } else if ((a & ~0x7Fu) == 0x1F801080) {
        // The DMA gets the shifted value with its lane mask instead of a merged word, so it can
        // tell written bits from untouched ones. A read, merge and write would present old
        // register bits as newly written.
        io_device_ops.dma_reg_write_masked(a & 0x1F8010FC, v << s, 0xFFFFu << s);
    } else if ((a & ~7u) == 0x1F801820) {
        // The MDEC has only word registers: read the word, replace the addressed half.
        const uint32_t reg = a & 0x1F801824;
        const uint32_t w = io_device_ops.mdec_reg_read(reg);
        io_device_ops.mdec_reg_write(reg, (a & 2) ? (w & 0xFFFF) | (v << 16) : (w & 0xFFFF0000u) | v);
    } else if ((a & ~0x3FFu) == 0x1F801C00) {
        io_device_ops.spu_reg_write(a, v);
    } else {
        // Includes the CD-ROM and GPU ports and the second expansion window.
        ++io_unmapped_writes;
    }
}

void io_write8_dispatch(uint32_t a, uint32_t value) {
    write_prologue(a, value, 1);
    const uint32_t s = (a & 3) * 8;
    const uint32_t v = value & 0xFF;
    if (in_mem_control(a, 0x1F80103F)) {
        uint32_t& w = mem_control_regs[(a - 0x1F801000) / 4];
        w = merge_lanes(w, v, 0xFF, s);
    } else if ((a & ~3u) == IO_IMASK) {
        imask_write(v << s, 0xFFu << s, 8);
    } else if ((a & ~3u) == IO_ISTAT) {
        istat_acknowledge_narrow(v, 0xFF, s);
    } else if ((a & ~3u) == IO_RAM_SIZE) {
        ram_size_reg = merge_lanes(ram_size_reg, v, 0xFF, s);
    } else if ((a & ~0x1Fu) == 0x1F801040) {
        io_device_ops.sio_reg_write(a & 0x1F80105C, v);
    } else if ((a & ~0x7Fu) == 0x1F801080) {
        io_device_ops.dma_reg_write_masked(a & 0x1F8010FC, v << s, 0xFFu << s);
    } else if (in_timers(a)) {
        // The timers answer no byte accesses on their own: read the register (with its read
        // effects), replace the byte, write it back.
        const uint32_t reg = a & 0x1F80113C;
        // The read is an argument of the write, so it completes first. A write to 0x1F801125
        // rounds to 0x1F801124 and replaces bits 8 to 15.
        io_device_ops.timers_reg_write(reg, merge_lanes(io_device_ops.timers_reg_read(reg), v, 0xFF, s));
    } else if ((a & ~7u) == 0x1F801820) {
        const uint32_t reg = a & 0x1F801824;
        io_device_ops.mdec_reg_write(reg, merge_lanes(io_device_ops.mdec_reg_read(reg), v, 0xFF, s));
    } else if ((a & ~3u) == 0x1F801800) {
        io_device_ops.cdrom_reg_write(a, uint8_t(v));
    } else if ((a & ~0xFFFu) == 0x1F802000) {
        // second expansion window: dropped silently
    } else {
        // Includes the GPU and SPU ports.
        ++io_unmapped_writes;
    }
}

void io_write_by_width(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 4) {
        io_write32_dispatch(address, value);
    } else if (width == 2) {
        io_write16_dispatch(address, value);
    } else {
        io_write8_dispatch(address, value);
    }
}

// Leaves the counters and the I_MASK trace alone, so the statistics survive a BIOS load;
// io_dispatch_reset clears those as well.
void io_regs_reset() {
    for (uint32_t& w : mem_control_regs) w = 0;
    ram_size_reg = 0;
    irq_reset();
}

// Does not restore io_device_ops: a test that installed fakes must also call
// io_device_ops_default.
void io_dispatch_reset() {
    io_regs_reset();
    io_access_count = 0;
    io_unmapped_reads = 0;
    io_unmapped_writes = 0;
    vblank_ack_count = 0;
    for (ImaskTraceEntry& e : imask_trace) e = ImaskTraceEntry{};
    imask_trace_pos = 0;
    imask_trace_total = 0;
    bit7_sets = 0;
    bit7_clears = 0;
}
