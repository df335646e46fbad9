// Packet tables of the widescreen analysis. Every lookup is a bounded probe into a fixed table
// indexed by the packet's RAM offset; nothing is allocated.
#include "runtime/gpu/gpu_packet_tags.h"

#include <cstring>

#include "runtime/core/arenas.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_state.h"

namespace {

// Marks display-list packets by the RAM offset of their first word and later tells whether the
// command being executed is a marked one. Source tags are found by key and age alone, while packet
// tags also carry a digest that must match the words in gpu.gp0_cmd_buf. Writers stamp entries
// with current_frame(), and the find and memo functions refuse old stamps, so expired entries need
// no removal. A key selects a home slot, and collisions move on to the following slots, wrapping
// at the table end. The tables and the HUD counters share one struct, so power-on and checkpoints
// are plain memory operations.
constexpr uint32_t BIG = 4096, SMALL = 256;
constexpr uint32_t SOURCE_PROBES = 4, TAG_PROBES = 8;
// The memo functions test this limit before hashing, so they read at most 16 words of the command
// buffer.
constexpr uint32_t MAX_TAG_WORDS = 16;

// There is no live flag: key 0 means unused. Once written, a slot stays occupied until another
// packet takes it over or the whole state is replaced; frame alone decides whether it still
// counts.
struct SourceTag {
    uint32_t key;
    uint32_t frame;
    int8_t side;
    uint8_t exempt;
};

// Must stay plain data without pointers or constructors, because it is cleared with memset and
// copied with memcpy.
struct TagState {
    SourceTag source[BIG];
    PacketTagEntry big[5][BIG];       // HUD sprite .. sprite tag
    PacketTagEntry small[2][SMALL];   // tile, unsquash
    GpuHudMemoCounters hud;
};

TagState tags;
TagState kept;

// The enum order matters here: the first five tables index big directly, and tile and unsquash map
// to small[0] and small[1]. An unknown table gives null and size 0, which callers test before
// probing.
PacketTagEntry* table_base(int32_t table, uint32_t* size) {
    if (table >= GPU_TAG_HUD_SPRITE && table <= GPU_TAG_SPRITE) {
        *size = BIG;
        return tags.big[table];
    }
    if (table == GPU_TAG_TILE || table == GPU_TAG_UNSQUASH) {
        *size = SMALL;
        return tags.small[table - GPU_TAG_TILE];
    }
    *size = 0;
    return nullptr;
}

// Slot of the source tag for key (see gpu_tag_source_anchor).
SourceTag* source_slot(uint32_t key) {
    const uint32_t now = current_frame();
    // The mask needs BIG to be a power of two. Key 0x12344 gives 0x48D1 after the shift and home
    // slot 0x8D1; keys 0x4000 apart share a home slot.
    const uint32_t first = (key >> 2) & (BIG - 1);
    for (uint32_t p = 0; p < SOURCE_PROBES; p++) {
        SourceTag& s = tags.source[(first + p) & (BIG - 1)];
        if (s.key == key || s.key == 0) return &s;
    }
    // All four hold other packets: the last probe that is at least three frames old, else 0.
    for (uint32_t p = SOURCE_PROBES - 1; p > 0; p--) {
        SourceTag& s = tags.source[(first + p) & (BIG - 1)];
        if (now - s.frame >= 3) return &s;
    }
    // With no free or old slot, the home slot is overwritten even if its tag is from this frame,
    // so a write always succeeds at the cost of the other packet's tag.
    return &tags.source[first];
}

// Writes the source tag of address for this frame; a slot taken over from another packet or
// an older frame starts with a clean side and exempt flag.
SourceTag* source_write(uint32_t address) {
    const uint32_t key = gpu_packet_key(address);
    if (key == 0) return nullptr;
    SourceTag* s = source_slot(key);
    const uint32_t now = current_frame();
    // Calls for the same packet within one frame add up: an anchor after an exempt keeps the
    // exempt flag. This test must precede the two stores below, which would make it always false.
    if (s->key != key || s->frame != now) {
        s->side = 0;
        s->exempt = 0;
    }
    s->key = key;
    s->frame = now;
    return s;
}

const uint32_t* current_words() { return gpu.gp0_cmd_buf; }

// Index of the live entry for key in the probe sequence, or -1.
int32_t find_live(const PacketTagEntry* t, uint32_t size, uint32_t key) {
    const uint32_t first = (key >> 2) & (size - 1);
    for (uint32_t p = 0; p < TAG_PROBES; p++) {
        const uint32_t i = (first + p) & (size - 1);
        // Goes on past dead slots instead of stopping, since clearing live flags can leave a gap
        // in front of an entry that is still live.
        if (t[i].live && t[i].key == key) return int32_t(i);
    }
    return -1;
}

}  // namespace

