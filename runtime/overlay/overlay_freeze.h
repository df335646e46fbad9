// The loading freeze: while it is set no cache rescan, publication load or lazy region load
// happens (the rollback self-check holds it around its comparison runs).
#pragma once

void overlay_loading_freeze_set(int on);      // 1 freezes loading, 0 releases it
bool overlay_loading_frozen();
void overlay_candidates_invalidate_all();     // new candidate epoch, recovered regions forgotten
