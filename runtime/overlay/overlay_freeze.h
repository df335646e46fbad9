// Holds native overlay loading still while the rollback self-check compares runs. NOT YET BUILT:
// no overlay code is loaded at run time, so freezing and invalidating change nothing.
#pragma once

void overlay_loading_freeze_set(int on);      // 1 freezes loading, 0 releases it
void overlay_candidates_invalidate_all();     // forget every validated candidate (after a reload)
