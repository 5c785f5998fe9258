#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts its own X server (Xvfb with
# Mesa's software renderer) when no display is set, for the OpenGL tests.
# Extra arguments go to ctest (for example -R params).
# KOVRA_TSAN=1 then also builds the libraries that share state across threads
# (render, sources, the player, geometry, control, devices, network) with
# ThreadSanitizer into build-tsan/ and runs their focused thread tests there.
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
if [ -z "${KOVRA_TSAN:-}" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset" "${run[@]}"
  fi
  exec "${run[@]}"
fi
status=0
in_display "${run[@]}" || status=$?
tsan=$top/build-tsan
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$tsan/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$tsan" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRA_SANITIZE=thread \
    -DKOVRA_BUILD_BENCH=OFF
fi
# The geometry tests link every one of those libraries.
cmake --build "$tsan" -j "$jobs" --target geometry_tests sources_gl_tests
QT_QPA_PLATFORM=offscreen ctest --test-dir "$tsan" --output-on-failure --no-tests=error -j "$jobs" -R 'ClockThread' ||
  status=$?
# Movie decoders' GL objects made and freed while another context samples
# them, the frame hand-off between contexts.
in_display ctest --test-dir "$tsan" --output-on-failure --no-tests=error -j "$jobs" \
  -R 'SourcesComeAndGoWhileTheRenderer|HandedOverFramesComeInOrder|^GLFixture\.' || status=$?
exit "$status"
