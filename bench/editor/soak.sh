#!/usr/bin/env bash
# Soak of the real editor, meant for a ThreadSanitizer build
# (cmake -DKOVRA_SANITIZE=thread): a 256-slice project opened from the
# command line with --opendisplay, two decks of short clips made here by
# ffmpeg (H.264, VP9, MJPEG, one with sound, one of a single frame) switched
# every few seconds, a stream of OSC values to slice parameters and deck
# controls, clicks and keys through xdotool on the properties, the explorer
# and the console, the pixel-mapping window opened and closed, and the
# project loaded again twice. Runs on an X server of its own.
# With SOAK_LINKS=1 each deck also holds a udp:// network link, fed by an
# ffmpeg sender on the loopback that is stopped and started again (at
# another picture size) while the decks play.
# Usage: bench/editor/soak.sh [BUILD_DIR] [SECONDS] [OSC_VALUES]
# Prints the figures at the end; exits 1 when the checker or the editor
# reported a fault in the project's code.
set -euo pipefail
build=$(cd "${1:-build-tsan}" && pwd)
seconds=${2:-600}
values=${3:-10000}
work=$(mktemp -d)
keep=${SOAK_KEEP:-}
links=${SOAK_LINKS:-}
xpid=""
epid=""
spid=""
senders=()
cleanup() {
  for p in "${senders[@]}"; do [ -n "$p" ] && { kill "$p" 2>/dev/null || true; }; done
  [ -n "$spid" ] && kill "$spid" 2>/dev/null && wait "$spid" 2>/dev/null || true
  [ -n "$epid" ] && kill "$epid" 2>/dev/null && wait "$epid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  if [ -n "$keep" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Reports are told apart by the source paths in their stacks.
readelf -S "$build/bin/Kovra2Dravo" | grep -q debug_info ||
  echo "warning: $build/bin/Kovra2Dravo has no debug information: reports in the project's code cannot be counted" >&2
source "$(dirname "${BASH_SOURCE[0]}")/editorhome.sh"
mkdir -p "$work/clips" "$work/tsan"

# Clips of two to four seconds, each with a colour and a moving pattern.
clip() { ffmpeg -v error -y "$@" </dev/null; }
c="$work/clips"
clip -f lavfi -i "testsrc2=s=320x240:r=25:d=3" -c:v libx264 -pix_fmt yuv420p "$c/a264.mp4"
clip -f lavfi -i "smptebars=s=320x240:r=30:d=3" -c:v libvpx-vp9 -b:v 200k -deadline realtime "$c/bvp9.webm"
clip -f lavfi -i "mandelbrot=s=320x240:r=25" -t 3 -c:v mjpeg -q:v 5 -pix_fmt yuvj420p "$c/cmjpeg.avi"
clip -f lavfi -i "testsrc=s=320x240:r=25:d=4" -f lavfi -i "sine=f=440:d=4" -c:v libx264 -pix_fmt yuv420p \
  -c:a aac -shortest "$c/dsound.mp4"
clip -f lavfi -i "color=c=orange:s=320x240:r=25" -frames:v 1 -c:v libx264 -pix_fmt yuv420p "$c/eone.mp4"
clip -f lavfi -i "rgbtestsrc=s=320x240:r=25:d=2" -c:v libx264 -pix_fmt yuv420p "$c/f264.mp4"

project="$work/soak.kva"
other="$work/soak2.kva"
link1="" link2=""
if [ -n "$links" ]; then
  free_udp() { python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  linkport=("$(free_udp)" "$(free_udp)")
  link1=",udp://127.0.0.1:${linkport[0]}"
  link2=",udp://127.0.0.1:${linkport[1]}"
fi
QT_QPA_PLATFORM=offscreen "$build/bench/soak_project" "$project" 256 "$c/a264.mp4$link1,$c/bvp9.webm,$c/cmjpeg.avi" \
  "$c/dsound.mp4$link2,$c/eone.mp4,$c/f264.mp4"
QT_QPA_PLATFORM=offscreen "$build/bench/soak_project" "$other" 256 "$c/f264.mp4$link2,$c/cmjpeg.avi" \
  "$c/bvp9.webm$link1,$c/dsound.mp4"

# Link $1 (0 or 1) streams again, at the size $2.
restarts=0
restart_link() {
  stop_link "$1"
  ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i "testsrc2=s=$2:r=25" -c:v mpeg2video -g 5 \
    -f mpegts "udp://127.0.0.1:${linkport[$1]}?pkt_size=1316" </dev/null >/dev/null 2>&1 &
  senders[$1]=$!
  restarts=$((restarts + 1))
}
stop_link() {
  if [ -n "${senders[$1]:-}" ]; then
    kill "${senders[$1]}" 2>/dev/null || true
    wait "${senders[$1]}" 2>/dev/null || true
  fi
  senders[$1]=""
}
if [ -n "$links" ]; then
  restart_link 0 160x120
  restart_link 1 320x240
  restarts=0
fi

alive() { kill -0 "$epid" 2>/dev/null; }
peak=0
sample_rss() {
  local hwm
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$epid/status" 2>/dev/null) || true
  [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
  return 0
}

HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER="unix:$work/no-sound-server" \
  TSAN_OPTIONS="log_path=$work/tsan/report second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}" \
  "$build/bin/Kovra2Dravo" --debug --disablerestore --opendisplay --displaynumber 1 "$project" \
  >"$work/editor.out" 2>&1 &
epid=$!
wait_log "OSC listining is started" 0 600
done_mark="MainWindow::autoStart()"
wait_log "$done_mark" 0 600
start=$(date +%s)

osc() { oscsend 127.0.0.1 "$port" "$@" >/dev/null 2>&1 || true; }
osc /kovra/deck1/play i 1
osc /kovra/deck2/play i 1

# The values, paced to last the run: slice opacity and gamma, deck levels
# and the global fader, in turns.
python3 - "$port" "$values" "$seconds" >"$work/sent" <<'PY' &
import socket, struct, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def pad(b):
    return b + b"\0" * (4 - len(b) % 4)
def message(address, value):
    return pad(address.encode()) + pad(b",f") + struct.pack(">f", value)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
gap = seconds * 0.8 / count
sent = 0
for i in range(count):
    v = (i % 100) / 100.0
    kind = i % 5
    if kind == 0:
        addr = "/kovra/slice%d/opacity" % (1 + i % 256)
    elif kind == 1:
        addr = "/kovra/slice%d/gamma" % (1 + (i * 7) % 256)
        v = 0.5 + v
    elif kind == 2:
        addr = "/kovra/deck1/opacity"
    elif kind == 3:
        addr = "/kovra/deck2/opacity"
    else:
        addr = "/kovra/media/globalopacity"
        v = 0.5 + v / 2
    s.sendto(message(addr, v), ("127.0.0.1", port))
    sent += 1
    time.sleep(gap)
print(sent)
PY
spid=$!

wid=$(xdotool search --sync --onlyvisible --pid "$epid" --name "KOVRA" | head -1)
geometry=$(xdotool getwindowgeometry --shell "$wid")
width=$(echo "$geometry" | awk -F= '/^WIDTH/ { print $2 }')
height=$(echo "$geometry" | awk -F= '/^HEIGHT/ { print $2 }')
click_at() { # fractions of the main window
  xdotool mousemove --window "$wid" "$(awk -v w="$width" -v f="$1" 'BEGIN { print int(w * f) }')" \
    "$(awk -v h="$height" -v f="$2" 'BEGIN { print int(h * f) }')" click 1 >/dev/null 2>&1 || true
}
# The output window opened full screen over the main window: a double-click
# frames it, and it moves aside so that the main window's menus can be used.
tame_output() {
  local out
  out=$(timeout 30 xdotool search --sync --onlyvisible --name "Double-click to turn" | head -1) || true
  [ -n "$out" ] || return 0
  if [ "$(xdotool getwindowgeometry --shell "$out" | awk -F= '/^WIDTH/ { print $2 }')" -ge 1900 ]; then
    xdotool mousemove --window "$out" 300 300 click --repeat 2 --delay 80 1 >/dev/null 2>&1 || true
    sleep 2
  fi
  xdotool windowmove "$out" 1260 560 >/dev/null 2>&1 || true
  sleep 1
}
load_project() {
  load_by_menu "$1" 600
  loads=$((loads + 1))
  tame_output
}

tame_output
switches=0
loads=0
pixel=0
round=0
# Spots of the explorer (left), the properties (right) and the console
# (bottom), as fractions of the main window.
spots=("0.08 0.25" "0.08 0.35" "0.08 0.45" "0.9 0.2" "0.9 0.3" "0.93 0.4" "0.3 0.85" "0.5 0.85" "0.7 0.88")
# A crash report ends the run: the editor then waits on its message box.
while alive && ! grep -q 'UnhandledException' "$log" && [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
  round=$((round + 1))
  xdotool windowraise "$wid" >/dev/null 2>&1 || true
  deck=$(( 1 + round % 2 ))
  osc "/kovra/deck$deck/start$(( 1 + round % 3 ))"
  switches=$((switches + 1))
  for spot in "${spots[@]}"; do
    # shellcheck disable=SC2086
    click_at $spot
    sleep 0.2
  done
  xdotool key --window "$wid" Down Down Up >/dev/null 2>&1 || true
  # A link's sender stops, or starts again at another size, while it plays.
  if [ -n "$links" ]; then
    case $((round % 4)) in
      0) restart_link $((round / 4 % 2)) "$( [ $((round / 8 % 2)) -eq 0 ] && echo 320x240 || echo 176x144)" ;;
      2) stop_link $((round / 4 % 2)) ;;
    esac
  fi
  if [ $((round % 10)) -eq 5 ]; then
    xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
    xdotool key F7 >/dev/null 2>&1 || true
    xdotool search --sync --onlyvisible --name "Pixel mapping" >/dev/null 2>&1 && pixel=$((pixel + 1))
    sleep 2
    xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
    xdotool key F7 >/dev/null 2>&1 || true
  fi
  # The project is loaded again twice, at a third and at two thirds.
  elapsed=$(( $(date +%s) - start ))
  if { [ "$loads" -eq 0 ] && [ "$elapsed" -gt $((seconds / 3)) ]; } ||
     { [ "$loads" -eq 1 ] && [ "$elapsed" -gt $((2 * seconds / 3)) ]; }; then
    if [ "$loads" -eq 0 ]; then load_project "$other"; else load_project "$project"; fi
    osc /kovra/deck1/play i 1
    osc /kovra/deck2/play i 1
  fi
  sample_rss
  sleep 2
done
ran=$(( $(date +%s) - start ))
grep -q 'UnhandledException' "$log" && kill "$spid" 2>/dev/null
wait "$spid" 2>/dev/null || true
spid=""
sample_rss
frames=unknown
crashed=0
if alive; then
  osc /kovra/system/exit
  for _ in $(seq 1200); do alive || break; sleep 0.1; done
fi
if alive; then
  kill "$epid"
  crashed=1
fi
status=0
wait "$epid" || status=$?
epid=""
[ "$status" -eq 0 ] || [ "$status" -eq 66 ] || crashed=1
# The editor works in its binary's folder: a core it left there goes with this run.
if [ "$crashed" -ne 0 ] && [ -f "$build/bin/core" ]; then mv "$build/bin/core" "$work/" || true; fi
frames=$(grep -o 'Frames drawn: [0-9]*' "$log" | awk '{ s += $3 } END { print s + 0 }') || true
grep -q 'UnhandledException' "$log" && crashed=1

# Reports of the checker whose stacks reach the project's own sources.
ours=0
all=0
for f in "$work"/tsan/report*; do
  [ -f "$f" ] || continue
  all=$((all + $(grep -c '^WARNING: ThreadSanitizer' "$f" || true)))
  # Only the stacks of the accesses and locks count, not where a block,
  # mutex or thread was made.
  ours=$((ours + $(awk '/^WARNING: ThreadSanitizer/ { r = 1; hit = 0; made = 0 }
                        /^  (Location is|Mutex M[0-9]+ .*created at|Thread T[0-9]+ .*created by)/ { made = 1 }
                        r && !made && /\/src\// { hit = 1 }
                        /^SUMMARY: ThreadSanitizer/ { if (hit) n++; r = 0 } END { print n + 0 }' "$f")))
done
echo "seconds $ran"
echo "frames_drawn ${frames:-unknown}"
echo "osc_values_sent $(cat "$work/sent" 2>/dev/null || echo 0)"
echo "clips_switched $switches"
echo "project_loads $loads"
echo "pixel_mapping_opened $pixel"
[ -n "$links" ] && echo "link_restarts $restarts"
echo "peak_rss_kib $peak"
echo "editor_exit $status"
echo "tsan_reports $all"
echo "tsan_reports_in_project_code $ours"
if [ "$ours" -gt 0 ] || [ "$crashed" -ne 0 ]; then
  for f in "$work"/tsan/report*; do [ -f "$f" ] && cat "$f"; done | head -400 >&2
  tail -50 "$work/editor.out" >&2
  exit 1
fi
