// I/O register dispatch: every bus access to physical 0x1F801000-0x1F803FFF. Brings the devices
// up to date, routes the access by width and address to the owning device, keeps the registers
// that belong to no device (memory control, RAM size, I_STAT / I_MASK) and counts the rest.
#pragma once
#include <cstdint>

// Registers that belong to no device.
extern uint32_t mem_control_regs[16];   // 0x1F801000-0x1F80103F, stored and read back
extern uint32_t ram_size_reg;           // 0x1F801060, stored and read back

// Counters.
extern uint64_t io_access_count;        // every dispatched access (idle skip watches it)
extern uint64_t io_unmapped_reads;
extern uint64_t io_unmapped_writes;
extern uint64_t vblank_ack_count;       // acknowledges that cleared a pending line 0

// Narrow reads return the value in the low 16 or 8 bits.
uint32_t io_read32_dispatch(uint32_t address);
uint32_t io_read16_dispatch(uint32_t address);
uint32_t io_read8_dispatch(uint32_t address);
void io_write32_dispatch(uint32_t address, uint32_t value);
void io_write16_dispatch(uint32_t address, uint32_t value);
void io_write8_dispatch(uint32_t address, uint32_t value);
// width 4 or 2, anything else is a byte write (the I/O callback of GuestMemoryView).
void io_write_by_width(uint32_t address, uint32_t value, uint32_t width);

// One I_MASK write: merge value under the lane mask, trace it, refresh CAUSE.
void imask_write(uint32_t value, uint32_t lane_mask, uint32_t width_bits);

struct ImaskTraceEntry {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint8_t width;          // 32, 16 or 8
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
};
constexpr uint32_t IMASK_TRACE_SIZE = 4096;

uint64_t imask_bit7_sets();
uint64_t imask_bit7_clears();
// The trace ring; *position is the next slot written, *total every entry ever written.
const ImaskTraceEntry* imask_trace_entries(uint32_t* position, uint64_t* total);

// The device register calls the dispatch makes. Production holds the devices' own functions;
// tests may install fakes and put the real ones back with io_device_ops_default.
struct IoDeviceOps {
    uint32_t (*sio_reg_read)(uint32_t addr);
    void (*sio_reg_write)(uint32_t addr, uint32_t value);
    void (*sio_sync)(uint32_t cycles);
    void (*card_handoff_note_imask)(uint32_t old_mask, uint32_t new_mask);
    uint32_t (*dma_reg_read)(uint32_t addr);
    void (*dma_reg_write)(uint32_t addr, uint32_t value);
    void (*dma_reg_write_masked)(uint32_t addr, uint32_t value, uint32_t lane_mask);
    uint32_t (*timers_reg_read)(uint32_t addr);
    void (*timers_reg_write)(uint32_t addr, uint32_t value);
    uint8_t (*cdrom_reg_read)(uint32_t addr);
    void (*cdrom_reg_write)(uint32_t addr, uint8_t value);
    uint32_t (*gpu_read_gpustat)();
    uint32_t (*gpu_read_gpuread)();
    void (*gpu_gp0_write)(uint32_t word);
    void (*gpu_gp1_write)(uint32_t word);
    void (*gpu_set_next_source_addr)(uint32_t addr);
    uint32_t (*mdec_reg_read)(uint32_t addr);
    void (*mdec_reg_write)(uint32_t addr, uint32_t value);
    uint32_t (*spu_reg_read)(uint32_t addr);
    void (*spu_reg_write)(uint32_t addr, uint32_t value);
};
extern IoDeviceOps io_device_ops;
void io_device_ops_default();

// Zeroes mem_control_regs, ram_size_reg, I_STAT and I_MASK (loading the BIOS image does this).
void io_regs_reset();
// Power-on state of everything here, counters and trace included (tests).
void io_dispatch_reset();
