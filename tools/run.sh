#!/usr/bin/env bash
# Installs what the build needs, builds the program in release mode and runs the demo game from
# its disc on the build's own ROM (bios/openbios.bin beside the program) with the demo's
# game.toml (demo/game.toml beside the program, which names demo/demo.cue). Extra arguments are
# passed through. Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) and with
# SDL_VIDEODRIVER unset the run is headless; otherwise the game opens a window. Ctrl+C ends the
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANVELISK_TESTS=OFF
cmake --build build/release
args=(--bios ./build/release/app/bios/openbios.bin --game ./build/release/app/demo/game.toml)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  args=(--headless "${args[@]}")
fi
exec ./build/release/app/tanvelisk-game "${args[@]}" "$@"
