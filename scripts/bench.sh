#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them under a virtual display from the
# demo's run directory. The renderer's per-glyph trace (stdout) is discarded; the
# table and the ratios to the baselines are printed, and bench.json is written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREN_BENCH=ON -DREN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ren_bench stage >/dev/null
cd "$build/run"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/ren_bench" \
  --benchmark_out="$root/bench.json" --benchmark_out_format=json --benchmark_color=false "$@" 2>&1 >/dev/null
echo "bench: results in $root/bench.json"
