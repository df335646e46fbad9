// velmora-port.ini: the launcher's key=value file of display, quality and controller choices.
// Start-up loads it from the base directory and exports its display and quality keys as
// environment variables; the settings dialogs change keys and write the file back.
#pragma once
#include <map>
#include <string>

struct PortIni {
    std::string path;                          // where the map was loaded from; the writer's target
    std::map<std::string, std::string> values; // byte-ordered keys; keys and values kept as raw bytes
};

extern PortIni g_port_ini;   // the process-wide instance

// Remembers path, clears the map and reads the file. An unreadable or missing file leaves the
// map empty, silently.
void port_ini_load(PortIni& ini, const std::string& path);

// The stored value (an empty stored value included), else fallback.
std::string port_ini_get(const PortIni& ini, const std::string& key, const std::string& fallback);

// The stored value as a base-10 integer in -1..32767 (leading white space and a sign allowed,
// nothing after the digits); fallback for an absent or empty key and any other text.
int port_ini_get_int(const PortIni& ini, const std::string& key, int fallback);

// Copies the display and quality keys of g_port_ini into their environment variables, sets
// PSX_POST_SHADER for the colour styles and gives PS1_VELMORA_FILL_SCREEN its default "1".
void export_port_settings_env();

// Writes the banner and every pair to ini.path, keeping the previous file as <path>.bak. The
// file at ini.path is replaced by a rename and is never missing or half-written. False when any
// step fails; the file then holds its previous content.
bool port_ini_save(const PortIni& ini);
