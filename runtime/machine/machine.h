// The one bring-up of the emulated console: the program, the tests, the benchmarks and any tool
// that runs guest code power the machine on through machine_power_on with a small record of
// choices, and run it with machine_run_until.
#pragma once
#include <cstdint>

struct MachineChoices {
    // Put the execution core (memory, bus, clock, dispatchers, guest threads) back to power-on.
    // A fresh process whose start-up has already configured the core and loaded the BIOS
    // passes false.
    bool reset_core = true;
    // The BIOS image loaded into ROM (null: the ROM is kept as loaded). With an image id, the
    // backend registered under that id is made active before the load.
    const char* bios_path = nullptr;
    const char* bios_image_id = nullptr;
    bool ram_8mb = false;
    bool pal = false;
    // Power the GPU on with the software renderer bound. Start-up passes false: its renderer
    // choice has already brought the GPU up with the chosen backend.
    bool software_gpu = true;
    const char* disc_path = nullptr;   // mounted in the drive; null: an empty drive
    bool pad_connected[2] = {true, false};
};

// Core (when asked), BIOS (when given), then the devices in their fixed order: DMA, MDEC,
// root counters, exceptions, serial port with the pads, SPU, CD-ROM drive; the video standard;
// the GPU (when asked). The guest CPU context g_cpu is zeroed and given the bus callbacks, its
// cause register bound to the interrupt controller, PC 0xBFC00000 and SR 0x00400000.
void machine_power_on(const MachineChoices& choices);
// The guest CPU context g_cpu zeroed (no load pending), the instruction cache reset and the six
// bus callbacks stored.
void machine_cpu_reset();

// Where a run stops. Zero fields do not limit; the first limit reached ends the run. Frames
// count host frames (VBlanks); cycles are compared with the guest clock at each scheduler
// catch-up; the PC is compared with the resume PC at each catch-up while it is watched (one
// catch-up per guest cycle: slow, meant for tests and tools).
struct MachineRunLimit {
    uint64_t cycles = 0;
    uint32_t frames = 0;
    uint32_t pc = 0;
};

// Called at each host frame with the 1-based frame number of this run, before the guest takes
// that VBlank's interrupt.
using MachineFrameHook = void (*)(uint32_t frame);

struct MachineRunResult {
    uint32_t frames;        // host frames run
    uint64_t cycles;        // guest cycles run
    bool limit_reached;     // false: the guest stopped or a stop was requested from elsewhere
};

// Runs the guest from the context's PC in scheduler_run until a limit is reached, the guest
// stops or a stop is requested. Leaves the present callback as it found it.
MachineRunResult machine_run_until(const MachineRunLimit& limit, MachineFrameHook hook = nullptr);
