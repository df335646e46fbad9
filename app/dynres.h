// Dynamic-resolution governors: the main-thread and render-thread governors that pick the
// internal-resolution level from what each host frame cost.
#pragma once
#include <cstdint>

struct DynresFrameSample {
    double period_s, frame_s, busy_s;
    int32_t hold;
};

bool dynres_enabled();
double dynres_long_frame_factor();              // the governor's long-frame factor
void dynres_governor_reinit();                  // main-thread governor from its parameters
void dynres_governor_note_transition(double now_s, double weight);
int dynres_governor_frame(double now_s, const DynresFrameSample& sample);
double dynres_display_until();                  // when the transition text stops showing
void dynres_apply_level(int level);
