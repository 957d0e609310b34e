#!/usr/bin/env bash
# Takes the screenshots under docs/ on a virtual screen: the main page and the custom word page
# from the real program as the end-to-end test drives it, the menu and the message box from the
# built skin preview with a window manager and a compositing manager (for the menu's
# translucent shadow).
# Needs xvfb, openbox, xcompmgr, xdotool and imagemagick; run after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preview="$root/build/tests/app/verdane_skin_preview"
out="$root/docs"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 70 120); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
export DISPLAY=$display
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#dfe6e3' 2>/dev/null || true
openbox >/dev/null 2>&1 & pids+=($!)
xcompmgr >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.1; done

# shot NAME CROP ARGS...: opens the preview, waits for it to settle, saves the cropped screen.
shot() {
  local name=$1 crop=$2; shift 2
  "$preview" "$@" >"$work/$name.log" 2>&1 & local p=$!
  for _ in $(seq 100); do grep -q ready "$work/$name.log" 2>/dev/null && break; sleep 0.1; done
  sleep 1.5
  import -window root "$work/$name.png"
  convert "$work/$name.png" -crop "$crop" +repage "$out/$name.png"
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
}

shot menu 560x360+180+160 main --menu
shot messagebox 440x250+420+285 main --messagebox
"$root/tests/app/program_e2e_test.sh" "$root/build/dist" "$out" >/dev/null
echo "screenshots written to $out"
