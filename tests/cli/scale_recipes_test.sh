#!/usr/bin/env bash
# The recipes of "Rewriting at scale" in the README, run on this machine:
# - GNU parallel over many articles and over JSON Lines shards gives what one verdane-cli gives;
# - the Hadoop Streaming mapper and the Spark RDD.pipe command, taken word for word from the
#   README, run in a worker's folder laid out as those engines lay it out (the shipped archive
#   unpacked as verdane/), give what one verdane-cli gives for the same shard.
# Usage: scale_recipes_test.sh PROGRAM-FOLDER README
set -euo pipefail
dist=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cli=$dist/verdane-cli

# A dictionary of known pairs, and articles that use them.
db=$work/dzall.db
sqlite3 "$db" "create table jinyici (benci TEXT, jinyici TEXT, bzdy INTEGER);
  create unique index jinyici_benci on jinyici(benci);
  insert into jinyici values ('美丽', '漂亮', 0), ('城市', '都市', 0), ('自强不息', '发奋图强', 0);"
mkdir -p "$work/in/a" "$work/in/b"
for i in $(seq 1 10); do
  printf '第%d篇：美丽的城市，自强不息。\n' "$i" > "$work/in/$([ $((i % 2)) = 0 ] && echo a || echo b)/$i.txt"
done
for i in $(seq 1 500); do
  printf '{"id":%d,"text":"第%d行：美丽的城市","lang":"zh"}\n' "$i" "$i"
done > "$work/all.jsonl"
"$cli" --db "$db" rewrite --mode 2 --jsonl < "$work/all.jsonl" > "$work/expected.jsonl"
grep -q '"text":"第500行：漂亮的都市","lang":"zh","count":2,"rate":0.3636,"replacements":2}' "$work/expected.jsonl" \
  || fail "the single run did not rewrite"

# GNU parallel: one verdane-cli per article, the same relative paths below out/.
(cd "$work/in" && find . -name '*.txt' | parallel --will-cite -j2 \
  "mkdir -p ../out-files/{//} && $cli --db $db rewrite --mode 2 {} -o ../out-files/{}")
"$cli" --db "$db" rewrite --mode 2 "$work/in" -o "$work/out-folder" 2>/dev/null
diff -r "$work/out-files" "$work/out-folder" || fail "parallel over files differs from the folder run"

# GNU parallel: one JSON Lines stream cut into blocks, answers kept in order (-k).
parallel --will-cite --pipe -k -j2 -N 100 "$cli" --db "$db" rewrite --mode 2 --jsonl \
  < "$work/all.jsonl" > "$work/piped.jsonl"
cmp "$work/piped.jsonl" "$work/expected.jsonl" || fail "parallel --pipe differs"

# GNU parallel: shards on disk, one output beside each.
mkdir -p "$work/shards"
split -l 120 -d --additional-suffix=.jsonl "$work/all.jsonl" "$work/shards/part-"
parallel --will-cite -j2 "$cli --db $db rewrite --mode 2 --jsonl < {} > {.}.out" ::: "$work"/shards/*.jsonl
cat "$work"/shards/*.out | cmp - "$work/expected.jsonl" || fail "parallel over shards differs"

# The worker's folder of Hadoop and Spark: the archive made as the README says, unpacked as
# verdane/ in the task's working folder.
mkdir -p "$work/ship" "$work/task/verdane"
cp "$cli" "$db" "$work/ship/"  # the shipped dictionary's place: beside the program
tar czf "$work/verdane.tar.gz" -C "$work/ship" verdane-cli dzall.db
tar xzf "$work/verdane.tar.gz" -C "$work/task/verdane"
chmod -R a-w "$work/task/verdane"  # localized files may be read-only
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mapper=$(sed -n "s/.*-mapper '\([^']*\)'.*/\1/p" "$readme")
piped=$(sed -n 's/.*\.pipe("\([^"]*\)").*/\1/p' "$readme")
[ -n "$mapper" ] || fail "no -mapper '...' in the README"
[ -n "$piped" ] || fail "no .pipe(\"...\") in the README"
head -n 200 "$work/all.jsonl" > "$work/shard.jsonl"
head -n 200 "$work/expected.jsonl" > "$work/shard.expected"
for command in "$mapper" "$piped"; do
  (cd "$work/task" && env -i PATH=/usr/bin:/bin sh -c "$command" < "$work/shard.jsonl" > "$work/shard.out") \
    || fail "the command failed: $command"
  cmp "$work/shard.out" "$work/shard.expected" || fail "differs: $command"
done
echo "all recipes give the single run's output"
