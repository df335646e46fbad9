// Save-state slot files: twelve slots per game and BIOS, each up to three files in the state
// folder (root/BIOS folder): the snapshot (.pst), a 128 x 96 thumbnail (.thumb) and the HD
// texture residency (.hdres). Every write goes to a temporary file that is flushed and renamed
// over the slot file, so a failed save leaves the slot's previous files as they were.
// Slots outside 0..11 and an unconfigured state give 0 everywhere.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SLOT_COUNT = 12;
constexpr uint32_t THUMB_MAGIC = 0x48545350;   // "PSTH"
constexpr uint32_t THUMB_WIDTH = 128;
constexpr uint32_t THUMB_HEIGHT = 96;
constexpr size_t SLOT_PATH_MAX = 600;
constexpr size_t SLOT_FILE_MAX = 16u << 20;    // largest .pst slot_read_file reads

// Stores the identities, builds the state folder, runs the one-time migration of legacy files
// and prints the notice about files without a disc token. bios_folder: "openbios" when the
// run uses the OpenBIOS image the build carries, else "scph1001".
void savestate_configure(const char* root, uint32_t bios_identity, uint32_t entry_identity, const char* bios_folder,
                         uint32_t openbios_identity);
void savestate_slots_reset();   // unconfigured, every folder empty (tests)

int slot_exists(int slot);                              // the .pst opens and is not empty
int slot_mtime(int slot, int64_t* out_time);            // seconds since the epoch
int slot_write_thumbnail(int slot);                     // samples the displayed picture
int slot_read_thumbnail(int slot, uint32_t* pixels, uint32_t width, uint32_t height);
int slot_read_file(int slot, uint8_t** out_data, size_t* out_len);   // caller frees with free
int slot_check_compat(int slot, char* reasons, size_t reasons_cap);
int slot_write_blob(int slot, const uint8_t* data, size_t len);
// The HD residency file after a save: the active pack's tracking blob, or no file without one.
int slot_write_hd_residency(int slot);
void slot_restore_hd_residency(int slot);

// Accessors.
const char* savestate_state_folder();
const char* savestate_root_folder();
const char* savestate_bios_folder();
uint32_t savestate_openbios_identity();
uint32_t savestate_bios_identity();
uint32_t savestate_entry_identity();
int savestate_configured();
// The .pst path of a slot; 0 for a bad slot, an empty buffer or when not configured.
int slot_pst_path(int slot, char* out, size_t cap);
