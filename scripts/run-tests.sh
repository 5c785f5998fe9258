#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts its own X server (Xvfb with
# Mesa's software renderer) when no display is set, for the OpenGL tests.
# Extra arguments go to ctest (for example -R params).
# Then it builds the libraries that share state across threads (render,
# sources, the player, geometry, control, devices, network) with
# ThreadSanitizer into build-tsan/ and runs their focused thread tests there:
# those that cmake/Kovra.cmake's kovra_thread_tests names, ctest label
# "thread". KOVRA_TSAN=0 leaves that stage out; it is left out too when
# arguments are given, unless KOVRA_TSAN=1.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
build=${KOVRA_BUILD_DIR:-$top/build}
jobs=${KOVRA_JOBS:-$(nproc)}
# Many tests run whole editors, X servers and peers with timing bounds; more
# than eight at once only adds load, not speed, on software GL.
test_jobs=${KOVRA_TEST_JOBS:-$(( jobs < 8 ? jobs : 8 ))}
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
in_display() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset" "$@"
  else
    "$@"
  fi
}
run=(ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$test_jobs" "$@")
# With ctest arguments (a chosen few tests) only KOVRA_TSAN=1 adds the stage.
tsan_stage=${KOVRA_TSAN:-$([ $# -eq 0 ] && echo 1 || echo 0)}
if [ "$tsan_stage" = 0 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset" "${run[@]}"
  fi
  exec "${run[@]}"
fi
status=0
in_display "${run[@]}" || status=$?
tsan=${KOVRA_TSAN_BUILD_DIR:-$top/build-tsan}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$tsan/CMakeCache.txt" ]; then
  # Without debug sections, compiled or linked: the reports still name
  # functions, and building stays quick and small.
  cmake -S "$top" -B "$tsan" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=thread \
    -DKOVRA_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS=-Wl,--strip-debug -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--strip-debug \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
fi
echo "Thread checker: building the focused thread tests into $tsan"
cmake --build "$tsan" -j "$jobs" --target thread_tests
in_display ctest --test-dir "$tsan" --output-on-failure --no-tests=error -j "$test_jobs" -L thread || status=$?
exit "$status"
