// Shared set-up for tests that run on the cycle clock: the clock at power-on with every mode
// off, and small fake devices that log what the scheduler asks of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Clock, windows, sampler, stepping modes and scale back to their power-on values; the real
// devices in the scheduler's table.
void clock_test_power_on();

// One fake device: answers `countdown` to both next-event queries (0xFFFFFFFF = nothing) and,
// on a tick of n, counts the countdown down; when it reaches 0 the event fires and the
// countdown restarts at `period` (0 = no further event).
struct FakeDevice {
    uint32_t countdown = 0xFFFFFFFFu;
    uint32_t period = 0;
    uint32_t events = 0;        // events fired
    uint64_t cycles = 0;        // cycles ticked
    bool overshoot = false;     // a tick jumped past the event
    uint32_t last_mask = 0;     // mask of the last masked query
    void tick(uint32_t n);
};

enum FakeId { FAKE_VBLANK, FAKE_TIMERS, FAKE_CDROM, FAKE_DMA, FAKE_SIO, FAKE_SPU, FAKE_COUNT };

struct FakeDevices {
    FakeDevice dev[FAKE_COUNT];
    std::vector<std::string> log;   // "sio 5", "pace", ... in call order
    bool logging = true;
};
extern FakeDevices fakes;

// Installs the fakes (all idle) in the scheduler's device table.
void fake_devices_install();
