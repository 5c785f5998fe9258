#!/usr/bin/env bash
# The editor ended by SIGTERM at each of its moments (project load, display
# output open, a deck playing, a box up, a project transfer to a slave), repeated: the
# rows of the ending test, run ROUNDS times over (network namespaces need root).
# Usage: bench/editor/ending_signals.sh [BUILD_DIR] [ROUNDS]
# Prints "clean/total" per moment and in all; exits non-zero on any unclean end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-50}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

export LIBGL_ALWAYS_SOFTWARE=1 KOVRA_TEST_GL=1 KOVRA_ENDINGS=SIGTERM
for round in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset" \
    "$build/bin/mainwindow_ending_gl_tests" --gtest_filter='-*FaultInAnExitHandler*' 2>/dev/null \
    | grep '^ending row: ' >>"$out" || true
  echo "round $round: $(grep -c ' clean$' "$out") clean of $(wc -l <"$out")" >&2
done

status=0
for moment in load output decks box transfer; do
  total=$(grep -c "^ending row: $moment " "$out" || true)
  clean=$(grep -c "^ending row: $moment .* clean$" "$out" || true)
  echo "$moment $clean/$total"
  [ "$clean" -eq "$rounds" ] || status=1
done
echo "all $(grep -c ' clean$' "$out" || true)/$(wc -l <"$out")"
exit $status
