// Read recorder: every 32-bit guest RAM read inside the watched range during one chosen frame,
// for offline comparison. Armed by the debug server's start (PSX_RECORD_FRAME, PSX_READ_WATCH).
#pragma once
#include <cstdint>

constexpr uint32_t RECORD_FRAME_CAPACITY = 400000;

struct ReadRecord {
    uint8_t kind;    // 4: RAM read
    uint32_t addr;   // RAM offset
    uint32_t val;
    uint32_t pc, ra; // 0 for reads noted here
    uint64_t cyc;
};

// Set when the read watch is switched on; never cleared. While set, the bus reports 32-bit RAM
// reads and the byte and LWC2 load hooks leave their direct RAM path.
extern bool record_frame_active;
void record_frame_note_read(uint32_t offset, uint32_t value);

// The frame whose reads are kept (-1: none); resets the entry and drop counts.
void record_frame_set_frame(int64_t frame);
int64_t record_frame_frame();
// The watched range [low, high); the watch goes on only when low < high.
void record_frame_set_watch(uint32_t low, uint32_t high);
void record_frame_watch(uint32_t* low, uint32_t* high);
uint32_t record_frame_count();
uint64_t record_frame_drops();
const ReadRecord* record_frame_entry(uint32_t index);   // null beyond the count

void record_frame_reset();   // power-on (tests): off, no frame, records freed
