#!/usr/bin/env bash
# Several link soaks at once (bench/editor/soak.sh with SOAK_LINKS=1), each
# editor on its own X server and OSC port, with core dumps on (with
# core_pattern "core" a crashed editor's core moves into its work folder).
# Keeps every work folder and prints each run's figures.
# Usage: bench/editor/soak_links.sh [BUILD_DIR] [SECONDS] [EDITORS]
set -uo pipefail
build=${1:-build}
seconds=${2:-600}
editors=${3:-3}
here=$(dirname "${BASH_SOURCE[0]}")
out=$(mktemp -d)
ulimit -c unlimited
grep -qx core /proc/sys/kernel/core_pattern ||
  echo "note: core_pattern is $(cat /proc/sys/kernel/core_pattern)" >&2
pids=()
for i in $(seq "$editors"); do
  SOAK_LINKS=1 SOAK_KEEP=1 nice "$here/soak.sh" "$build" "$seconds" >"$out/run$i.txt" 2>&1 &
  pids+=($!)
done
failed=0
for i in $(seq "$editors"); do
  wait "${pids[$((i - 1))]}" || failed=1
  echo "== editor $i"
  grep -E '^(seconds|clips_switched|link_restarts|project_loads|editor_exit|frames_drawn) |work folder kept' \
    "$out/run$i.txt"
done
echo "outputs in $out"
exit "$failed"
