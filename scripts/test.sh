#!/usr/bin/env bash
# Builds the test suite with warnings as errors and runs all of it under a virtual
# X display. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/deps.sh"

# The suite twice: a normal build, then one with AddressSanitizer and UBSan, where
# any report fails the test that made it.
build=${BUILD_DIR:-$root/build-test}
asan=${ASAN_BUILD_DIR:-$root/build-asan}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREN_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DREN_WERROR=ON \
  -DREN_SANITIZE=address,undefined >/dev/null
cmake --build "$asan" -j"$jobs" >/dev/null

run_suite() {
  (cd "$1" && xvfb-run -a -s "-screen 0 1024x768x24" ctest -j"$jobs" --output-on-failure --timeout 600)
}
echo "== tests"
run_suite "$build"
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Death tests ask for impossible sizes on purpose: the allocator must answer null.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite "$asan"
