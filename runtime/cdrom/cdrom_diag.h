// Diagnostic records of the CD-ROM controller: the trace ring, the command and sector
// histories and the per-sector timing records. The controller calls these at every register
// access, command, sector and interrupt; they never change what the controller does.
#pragma once
#include <cstdint>

// Timing-record flags.
enum : uint8_t {
    CD_TIMING_DATA = 0x01,       // a sector was delivered
    CD_TIMING_DMA = 0x02,        // it replaced the slot while DMA ran
    CD_TIMING_PENDED = 0x04,     // its INT1 was held
    CD_TIMING_LOST = 0x08,       // its held INT1 was lost
    CD_TIMING_IRQ_ARMED = 0x10,  // its INT1 was queued
    CD_TIMING_INTC = 0x20,       // its INT1 reached the interrupt controller
};
constexpr uint64_t CD_TIMING_NONE = ~uint64_t(0);

void cdrom_trace_push(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width);
void cdrom_trace_clear();
void cdrom_command_history_clear();
void cdrom_sector_history_clear();
// kind 'C' issued, 'Q' queued.
void cdrom_command_history_push(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count);
// One record per cdrom_read_sector, with the last-sector record already filled in.
void cdrom_sector_history_push(const uint8_t* bytes, int32_t size, uint8_t delivered, uint8_t xa_audio);
// Opens the timing record of a due sector; returns its sequence (CD_TIMING_NONE when none).
uint64_t cdrom_timing_open(uint64_t due, uint64_t buffer, uint32_t frame, int32_t lba);
// Sets flags on a record; IRQ_ARMED and INTC also store the time (INTC only once).
void cdrom_timing_mark(uint64_t seq, uint8_t flags, uint64_t time);
