// Save-state folders: creating a folder path, the legacy slot-file name form, the one-time
// migration of older slot files from the root into per-BIOS folders, and the notice about
// files that predate per-disc naming.
#pragma once
#include <cstdint>

constexpr const char* SLOT_MIGRATION_MARKER = ".pst_bios_isolated";
constexpr const char* OPENBIOS_FOLDER = "openbios";
constexpr const char* SCPH1001_FOLDER = "scph1001";

// Creates every folder along path (both '/' and '\' separate levels); errors are ignored, callers
// find out when they open files.
void mkdir_p(const char* path);
// A slot file name without a disc token: "state_", 1 to 8 hex digits, "_slot", 2 digits, ".pst".
bool slot_legacy_name(const char* name);
// Moves the root's legacy slot files into root/openbios or root/scph1001 by the BIOS word of
// their header, once per root (the marker file records it). openbios_identity 0: none carried.
void slot_migrate_legacy(const char* root, uint32_t openbios_identity);
// Legacy slot files in folder (the ones a disc token hides).
int slot_count_legacy(const char* folder);
