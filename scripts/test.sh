#!/usr/bin/env bash
# Builds the test suite with warnings as errors and runs all of it under a virtual
# X display. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

WITH_FUZZ=1 "$root/scripts/deps.sh"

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

# Fuzz smoke runs: a fixed number of inputs from a fixed seed and the seed corpora, new inputs
# kept in a scratch directory so the seed corpus stays as committed.
echo "== fuzz smoke runs"
fuzz=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cmake -S "$root" -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREN_FUZZ=ON -DREN_TESTS=OFF >/dev/null
cmake --build "$fuzz" -j"$jobs" --target text_fuzz cache_fuzz font_fuzz >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/text" "$scratch/cache" "$scratch/font" "$scratch/tmp"
"$root/scripts/font_seeds.sh" "$scratch/font-seeds"
export TMPDIR=$scratch/tmp
fuzz_ok=0
fuzz_failed=0
run_fuzzer() {
  if "$@" >"$scratch/log" 2>&1; then
    fuzz_ok=$((fuzz_ok + 1))
  else
    fuzz_failed=$((fuzz_failed + 1))
    tail -40 "$scratch/log"
  fi
}
run_fuzzer xvfb-run -a "$fuzz/fuzz/text_fuzz" -seed=1 -runs=3000 "$scratch/text" "$root/fuzz/corpus/text"
run_fuzzer "$fuzz/fuzz/cache_fuzz" -seed=1 -runs=20000 "$scratch/cache" "$root/fuzz/corpus/cache"
run_fuzzer "$fuzz/fuzz/font_fuzz" -seed=1 -runs=1500 -rss_limit_mb=4096 "$scratch/font" "$scratch/font-seeds"
echo "fuzz: $fuzz_ok passed, $fuzz_failed failed"
[[ $fuzz_failed -eq 0 ]]
