#!/usr/bin/env bash
# A frameless layout window on a real X server with a window manager: dragged by its caption
# with the pointer, maximised to the work area by its maximise button, restored, and the
# window manager's close (Alt+F4) ending the program with exit code 0.
# Usage: real_window_test.sh PREVIEW-PROGRAM
set -euo pipefail
preview=$1
source "$(dirname "$0")/x_display.sh"

start_preview "$preview" main
read -r x y w h <<<"$(geometry)"

# Drag by an empty part of the caption strip, well away from the edges the window manager
# snaps windows to.
xdotool mousemove $((x + 400)) $((y + 20))
sleep 0.2
xdotool mousedown 1
sleep 0.5
for step in $(seq 1 10); do
  xdotool mousemove $((x + 400 - step * 12)) $((y + 20 + step * 3))
  sleep 0.05
done
# Once more at the end, in case the window manager took the pointer late.
xdotool mousemove $((x + 400 - 119)) $((y + 20 + 30))
sleep 0.1
xdotool mousemove $((x + 400 - 120)) $((y + 20 + 30))
sleep 0.3
xdotool mouseup 1
wait_until 50 is_at "$((x - 120)) $((y + 30)) $w $h" ||
  fail "drag: now $(geometry), wanted $((x - 120)) $((y + 30))"
read -r x y w h <<<"$(geometry)"

# Maximise with the caption's maximise button: the work area, not the whole screen.
xdotool mousemove $((x + w - 68)) $((y + 22)) click 1
wait_until 50 is_at "0 30 1280 730" || fail "maximise: now $(geometry)"
wait_until 30 last_buttons "buttons max=0 restore=1" || fail "buttons not swapped on maximise"

# The restore button took the maximise button's place at the right of the wider caption.
xdotool mousemove $((1280 - 68)) $((30 + 22)) click 1
wait_until 50 is_at "$x $y $w $h" || fail "restore: now $(geometry), wanted $x $y $w $h"
wait_until 30 last_buttons "buttons max=1 restore=0" || fail "buttons not swapped back"

# The edit menu by a right press in the source box. This server has no compositing manager, so
# the menu's shadow cannot blend: it must not come out as a dark band around the menu.
mx=$((x + 200)); my=$((y + 300))
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
before=$(pixel $((mx + 6)) $((my + 60)))
xdotool mousemove "$mx" "$my" click 3
changed() { [ "$(pixel $((mx + 6)) $((my + 60)))" != "$before" ]; }
wait_until 50 changed || fail "no menu shadow drawn beside the pressed point"
sleep 0.3
for off in 2 4 6; do
  hex=$(pixel $((mx + off)) $((my + 60)))
  r=$((16#${hex:1:2})); g=$((16#${hex:3:2})); b=$((16#${hex:5:2}))
  [ $((r + g + b)) -gt 300 ] || fail "dark shadow band $off px inside the menu's frame: $hex"
done
xdotool key Escape
sleep 0.3

# Alt+F4 through the window manager: the system close command ends the program with 0.
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool key alt+F4
wait_for_exit 0
echo "PASS"
