// The GL work of each frame: draw calls, programs bound, full-target passes, texture uploads,
// GPU-to-GPU copies, GPU-to-CPU read-backs and fragments shaded. The counters sit in the GL entry points
// themselves (the loaded table and libepoxy's dispatch pointers are wrapped when the context is
// made), so every caller is counted, whichever file it is in. The frame closes at the present's
// swap; fragments come from a pipeline statistics query where the driver has one, read a few
// frames later without waiting for it.
#pragma once
#include <cstdint>

struct GlWorkCounts {
    uint64_t draw_calls;        // glDrawArrays / glDrawElements
    uint64_t programs_bound;    // glUseProgram with a program (0 does not count)
    uint64_t full_passes;       // draws of the attribute-less full-target triangle
    uint64_t uploads;           // glTexImage2D with pixels, glTexSubImage2D
    uint64_t upload_bytes;
    uint64_t readbacks;         // glReadPixels, glGetTexImage
    uint64_t readback_bytes;
    uint64_t readback_stalls;   // read-backs into client memory: the caller waits for the GPU
    uint64_t copies;            // framebuffer blits and copies into textures
    uint64_t copy_pixels;       // destination pixels of those copies
};

struct GlWorkReport {
    uint64_t frames;           // frames closed since the context was made (or the last reset)
    GlWorkCounts last;         // the last closed frame
    GlWorkCounts total;        // everything since the reset, the open frame included
    bool fragments_counted;    // the driver answers fragment-shader invocation queries
    uint64_t fragments_frame;  // frame number (1-based) of fragments_last, 0: none yet
    uint64_t fragments_last;   // fragment-shader invocations of that frame
    uint64_t fragments_total;  // over every frame whose answer has come back
};

// Wraps the entry points (after gl_load_entry_points, on the context's thread) and starts the
// first frame's query. Idempotent for one context.
void gl_work_install();
// Before the context goes: the queries are deleted.
void gl_work_context_lost();
// The present's swap: closes the frame and opens the next.
void gl_work_frame_end();
// A copy of the record; syncs with the render thread first.
void gl_work_report(GlWorkReport* out);
void gl_work_reset();   // counters zero (the frame count too); the queries stay

// Bytes of one pixel of client data in format/type (0 for a pair it does not know).
uint32_t gl_pixel_bytes(uint32_t format, uint32_t type);
