# Sourced by the editor's benchmark scripts, with $work set: a home of the
# editor's own below $work with a free OSC port ($port), an X server of its
# own ($xpid, DISPLAY), the editor's log ($log) and the helpers count and
# wait_log on it (the editor's process id in $epid). $editor_screen, when
# set, is the X screen's WIDTHxHEIGHTxDEPTH (1920x1080x24).
mkdir -p "$work/config/TALVENIR" "$work/data" "$work/run"
chmod 700 "$work/run"
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The update check at start goes to a closed port of this machine only.
printf '[General]\nOSCINPUTPORT=%s\nUPDATE_HOST=127.0.0.1:1\n' "$port" >"$work/config/TALVENIR/Kovra2Dravo.conf"

Xvfb -displayfd 3 -screen 0 "${editor_screen:-1920x1080x24}" +extension GLX +render -noreset -nolisten tcp \
  3>"$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

log="$work/data/TALVENIR/Kovra2Dravo/kovra2_log.txt"
count() { local n; n=$(grep -c -- "$1" "$log" 2>/dev/null) || true; echo "${n:-0}"; }
# Waits up to $3 seconds (60 unless given) for the log to hold more than $2
# lines with $1.
wait_log() {
  for _ in $(seq $(( ${3:-60} * 10 ))); do
    [ "$(count "$1")" -gt "$2" ] && return 0
    kill -0 "$epid" 2>/dev/null || { echo "the editor ended" >&2; exit 1; }
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}
# Loads the file $1 through Project -> "Load..." of the main window $wid and
# waits (up to $2 seconds, 60 unless given) for the start that follows every
# finished load ($done_mark in the log). The menu bar's first title is
# "Project"; an editor busy drawing may miss the clicks: the menu is closed
# and opened again.
load_by_menu() {
  local before dialog=""
  before=$(count "$done_mark")
  for _ in 1 2 3 4 5; do
    # A full-screen output window may lie over the main window.
    xdotool windowraise "$wid" >/dev/null 2>&1 || true
    xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
    xdotool mousemove --window "$wid" 30 12 click 1
    sleep "${MENU_WAIT:-8}"
    # "Load..." is the second entry, under "New".
    xdotool mousemove --window "$wid" 60 86 click 1
    dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "Open KOVRA 2 project" | head -1) || true
    [ -n "$dialog" ] && break
    xdotool key Escape
    sleep 1
  done
  [ -n "$dialog" ] || { echo "no file dialog came" >&2; exit 1; }
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 2 "$1"
  xdotool key Return
  wait_log "$done_mark" "$before" "${2:-60}"
}
