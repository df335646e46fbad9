// Frame generation: the per-frame list of recorded triangles and the recorded frame that holds it.
// The render-thread recorder fills the lists while a real frame is drawn; the camera solve, the
// vertex warp and the generated-frame passes read them.
#pragma once
#include <cstddef>
#include <cstdint>

// One recorded triangle: 28 32-bit words. Screen coordinates are relative to the origin of the
// displayed area of the frame.
struct FramegenPrimRecord {
    int32_t command;    // index of the drawing command in the frame's journal
    uint32_t prim_key;  // recorder's hash of the command's non-positional attributes and the view
    uint32_t view_key;  // framegen_hash_words(0x811C9DC5, view rectangle as integers, 4)
    float view[4];      // drawing area in force: x0, y0, x1, y1
    uint32_t vkey[3];   // stable vertex identity across frames; 0 = no view-space position
    float sx[3], sy[3];
    float pos[9];   // view-space x, y, z of vertex 0, then 1, then 2
    float proj[3];  // projection distance (screen units per unit of x/z and y/z)
};
static_assert(sizeof(FramegenPrimRecord) == 28 * 4, "a record is 28 words");

// A record is keyed when any vertex carries a view-space position; keyless records are flat.
inline bool framegen_prim_keyed(const FramegenPrimRecord& r) { return (r.vkey[0] | r.vkey[1] | r.vkey[2]) != 0; }

// Growable array of records. Empty lists own no storage; the first append reserves 1024 records
// and each later growth doubles. Clearing keeps the storage.
struct FramegenPrimList {
    FramegenPrimRecord* records;
    uint32_t count;
    uint32_t capacity;
};

// One recorded real frame as the render-thread recorder keeps it in its ring of frames.
struct FramegenFrameRecord {
    uint8_t* journal;  // drawing commands as recorded: u16 opcode, u16 flags, u32 length, payload
    uint64_t journal_used, journal_capacity;
    uint32_t* record_offsets;  // journal offset of every journal record
    int32_t record_count, record_capacity;
    FramegenPrimList prims;
    int32_t* prim_index;  // per journal record: index of its triangle record, or -1
    int32_t prim_index_capacity;
    uint32_t draw_state[27];  // the renderer's draw state at the start of the frame
    int32_t valid;
    int32_t wide;
    int32_t display_x, display_y, display_w, display_h;
    int32_t wide_width, wide_x_offset, internal_scale;
    int32_t present_option[2];
};

void framegen_primlist_clear(FramegenPrimList* list);
// Copies one record to the end; 1, or 0 when the storage cannot grow (the list is unchanged).
int framegen_primlist_append(FramegenPrimList* list, const FramegenPrimRecord* record);
void framegen_primlist_free(FramegenPrimList* list);

// FNV-1a over the bytes of n 32-bit words, low byte first; n = 0 returns hash.
uint32_t framegen_hash_words(uint32_t hash, const uint32_t* words, uint32_t n);

// Allocation used by the lists, the solve and the warp. Tests make the n-th allocation from now
// fail (n = 1: the next one) to walk every out-of-memory path; 0 turns failures off.
void* framegen_alloc(size_t bytes);
void framegen_release(void* p);
void framegen_fail_alloc_after(int n);
long framegen_live_allocations();
