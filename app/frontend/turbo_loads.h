// The front end's turbo loads: the switch that lets a host frame run turbo frames while the CD
// is loading, the switch that discards the audio of turbo frames, their counters, the per-frame
// decision and the ring of load transitions (512 records). The process starts with both
// switches off; the mod policy of a title turns turbo loads on.
#pragma once
#include <cstdint>

extern uint32_t turbo_loads_enabled;        // 0/1
extern uint64_t turbo_frames;               // frames run in turbo
extern uint32_t turbo_audio_sink_enabled;   // 0/1: audio of turbo frames is discarded
extern uint32_t turbo_audio_sink_active;    // set while the sink is discarding
extern uint64_t turbo_discarded_spu_frames;

struct LoadTransition {
    uint32_t frame, host_ms;
    uint8_t read, load, turbo;
    uint8_t load_run;   // busy frames in a row so far, capped at 255
    uint32_t reserved;
};
static_assert(sizeof(LoadTransition) == 16);

constexpr uint32_t kLoadTransitionRing = 512;
void load_transition_record(const LoadTransition& record);
uint64_t load_transitions_count();
int load_transitions_get(uint64_t n, LoadTransition* out);   // non-zero while record n is held

// What one host frame knows when it decides turbo.
struct TurboFrameInputs {
    bool allowed;        // neither netplay nor the self-check replay runs
    bool busy;           // the game has started and a CD load (or the post-load boost) is active
    bool data_read;      // the drive is reading data this frame
    bool boot_turbo;     // the HLE boot skip is armed and the game has not started
    int32_t tail_frames; // turbo frames that follow the last busy one
    uint32_t frame;      // host frame counter
    uint32_t host_ms;
};
// Decides this frame: with the switch on (and allowed), the 4th busy frame in a row and the
// tail frames after the last one are turbo; the boot skip is turbo too. Records a transition
// whenever (data read, busy, turbo) changes and counts turbo frames. Returns the decision.
bool turbo_loads_frame(const TurboFrameInputs& in);
bool turbo_loads_turbo();   // this frame's decision

// The audio of a turbo frame: discarded when the sink is on or the turbo speed is 2 or more.
bool turbo_loads_discard_audio(int32_t turbo_speed);
// After the frame's audio pump: the sink is active while it discards, and what the pump threw
// away (discarded_delta SPU frames) is counted while it is.
void turbo_loads_audio_done(bool discarded, uint64_t discarded_delta);

void turbo_loads_reset();   // start-up state (tests)
