// Calls into subsystems that are not built yet: each such seam reports its name here, so that a
// test can check which of them a frame calls and in what order. Nobody listens unless a test
// installs a listener.
#pragma once

using SeamListener = void (*)(const char* name);
extern SeamListener seam_listener;

inline void seam_note(const char* name) {
    if (seam_listener) seam_listener(name);
}
