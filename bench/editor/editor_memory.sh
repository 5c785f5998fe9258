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

mkdir -p "$work/config/TALVENIR" "$work/data" "$work/run"
chmod 700 "$work/run"
project="$work/big.kva"
"$build/bench/project_file_bench" --write-project="$project" >/dev/null 2>&1
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[General]\nOSCINPUTPORT=%s\n' "$port" >"$work/config/TALVENIR/Kovra2Dravo.conf"

Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension GLX +render -noreset -nolisten tcp \
  3>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

log="$work/data/TALVENIR/Kovra2Dravo/kovra2_log.txt"
count() { local n; n=$(grep -c -- "$1" "$log" 2>/dev/null) || true; echo "${n:-0}"; }
# Waits up to 60 s for the log to hold more than $2 lines with $1.
wait_log() {
  for _ in $(seq 600); do
    [ "$(count "$1")" -gt "$2" ] && return 0
    kill -0 "$epid" 2>/dev/null || { echo "the editor ended" >&2; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}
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
  before=$(count "$done_mark")
  # The menu bar's first title is "Project". An editor busy drawing may miss
  # the clicks: the menu is closed and opened again.
  dialog=""
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$wid"
    xdotool mousemove --window "$wid" 30 12 click 1
    sleep "${MENU_WAIT:-5}"
    # "Load..." is the second entry, under "New".
    xdotool mousemove --window "$wid" 60 86 click 1
    dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "Open KOVRA 2 project" | head -1) || true
    [ -n "$dialog" ] && break
    xdotool key Escape
    sleep 1
  done
  [ -n "$dialog" ] || { echo "no file dialog came" >&2; exit 1; }
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 2 "$project"
  xdotool key Return
  wait_log "$done_mark" "$before"
  sleep 3
  echo "load$i $(rss)"
done
