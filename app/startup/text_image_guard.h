// The text image guard's expected image at start-up: the title's own executable beside its
// game configuration, else the boot executable on the player's disc.
#pragma once
#include <cstdint>
#include <string>

// Hands the guard the executable text (the bytes after the 2,048-byte header) for the load
// address and prints where it came from, or prints that the guard stays unarmed. Never fails.
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path);

// The boot file name SYSTEM.CNF names after "cdrom:" (found without letter case): leading '\'
// and '/' skipped, up to NUL, TAB, LF, CR, blank or ';' (at most 65 characters taken), the
// part after the last separator. Empty when there is none.
std::string system_cnf_boot_name(const std::string& text);
