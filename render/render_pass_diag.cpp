// The frame-pass planner and its cost estimator are not built yet: the admission record stays
// zero, and a noted pass cost is only counted.
#include "render/render_pass_diag.h"

namespace {
uint64_t cost_notes = 0;
}

void pass_plan_stats(PassPlanStats* out) { *out = PassPlanStats{}; }
void pass_note_cost(uint64_t) { ++cost_notes; }
uint64_t pass_cost_notes() { return cost_notes; }
