// Idle skip: the detector of guest busy-wait loops. The interrupt check hands it the resume PC
// of every check that finds nothing pending (idle_skip_poll.h); when the same loop PC comes back
// with the same registers, no store and no I/O access in between and the same cycle distance,
// guest time jumps to the next interrupt-capable event at once (a countdown register advances
// by the iterations skipped, never below 1).
#pragma once
#include <cstdint>

struct CpuContext;

struct IdleSkipStats {
    uint64_t idle_skips;
    uint64_t idle_cycles_skipped;
    uint32_t last_skip_pc;
    uint32_t last_skip_period;
};

constexpr uint32_t IDLE_MAX_PERIOD = 0x8000;        // longer loops are never skipped
constexpr uint32_t IDLE_MAX_SKIP = 1200000;         // cycles one skip may charge (about 35 ms)

bool idle_skip_enabled();                   // the switch, 0 while netplay runs or the self-check is on
// idle_skip_set_enabled (core_setup.h): start-up's choice, which overrides the variable.
uint32_t idle_event_horizon();              // cycles from now to the next interrupt-capable event, at least 1
void idle_skip_charge(uint32_t n);          // fold and charge n cycles at once (no scale, no deferral)
void idle_skip_forget();                    // forget the loop being watched (after a state load)
IdleSkipStats idle_skip_stats();

// Nesting of the native overlay code's interrupt poll; idle skip does nothing while above 0.
extern int32_t idle_native_poll_depth;

void idle_skip_power_on();   // machine power-on: detector and statistics cleared, the switch kept
void idle_skip_reset();      // idle_skip_power_on, and the switch back to the variable
