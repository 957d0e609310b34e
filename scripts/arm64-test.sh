#!/usr/bin/env bash
# Builds the engine, the store and verdane-cli with their tests for arm64 (Debian's cross
# compiler) and runs the tests under qemu-user. Everything lands in build-arm64/ (or the folder
# given as VERDANE_ARM64_BUILD): Debian's arm64 libraries are unpacked into its sysroot/, never
# installed on this machine. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VERDANE_ARM64_BUILD:-$root/build-arm64}
sysroot=$build/sysroot
started=$SECONDS

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# This machine's tools: the cross compiler, the emulator, and what the build needs anyway.
host_packages=(g++-aarch64-linux-gnu qemu-user cmake pkg-config python3 sqlite3 parallel)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches the pinned word list that the build turns into dzall.db.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The arm64 packages the build links with and the tests run on, unpacked into the sysroot.
# Unpacking touches nothing outside it, so the host's own -dev packages stay as they are.
arm64_packages=(libc6 libc6-dev linux-libc-dev libcrypt1 libcrypt-dev libgcc-s1 libstdc++6
                libsqlite3-0 libsqlite3-dev libgtest-dev libgmock-dev libmsgpack-cxx-dev
                nlohmann-json3-dev)
stamp=$sysroot/.packages
if [ "$(cat "$stamp" 2>/dev/null)" != "${arm64_packages[*]}" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    apt_get update -qq
  fi
  debs=$build/debs
  rm -rf "$sysroot" "$debs"
  mkdir -p "$sysroot" "$debs"
  names=()
  for p in "${arm64_packages[@]}"; do
    # Packages for every architecture (headers only) have no arm64 build of their own.
    arch=$(apt-cache show --no-all-versions "$p" 2>/dev/null | sed -n 's/^Architecture: //p' | head -n 1)
    if [ "$arch" = all ]; then
      names+=("$p")
    else
      names+=("$p:arm64")
    fi
  done
  if ! (cd "$debs" && apt-get download -qq "${names[@]}" 2>/dev/null); then
    apt_get update -qq
    (cd "$debs" && apt-get download -qq "${names[@]}")
  fi
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  echo "${arm64_packages[*]}" > "$stamp"
fi

echo "arm64 build in $build"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DVERDANE_ARM64_SYSROOT="$sysroot" -DVERDANE_GUI=OFF -DVERDANE_BENCH=OFF \
  -DVERDANE_WERROR=$werror >/dev/null
cmake --build "$build" -j"$(nproc)" > "$build/build.log" 2>&1 || {
  tail -n 60 "$build/build.log"
  echo "arm64 build failed (whole log: $build/build.log)" >&2
  exit 1
}
echo "arm64 build done after $((SECONDS - started)) s"

# Tests labelled native-only run a copied program file by itself, which an arm64 file is not
# here. Printed: only what did not pass (with its output), and ctest's summary.
cd "$build"
set +e
ctest --output-on-failure -j"$(nproc)" -LE native-only "$@" 2>&1 |
  grep -vE '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$'
status=${PIPESTATUS[0]}
set -e
echo "arm64 build and tests took $((SECONDS - started)) s"
exit $status
