// Widescreen HUD classification: which class the GP0 packet being drawn belongs to (world, HUD/UI
// or textured edge), the sprite tags native modules record when the game calls its sprite
// routines, the per-frame 3D phase, the HUD debug mode, the backdrop X adjustment and its log.
// Emulation thread only; the log's sequence is published after its entry.
#pragma once
#include <cstdint>

struct CpuContext;

struct SpriteTag {
    uint32_t key;          // word-aligned RAM offset of the tagged packet, 0 free
    uint32_t frame;
    int32_t kind;          // low half of the sprite anchor word at tagging time
    int32_t value, count;
    int32_t live;          // 1: the packet's words must match too
    uint32_t word_count;
    uint32_t spare;
    uint64_t hash;
    int32_t range[4];
};
static_assert(sizeof(SpriteTag) == 56);
constexpr int WS_SPRITE_TAGS = 4096;
extern SpriteTag ws_sprite_tags[WS_SPRITE_TAGS];

struct TagStats {
    uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
    uint32_t last_tag_frame, last_hit_frame;
};

struct BackdropLogEntry {
    uint32_t f, pc;
    int32_t o, fin;
    uint32_t base, dl;
    int32_t k, wc, ext, cam, cnt;
};
static_assert(sizeof(BackdropLogEntry) == 44);
constexpr uint32_t WS_BACKDROP_LOG = 512;

// Set by the interpreter just before it calls ws_backdrop_adjust_x: the call clears it and leaves
// the logging to the interpreter, which writes the fuller entry.
extern uint32_t backdrop_self_logged;

void ws_hud_reset();   // power-on: no tags, no phase, debug mode off, empty log, margin mode off

void ws_tag_sprite_from_call(const CpuContext* ctx);
bool ws_packet_is_tagged();
bool ws_packet_is_exempt();
int32_t ws_classify_hud_packet();   // 0 world, 1 HUD/UI, 2 textured edge
bool ws_anchor_wide_active();       // no anchor tags are made in this program: always false
// The GPU dispatches GP0 command op: a Gouraud-shaded polygon opens the frame's 3D phase.
void ws_hud_note_command(uint8_t op);
uint32_t ws_last_3d_frame();
void ws_hud_source_range(uint32_t* lo, uint32_t* hi);   // lowest and highest packet source this frame

void ws_set_hud_debug_mode(int32_t mode, uint32_t lo, uint32_t hi, uint32_t clut);
uint64_t ws_hud_mode_stats_reset();   // the finished frame's tagged count; counters to "last"
void ws_hud_mode_last(uint64_t* matched, uint64_t* matched_tagged);
void ws_tag_stats_copy(TagStats* hud, TagStats* background);

void ws_set_backdrop_adaptive(int on);
// The backdrop margin mode: -2 adaptive, other negatives whole row, 0 off, positives widen columns.
void ws_set_backdrop_margin(int32_t margin);
int32_t ws_backdrop_margin();
void ws_hud_debug_mode_get(int32_t* mode, uint32_t* lo, uint32_t* hi, uint32_t* clut);
uint32_t ws_backdrop_adjust_x(uint32_t x, uint32_t right, int32_t width);
void ws_backdrop_ring_log(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                          int32_t cnt, uint32_t base, uint32_t dl);
// Published entries: the sequence, and the entry of sequence number i when it is complete and
// still in the ring (false otherwise).
uint32_t ws_backdrop_ring_seq();
bool ws_backdrop_ring_entry(uint32_t i, BackdropLogEntry* out);
int32_t ws_backdrop_ring_json(char* buf, int32_t len);
