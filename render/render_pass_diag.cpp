// NOT YET BUILT: no render pass runs; every record and count is zero and the switches are ignored.
#include "render/render_pass_diag.h"

void render_pass_stats_copy(RenderPassStats* out) { *out = RenderPassStats{}; }
void pass_diag(PassDiag* out) { *out = PassDiag{}; }
void pass_plan_stats(PassPlanStats* out) { *out = PassPlanStats{}; }
uint64_t pass_journaled() { return 0; }
uint64_t pass_image_textures(uint64_t* bytes) { return *bytes = 0; }
uint32_t pass_availability() { return 0; }
uint32_t local_view_availability() { return 0; }
uint64_t pass_backups_reused() { return 0; }
void pass_dump_arm(const char*, int) {}
void pass_force_refuse(bool) {}
