#!/usr/bin/env bash
# The real program on a real X server with a window manager, as a writer uses it: an article
# typed into the source box, the four-character rewrite pressed with the pointer, one marked
# change put back with the edit menu, the custom word page opened and closed with its close
# button, and the program ended with its own close button; then started again and ended with the
# window manager's close (Alt+F4).
# With a screenshot folder, the main page with its rewritten article, the same with the pointer
# on a marked change, and the custom word page with the listed pairs are saved there as
# main_page.png, highlighted_rewrite.png and custom_words.png.
# Usage: program_e2e_test.sh PROGRAM-FOLDER [SCREENSHOT-FOLDER]
set -euo pipefail
dist=$1
shots=${2:-}
source "$(dirname "$0")/x_display.sh"

# A program folder of the test's own (no updater), so the shipped dictionary stays untouched.
prog="$work/prog"
mkdir -p "$prog"
cp "$dist/verdane" "$dist/skin.zip" "$dist/dzall.db" "$dist/verdane.png" "$prog/"
# A few pairs of the writer's own, for the custom word page to list.
while read -r head replacement; do
  "$dist/verdane-cli" --db "$prog/dzall.db" add "$head" "$replacement" >/dev/null
done <<'PAIRS'
古城 故城
小城 小镇
县城 县域
PAIRS

LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$prog/verdane" >"$work/out" 2>&1 &
app=$!
pids+=($app)
wait_until 150 xdotool search --onlyvisible --name '^Login$' || fail "no main window"
main=$(xdotool search --onlyvisible --name '^Login$' | head -n1)
window_geometry "$main"
[ "$WIDTH" = 900 ] && [ "$HEIGHT" = 580 ] || fail "main window is ${WIDTH}x${HEIGHT}"

# The article goes in through the clipboard and Ctrl+V, as a writer pastes it.
article='我们兴致勃勃地走访了古城，可谓美轮美奂。'
expected='我们兴高采烈地走访了古城，可谓竹苞松茂。'
printf '%s' "$article" | xclip -selection clipboard 2>/dev/null
click_at "$main" 200 250
xdotool key --clearmodifiers ctrl+v
sleep 0.3
click_at "$main" 74 547   # 4btn
sleep 0.5
[ -n "$shots" ] && import -window "$main" "$shots/main_page.png"

# The result box's text, read back through the clipboard.
result_text() {
  printf '' | xclip -selection clipboard 2>/dev/null
  click_at "$main" 650 250
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard
}
got=$(result_text)
[ "$got" = "$expected" ] || fail "result box holds '$got', expected '$expected'"

# The passages the rewrite changed are marked in the layout's colour: marked_box prints the box
# "WIDTH HEIGHT X Y" around every marked pixel of the main window (a click in the result box
# first drops the selection, which would hide them).
marked_box() {
  click_at "$main" 650 300
  sleep 0.3
  import -window "$main" "$work/marks.png"
  convert "$work/marks.png" -fill black +opaque '#FFE08A' -fill white -opaque '#FFE08A' \
    -format '%@' info: | tr 'x+' '  '
}
read -r mw mh mx my <<<"$(marked_box)"
[ "${mw:-0}" -gt 100 ] && [ "$mx" -gt 450 ] || fail "no marked passages in the result box: $mw $mh $mx $my"
if [ -n "$shots" ]; then
  # The pointer resting on the second marked passage shows its original words.
  window_geometry "$main"
  xdotool mousemove --sync $((X + mx + mw - 20)) $((Y + my + mh / 2))
  sleep 1.5
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/highlighted_rewrite.png"
fi
# The edit menu opened on the first marked passage (兴高采烈) has 还原此处 as its last item,
# which puts 兴致勃勃 back; the mark of 竹苞松茂 stays.
window_geometry "$main"
px=$((X + mx + 10)) py=$((Y + my + mh / 2))
xdotool mousemove --sync "$px" "$py" click 3
sleep 0.5
xdotool mousemove --sync $((px + 90)) $((py + 182)) click 1
sleep 0.5
got=$(result_text)
[ "$got" = '我们兴致勃勃地走访了古城，可谓竹苞松茂。' ] || fail "after 还原此处 the result box holds '$got'"
read -r rw rh rx ry <<<"$(marked_box)"
[ "${rx:-0}" -gt "$mx" ] && [ "$rw" -lt "$mw" ] || fail "the reverted passage is still marked: $rw $rh $rx $ry"

# The custom word page: opened with the pointer, closed with its own close button.
click_at "$main" 816 547  # zdybtn
wait_until 100 sh -c "[ \$(xdotool search --onlyvisible --pid $app | wc -l) -ge 2 ]" ||
  fail "no custom word page"
page=$(xdotool search --onlyvisible --pid "$app" | grep -v "^$main\$" | head -n1)
window_geometry "$page"
[ "$WIDTH" = 600 ] || fail "custom word page is ${WIDTH} wide"
# 查询 with "城" in the word box lists the writer's pairs ending with it.
printf '城' | xclip -selection clipboard 2>/dev/null
click_at "$page" 300 75   # edtbenci
xdotool key --clearmodifiers ctrl+v
click_at "$page" 124 164  # btnquery
sleep 0.5
[ -n "$shots" ] && import -window "$page" "$shots/custom_words.png"
click_at "$page" 574 22   # its closebtn
wait_until 50 sh -c "[ \$(xdotool search --onlyvisible --pid $app | wc -l) -eq 1 ]" ||
  fail "custom word page still open"
kill -0 "$app" || fail "the program ended with the page"

# The main close button ends the program with status 0.
click_at "$main" 874 22
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "program still running after its close button"
wait "$app" && status=0 || status=$?
[ "$status" = 0 ] || fail "exit status $status"

# Started again, the window manager's close (Alt+F4) ends it with status 0 too.
QT_QPA_PLATFORM=xcb "$prog/verdane" >"$work/out" 2>&1 &
app=$!
pids+=($app)
wait_until 150 xdotool search --onlyvisible --pid "$app" --name '^Login$' || fail "no main window"
main=$(xdotool search --onlyvisible --pid "$app" --name '^Login$' | head -n1)
click_at "$main" 450 20
xdotool key --clearmodifiers alt+F4
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "program still running after Alt+F4"
wait "$app" && status=0 || status=$?
[ "$status" = 0 ] || fail "exit status $status after Alt+F4"
echo "PASS"
