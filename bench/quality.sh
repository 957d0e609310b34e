#!/usr/bin/env bash
# Rewrite quality on Chinese prose that nobody here wrote: for each mode, the changes per 1,000
# characters and the share of them that begin or end inside a word as the segmenter cuts the
# source; with the shipped (reviewed) dictionary and with every pair of the word list, with and
# without keeping words whole. The prose comes from Debian's documentation packages (see
# prose_corpus.py for the packages and their licences), installed here when missing.
#   bench/quality.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
# shellcheck disable=SC2046 # one word a package
"$root/bench/need_packages.sh" $(python3 "$root/bench/prose_corpus.py" --packages)
cmake --build "$build" --target quality_figures make_dictionary >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/prose_corpus.py" --part tune >"$work/tune.txt"
python3 "$root/bench/prose_corpus.py" --part held-out >"$work/held-out.txt"
"$build/data/make_dictionary" "$build/data/synonym.txt" "$work/unreviewed.db" >/dev/null
lexicon=$build/dist/lexicon.dat
printf 'corpus\tdictionary\twords\tmode\tcharacters\tchanges\tper 1,000\tcut inside a word\n'
for corpus in held-out tune; do
  for dict in reviewed unreviewed; do
    db=$build/data/dzall.db
    [ "$dict" = unreviewed ] && db=$work/unreviewed.db
    for keep in off on; do
      flag=()
      [ "$keep" = on ] && flag=(--keep-words)
      "$build/bench/quality_figures" "${flag[@]}" "$db" "$lexicon" "$work/$corpus.txt" \
        "$corpus	$dict	$keep"
    done
  done
done
