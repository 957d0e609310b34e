# Sourced by the real-window tests: a virtual X server (Xvfb, 1280 x 800) with openbox, whose
# work area leaves 30 pixels at the top and 40 at the bottom for panels, and the functions the
# tests share.
# Sets: work (a temporary folder, removed at exit), pids (killed at exit), DISPLAY.
# After start_preview ARGS...: app (the preview's pid), wid (its page window), $work/out (its
# output).

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out" ] && sed 's/^/  preview: /' "$work/out" >&2; exit 1; }
# wait_until TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds or time runs out.
# The limit is four times TENTHS: a loaded machine (tests run side by side) is slow to answer.
wait_until() {
  local tries=$(($1 * 4)); shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The server picks a free display itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_until 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
wait_until 100 xdotool getmouselocation || fail "X server not answering"

cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>30</top><bottom>40</bottom><left>0</left><right>0</right></margins>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>
XML
# The window manager is up once it has published its desktops. One that ended while starting
# (a busy machine) gets a second chance.
start_openbox() {
  openbox --config-file "$work/rc.xml" >>"$work/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
}
start_openbox
if ! wait_until 300 xdotool get_num_desktops; then
  kill -0 "$wm" 2>/dev/null || start_openbox
  wait_until 300 xdotool get_num_desktops ||
    fail "openbox did not start: $(tail -n 5 "$work/openbox.log" 2>/dev/null)"
fi

# start_preview PROGRAM ARGS...: the preview's page, 900 pixels wide once its layout applies.
start_preview() {
  QT_QPA_PLATFORM=xcb "$@" >"$work/out" 2>&1 &
  app=$!
  pids+=($app)
  # The program's own window, not the frame the window manager puts around it.
  wait_until 100 xdotool search --all --pid "$app" --name '^Verdane preview$' || fail "no window"
  wid=$(xdotool search --all --pid "$app" --name '^Verdane preview$' | head -n1)
  wait_until 100 grep -q ready "$work/out" || fail "preview not ready"
  wait_until 50 bash -c "[ \"\$(xdotool getwindowgeometry --shell $wid | grep WIDTH)\" = WIDTH=900 ]" ||
    fail "layout size not applied: $(geometry)"
}

# geometry [WINDOW]: "X Y WIDTH HEIGHT" of the page or the given window.
geometry() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "${1:-$wid}")"
  echo "$X $Y $WIDTH $HEIGHT"
}
is_at() { [ "$(geometry)" = "$*" ]; }
last_buttons() { [ "$(grep '^buttons' "$work/out" | tail -n1)" = "$*" ]; }
# screenshot NAME: the whole screen, kept in $SCREENSHOT_DIR when that is set.
screenshot() {
  [ -n "${SCREENSHOT_DIR:-}" ] || return 0
  mkdir -p "$SCREENSHOT_DIR"
  import -window root "$SCREENSHOT_DIR/$1.png"
}
# wait_for_exit CODE: the preview ends within 10 s with that exit code.
wait_for_exit() {
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "still running"
  local code=0
  wait "$app" || code=$?
  [ "$code" -eq "$1" ] || fail "exit code $code, wanted $1"
}
# window_geometry WID: sets X, Y, WIDTH, HEIGHT of the window.
window_geometry() {
  local SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
}
# click_at WID DX DY [BUTTON]: a click at a point of the window.
click_at() {
  window_geometry "$1"
  xdotool mousemove --sync $((X + $2)) $((Y + $3)) click "${4:-1}"
}
