#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts its own X server (Xvfb with
# Mesa's software renderer) when no display is set, for the OpenGL tests.
# Extra arguments go to ctest (for example -R params).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"
build=${KOVRA_BUILD_DIR:-$top/build}
jobs=${KOVRA_JOBS:-$(nproc)}
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
run=(ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset" "${run[@]}"
fi
exec "${run[@]}"