uint64_t gpu_packet_digest(const uint32_t* words, uint32_t n) {
    uint64_t h = GPU_DIGEST_BASIS;
    for (uint32_t i = 0; i < n; i++) h = gpu_digest_word(h, words[i]);
    return gpu_digest_finish(h, n);
}

uint32_t gpu_packet_key(uint32_t address) {
    // Drops the segment bits, so the cached and uncached views of a RAM word share one key. The
    // private arena test below needs the full address instead.
    const uint32_t physical = address & 0x1FFFFFFF;
    if (physical < GUEST_RAM_CAPACITY) return physical & ram_mirror_mask & ~3u;
    if (addr_in_private_arena(address, 4)) return guest_addr_to_ram_offset_exact(address);
    return 0;
}

bool gpu_source_known() {
    const uint32_t src = gpu.gp0_cmd_source_addr;
    return src != 0xFFFFFFFF && gpu_packet_key(src) != 0;
}

int32_t gpu_tag_source_peek(uint32_t slot, uint32_t* key, uint32_t* frame) {
    if (slot >= BIG || tags.source[slot].key == 0) return 0;
    if (key) *key = tags.source[slot].key;
    if (frame) *frame = tags.source[slot].frame;
    return 1;
}

void gpu_tag_source_anchor(uint32_t address, int32_t side) {
    if (SourceTag* s = source_write(address)) s->side = int8_t(side > 0 ? 1 : side < 0 ? -1 : 0);
}

void gpu_tag_source_exempt(uint32_t address, int32_t flag) {
    if (SourceTag* s = source_write(address)) {
        s->exempt = flag != 0;
        s->side = 0;
    }
}

int32_t gpu_tag_source_find(uint32_t key, int8_t* side, uint8_t* exempt) {
    if (key == 0) return 0;
    const uint32_t now = current_frame();
    const uint32_t first = (key >> 2) & (BIG - 1);
    for (uint32_t p = 0; p < SOURCE_PROBES; p++) {
        const SourceTag& s = tags.source[(first + p) & (BIG - 1)];
        if (s.key != key) continue;
        // The unsigned difference also rejects a stamp later than now, because it wraps to a huge
        // age.
        if (now - s.frame >= 3) return 0;   // stale after three frames
        if (side) *side = s.side;
        if (exempt) *exempt = s.exempt;
        return 1;
    }
    return 0;
}

int32_t gpu_packet_tag_put(int32_t table, uint32_t key, const uint32_t* words, uint32_t n,
                           int8_t sign, float value) {
    uint32_t size;
    PacketTagEntry* t = table_base(table, &size);
    if (t == nullptr || key == 0 || n > MAX_TAG_WORDS) return 0;
    const uint32_t now = current_frame();
    const uint32_t first = (key >> 2) & (size - 1);
    PacketTagEntry* slot = nullptr;
    // The whole probe range is searched for the key before any free slot is taken. Otherwise a
    // free slot in front of the old entry would leave two live entries for one packet.
    for (uint32_t p = 0; p < TAG_PROBES && slot == nullptr; p++) {
        PacketTagEntry& e = t[(first + p) & (size - 1)];
        if (e.live && e.key == key) slot = &e;
    }
    for (uint32_t p = 0; p < TAG_PROBES && slot == nullptr; p++) {
        PacketTagEntry& e = t[(first + p) & (size - 1)];
        // Frames 8 to 10 are still valid at frame 10, so only frame 7 or older is reusable; a
        // stamp from the future wraps and counts as old too.
        if (!e.live || now - e.frame > 2) slot = &e;
    }
    if (slot == nullptr) slot = &t[first];
    *slot = PacketTagEntry{key, now, sign, 1, n, gpu_packet_digest(words, n), value, 0, 0, 0, 0};
    return 1;
}

