// The rollback self-check: every so often it snapshots the running game at a safe point, records
// the pad input and state digests of the following frames, reloads the snapshot and replays the
// same input several times, and reports the first frame and the state parts that differ.
// Emulation thread only; all its output goes to stderr. The frame tick, the input mash and the
// present-time reload are declared with the host frame's other calls (session_frontend.h), the
// block-edge hook with the safe-point hooks and the input record with the pad input.
#pragma once
#include <cstdint>

struct CpuContext;

struct SelfcheckSettings {
    bool on;
    uint32_t interval, span;
    bool fault;
    uint32_t prime;
    bool mash;
    uint32_t mash_rate, mash_seed;
};

// Reads the settings and arms the check; called once after the CPU context is set up.
void selfcheck_init(CpuContext* ctx, uint32_t bios, uint32_t entry);
// The settings as selfcheck_init read them from the environment.
SelfcheckSettings selfcheck_settings_read();
const SelfcheckSettings& selfcheck_settings();
// The reload; on success it continues the guest at the snapshot's PC and does not return.
void selfcheck_replay_window(CpuContext* ctx, const char* via);

bool selfcheck_replaying();   // reloading or replaying: live pad sampling is skipped
int selfcheck_state();        // 0 off, 1 idle, 2 snapshot pending, 3 recording, 4 reload pending, 5 replaying

// Back to off with nothing kept (tests).
void selfcheck_reset();
