// Every test program runs headless: SDL gets the offscreen video driver and the dummy audio
// driver unless the caller chose others. Set before main so that no test sees a real device.
// The mod runtime answers the runtime's seams as it does in the program, which attaches it
// first thing at start-up.
#include <cstdlib>

#include "mods/mod_attach.h"

namespace {
struct HeadlessEnv {
    HeadlessEnv() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        mods_runtime_attach();
    }
} headless_env;
}  // namespace
