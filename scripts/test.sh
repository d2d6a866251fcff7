#!/usr/bin/env bash
# Builds the test suite with warnings as errors and runs all of it under a virtual
# X display. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/deps.sh"

build=${BUILD_DIR:-$root/build-test}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREN_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
(cd "$build" && xvfb-run -a -s "-screen 0 1024x768x24" ctest -j"$jobs" --output-on-failure --timeout 300)
