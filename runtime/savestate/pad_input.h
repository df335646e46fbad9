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
// Start diagnostics. NOT YET BUILT: both switches answer off and nothing is logged.
bool start_bisect_enabled();
bool start_consumer_enabled();
int start_bisect_log(const char* tag, int tick, int host_start, int pad_start, int sample_a, int sample_b, int flag,
                     int tip_hold, int resimulating);
void start_consumer_log(int port, int tick, uint16_t buttons);
