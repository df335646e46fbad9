// The whole console, powered on the way start-up does it, running the build's own ROM (the
// synthetic ROM demo) from 0xBFC00000 through the interpreter in scheduler_run, with the
// software renderer drawing into VRAM and the pad on port 1 connected.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Kernel RAM words the ROM keeps (see guest/include/rom_layout.inc).
constexpr uint32_t ROM_MARKER = 0x100;
constexpr uint32_t ROM_VBLANK_COUNT = 0x104;
constexpr uint32_t ROM_FRAME_COUNT = 0x118;
constexpr uint32_t ROM_TIMER2_COUNT = 0x11C;
constexpr uint32_t ROM_PAD_BUTTONS = 0x120;   // halfword
constexpr uint32_t ROM_PAD_ID = 0x124;        // byte
constexpr uint32_t ROM_PAD_READY = 0x125;     // byte
constexpr uint32_t ROM_PAD_ACKS = 0x126;      // byte: acknowledges in the last read
constexpr uint32_t ROM_VIDEO_PAL = 0x128;
constexpr uint32_t ROM_DMA_IRQ_COUNT = 0x12C;
constexpr uint32_t ROM_TIMER2_PERIOD = 0x4000 * 8;   // guest cycles between counter-2 interrupts

// Every subsystem the demo touches at power-on, the ROM loaded and its backend active, the
// console set to PAL or NTSC with 2 MB or 8 MB of RAM, the software renderer bound, pad port 1
// connected; the drive empty, or holding the disc image at disc_path.
void rom_demo_power_on(bool pal, bool ram_8mb = false, const char* disc_path = nullptr);

// Called at each host frame (the GPU's VBlank) with the 1-based host frame number, before the
// guest takes that VBlank's interrupt.
using RomDemoFrameHook = void (*)(uint32_t frame);

// Runs the guest from 0xBFC00000 until host frame `frames` has run, then stops the loop.
// Returns the guest cycle count (scheduler_now) at each host frame.
std::vector<uint64_t> rom_demo_run(uint32_t frames, RomDemoFrameHook hook = nullptr);

// The entry PC of a PS-X EXE's header (as a game.toml names it to the program); 0 when the
// file cannot be read.
uint32_t rom_demo_exe_entry(const char* exe_path);

uint32_t rom_demo_word(uint32_t kernel_offset);   // a RAM word at 0x80000000 + offset
uint8_t rom_demo_byte(uint32_t kernel_offset);
uint32_t rom_demo_vram_crc();                     // CRC-32 of the whole VRAM image
// The whole VRAM (1024x512, 15-bit colour widened to 8 bits) as a PNG; false when not written.
bool rom_demo_write_vram_png(const std::string& path);
