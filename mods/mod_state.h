// state.toml in the mods folder: the player's selection (packages, pinned versions, option
// values, per-feature choices and chosen resource paths) and the shared source bindings, kept
// between runs. Read with the TOML reader, written here as text and published atomically.
#pragma once
#include <string>

#include "mods/mod_catalog.h"

namespace TanveliskV4 {

// Replaces the manager's selections and sources with the file's. A missing file is an empty
// selection. False with "<path>: <message>" in *error (when given) for a file that cannot be
// read or breaks a rule; the selection and sources are then left empty and the manager is
// marked so that mod_state_save will not overwrite the file. A successful load clears the mark.
bool mod_state_load(ModPackageManager& manager, std::string* error);
// Writes the selection and sources to state.toml (through "state.toml.tmp", flushed to disk and
// renamed over it). False with the reason in *error (when given); the old file then stays as it
// was. Refused while the last load found the file unreadable, and for any text that is not
// valid UTF-8 (a file name may be any bytes; TOML text may not).
bool mod_state_save(const ModPackageManager& manager, std::string* error);

// The text as a TOML basic string: line feed, carriage return, '"' and '\\' as their two-byte
// escapes, tab unchanged, every other control byte (0x00-0x1F, 0x7F) as \uXXXX, which reads
// back to the same byte; all other bytes unchanged.
std::string toml_quote(const std::string& text);

}  // namespace TanveliskV4
