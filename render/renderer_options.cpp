// NOT YET BUILT: the OpenGL renderer's option store. The operations report their calls and
// keep nothing.
#include "render/renderer_options.h"

#include "runtime/core/seam_log.h"

// The void setters leave their parameters unnamed because the bodies never read them. Each string
// repeats its function's name, so renaming a setter means changing both.
void set_cpu_auth_dual(bool) { seam_note("set_cpu_auth_dual"); }
// Any non-zero flag comes back as 1: 5 returns 1, 0 returns 0.
int set_wide_fast(int flag) {
    seam_note("set_wide_fast");
    return flag ? 1 : 0;
}
void set_pgxp_depth(bool) { seam_note("set_pgxp_depth"); }
void set_pgxp_color_perspective(bool) { seam_note("set_pgxp_color_perspective"); }
void set_pgxp_seam(int) { seam_note("set_pgxp_seam"); }
void set_pgxp_depth_threshold(float) { seam_note("set_pgxp_depth_threshold"); }
void set_texture_window_batching(bool) { seam_note("set_texture_window_batching"); }
void fmv_chroma(bool) { seam_note("fmv_chroma"); }
void texture_lod(int, int) { seam_note("texture_lod"); }
void accurate_blending(bool) { seam_note("accurate_blending"); }
void dithering(int) { seam_note("dithering"); }
void set_scanlines(bool, float) { seam_note("set_scanlines"); }
