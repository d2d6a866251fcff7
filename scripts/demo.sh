#!/usr/bin/env bash
# Builds the demo and runs it from its run directory. Without a display it runs
# under a virtual X server, saves the window as demo.png, then closes the window.
# One line per step; each step's output is in a log under the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
run=$build/run

export STEP_LOGS=$build/logs
source "$root/scripts/steps.sh"

run_step "installing packages" "$root/scripts/deps.sh"
run_step "configuring" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_step "building" cmake --build "$build" -j"$(nproc)" --target ren-demo stage xwin
cd "$run"

if [[ -n "${DISPLAY:-}" ]]; then
  exec ./ren-demo
fi

# Under Xvfb: start the demo, photograph its window once the frame is up, close it
# the way a window manager's close button does, and wait for it to end.
show_under_xvfb() {
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    ./ren-demo > demo.log 2>&1 &
    pid=$!
    shot=0
    "$1" shot "test render" "$2" 20000 || shot=$?
    "$1" close "test render" || kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    exit $(( shot ? shot : status ))
  ' demo "$build/tests/xwin" "$run/demo.png"
}
run_step "running the demo under Xvfb" show_under_xvfb

echo "demo: window picture in $run/demo.png"
echo "demo: glyph atlas in $run/atlas.png"
echo "demo: program output in $run/demo.log"
