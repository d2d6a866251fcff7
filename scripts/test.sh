#!/usr/bin/env bash
# Builds the test suite with warnings as errors and runs all of it under a virtual
# X display: the tests (plain and with sanitizers), the installed package used by
# examples/hello, the scripts' own failure report, and fuzz smoke runs. One line per
# step; each step's output is in a log under the build directory. Exits non-zero on
# any failure, after naming the step and showing the end of its log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${REN_JOBS:-$(nproc)}
# Extra CMake arguments for every build, e.g. another compiler.
read -r -a cmake_args <<<"${REN_CMAKE_ARGS:-}"

# Each run builds in a slot of its own, the first whose lock no other run holds:
# build-test, build-asan and build-fuzz, or build-test.2 and the rest beside them
# while another run has those. Two runs at once never share a build or a log.
slot=
for suffix in "" .2 .3 .4 .5 .6 .7 .8; do
  mkdir -p "${BUILD_DIR:-$root/build-test$suffix}"
  exec {lock}>"${BUILD_DIR:-$root/build-test$suffix}/.lock"
  if flock -n "$lock"; then
    slot=ok
    break
  fi
  exec {lock}>&-
  [[ -z "${BUILD_DIR:-}" ]] || break # a build directory given is used or refused
done
if [[ -z "$slot" ]]; then
  echo "test: every build directory is in use by another run" >&2
  exit 1
fi
build=${BUILD_DIR:-$root/build-test$suffix}
asan=${ASAN_BUILD_DIR:-$root/build-asan$suffix}
fuzz=${FUZZ_BUILD_DIR:-$root/build-fuzz$suffix}

export STEP_LOGS=$build/logs
source "$root/scripts/steps.sh"

# What the steps make lives in one scratch folder, and what the suites make in
# one folder of this run's own in /tmp (their temporary files go there through
# TMPDIR); both are removed at the end, and the last step checks that the suites
# left nothing in theirs. Other programs' files in /tmp are none of its business.
scratch=$(mktemp -d "$build/scratch.XXXXXX")
suite_tmp=$(mktemp -d /tmp/ren-suite.XXXXXX)
trap 'rm -rf "$scratch" "$suite_tmp"' EXIT
mkdir "$scratch/tmp"

# Runs a command on a private Xvfb server. The server picks a free display itself
# (-displayfd), so runs started together never race for one as xvfb-run -a can;
# after the command it is ended by its process id, and its lock file is waited for.
with_xvfb() {
  local ready=$scratch/display.$BASHPID status=0 server display
  : >"$ready"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 100); do
    [[ -s "$ready" ]] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  display=$(head -n1 "$ready")
  [[ -n "$display" ]] || { echo "with_xvfb: Xvfb did not start"; return 1; }
  DISPLAY=:$display "$@" || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  for _ in $(seq 50); do
    [[ -e "/tmp/.X$display-lock" ]] || break
    sleep 0.1
  done
  rm -f "$ready"
  return "$status"
}

run_step "installing packages" env WITH_FUZZ=1 "$root/scripts/deps.sh"

run_step "configuring" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREN_WERROR=ON \
  "${cmake_args[@]}"
run_step "building" cmake --build "$build" -j"$jobs"
run_step "configuring with sanitizers" cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DREN_WERROR=ON \
  -DREN_SANITIZE=address,undefined "${cmake_args[@]}"
run_step "building with sanitizers" cmake --build "$asan" -j"$jobs"

run_suite() {
  cd "$1" && TMPDIR=$suite_tmp with_xvfb ctest -j"$jobs" --output-on-failure --timeout 600
}
run_step "tests" run_suite "$build"
sanitized_suite() {
  # Death tests ask for impossible sizes on purpose: the allocator must answer null.
  export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizer.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite "$asan"
}
run_step "tests with sanitizers" sanitized_suite

# From here on temporary files go to the scratch folder too. (Not for the suites:
# with TMPDIR outside /tmp, LeakSanitizer's tracer dies at exit under llvmpipe;
# theirs is this run's folder in /tmp.)
export TMPDIR=$scratch/tmp

