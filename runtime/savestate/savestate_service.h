// Save-state requests and the service that carries them out. Requests are only posted where
// they are made (hotkeys, menu, debug server, start-up); the interrupt check's periodic safe
// point runs savestate_service, which saves the slot or loads it. A successful load leaves the
// current guest call chain through resume_at and never returns. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

int savestate_request_save(int slot);          // 1 when queued
int savestate_request_load(int slot);          // 1 when queued
int savestate_request_save_unsynced(int slot);   // without the netplay guard
int savestate_request_load_unsynced(int slot);   // without the netplay guard; drops a queued blob
int savestate_load_blob(const uint8_t* data, size_t len);   // 1 when a copy is queued for loading
void savestate_block(bool on);                 // while on, requests are refused; on cancels all
bool savestate_blocked();
// The status members without braces: generation, pending, last_ok, last_op, last_slot.
void savestate_status_json(char* buffer, size_t capacity);

bool savestate_request_pending();       // a save or load waits for the next safe point
uint32_t savestate_last_saved_pc();
int savestate_take_loaded();            // read and clear
int savestate_take_load_failed();       // read and clear
int savestate_take_save_failed();       // read and clear

// The executor (see above). hint: the PC hint of the interrupt check that runs it.
void savestate_service(CpuContext* ctx, uint32_t hint);

// Host milliseconds for the deferral limit; tests inject their own clock (null: the host's).
void savestate_service_set_clock(double (*now_ms)());
void savestate_service_reset();         // nothing pending, status back to start (tests)
