#!/usr/bin/env bash
# Installs what the build needs, checks that no include crosses the layers, builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# No file may include a header of a layer above its own or of a sibling (render, mods).
python3 tools/check_layers.py
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANVELISK_SANITIZE=ON -DTANVELISK_TESTS=ON
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 600
