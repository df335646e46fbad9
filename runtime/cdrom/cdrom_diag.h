// Diagnostic records of the CD-ROM controller: the trace ring, the command and sector
// histories and the per-sector timing records, with the controller snapshot and the sector
// dump the debug commands read. The controller calls these at every register access, command,
// sector and interrupt; they never change what the controller does. Each ring is indexed by a
// 64-bit sequence (slot = sequence mod capacity, the slot stamped with its sequence), written by
// the main thread only, and allocated on its first record.
#pragma once
#include <cstddef>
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

constexpr uint32_t CD_TRACE_RECORDS = 65536;
constexpr uint32_t CD_COMMAND_RECORDS = 8192;
constexpr uint32_t CD_SECTOR_RECORDS = 8192;
constexpr uint32_t CD_TIMING_RECORDS = 4096;

// One controller event (kind letters: 'R' read, 'W' write, 'C' command, 'I' interrupt queued,
// 'F' raised, 'S' sector, ... as the controller pushes them) with a copy of the controller.
struct CdromTraceRecord {
    uint64_t seq;
    uint32_t addr, val;
    uint32_t func, pc;           // current_func, last_store_pc
    uint32_t frame, i_stat;
    uint8_t kind, w;
    uint8_t index, stat, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count;
    uint8_t sector_available, request, mode, pending_cmd, pending_active, reading, read_cmd;
    int32_t sector_read_pos, sector_size;
    int32_t pending_left;        // cycles until the second response, 0 none, at most 0x7FFFFFFF
    int32_t read_delay;
};

struct CdromCommandRecord {
    uint64_t seq, cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind;                // 'C' issued ("exec"), 'Q' queued ("queued")
    uint8_t cmd, param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_msf[3], read_msf[3];
    uint8_t read_cmd, reading, pending_cmd, pending_scheduled, queued_cmd, queued;
    uint8_t response_count;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba, size;
    uint32_t frame;
    uint8_t mode, have_raw, raw_mode;
    uint8_t xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;          // 128
    uint8_t bytes[128];
};

struct CdromTimingEntry {
    uint64_t seq;
    uint64_t due, buffer, irq_arm, intc;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

// What the "cdrom_state" command and the CD-ROM DMA history read of the controller.
struct CdromSnapshot {
    uint64_t seq;                 // trace records written
    uint8_t index, stat, request, irq_enable, irq_flag;
    uint8_t mode;                 // the Setmode byte
    uint8_t seek_msf[3];
    uint8_t pending_cmd, queued_cmd, queued, queued_count;
    uint8_t has_disc;             // an image is mounted and the lid closed
    int32_t param_count, response_read, response_count;
    uint32_t sector_read_pos;     // read position inside the buffered sector
    uint8_t sector_available;     // a sector waits in the data buffer
    uint32_t sector_size;         // bytes of the buffered sector
    int32_t reading;
    int32_t read_msf[3];
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay;
    int32_t irq_left;             // cycles until the queued interrupt
    int32_t pending_active, pending_left, pending_phase;
    int32_t active_divisor;
    uint32_t i_stat;
    int32_t lba;                  // LBA of the last sector read, -1 none
    int32_t last_size;
    int32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint64_t read_hold_cycles, read_hold_events;   // always 0
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t int1_pending_now;
};

// The read slot and the last sector, as cdrom_sector_dump reports them.
struct CdromSectorDumpStatus {
    int32_t sector_available;
    int32_t sector_read_pos, sector_size;
    int32_t lba, size, frame;
    uint8_t mode, have_raw;
};

// Writes one trace record; the record, or null when the ring could not be allocated.
const CdromTraceRecord* cdrom_trace_push(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width);
// Ring base (through base when given; null before the first record) and records written.
uint64_t cdrom_trace_ring(const CdromTraceRecord** base);
uint64_t cdrom_command_history_ring(const CdromCommandRecord** base);
uint64_t cdrom_sector_history_ring(const CdromSectorRecord** base);
void cdrom_trace_clear();
void cdrom_command_history_clear();
void cdrom_sector_history_clear();
// kind 'C' issued, 'Q' queued.
void cdrom_command_history_push(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count);
// One record per cdrom_read_sector, with the last-sector record already filled in.
void cdrom_sector_history_push(const uint8_t* bytes, int32_t size, uint8_t delivered, uint8_t xa_audio);

// Opens the timing record of a due sector; returns its sequence (CD_TIMING_NONE when none).
uint64_t cdrom_timing_open(uint64_t due, uint64_t buffer, uint32_t frame, int32_t lba);
// Sets flags on a record still in the ring; IRQ_ARMED and INTC also store the time (INTC only once).
void cdrom_timing_mark(uint64_t seq, uint8_t flags, uint64_t time);
uint64_t cdrom_timing_total();                                     // timing records written
int32_t  cdrom_timing_record_get(uint64_t seq, CdromTimingEntry* out);   // 1 and a copy while held
void     cdrom_timing_reset();                                     // starts a new statistics window
void     cdrom_timing_clear();                                     // power-on: no records, new window
// The timing statistics body ("key":value pairs without braces); returns its length.
int32_t  cdrom_timing_json(char* buffer, size_t length);

// Bytes of the last sector from pos (at most length, cut at its size) into dst; the count copied.
int32_t cdrom_sector_dump(int32_t pos, int32_t length, uint8_t* dst, CdromSectorDumpStatus* status);
