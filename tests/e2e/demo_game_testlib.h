// The demo game's EXE run in the machine without a disc: the console powered on with the
// build's ROM, the EXE copied to its load address and started at its entry, as a loader does.
#pragma once
#include <cstdint>
#include <string>

// Offsets in the game's status block at 0x800F0000 (see guest/demo/status.h).
enum DemoStatusWord : uint32_t {
    DEMO_MAGIC = 0x00, DEMO_FRAME = 0x04, DEMO_CAMERA_X = 0x08, DEMO_CAMERA_Z = 0x0C, DEMO_CAMERA_YAW = 0x10,
    DEMO_SCENE_FLAGS = 0x14, DEMO_SWAPS = 0x18, DEMO_DISPLAYED = 0x1C, DEMO_TEX_REUPLOADS = 0x20,
    DEMO_CARD_WRITES = 0x24, DEMO_CARD_READS_OK = 0x28, DEMO_CARD_LAST = 0x2C, DEMO_NOTES = 0x30,
    DEMO_MDEC_TITLE = 0x34, DEMO_CD_FILES = 0x38, DEMO_ERROR = 0x3C, DEMO_HUD_SCORE = 0x40, DEMO_PAD_PRESSED = 0x44,
    DEMO_TEX15_SUM = 0x48,
};
constexpr uint32_t DEMO_STATUS_OFFSET = 0xF0000;
constexpr uint32_t DEMO_STATUS_MAGIC = 0x4F4D4544;

// Powers on (ROM loaded, software GPU, pad 1 connected, the disc when given), loads DEMO.EXE.
// False with a message when the EXE cannot be read.
bool demo_game_power_on(std::string& error, const char* disc_path = nullptr);
using DemoFrameHook = void (*)(uint32_t frame);
void demo_game_run(uint32_t frames, DemoFrameHook hook = nullptr);
uint32_t demo_status(uint32_t offset);
