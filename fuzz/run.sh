#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer (address and undefined-behaviour sanitizers)
# into build-fuzz/, then fuzzes one of them for the given time:
#
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#
# A run that takes longer than 10 seconds or more than 1 GiB for one input is a finding
# (-timeout, -rss_limit_mb; options given after SECONDS come later and win).
#
# New interesting inputs collect in build-fuzz/corpus/TARGET (the seeds in fuzz/corpus/TARGET
# are only read); an input that makes the target fail is copied into fuzz/regressions/TARGET,
# where the normal test run feeds it to the target from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [ ! -f "$root/fuzz/$target.cpp" ]; then
  echo "no fuzz target $target (fuzz/$target.cpp)" >&2
  exit 2
fi

# clang and its libFuzzer runtime, installed when missing.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=$root/build-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVERDANE_FUZZ=ON -DVERDANE_TESTS=OFF -DVERDANE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j2

# A slow or bloated input is a finding: every target runs with a time and memory limit. The
# session targets take inputs as long as frames near the session's 5,000,000-byte buffer, which
# need more memory. Options given on the command line come later and win.
defaults=(-timeout=10 -rss_limit_mb=1024)
case $target in
  session|session_worker) defaults=(-timeout=10 -rss_limit_mb=4096 -max_len=5000100) ;;
esac

work=$build/corpus/$target
artifacts=$build/artifacts/$target
regressions=$root/fuzz/regressions/$target
mkdir -p "$work" "$artifacts" "$regressions"
status=0
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
  -print_final_stats=1 ${defaults[@]+"${defaults[@]}"} "$@" "$work" "$root/fuzz/corpus/$target" || status=$?

shopt -s nullglob
kept=0
for f in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
  # An input an earlier run already kept is not counted again.
  [ -e "$regressions/$(basename "$f")" ] && continue
  cp "$f" "$regressions/"
  kept=$((kept + 1))
done
[ $kept -gt 0 ] && echo "kept $kept failing input(s) in fuzz/regressions/$target"
exit $status
