#!/usr/bin/env bash
# Installs what the build needs, builds the program in release mode and runs it on the build's
# own ROM (bios/openbios.bin beside the program). Extra arguments are passed through. Without a
# display (neither DISPLAY nor WAYLAND_DISPLAY set) and with SDL_VIDEODRIVER unset the run is
# headless; otherwise the demo opens a window. Ctrl+C ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANVELISK_TESTS=OFF
cmake --build build/release
args=(--bios ./build/release/app/bios/openbios.bin)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  args=(--headless "${args[@]}")
fi
exec ./build/release/app/tanvelisk-game "${args[@]}" "$@"
