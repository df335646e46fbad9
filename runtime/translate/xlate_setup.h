// Loading the translation tables for the chosen language.
#pragma once
#include <string>

// Tables from <project root>/translations; PSX_LANG, when set and non-empty, wins over language.
void xlate_init(const std::string& project_root, const std::string& language);
// Switches the language (PSX_LANG still wins); reloads only when it changed.
void xlate_set_language(const std::string& language);
