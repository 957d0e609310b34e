#!/usr/bin/env bash
# The page and its message box driven as a person would, on a real X server with a window
# manager: quick double clicks on the caption maximise and restore; a maximised page does not
# move when its caption is dragged; while a message box is open, a click on the page, typing
# and Alt+F4 neither reach nor close the page, which closes normally once the box is gone.
# Usage: real_window_person_test.sh PREVIEW-PROGRAM
# With SCREENSHOT_DIR set, screenshots of the steps are kept there.
set -euo pipefail
preview=$1
source "$(dirname "$0")/x_display.sh"

start_preview "$preview" main
read -r x y w h <<<"$(geometry)"
maximised="0 30 1280 730"

# Quick double clicks (two short presses 80 ms apart, as touchpad taps give) on an empty part
# of the caption: each maximises or restores.
cx=$((x + 400)); cy=$((y + 20))
for round in 1 2 3; do
  xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
  wait_until 30 is_at "$maximised" || fail "double click $round: not maximised, now $(geometry)"
  wait_until 30 last_buttons "buttons max=0 restore=1" || fail "double click $round: buttons"
  [ "$round" = 1 ] && screenshot maximised-by-double-click
  sleep 0.5  # not a third click of the same double click
  xdotool mousemove 400 50 click --repeat 2 --delay 80 1
  wait_until 30 is_at "$x $y $w $h" || fail "double click $round: not restored, now $(geometry)"
  wait_until 30 last_buttons "buttons max=1 restore=0" || fail "double click $round: buttons back"
  sleep 0.5
done

# Maximised, a drag by the caption moves nothing and the restore button stays.
xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
wait_until 30 is_at "$maximised" || fail "not maximised for the drag: $(geometry)"
sleep 0.5
xdotool mousemove 400 50 mousedown 1
sleep 0.3
for step in $(seq 1 10); do xdotool mousemove $((400 + step * 15)) $((50 + step * 10)); sleep 0.05; done
sleep 0.3
xdotool mouseup 1
sleep 0.5
screenshot maximised-after-drag
is_at "$maximised" || fail "a maximised page moved: now $(geometry)"
last_buttons "buttons max=0 restore=1" || fail "buttons changed by the drag"
xdotool mousemove 400 50 click --repeat 2 --delay 80 1
wait_until 30 is_at "$x $y $w $h" || fail "not restored after the drag: $(geometry)"
kill "$app"
wait "$app" 2>/dev/null || true

# A message box over the page.
start_preview "$preview" main --messagebox
read -r x y w h <<<"$(geometry)"
wait_until 50 grep -q "messagebox open" "$work/out" || fail "no message box"
active_is_not_page() { [ "$(xdotool getactivewindow)" != "$wid" ]; }
wait_until 50 active_is_not_page || fail "the box did not take the focus"
box=$(xdotool getactivewindow)
read -r bx by bw bh <<<"$(geometry "$box")"

# A click into the page's source box, typing, then Alt+F4: the box keeps the focus, the page
# takes no text, and Alt+F4 closes the box, not the page or the program.
xdotool mousemove $((x + 200)) $((y + 300)) click 1
sleep 0.5
screenshot box-after-click-on-page
[ "$(xdotool getactivewindow)" = "$box" ] || fail "the page took the focus from its box"
xdotool type --delay 30 "abc"
sleep 0.3
xdotool key alt+F4
wait_until 50 grep -q "messagebox closed" "$work/out" || fail "Alt+F4 did not close the box"
grep -q "messagebox closed 0 page=1 text=kept" "$work/out" ||
  fail "the page under the box: $(grep 'messagebox closed' "$work/out")"
kill -0 "$app" 2>/dev/null || fail "the program ended under the box"

# The page is usable again, and Alt+F4 on it now ends the program with 0.
wait_until 30 bash -c "[ \"\$(xdotool getactivewindow)\" = $wid ]" || fail "page not active again"
xdotool key alt+F4
wait_for_exit 0
echo "PASS"
