// Start-up of text translation: the language, the "translations" folder beside the program, the
// capture switch and the first load of the tables.
#pragma once
#include <string>

// Language: PSX_LANG when set and non-empty, else `language` when non-empty, else unchanged.
// Tables from <base_dir>/translations (an empty base_dir keeps the folder as it was);
// PSX_XLATE_CAPTURE '1...' turns capture on, '0...' off. Loads the tables.
void xlate_init(const std::string& base_dir, const std::string& language);
// Switches the language (PSX_LANG still wins); reloads only when it changed.
void xlate_set_language(const std::string& language);
// Everything of text translation back to its state at process start.
void xlate_reset();
