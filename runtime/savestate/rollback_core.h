// What the rollback core tells the rest of the system. No rollback session exists in this build.
#pragma once
#include <cstdint>

// The resume-PC candidate kept by the rollback core: 0, none (the save-state service skips it).
uint32_t rb_sticky_pc();

// Held presentation: nothing is held, the live frame is presented.
bool rb_present_held();
bool rb_stalled();
bool rb_held_frame_valid();
bool rb_present_live();
// When the peers' boot digests began to disagree (ms): 0, they agree.
uint32_t rb_boot_mismatch_since();
// Catch-up: none; reports show no replay share.
uint32_t rb_catchup_target();
uint32_t rb_frontier_remaining();
uint32_t rb_replay_frames();
