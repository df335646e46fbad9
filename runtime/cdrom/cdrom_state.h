// The CD-ROM controller's state record, shared by the controller's own files (registers,
// commands, sector delivery, speed settings, diagnostics, state blob). Nothing outside
// runtime/cdrom/ includes it; other subsystems use the operations of cdrom.h.
#pragma once
#include <cstdint>

#include "runtime/cdrom/warm_route.h"

struct DiscImage;

constexpr uint32_t CD_SLOTS = 8;                  // sector slots of the data path
constexpr int32_t CD_SLOT_BYTES = 2340;           // whole sector without the sync field
constexpr uint64_t CD_IRQ_DELAY = 5000;           // queuing a response to raising its interrupt
constexpr uint64_t CD_HELD_RELEASE = 500;         // acknowledge to the release of a held INT1
constexpr int32_t CD_SECTOR_CYCLES = 451584;      // one sector at normal speed (75 a second)
constexpr int32_t CD_SECTOR_CYCLES_2X = 225792;   // one sector at double speed
constexpr int32_t CD_FRAME_CYCLES = 564480;       // one 60 Hz frame
constexpr uint64_t CD_LID_OPEN_CYCLES = 67737600; // two seconds

// Drive status bits.
enum : uint8_t {
    CD_STAT_ERROR = 0x01,
    CD_STAT_MOTOR = 0x02,
    CD_STAT_SEEK_ERROR = 0x04,
    CD_STAT_ID_ERROR = 0x08,
    CD_STAT_SHELL_OPEN = 0x10,
    CD_STAT_READING = 0x20,
    CD_STAT_SEEKING = 0x40,
    CD_STAT_PLAYING = 0x80,
};

// Setmode bits.
enum : uint8_t {
    CD_MODE_AUTOPAUSE = 0x02,
    CD_MODE_REPORT = 0x04,
    CD_MODE_XA_FILTER = 0x08,
    CD_MODE_WHOLE_SECTOR = 0x20,
    CD_MODE_XA_ADPCM = 0x40,
    CD_MODE_DOUBLE_SPEED = 0x80,
};

struct SectorSlot {
    uint8_t data[CD_SLOT_BYTES];
    int32_t sector_size;       // 0: empty
    int32_t sector_read_pos;
};

// What the last cdrom_read_sector read.
struct CdromLastSector {
    int32_t lba;               // -1 none
    int32_t size;
    uint32_t frame;
    uint8_t mode;
    uint8_t have_raw;
    uint8_t raw_mode;
    uint8_t xa_file, xa_channel, xa_submode, xa_coding;
};

struct CdromState {
    // Registers and FIFOs.
    uint8_t index;
    uint8_t stat;
    uint8_t request;
    uint8_t irq_enable;
    uint8_t irq_flag;
    int32_t irq_raised;
    int32_t response_serial;
    int32_t raised_serial;
    uint64_t irq_due;          // 0 none
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read;
    int32_t response_count;
    uint8_t mode;

    // Data path.
    SectorSlot slots[CD_SLOTS];
    uint32_t read_slot;
    uint32_t write_slot;

    // Read timer.
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_msf[3];
    int32_t read_delay;
    uint64_t next_sector_due;
    int32_t hold_accum;

    // Second response.
    uint8_t pending_cmd;
    int32_t pending_active;
    int32_t pending_phase;
    uint64_t pending_due;

    // A command written while a response waited for its acknowledge.
    uint8_t queued_cmd;
    uint8_t queued_params[16];
    int32_t queued_count;
    int32_t queued;

    // Held data-ready interrupt.
    uint8_t int1_pending_now;
    uint8_t held_stat;
    uint32_t held_slot;
    uint64_t held_release_due;

    // Lid.
    uint8_t lid_open;
    uint64_t lid_close_due;
    uint8_t shell_open_report;
    uint8_t lid_event_pending;