int32_t gpu_sprite_tag_put(uint32_t key, const uint32_t* words, uint32_t n, int8_t sign, int32_t lo,
                           int32_t hi, int32_t tile_w, int32_t texel_w) {
    if (!gpu_packet_tag_put(GPU_TAG_SPRITE, key, words, n, sign, 0.0f)) return 0;
    PacketTagEntry* t = tags.big[GPU_TAG_SPRITE];
    // Cannot fail here: the put above has just left a live entry for key within the same probe
    // range, and it is the only one.
    const int32_t i = find_live(t, BIG, key);
    t[i].lo = lo;
    t[i].hi = hi;
    t[i].tile_w = tile_w;
    t[i].texel_w = texel_w;
    return 1;
}

const PacketTagEntry* gpu_packet_memo_entry(int32_t table, uint32_t key, uint32_t words,
                                            uint32_t frame) {
    uint32_t size;
    const PacketTagEntry* t = table_base(table, &size);
    if (t == nullptr || key == 0 || words > MAX_TAG_WORDS) return nullptr;
    const int32_t i = find_live(t, size, key);
    if (i < 0) return nullptr;
    const PacketTagEntry& e = t[i];
    if (int32_t(frame - e.frame) > 2 || int32_t(frame - e.frame) < 0) return nullptr;
    if (e.words != words || gpu_packet_digest(current_words(), words) != e.hash) return nullptr;
    return &e;
}

int32_t gpu_packet_memo_lookup(int32_t table, uint32_t key, uint32_t words, uint32_t frame,
                               int8_t* sign) {
    uint32_t size;
    const PacketTagEntry* t = table_base(table, &size);
    if (t == nullptr || key == 0) return 0;
    const int32_t i = find_live(t, size, key);
    if (i < 0) return 0;
    const PacketTagEntry& e = t[i];
    // Age is judged before content, so an expired entry with different words reports -1, not -2.
    if (int32_t(frame - e.frame) > 2 || int32_t(frame - e.frame) < 0) return -1;
    if (e.words != words || words > MAX_TAG_WORDS ||
        gpu_packet_digest(current_words(), words) != e.hash)
        return -2;
    if (sign) *sign = e.sign;
    return 1;
}

int32_t gpu_hud_memo_lookup(int8_t* sign) {
    const uint32_t src = gpu.gp0_cmd_source_addr;
    // gpu_packet_key drops the low two bits, so an unaligned source would otherwise match the tag
    // of the aligned word below it.
    if (src == 0xFFFFFFFF || (src & 3) != 0) return 0;
    const int32_t n = gpu_command_length(uint8_t(gpu.gp0_cmd_buf[0] >> 24));
    if (n < 1 || n > 12) return 0;
    const uint32_t now = current_frame();
    int8_t s = 0;
    const int32_t r = gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, gpu_packet_key(src), uint32_t(n),
                                             now, &s);
    if (r == -1) tags.hud.stale++;
    if (r == -2) tags.hud.changed++;
    if (r != 1) return 0;
    tags.hud.hits++;
    tags.hud.last_hit_frame = now;
    if (sign) *sign = s;
    return 1;
}

void gpu_hud_memo_counters(GpuHudMemoCounters* out) {
    if (out) *out = tags.hud;
}

bool gpu_current_in_table(int32_t table, uint32_t words) {
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src == 0xFFFFFFFF) return false;
    return gpu_packet_memo_lookup(table, gpu_packet_key(src), words, current_frame(), nullptr) == 1;
}

void gpu_packet_tags_clear_live() {
    // Clearing live is enough, as find_live ignores dead entries and the next put may reuse them.
    // The HUD counters keep running.
    for (int t = GPU_TAG_HUD_SPRITE; t <= GPU_TAG_HUD_CLASS; t++)
        for (PacketTagEntry& e : tags.big[t]) e.live = 0;
    for (auto& table : tags.small)
        for (PacketTagEntry& e : table) e.live = 0;
}

void gpu_packet_tags_power_on() { std::memset(&tags, 0, sizeof tags); }

// There is one saved copy, and each save replaces it. Frame stamps are copied as they are, so
// after a restore ages are measured against the current_frame() of that moment.
void gpu_packet_tags_checkpoint_save() { std::memcpy(&kept, &tags, sizeof tags); }

void gpu_packet_tags_checkpoint_restore() { std::memcpy(&tags, &kept, sizeof tags); }
