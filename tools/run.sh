#!/usr/bin/env bash
# Installs what the build needs, builds the program in release mode and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANVELISK_TESTS=OFF
cmake --build build/release
exec ./build/release/app/tanvelisk-game "$@"
