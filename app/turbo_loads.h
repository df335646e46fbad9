// The front end's turbo-loads state: the switch that lets a host frame run turbo frames while
// the CD is loading, the switch that discards audio produced in turbo frames, their counters,
// and the ring of load transitions (512 records). The process starts with both switches off.
#pragma once
#include <cstdint>

extern uint32_t turbo_loads_enabled;        // 0/1
extern uint64_t turbo_frames;               // frames run in turbo
extern uint32_t turbo_audio_sink_enabled;   // 0/1: audio of turbo frames is discarded
extern uint32_t turbo_audio_sink_active;    // set while the sink is discarding
extern uint64_t turbo_discarded_spu_frames;

struct LoadTransition {
    uint32_t frame, host_ms;
    uint8_t read, load, turbo, load_run;
    uint32_t reserved;
};
static_assert(sizeof(LoadTransition) == 16);

constexpr uint32_t kLoadTransitionRing = 512;
void load_transition_record(const LoadTransition& record);
uint64_t load_transitions_count();
int load_transitions_get(uint64_t n, LoadTransition* out);   // non-zero while record n is held
void turbo_loads_reset();                                    // start-up state (tests)
