// The demo title's score bonus plug-in ("demo.score-bonus"): a function hook on the game's HUD
// routine that adds the package's bonus to the score the HUD is about to draw, through the
// guarded guest access every mod write goes through. The routine's entry is a package option
// (the build fills in where the linked game put it); a hook runs wherever the game calls it,
// interpreted or not.
#pragma once
#include <cstdint>

// The score word of the demo's status block (guest/demo/status.h): the HUD draws what it holds.
constexpr uint32_t kDemoHudScoreAddr = 0x800F0040;

void demo_score_bonus_activate();   // "demo.score-bonus"
