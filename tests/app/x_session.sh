# Sourced by the tests of real windows: a virtual X server with a window manager, ended with the
# test. Sets DISPLAY and $work (a temporary folder, removed at the end); offers wait_until, fail
# and the array pids of processes to end.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/out" ] && sed 's/^/  program: /' "$work/out" >&2; exit 1; }
# wait_until TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds or time runs out.
wait_until() {
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The server picks a free display itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_until 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
wait_until 100 xdotool getmouselocation || fail "X server not answering"

# The window manager keeps 30 pixels at the top and 40 at the bottom for panels.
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