    // CD audio volumes: left-to-left, left-to-right, right-to-left, right-to-right (0x80 unity).
    uint8_t cd_volume_pending[4];
    uint8_t cd_volume_applied[4];

    DiscImage* disc;           // owned; null when no image is mounted

    // Commands.
    uint8_t seek_msf[3];
    int32_t setloc_lba;        // -1 none
    uint8_t setloc_pending;
    int32_t long_seek;
    uint8_t filter_file;
    uint8_t filter_channel;
    uint8_t muted;
    char region_text[4];

    // CD audio playback.
    int32_t playing;
    int32_t play_track;
    int32_t play_lba;
    int32_t play_countdown;
    int32_t play_end_pending;
    uint64_t cdda_sectors;

    // XA-ADPCM.
    int32_t xa_stream_active;
    int32_t xa_history[4];     // left s1, left s2, right s1, right s2
    uint8_t xa_stream_key[3];  // file, channel, coding
    int32_t xa_eof_pending;

    CdromLastSector last;
    uint8_t last_sector_data[CD_SLOT_BYTES];

    // Read speed and warm routes.
    int32_t active_divisor;    // 1 normal, 2 and 4 faster, 0 instant
    int32_t speed_divisor;
    int32_t instant_rate;      // sectors per 60 Hz frame in instant mode
    WarmCdRoute routes[CD_WARM_ROUTES];
    int32_t route_count;
    uint8_t routes_configured;
    int32_t routes_enabled;
    uint8_t route_armed;
    int32_t arm_lba;
    uint8_t route_active;
    int32_t active_route;      // -1 none
    int32_t next_entry;
    int32_t last_route_lba;
    uint64_t route_matches, route_mismatches, route_sectors;
    uint64_t consumer_waits, consumer_wait_cycles;

    // Counters of the diagnostics.
    uint64_t dataready_fires;
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t ring_starved;
    uint64_t ring_dropped;
    uint64_t hold_count;       // accelerated-read holds
    uint64_t hold_cycles;
    uint64_t stream_starts;
    // Operation counts and summed delays: read start, pause, seek, motor on, stop.
    uint64_t op_count[5];
    uint64_t op_cycles[5];
    // Timing records (cdrom_diag.h) of the last sector whose INT1 was queued and of the sector
    // whose INT1 is held; CD_TIMING_NONE when none.
    uint64_t timing_armed;
    uint64_t timing_held;
};

enum : uint32_t { CD_OP_READ = 0, CD_OP_PAUSE = 1, CD_OP_SEEK = 2, CD_OP_MOTOR = 3, CD_OP_STOP = 4 };

extern CdromState g_cdrom;

// Shared helpers of the controller's files.
uint64_t cdrom_now();                                   // psx_cycle_count
int32_t cd_msf_to_lba(int32_t m, int32_t s, int32_t f);  // m * 4500 + s * 75 + f - 150
uint8_t cd_bcd_to_bin(uint8_t b);                        // b - (b >> 4) * 6, no validation
uint8_t cd_bin_to_bcd(uint32_t v);                       // (v / 10) * 16 + v % 10
void cd_time_to_bcd(int32_t frames, uint8_t out[3]);     // minute, second, frame; negative as 0
void cd_msf_advance(int32_t msf[3]);                     // one frame forward
bool cd_route_active();                                 // a warm route is being followed
int32_t cd_route_rate();                                // its rate (32 when the index is bad)
// Writes a response and queues its interrupt (5,000 cycles ahead); then the masked trace and
// a delivery attempt.
void cd_respond(uint8_t type, const uint8_t* bytes, int32_t count);
void cd_respond_stat(uint8_t type, uint8_t stat);       // one-byte response
void cd_run_queued();      // a queued command runs once irq_flag is 0 (back into the parameter FIFO)
// The data path's read slot.
inline SectorSlot& cd_read_slot() { return g_cdrom.slots[g_cdrom.read_slot % CD_SLOTS]; }
