#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them under a virtual display from the
# demo's run directory. The renderer's per-glyph trace (stdout) is discarded; the
# table and the ratios to the baselines are printed, and bench.json is written.
# One line per step; each step's output is in a log under the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

export STEP_LOGS=$build/logs
source "$root/scripts/steps.sh"

run_step "installing packages" "$root/scripts/deps.sh"
run_step "configuring" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREN_BENCH=ON -DREN_TESTS=OFF
run_step "building" cmake --build "$build" -j"$(nproc)" --target ren_bench stage
table=$build/bench-table.txt
measure() {
  cd "$build/run" && xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/ren_bench" \
    --benchmark_out="$root/bench.json" --benchmark_out_format=json --benchmark_color=false \
    "$@" 2>"$table" >/dev/null
}
run_step "running the benchmarks" measure "$@"
cat "$table"
echo "bench: results in $root/bench.json"
