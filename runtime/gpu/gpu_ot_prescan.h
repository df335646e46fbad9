// Ordering-table pre-scan: when DMA channel 2 starts a linked list, the GPU reads the whole list
// ahead, records every packet with its digest and picks the axis-aligned quads and sprites of the
// frontmost drawing layer (with the panels behind them and the small parts inside them) as UI
// candidates for the projection widescreen mode. While the walker then delivers the list, every
// header and packet is checked against the record; a difference means the game changed the list
// after the scan, and the frame's result is dropped ("stale"). The scan only runs while the
// widescreen side's auto-UI handling is on and the picture is squashed; it allocates nothing and
// reads guest RAM only through masked in-RAM offsets.
#pragma once
#include <cstdint>

constexpr uint32_t OT_PACKET_MAX = 8192;
constexpr uint32_t UI_CANDIDATE_MAX = 2048;
constexpr uint32_t OT_WALK_CAP = 0x40001;
constexpr uint16_t UI_RANK_NONE = 0xFFFF;

struct OtPacketEntry {
    uint32_t address;   // RAM offset of the header
    uint32_t header;    // word count in bits 24-31, next pointer in bits 0-23
    uint32_t words;
    uint64_t digest;
};

struct UiCandidate {
    uint32_t tag;            // style key
    int32_t x;               // left edge minus the view's left
    int32_t width;
    int32_t y;
    int32_t height;
    int32_t x_anchor;        // after grouping: view left + the group's anchor x
    int32_t index;           // at the scan its index; after grouping its group id
    uint32_t address;        // RAM offset of the command's first word
    uint16_t rank;           // drawing layer
    uint16_t pad0;
    int32_t y_box;
    int32_t height_box;
    uint8_t opcode;
    uint8_t covers_display;  // the drawing area is at least the display width
    uint8_t split_centred;   // drawn once into each half of a split screen
    uint8_t not_axis;        // a triangle, or a quad that is not an axis-aligned rectangle
    int32_t y_anchor;        // top or bottom of the candidate's group
    int32_t pad1;
    int32_t words;           // command length
    int32_t pad2;
    uint64_t digest;         // of the command words
};
static_assert(sizeof(UiCandidate) == 72, "UI candidate is 72 bytes");

// What the grouping step gets and fills in (x_anchor and index).
struct UiGroupEntry {
    uint32_t tag;
    int32_t x, width, y, height;
    int32_t x_anchor;
    int32_t index;           // group id, below the entry count
};
static_assert(sizeof(UiGroupEntry) == 28, "UI group entry is 28 bytes");

enum : int32_t {
    STALE_CHANGED_AT_DRAW, STALE_NOT_FOUND, STALE_HEADER, STALE_WORDS, STALE_DIGEST,
};
struct UiDroppedCandidate {
    uint8_t opcode;
    uint16_t rank;
    int32_t x, width, y, height;
};
struct OtPrescanStats {
    uint16_t rank;           // UI rank, UI_RANK_NONE none
    uint8_t dense;
    uint32_t n;              // candidates kept
    uint32_t packets;
    uint32_t generation;
    uint32_t backing_panels, enclosed_parts;
    uint32_t rej_opcode, rej_not_axis, rej_degenerate, rej_too_big, rej_cap, rej_rank, rej_stale;
    uint32_t stale_why[5];
    uint32_t stale_addr;
    uint32_t dropped_count;
    UiDroppedCandidate dropped[8];
    uint64_t transforms;     // primitives squashed about their entry since the auto-UI switch
};

void gpu_ot_prescan(uint32_t start);                           // start address of the list
void gpu_ot_header_check(uint32_t node, uint32_t header);      // every header the walker reads
void gpu_ot_packet_check(uint32_t node, uint32_t words);       // every packet start, empty ones too

// The scan's results.
const UiCandidate* gpu_ot_candidates(uint32_t* count);
const OtPacketEntry* gpu_ot_packets(uint32_t* count);
void gpu_ot_prescan_stats(OtPrescanStats* out);
// The candidate whose command starts at RAM offset key, or null (binary search).
const UiCandidate* gpu_ot_candidate_find(uint32_t key);
// A command found by key at draw time with different words: the result is dropped.
void gpu_ot_prescan_mismatch(uint32_t key);
// A primitive the GPU squashed about its candidate's anchors (counted until the next switch).
void gpu_ot_prescan_note_transform();
// Switching the auto-UI handling: candidates, packets, UI rank and dense cleared, generation + 1.
void gpu_ot_prescan_clear();
void gpu_ot_prescan_power_on();   // everything empty, counters zero (tests)
void gpu_ot_prescan_checkpoint_save();
void gpu_ot_prescan_checkpoint_restore();
