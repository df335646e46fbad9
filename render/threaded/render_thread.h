// The render-thread ring: the emulation thread (the producer) writes variable-length records
// into one ring buffer and a thread of its own, which owns the GL context, executes them in
// order through a callback. The ring knows nothing of OpenGL: it counts frames, limits how many
// the producer may run ahead, lets the producer take the context over for a while (a sync) and
// give it back (a release), and calls a timer callback between records. One ring per process.
#pragma once
#include <cstdint>

// Every record starts with this header; the payload follows at offset 16.
struct RenderCommandHeader {
    uint32_t total_size;     // (payload_size + 31) & ~15: header plus payload rounded up to 16
    int16_t opcode;          // 0 for padding records and frame markers
    int16_t flags;           // bit 15: frame marker; drawing records: site tag in bits 0-3
    uint32_t payload_size;
    uint32_t sequence;       // running record number; padding records carry 0
};
static_assert(sizeof(RenderCommandHeader) == 16, "the record header is 16 bytes");

struct RenderThreadConfig {
    uint64_t ring_size;      // a power of two, at least 1 MiB
    int32_t max_frames;      // frames the producer may be ahead; below 2 means 1
    void (*execute)(uint64_t context, const RenderCommandHeader* header, const uint8_t* payload);
    void (*make_current)(uint64_t context, int take);   // 1 take the GL context, 0 release it
    uint64_t context;
    uint64_t (*timer)(uint64_t context, uint64_t now_ns);   // next deadline in ns, 0 none; optional
};

struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize,
        backpressure_waits, ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns,
        render_idle_ns, ring_high_water;
    uint32_t max_frames, active, held;
};

struct SyncLogEntry {
    uint64_t frame;          // frames produced when the sync happened
    uint64_t wait_ns;
    const char* reason;      // a constant text
};

int render_thread_start(const RenderThreadConfig* config);   // 1 on success
void render_thread_stop();   // drains (unless held), ends the thread; the caller holds the context
// Producer side only: a pointer to the payload of a new open record, or null (not active, opcode
// 0, a record already open, or larger than half the ring).
void* render_thread_reserve(int16_t opcode, int16_t flags, uint32_t payload_size);
void render_thread_commit();
void render_thread_end_frame();   // frame marker plus the frames-in-flight limit
void render_thread_drain();       // waits until every published record has run
void render_thread_sync(const char* reason);   // take the GL context onto the calling thread
void render_thread_release();     // give it back to the render thread

bool render_thread_running();
bool render_thread_is_current();       // the caller is the render thread
// Tests: the calling thread counts as the render thread (or no longer does).
void render_thread_pretend_current(bool on);
bool render_thread_context_held();     // the producer holds the context after a sync
uint64_t render_thread_frames_queued();   // produced - consumed - 1, at least 0
uint64_t render_thread_idle_ns();
uint64_t render_thread_wait_count();
// On the render thread only: brings the timer deadline forward to ns (ns != 0).
void render_thread_set_deadline(uint64_t ns);
void render_thread_stats(RenderThreadStats* out);
// Up to min(n, 64, syncs so far) sync log entries, newest first; how many were copied.
int render_thread_recent_syncs(SyncLogEntry* out, int n);
