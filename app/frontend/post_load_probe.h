// The post-load probe: after a state load with PSX_POST_LOAD_PROBE on, one line per VBlank on
// stderr for the next 300 VBlanks, to find loads after which the game stalls. A VBlank without
// any GP0 word is a stall VBlank: the probe records where the guest CPU waits and reports how
// long the stall lasted once drawing resumes.
#pragma once
#include <cstdint>

// Arms the probe when PSX_POST_LOAD_PROBE begins with '1' (read once, on the first load);
// else keeps it off. Called by the state-load hook.
void post_load_probe_on_load();
// The last step of every frontend frame; nothing while the probe is off.
void post_load_probe_frame(int turbo, int presented);
int post_load_probe_remaining();   // VBlanks to go, 0 off

// A table of up to 8 guest PCs with saturating hit counts; a ninth distinct PC is dropped.
struct ProbePcTable {
    uint32_t pc[8];
    uint32_t count[8];
    int32_t n;
};
void probe_pc_record(ProbePcTable* t, uint32_t pc);

void post_load_probe_reset();   // setting unread, probe off (tests)