# The package as another program uses it: installed into a temporary prefix, the
# example built against it with CMake and with pkg-config, run and looked at.
prefix=$scratch/prefix
run_step "installing into a temporary prefix" cmake --install "$build" --prefix "$prefix"
run_step "building examples/hello with find_package" bash -c '
  cmake -S "$1/examples/hello" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2"
' hello "$root" "$scratch/hello-cmake" "$prefix" "${cmake_args[@]}"
run_step "building examples/hello with pkg-config" bash -c '
  export PKG_CONFIG_PATH="$3/lib/pkgconfig"
  g++ -std=c++20 -Wall -Wextra -Werror "$1/examples/hello/main.cpp" -o "$2" $(pkg-config --cflags --libs ren)
' hello "$root" "$scratch/hello-pkg-config" "$prefix"
run_step "building examples/own_context with find_package" bash -c '
  cmake -S "$1/examples/own_context" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2"
' own_context "$root" "$scratch/own-context" "$prefix" "${cmake_args[@]}"
run_step "building examples/scripts with find_package" bash -c '
  cmake -S "$1/examples/scripts" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2"
' scripts "$root" "$scratch/scripts" "$prefix" "${cmake_args[@]}"
run_step "building examples/sdl_renderer with find_package" bash -c '
  cmake -S "$1/examples/sdl_renderer" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2"
' sdl_renderer "$root" "$scratch/sdl-renderer" "$prefix" "${cmake_args[@]}"
# The engine of the program's own needs the core alone: its build must not see GL,
# GLEW, SDL or X11 at all.
run_step "building examples/custom_engine with find_package (ren::core)" bash -c '
  cmake -S "$1/examples/custom_engine" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2" &&
    ! ldd "$2/custom_engine" | grep -E "libSDL2|libGLEW|libGL[.]|libX11"
' custom_engine "$root" "$scratch/custom-engine" "$prefix" "${cmake_args[@]}"
run_step "building examples/custom_engine with pkg-config (ren-core)" bash -c '
  PKG_CONFIG_PATH="$3/lib/pkgconfig" gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "$1/examples/custom_engine/main.c" \
    -o "$2" $(PKG_CONFIG_PATH="$3/lib/pkgconfig" pkg-config --cflags --libs ren-core)
' custom_engine "$root" "$scratch/custom-engine-pkg-config" "$prefix"
run_step "building examples/editor with find_package" bash -c '
  cmake -S "$1/examples/editor" -B "$2" -DCMAKE_PREFIX_PATH="$3" "${@:4}" && cmake --build "$2"
' editor "$root" "$scratch/editor" "$prefix" "${cmake_args[@]}"
# The same window from C: ren.h is a C header, the library links from gcc.
run_step "building examples/hello_c with gcc and pkg-config" bash -c '
  export PKG_CONFIG_PATH="$3/lib/pkgconfig"
  gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "$1/examples/hello_c/main.c" -o "$2" $(pkg-config --cflags --libs ren)
' hello_c "$root" "$scratch/hello-c" "$prefix"
# The README's C snippet, as a reader copies it: clean as C and as C++.
readme_snippet_builds() {
  local fence open close
  fence=$(printf '\x60\x60\x60')
  open=$(grep -n -m1 -x "${fence}c" "$root/README.md" | cut -d: -f1)
  close=$(tail -n +"$((open + 1))" "$root/README.md" | grep -n -m1 -x "$fence" | cut -d: -f1)
  sed -n "$((open + 1)),$((open + close - 1))p" "$root/README.md" >"$scratch/snippet.c"
  grep -q ren_init_with "$scratch/snippet.c" || { echo "no snippet found"; return 1; }
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" bash -c '
    gcc -std=c11 -Wall -Wextra -Werror "$1.c" -o "$1-c" $(pkg-config --cflags --libs ren) &&
    g++ -std=c++20 -Wall -Wextra -Werror -x c++ "$1.c" -o "$1-cxx" $(pkg-config --cflags --libs ren)
  ' snippet "$scratch/snippet"
}
run_step "building the README's snippet as C and as C++" readme_snippet_builds
# A project that keeps ren's source tree inside its own.
run_step "building examples/hello with add_subdirectory" bash -c '
  mkdir -p "$2/src"
  cat >"$2/src/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(hello_in_tree LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory("$1" ren)
