// What the GPU-side renderer wrappers tell texture replacement: which VRAM rectangles were
// overwritten, copied or uploaded, and which texel rectangle a textured primitive samples.
// Texture replacement installs its table while a pack replaces or dumps; with none installed
// (the start value) tracking and dumping are off and the wrappers report nothing.
#pragma once
#include <cstdint>

// An inclusive texel rectangle, each coordinate 0..255.
struct TexelRect {
    int32_t u0, v0, u1, v1;
};

struct TexpackOps {
    int (*tracking_on)();                                   // replacing or dumping
    int (*dumps_on)();                                      // dumping textures
    void (*bind_vram)(uint16_t* image);                     // new image; drops all tracking
    void (*note_write)(int x, int y, int w, int h);         // VRAM rectangle overwritten
    void (*note_write_begin)(int x, int y, int w, int h);   // CPU-to-VRAM transfer begins
    void (*note_upload)(int x, int y, int w, int h, const uint16_t* pixels);  // upload completed
    void (*note_copy_begin)(int sx, int sy, int dx, int dy, int w, int h);
    void (*note_copy_end)();
    void (*note_sampled_region)(int page, int clut_x, int clut_y, TexelRect rect, uint32_t window,
                                int semi_transparent);
};

extern const TexpackOps* g_texpack_ops;   // null: texture replacement is off

// The renderer hands texture replacement its VRAM image when it initialises, whether or not a
// session exists yet (one opened later reads the same image).
void texpack_bind_vram(uint16_t* image);

inline int texpack_tracking_on() { return g_texpack_ops && g_texpack_ops->tracking_on(); }
inline int texpack_dumps_on() { return g_texpack_ops && g_texpack_ops->dumps_on(); }
