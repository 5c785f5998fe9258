#!/usr/bin/env bash
# Frame rate of the real editor: a project of four 1080p H.264 movie slices
# (made here by ffmpeg), two of them masked, over an output of WIDTHxHEIGHT,
# opened with --opendisplay on an X server of its own. Reads the presented
# frame rate from the status block for the watchdog for SECONDS and prints
# it with the editor's CPU time in that span, against ffmpeg decoding the
# same four files for the same number of frames (the floor).
# Usage: bench/editor/frame_rate.sh [BUILD_DIR] [SECONDS] [WIDTHxHEIGHT]
# FRAME_RATE_KEEP=1 keeps the work folder (clips, project, editor log);
# FRAME_RATE_CLIP=WxH sets the movies' size (1920x1080);
# FRAME_RATE_SETTINGS="KEY=VALUE ..." adds editor settings.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
size=${3:-960x540}
work=$(mktemp -d)
xpid=""
epid=""
cleanup() {
  [ -n "$epid" ] && kill "$epid" 2>/dev/null && wait "$epid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
  if [ -n "${FRAME_RATE_KEEP:-}" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The output window fills the screen: the screen has the output's size.
editor_screen="${size}x24"
source "$(dirname "${BASH_SOURCE[0]}")/editorhome.sh"
# Every vertical blank renders and presents a frame, not only those in which
# a movie brought a new picture.
printf 'FORCEFPS=true\n' >>"$work/config/TALVENIR/Kovra2Dravo.conf"
# FRAME_RATE_SETTINGS="KEY=VALUE ..." adds editor settings (MSAA=2: none).
for setting in ${FRAME_RATE_SETTINGS:-}; do
  printf '%s\n' "$setting" >>"$work/config/TALVENIR/Kovra2Dravo.conf"
done
mkdir -p "$work/clips"
c="$work/clips"
# Long enough that no clip loops within the run.
length=$((seconds + 10))
rate=30
# FRAME_RATE_CLIP=WxH makes smaller movies, to tell the movies' share.
clip=${FRAME_RATE_CLIP:-1920x1080}
for i in 1 2 3 4; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=$clip:r=$rate:d=$length" -vf "hue=h=$((i * 90))" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$c/m$i.mp4" </dev/null
done

project="$work/framerate.kva"
QT_QPA_PLATFORM=offscreen "$build/bench/frame_rate_project" "$project" "${size%x*}" "${size#*x}" \
  "$c/m1.mp4" "$c/m2.mp4" "$c/m3.mp4" "$c/m4.mp4" >"$work/project.out" 2>&1

HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 PULSE_SERVER="unix:$work/no-sound-server" \
  "$build/bin/Kovra2Dravo" --debug --disablerestore --opendisplay --displaynumber 1 "$project" \
  >"$work/editor.out" 2>&1 &
epid=$!
wait_log "OSC listining is started" 0 300
wait_log "MainWindow::autoStart()" 0 300
for d in 1 2 3 4; do oscsend 127.0.0.1 "$port" "/kovra/deck$d/play" i 1 >/dev/null 2>&1 || true; done
# The first second is the start-up.
sleep 1
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$epid/stat"; }
load=$(cat /proc/loadavg)
cpu0=$(cpu)
"$build/bench/status_fps" framerate "$seconds" >"$work/fps"
cpu1=$(cpu)
kill -0 "$epid" 2>/dev/null || { echo "the editor ended during the run" >&2; exit 1; }
editor_cpu=$(awk -v a="$cpu0" -v b="$cpu1" -v t="$ticks" 'BEGIN { printf "%.2f", (b - a) / t }')
# Samples after the first second of the run.
read -r mean low < <(awk '$1 >= 1 { s += $2; n++; if (min == "" || $2 < min) min = $2 } END { printf "%.2f %.2f\n", s / n, min }' "$work/fps")
# The movies play in real time: their decoders go through every frame of
# the span, whatever the output presents.
frames=$((rate * seconds))

# The floor: ffmpeg decoding the same four files for as many frames each,
# one after another, its user and system time.
/usr/bin/time -f "%U %S" -o "$work/ffmpeg_time" bash -c '
  for f in "$@"; do ffmpeg -v error -i "$f" -frames:v '"$frames"' -f null - </dev/null; done' _ \
  "$c/m1.mp4" "$c/m2.mp4" "$c/m3.mp4" "$c/m4.mp4"
ffmpeg_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$work/ffmpeg_time")
echo "movies $clip at $rate fps, output $size, $seconds s, load at start: $load, load at end: $(cat /proc/loadavg)"
echo "presented fps: mean $mean, lowest $low (status block samples every 100 ms after the first second)"
echo "editor CPU: ${editor_cpu} s while each movie played $frames frames"
echo "ffmpeg floor: ${ffmpeg_cpu} s decoding the four files for $frames frames each"
awk -v e="$editor_cpu" -v f="$ffmpeg_cpu" 'BEGIN { if (f > 0) printf "editor / floor: %.2fx\n", e / f }'
