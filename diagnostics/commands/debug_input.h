// Input overrides the debug commands set (forced button words, sticks, triggers, a host input
// layer, the cold-boot pad type, a scripted input route, turbo) and the getters a host reads
// them through. debug_input_attach_pad hands the button words and sticks to the controller
// port's polls.
#pragma once
#include <cstdint>

constexpr uint32_t INPUT_ROUTE_MAX_STEPS = 4096;

struct InputRouteStep {
    uint32_t frames;
    uint16_t buttons;
};

struct DebugInputOverride {
    int32_t pad1_buttons;     // -1: no override
    uint32_t pad1_frames;     // frames left, 0: no limit
    int32_t pad2_buttons;
    uint32_t pad2_frames;
    bool sticks_on;
    uint8_t lx, ly, rx, ry;   // 0x80: centre
    bool triggers_on;
    uint8_t lt, rt;
    bool host_on;
    uint16_t host_buttons;
    uint8_t host_sticks[4];
    uint8_t host_lt, host_rt;
    int32_t cold_boot_pad_type;   // -1 automatic, 0, 1 or 2
    int32_t pad1_type;            // pad type forced on port 1: -1 automatic, 0, 1 or 2
    bool route_playing;
    uint64_t route_start_frame;
    InputRouteStep route[INPUT_ROUTE_MAX_STEPS];
    uint32_t route_steps;
    uint32_t route_current;
    uint32_t route_frames_left;
    bool turbo;
};

// The override state the commands change.
DebugInputOverride& debug_input();

int32_t debug_input_pad1_buttons();   // route step or forced word (counting down), else -1
int32_t debug_input_pad2_buttons();
bool debug_input_sticks(uint32_t* packed);   // lx | ly << 8 | rx << 16 | ry << 24
bool debug_input_triggers(uint8_t* lt, uint8_t* rt);
bool debug_input_host_layer(uint16_t* buttons, uint32_t* sticks, uint8_t* lt, uint8_t* rt);
int32_t debug_input_cold_boot_pad_type();
bool debug_turbo_enabled();

void debug_input_reset();   // no overrides

// Makes every controller-port poll read through the overrides (debug server start).
void debug_input_attach_pad();
