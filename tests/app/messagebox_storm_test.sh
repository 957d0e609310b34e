#!/usr/bin/env bash
# Message boxes shown one after the other on a real X server with a window manager while
# another process keeps every processor busy: each box reaches the screen (mapped and viewable)
# within a few seconds, takes the keyboard, and is answered by a real Return key press.
# Prints how many boxes were shown and the slowest time from asking for a box to seeing it.
# Usage: messagebox_storm_test.sh PREVIEW-PROGRAM [BOXES]
set -euo pipefail
preview=$1
boxes=${2:-50}
source "$(dirname "$0")/x_display.sh"

# A busy loop per processor, in a process of its own.
for _ in $(seq "$(nproc)"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done

start_preview "$preview" main --messageboxes "$boxes"

now_ms() { date +%s%3N; }
# The box: the program's viewable window other than the page (xdotool's --onlyvisible keeps
# only windows that are mapped with every ancestor mapped).
find_box() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    [ "$w" != "$wid" ] && { echo "$w"; return 0; }
  done
  return 1
}
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

slowest=0
for i in $(seq "$boxes"); do
  wait_until 300 grep -q "^messagebox open $i\$" "$work/out" || fail "box $i was not asked for"
  asked=$(now_ms)
  box=""
  for _ in $(seq 300); do
    if box=$(find_box); then break; fi
    box=""
    sleep 0.05
  done
  [ -n "$box" ] || fail "box $i never reached the screen (shown so far: $((i - 1)))"
  took=$(($(now_ms) - asked))
  [ "$took" -gt "$slowest" ] && slowest=$took
  [ "$took" -le 10000 ] || fail "box $i took ${took} ms to reach the screen"
  wait_until 300 active_is "$box" || fail "box $i did not take the keyboard"
  xdotool key Return
  wait_until 300 grep -q "^messagebox closed 1 page=1 text=kept $i\$" "$work/out" ||
    fail "box $i not answered by Return: $(grep 'messagebox closed' "$work/out" | tail -n1)"
done
echo "boxes shown: $boxes of $boxes, slowest to the screen: ${slowest} ms"
xdotool key --window "$wid" alt+F4 2>/dev/null || true
echo "PASS"
