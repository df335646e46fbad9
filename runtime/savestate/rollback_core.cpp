// The rollback core of this build re-simulates nothing: fixed answers.
#include "runtime/savestate/rollback_core.h"

uint32_t rb_sticky_pc() { return 0; }

bool rb_present_held() { return false; }
bool rb_stalled() { return false; }
bool rb_held_frame_valid() { return false; }
bool rb_present_live() { return false; }
uint32_t rb_boot_mismatch_since() { return 0; }
uint32_t rb_catchup_target() { return 0; }
uint32_t rb_frontier_remaining() { return 0; }
uint32_t rb_replay_frames() { return 0; }
