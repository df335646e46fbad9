// The frontend's side of save states: the toast of an executed save or load, the refusal
// notice, the hotkey binding text the menu header shows and the reset after a load, attached
// to the save-state service at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SAVESTATE_TOAST_MS = 2000;

void savestate_frontend_attach();   // hands the operations below to the save-state service

void savestate_slot_toast(int op, int slot, int ok);
void savestate_notice_hook(int op, int slot, const char* text);   // shows the text for 3,000 ms
// The toast text while it shows (2,000 ms from its result, by the host tick), else "".
const char* savestate_toast_text(uint32_t now_ms);
void savestate_toast_reset();   // no toast (tests)
