#!/usr/bin/env bash
# Sets up (packages, build) and starts the desktop program from build/dist/. Without a display it
# shows the command-line rewrite of the sample article instead.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$root/build"
log="$root/build/setup.log"
echo "Setting up Verdane (packages and build); details in $log"
if ! "$root/scripts/setup.sh" >"$log" 2>&1; then
  echo "Set-up failed. The end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/dist/verdane" "$@"
fi
echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset); the command-line rewrite of examples/article.txt instead:"
exec "$root/build/dist/verdane-cli" rewrite --mode 4 "$root/examples/article.txt"
