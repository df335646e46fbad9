// What the host's pad sampling hands the save-state side each frame: the pad report it applies
// to the controller port, the self-check's input record and the Start diagnostics.
#pragma once
#include <cstdint>

// One sampled pad, the unit the controller sources fill.
struct PadReport {
    uint16_t buttons;   // active low, 0xFFFF nothing pressed
    uint8_t sticks[4];  // left X, left Y, right X, right Y; 0x80 centre
    uint8_t type;       // 0 digital, 1 analog, 2 JogCon, 3 neGcon
    uint8_t present;    // 1 once filled
};

// Applies the report's buttons, pad type and sticks to port 0 or 1.
void sio_pad_apply_report(int port, const PadReport& report);

// The rollback self-check's input record of one player for the frame (players 0..7).
void selfcheck_record_input(int player, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type);
// Start-button tracers, for following one Start press from the host's sample to what the guest
// sees. Each switch is read once and is on only for exactly "1"; switching one on prints its
// line once on stderr.
bool start_bisect_enabled();              // PSX_START_BISECT
bool start_bisect_no_gc_update();         // PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT
bool start_bisect_no_tiphold_capture();   // PSX_START_BISECT_NO_TIPHOLD_CAPTURE
bool start_bisect_no_catchup();           // PSX_START_BISECT_NO_CATCHUP
bool start_bisect_no_replay_produce();    // PSX_START_BISECT_NO_REPLAY_PRODUCE
bool start_bisect_spin();                 // PSX_START_BISECT_SPIN (prints nothing)
// One Start sample while PSX_START_BISECT is on (1 when printed): path names the caller (null
// "?"); sdl, cap, deb and sio are Start states, "na" when negative; latch, tip_hold and resim
// are 0 or 1.
int start_bisect_log(const char* path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                     int resim);
bool start_consumer_enabled();   // PSX_START_CONSUMER
int start_consumer_sim();        // 1, 2, 3, ... on successive calls while on, else 0
// The Start bit (bit 3, active low) of ports 0..2 as the guest gets it: printed on a port's
// first sample, a new sim or a change of the Start state.
void start_consumer_log(int port, int sim, uint16_t buttons);

// Every tracer switch and count forgotten (tests).
void start_tracers_reset();