add_executable(hello "$1/examples/hello/main.cpp")
target_link_libraries(hello PRIVATE ren::ren)
END
  cmake -S "$2/src" -B "$2/build" "${@:3}" && cmake --build "$2/build" -j"$(nproc)" --target hello
' hello "$root" "$scratch/hello-subdirectory" "${cmake_args[@]}"
run_step "running examples/hello (find_package build)" "$build/tests/hello_check" "$scratch/hello-cmake/hello"
run_step "running examples/hello (pkg-config build)" "$build/tests/hello_check" "$scratch/hello-pkg-config"
run_step "running examples/hello (add_subdirectory build)" "$build/tests/hello_check" \
  "$scratch/hello-subdirectory/build/hello"
run_step "running examples/hello_c" "$build/tests/hello_check" "$scratch/hello-c"
run_step "running examples/own_context" "$build/tests/own_context_check" "$scratch/own-context/own_context"
run_step "running examples/scripts" "$build/tests/scripts_check" "$scratch/scripts/scripts"
run_step "running examples/editor" "$build/tests/editor_check" "$scratch/editor/editor"
run_step "running examples/sdl_renderer and custom_engine against the OpenGL engine" with_xvfb \
  "$build/tests/engines_check" "$scratch/sdl-renderer/sdl_renderer" "$scratch/custom-engine/custom_engine"
run_step "running examples/custom_engine (pkg-config build)" with_xvfb \
  "$build/tests/engines_check" "$scratch/sdl-renderer/sdl_renderer" "$scratch/custom-engine-pkg-config"

# This script's own report: a step that cannot work must be named, with its log.
broken_step_is_reported() {
  local out status=0
  out=$(BUILD_DIR="$scratch/broken" REN_CMAKE_ARGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++ \
        "$root/scripts/test.sh" 2>&1) || status=$?
  echo "$out"
  [[ $status -ne 0 ]] && grep -q '^configuring .*FAILED' <<<"$out" &&
    grep -q 'last 40 lines of' <<<"$out" && grep -q '/nonexistent/c++' <<<"$out"
}
run_step "a broken build step is named with its log" broken_step_is_reported

# Fuzz smoke runs: a fixed number of inputs from a fixed seed and the seed corpora,
# new inputs kept in the scratch folder so the seed corpus stays as committed.
run_step "configuring the fuzz targets" cmake -S "$root" -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREN_FUZZ=ON -DREN_TESTS=OFF
run_step "building the fuzz targets" cmake --build "$fuzz" -j"$jobs" --target text_fuzz cache_fuzz font_fuzz colour_seeds
mkdir "$scratch/text" "$scratch/cache" "$scratch/font"
run_step "gathering font seeds" "$root/scripts/font_seeds.sh" "$scratch/font-seeds"
run_step "making colour font seeds" "$fuzz/fuzz/colour_seeds" "$scratch/font-seeds"
run_step "fuzzing the text loop" with_xvfb "$fuzz/fuzz/text_fuzz" -seed=1 -runs=3000 \
  "$scratch/text" "$root/fuzz/corpus/text"
run_step "fuzzing the glyph cache" "$fuzz/fuzz/cache_fuzz" -seed=1 -runs=20000 \
  "$scratch/cache" "$root/fuzz/corpus/cache"
run_step "fuzzing font files" "$fuzz/fuzz/font_fuzz" -seed=1 -runs=1500 -rss_limit_mb=4096 \
  "$scratch/font" "$scratch/font-seeds"

# The suites' own temporary files, each removed by the test that made it.
nothing_left_by_the_suites() {
  local left
  left=$(ls -A "$suite_tmp")
  [[ -z "$left" ]] || { echo "left in $suite_tmp:"; echo "$left"; return 1; }
}
run_step "nothing left by the suites in their temporary folder" nothing_left_by_the_suites
echo "test: all steps passed; logs in ${STEP_LOGS#"$root"/}"
