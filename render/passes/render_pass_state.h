// The render passes' state as the renderer reads it: whether a pass runs, its VRAM rectangle,
// and the table of VRAM rectangles backed up during the pass so that VRAM can be restored when
// it ends (at most 64, each with a CPU copy of its 16-bit values).
#pragma once
#include <cstdint>

constexpr int PASS_BACKUP_MAX = 64;

struct PassBackup {
    int32_t x, y, w, h;
    uint16_t* values;   // w x h, rows packed
};

struct PassBackupTable {
    PassBackup entries[PASS_BACKUP_MAX];
    int32_t count;
};

struct RenderPassState {
    int32_t active;
    int32_t x, y, w, h;        // the pass rectangle in VRAM pixels
    PassBackupTable backups;
};
extern RenderPassState render_pass_state;

bool render_pass_active();
// The active pass's rectangle; false (nothing written) when no pass runs.
bool render_pass_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Opens a pass over the rectangle with no backups / closes it, freeing the backups (the GL side
// of a pass calls them; tests of the guard may too).
void render_pass_open(int32_t x, int32_t y, int32_t w, int32_t h);
void render_pass_close();

// What a write of the rectangle (clipped in place to vram_w x vram_h) needs: 0 nothing (empty,
// inside the pass rectangle or inside a backup when use_backups), 1 a backup (with 63 backups
// the rectangle becomes all of VRAM), 2 refusal (64 backups).
int pass_backup_clip(int32_t pass_x, int32_t pass_y, int32_t pass_w, int32_t pass_h, int32_t vram_w,
                     int32_t vram_h, const PassBackupTable* use_backups, int32_t* x, int32_t* y, int32_t* w,
                     int32_t* h);
// Copies the rectangle's values from a VRAM image with the given row stride into a new backup;
// its index, or -1 (table full, empty rectangle, no memory).
int pass_backup_add(PassBackupTable* table, const uint16_t* vram, int32_t stride, int32_t x, int32_t y, int32_t w,
                    int32_t h);
void pass_backups_free(PassBackupTable* table);

// The render-pass guard: 0 lets a VRAM write of the rectangle go ahead (backing up what lies
// outside the pass first), 1 refuses it (the caller does nothing). op: "fill", "copy", "poke" or
// "upload".
int render_pass_refused(const char* op, int x, int y, int w, int h);
struct RenderPassGuardCounters {
    uint64_t refusals, backups;
};
extern RenderPassGuardCounters render_pass_guard_counters;
// Puts every backed-up rectangle back, newest first (GL surfaces, then the CPU image), and empties
// the table.
void render_pass_guard_restore();
void render_pass_guard_release_gl();   // the backup targets (context current)
void render_pass_guard_reset();        // counters cleared, targets forgotten
