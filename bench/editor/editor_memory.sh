#!/usr/bin/env bash
# Resident memory of the running editor with a project of 1000 slices open,
# and after each of ten loads of that file through Project -> "Load..."
# (xdotool on an X server of its own, Mesa's software renderer).
# Usage: bench/editor/editor_memory.sh [BUILD_DIR] [LOADS]
# Prints one line per step: "step rss_kib".
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
loads=${2:-10}
work=$(mktemp -d)
xpid=""
epid=""
cleanup() {
  [ -n "$epid" ] && kill "$epid" 2>/dev/null && wait "$epid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/editorhome.sh"
project="$work/big.kva"
"$build/bench/project_file_bench" --write-project="$project" >/dev/null 2>&1
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$epid/status"; }

HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER="unix:$work/no-sound-server" \
  "$build/bin/Kovra2Dravo" --disablerestore "$project" >/dev/null 2>&1 &
epid=$!
wait_log "OSC listining is started" 0
# The deferred start that follows every finished load.
done_mark="MainWindow::autoStart()"
wait_log "$done_mark" 0
sleep 3 # a few frames of the loaded project
echo "open $(rss)"

wid=$(xdotool search --sync --onlyvisible --pid "$epid" --name "KOVRA" | head -1)
for i in $(seq "$loads"); do
  load_by_menu "$project"
  sleep 3
  echo "load$i $(rss)"
done
