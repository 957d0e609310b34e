#!/usr/bin/env bash
# Sets up (packages, build of the program folder build/dist/ only) and starts the desktop
# program. Without a display it shows the command-line rewrite of the sample article instead.
# Notes go to standard error: standard output carries only what the program writes.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$root/build"
log="$root/build/setup.log"
echo "Setting up Verdane (packages and build); details in $log" >&2
fail() {
  echo "$1 The end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
"$root/scripts/setup.sh" --packages-only >"$log" 2>&1 || fail "Set-up failed."

# Reads the build's output and shows its progress in one short line (a line per tenth when
# standard error is no terminal).
progress() {
  local line pct last=-1
  while IFS= read -r line; do
    echo "$line" >>"$log"
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      pct=${BASH_REMATCH[1]}
    elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      pct=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    else
      continue
    fi
    if [ -t 2 ]; then
      [ "$pct" != "$last" ] && printf '\rBuilding the program: %3d%%' "$pct" >&2
    elif [ $((pct / 10)) != $((last / 10)) ] || [ "$last" = -1 ]; then
      echo "Building the program: $pct%" >&2
    fi
    last=$pct
  done
  [ -t 2 ] && [ "$last" != -1 ] && echo >&2
  return 0
}

# Only what the program folder needs: no tests, benchmarks or fuzzers (test.sh builds those).
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$root/build" -DVERDANE_WERROR=$werror -DVERDANE_TESTS=OFF \
  -DVERDANE_BENCH=OFF -DVERDANE_FUZZ=OFF >>"$log" 2>&1 || fail "Configuring the build failed."
if ! cmake --build "$root/build" -j"$(nproc)" 2>&1 | progress; then
  fail "The build failed."
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/dist/verdane" "$@"
fi
echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset); the command-line rewrite of examples/article.txt instead:" >&2
exec "$root/build/dist/verdane-cli" rewrite --mode 4 "$root/examples/article.txt"
