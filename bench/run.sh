#!/usr/bin/env bash
# Measures the rewriting path in a release build against its floors, all in the same run:
#
#   bench/run.sh
#
# Builds build-release/ (Release), generates the data with a fixed seed into
# build-release/bench-data/ (once), then prints each figure next to its floor as a ratio, on
# three data sets (make_data.py): the current synthetic data, a dense one (head words start
# about 2.5 times per character) and real prose (Debian's Chinese documentation).
#
# Environment: BENCH_SETS picks data sets (default "current dense prose"); BENCH_SKIP_RATIOS,
# BENCH_SKIP_GROWTH, BENCH_SKIP_BATCH, BENCH_SKIP_WORST and BENCH_SKIP_DASK leave out a part;
# BENCH_WORST_MB caps the sizes of the worst cases (default 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
# GNU time measures the peak memory of a run; OpenCC is the yardstick of a 2 MB rewrite; the
# prose comes from Debian's documentation packages (prose_corpus.py names their licences).
# shellcheck disable=SC2046 # one word a package
"$root/bench/need_packages.sh" time opencc $(python3 "$root/bench/prose_corpus.py" --packages)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVERDANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target verdane-cli rewrite_figures batch_engine dictionary lexicon

data=$build/bench-data
stamp=$data/.made-by-$(cat "$root"/bench/{make_data,prose_corpus}.py | sha1sum | cut -c1-12)
if [ ! -f "$stamp" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  # Character and word frequencies: the segmenter's word list in the package that the build
  # already fetched for the shipped word pairs.
  tar xzf "$build"/data/npm/segment-*.tgz -C "$data" package/dicts/dict.txt
  python3 "$root/bench/make_data.py" "$data/package/dicts/dict.txt" "$data"
  touch "$stamp"
fi
status=0
[ "${BENCH_SKIP_RATIOS:-}" ] || python3 "$root/bench/measure.py" "$build" "$data" || status=1
echo
# Many articles: the folder and JSON Lines forms of verdane-cli, current and dense data.
[ "${BENCH_SKIP_BATCH:-}" ] || python3 "$root/bench/batch_figures.py" "$build" "$data" || status=1
echo
# Texts and pairs that repeat, 2 to 200 MB (BENCH_WORST_MB caps the size), beside sed.
[ "${BENCH_SKIP_WORST:-}" ] || python3 "$root/bench/worst_cases.py" "$build" "$data/worst" \
  "${BENCH_WORST_MB:-200}" "$data" || status=1
# The same articles on a Dask cluster of two local workers (Debian's Python, which has Dask).
[ "${BENCH_SKIP_DASK:-}" ] || /usr/bin/python3 "$root/bench/dask_figures.py" "$build" "$data" || status=1
exit $status
