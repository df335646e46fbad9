// Every test program runs headless: SDL gets the offscreen video driver and the dummy audio
// driver unless the caller chose others. Set before main so that no test sees a real device.
#include <cstdlib>

namespace {
struct HeadlessEnv {
    HeadlessEnv() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
} headless_env;
}  // namespace
