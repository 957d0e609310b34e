#!/usr/bin/env bash
# Installs the missing Debian packages, then configures and builds everything (tests and
# benchmarks too) into build/; with --packages-only just the packages.
# Sourced by run.sh and test.sh; a no-op for packages that are already there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches the pinned word list; a machine may already have Node.js from elsewhere.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# run.sh builds the program folder on its own.
[ "${1:-}" = "--packages-only" ] && exit 0

werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$root/build" -DVERDANE_WERROR=$werror -DVERDANE_TESTS=ON -DVERDANE_BENCH=ON >/dev/null
cmake --build "$root/build" -j"$(nproc)"
