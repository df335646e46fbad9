// Packet tables of the GPU's widescreen analysis, keyed by the guest RAM offset of a display-list
// packet's first word: the source-tag table through which mods mark packets, and the packet tag
// tables that the widescreen side fills and the GPU reads (HUD sprites, flat backdrops, backdrop
// rectangles, HUD classes, sprite tags, tiles, unsquash scales). An entry is trusted only for a
// few frames and only while the packet's words still hash to what was tagged.
#pragma once
#include <cstdint>

// Packet digest: FNV-1a over the bytes of the words (lowest byte first) from this basis, then
// the word count folded in. Used for packets, single commands and the pre-scan.
constexpr uint64_t GPU_DIGEST_BASIS = 0x14650FB0739D0383ull;
constexpr uint64_t GPU_DIGEST_PRIME = 0x100000001B3ull;
constexpr uint64_t GPU_DIGEST_EMPTY = 0x44BD2BD473CCF799ull;   // digest of no words
inline uint64_t gpu_digest_word(uint64_t h, uint32_t w) {
    for (int i = 0; i < 4; i++) h = (h ^ ((w >> (8 * i)) & 0xFF)) * GPU_DIGEST_PRIME;
    return h;
}
inline uint64_t gpu_digest_finish(uint64_t h, uint32_t n) { return (h ^ n) * GPU_DIGEST_PRIME; }
uint64_t gpu_packet_digest(const uint32_t* words, uint32_t n);

// RAM offset of a guest address for packet keys: main RAM (and its mirrors) or the used part of
// the private arena, word-aligned; 0 for anything else (0 also marks an empty slot).
uint32_t gpu_packet_key(uint32_t address);
// The current command came from guest RAM (not the GP0 register or an unknown source).
bool gpu_source_known();

// ---- source tags (mod runtime) ----
void gpu_tag_source_anchor(uint32_t address, int32_t side);   // side = sign(side), this frame
void gpu_tag_source_exempt(uint32_t address, int32_t flag);
// The entry of key written within the last three frames: 1 with its side and exempt flag.
int32_t gpu_tag_source_find(uint32_t key, int8_t* side, uint8_t* exempt);
// Slot i of the table (for the tag-rectangle read-out): 1 and its key and frame when used.
int32_t gpu_tag_source_peek(uint32_t slot, uint32_t* key, uint32_t* frame);

// ---- packet tag tables ----
enum GpuTagTable : int32_t {
    GPU_TAG_HUD_SPRITE, GPU_TAG_FLAT_BACKDROP, GPU_TAG_BACKDROP_RECT, GPU_TAG_HUD_CLASS,
    GPU_TAG_SPRITE, GPU_TAG_TILE, GPU_TAG_UNSQUASH, GPU_TAG_TABLE_COUNT,
};
struct PacketTagEntry {
    uint32_t key;
    uint32_t frame;
    int8_t sign;
    uint8_t live;
    uint32_t words;
    uint64_t hash;
    float value;        // tile repeat period or unsquash scale
    int32_t lo, hi;     // sprite tags: the x interval remapped onto its squashed image (lo < hi)
    int32_t tile_w;     // sprite tags: textured rectangles redrawn as a row of tiles this wide
    int32_t texel_w;    // sprite tags: the texel width of the row (0 none)
};
// Tagging entry point of the widescreen side: records the packet at key with its n command
// words for this frame. Reuses the packet's slot or the first empty or dead one of the 8
// probes, else probe 0. Returns 0 for key 0 or n above 16.
int32_t gpu_packet_tag_put(int32_t table, uint32_t key, const uint32_t* words, uint32_t n,
                           int8_t sign, float value);
// Sprite tag with an x interval [lo, hi) (none when lo >= hi), a tile width and a texel width
// (0 none).
int32_t gpu_sprite_tag_put(uint32_t key, const uint32_t* words, uint32_t n, int8_t sign, int32_t lo,
                           int32_t hi, int32_t tile_w, int32_t texel_w);
// The packet lookup against the current command words: 1 (sign out) on a match, 0 none, -1 an
// entry older than two frames (or from the future), -2 different words.
int32_t gpu_packet_memo_lookup(int32_t table, uint32_t key, uint32_t words, uint32_t frame,
                               int8_t* sign);
// The matching entry for the current command (lookup result 1), or null.
const PacketTagEntry* gpu_packet_memo_entry(int32_t table, uint32_t key, uint32_t words,
                                            uint32_t frame);
// The HUD sprite table for the current command, with counters; 1 and the sign on a hit.
int32_t gpu_hud_memo_lookup(int8_t* sign);
struct GpuHudMemoCounters {
    uint64_t hits, changed, stale;
    uint32_t last_hit_frame;
};
void gpu_hud_memo_counters(GpuHudMemoCounters* out);
// The current command is in the table (lookup 1) by its source key; words = its length.
bool gpu_current_in_table(int32_t table, uint32_t words);

void gpu_packet_tags_clear_live();    // live flags of every table but source and sprite tags
void gpu_packet_tags_power_on();      // every table empty, counters zero (tests)
void gpu_packet_tags_checkpoint_save();
void gpu_packet_tags_checkpoint_restore();
