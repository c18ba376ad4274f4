#!/usr/bin/env bash
# Makes docs/whiteboard.png (both users drawing, each in his own colour) and docs/transfer.png (a file on
# its way): two copies of the program from build-test, each on a virtual X server of its own with its own
# address and the virtual camera, in a call driven with xdotool, their screens put side by side.
# Needs a build (scripts/test.sh or cmake --build build-test) and ImageMagick's import and convert.
set -euo pipefail
cd "$(dirname "$0")/.."
binary="$PWD/build-test/tellux"
[ -x "$binary" ] || { echo "build the program first: cmake --build build-test" >&2; exit 1; }
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to a minute for a command to succeed.
wait_for() {
  for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out: $*" >&2
  return 1
}
nonempty() { [ -s "$1" ]; }

# A screen of its own: prints its display.
start_screen() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/$1.display" 2>/dev/null &
  pids+=($!)
  wait_for nonempty "$work/$1.display"
}

# copy NAME ADDRESS PEER BASE RED GREEN BLUE [ARGUMENTS...]: a program folder with its settings, started.
copy() {
  local name=$1 address=$2 peer=$3 base=$4 red=$5 green=$6 blue=$7
  shift 7
  mkdir -p "$work/$name"
  cp "$binary" "$work/$name/"
  cp -r build-test/Sounds "$work/$name/"
  printf '%s\r\n%s\r\n%s\r\n80\r\n%s\r\n%s\r\n%s\r\n0\r\n0\r\n' "$peer" "$base" "$name" "$red" "$green" \
    "$blue" >"$work/$name/Config.ini"
  start_screen "$name"
  DISPLAY=":$(cat "$work/$name.display")" QT_LOGGING_RULES="tellux.link.debug=true" \
    "$work/$name/tellux" --bind "$address" --virtual-camera "$@" \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for window "$name"
}

x() {
  local name=$1
  shift
  DISPLAY=":$(cat "$work/$name.display")" xdotool "$@"
}
window() { x "$1" search --onlyvisible --name '^TELLUX Communication Terminal 1\.0$' | tail -1; }
click() { x "$1" mousemove --window "$(window "$1")" --sync "$2" "$3" click 1; }
say() {
  click "$1" 870 560
  x "$1" windowfocus --sync "$(window "$1")" type --delay 20 "$2"
  x "$1" key Return
}
logged() { grep -q "$2" "$work/$1.log"; }

# draw NAME X,Y X,Y ...: a stroke through the points with the left button held, on the incoming picture,
# moving a few pixels at a time as a hand does.
draw() {
  local name=$1 win
  shift
  win="$(window "$name")"
  local points
  points=$(echo "$@" | awk '{
    split($1, p, ","); printf "%d,%d ", p[1], p[2]
    for (i = 2; i <= NF; i++) {
      split($(i - 1), a, ","); split($i, b, ",")
      n = int(sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2) / 6) + 1
      for (k = 1; k <= n; k++) printf "%d,%d ", a[1] + (b[1] - a[1]) * k / n, a[2] + (b[2] - a[2]) * k / n
    } }')
  local args=(mousedown 1)
  for point in $points; do args+=(mousemove --window "$win" ${point/,/ } sleep 0.02); done
  x "$name" mousemove --window "$win" ${1/,/ } "${args[@]}" mouseup 1
}

# circle CX CY R STEPS: the points of a circle around a centre, in the incoming picture's pixels.
circle() {
  awk -v cx="$1" -v cy="$2" -v r="$3" -v n="$4" 'BEGIN {
    for (i = 0; i <= n; i++) printf "%d,%d ", cx + r * cos(6.2832 * i / n), cy + r * sin(6.2832 * i / n) }'
}

shot() {
  x Ann mousemove 1023 767
  x Bob mousemove 1023 767
  DISPLAY=":$(cat "$work/Ann.display")" import -window root "$work/ann.png"
  DISPLAY=":$(cat "$work/Bob.display")" import -window root "$work/bob.png"
  convert "$work/ann.png" "$work/bob.png" +append "$1"
  echo "wrote $1"
}

base=$((4000 + RANDOM % 4000 / 4 * 4))
copy Ann 127.0.0.1 127.0.0.2 "$base" 255 200 0
copy Bob 127.0.0.2 127.0.0.1 "$base" 0 190 255 --call 127.0.0.1
wait_for logged Ann 'Connection established!'
wait_for logged Bob 'Ann connected'
click Ann 513 20
click Bob 513 20
sleep 2

# The whiteboard: Ann switches it on for both; Ann draws a face, Bob a frame and a tick.
click Ann 513 76
sleep 1
say Ann "Let me show you where."
draw Ann $(circle 450 350 60 40)
draw Ann $(circle 428 330 8 10)
draw Ann $(circle 472 330 8 10)
draw Ann 420,372 435,385 450,390 465,385 480,372
draw Bob 380,270 660,270 660,470 380,470 380,270
draw Bob 560,380 585,410 640,320
sleep 1
say Bob "Right there, got it!"
sleep 1
shot docs/whiteboard.png

# A file transfer: the board off again, then a large file chosen in Ann's chooser and accepted by Bob.
click Ann 513 76
sleep 1
truncate -s 400M "$work/holiday.avi"
say Ann "Here comes the holiday video."
click Ann 513 104
wait_for x Ann search --onlyvisible --name '^Open$'
chooser="$(x Ann search --onlyvisible --name '^Open$' | tail -1)"
x Ann windowfocus --sync "$chooser" type --delay 10 "$work/holiday.avi"
# The buttons' own keys: a Return would be released in the chat entry once the box has gone, and send
# an empty line.
x Ann key alt+o
wait_for x Bob search --onlyvisible --name '^TELLUX Communication Terminal$'
question="$(x Bob search --onlyvisible --name '^TELLUX Communication Terminal$' | tail -1)"
x Bob windowfocus --sync "$question" key alt+y
# Mid-way: between a quarter and three quarters arrived.
partway() {
  local size
  size=$(stat -c %s "$work/Bob/Incoming/holiday.avi.part" 2>/dev/null || echo 0)
  [ "$size" -gt $((100 * 1024 * 1024)) ] && [ "$size" -lt $((300 * 1024 * 1024)) ]
}
wait_for partway
shot docs/transfer.png
