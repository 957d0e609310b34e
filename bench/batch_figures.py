#!/usr/bin/env python3
"""Throughput of verdane-cli's batch forms, for bench/run.sh:

    batch_figures.py BUILD_DIR DATA_DIR

On the current and the dense data of make_data.py in DATA_DIR (BENCH_SETS picks them; the prose
is left out): uses the set's 300,000-pair dictionary and 2 MB article, cuts 10,000 articles of
2 KB from it (fixed seed) into DATA_DIR/batch/ (the dense set: batch-dense/; a folder tree in
GB18030 and the same texts as JSON Lines), and times, best of five rounds that each run every
one once:
  - the dictionary loaded and nothing rewritten (an empty JSON Lines stream): the start cost;
  - the folder form with -j 1 and -j 2, and the JSON Lines form (one process);
and prints articles per second per core once the dictionary is loaded (articles over the
processor time beyond the start) next to the floor (5,000 on the current data, 2,500 on the
dense data), and the -j 2 speed-up (wall time
beyond the start) next to the floor of 1.7. For comparison it prints what the engine alone
achieves on the same articles (batch_engine: the texts in memory, best of three rounds).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import time

SEED = 20261216
ARTICLES = 10_000
ARTICLE_BYTES = 2_000
PER_FOLDER = 1_000
# Articles per processor second, by data set: (file prefix of make_data.py, floor).
SETS = {"current": ("", 5_000), "dense": ("dense-", 2_500)}
FLOOR_SPEEDUP = 1.7
ROUNDS = 5


def make_articles(data, prefix=""):
    batch = os.path.join(data, "batch" + (f"-{prefix.rstrip('-')}" if prefix else ""))
    stamp = os.path.join(batch, f".made-{SEED}-{ARTICLES}-{ARTICLE_BYTES}")
    if os.path.exists(stamp):
        return batch
    shutil.rmtree(batch, ignore_errors=True)
    with open(os.path.join(data, f"{prefix}article-2m.txt"), "rb") as f:
        text = f.read().decode("gb18030")
    rng = random.Random(SEED)
    with open(os.path.join(batch + ".jsonl.tmp"), "w", encoding="utf-8") as jsonl:
        for i in range(ARTICLES):
            start = rng.randrange(0, len(text) - ARTICLE_BYTES)
            piece, size = [], 0
            for c in text[start:]:
                n = len(c.encode("gb18030"))
                if size + n > ARTICLE_BYTES:
                    break
                piece.append(c)
                size += n
            article = "".join(piece)
            folder = os.path.join(batch, "articles", f"{i // PER_FOLDER:02d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"{i:05d}.txt"), "wb") as f:
                f.write(article.encode("gb18030"))
            jsonl.write(json.dumps({"id": i, "text": article}, ensure_ascii=False) + "\n")
    os.replace(batch + ".jsonl.tmp", os.path.join(batch, "articles.jsonl"))
    open(stamp, "w").close()
    return batch


def run(cmd, stdin_path=None, before=None):
    """Wall and CPU (user + system) seconds of one run of cmd."""
    if before:
        before()
    with open(stdin_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return wall, usage.ru_utime + usage.ru_stime


def best_of_rounds(runs, rounds=ROUNDS):
    """Each named run once per round, the rounds one after the other, and per name the fastest
    wall and the least processor time: a spell of other work on the machine then slows one
    round of every figure instead of every run of one."""
    results = {name: [] for name in runs}
    for _ in range(rounds):
        for name, args in runs.items():
            results[name].append(run(*args))
    return {name: (min(w for w, _ in r), min(c for _, c in r)) for name, r in results.items()}


def measure(build, data, name):
    """Prints the figures of one data set; whether its goals were met."""
    prefix, floor_rate = SETS[name]
    cli = os.path.join(build, "dist", "verdane-cli")
    db = os.path.join(data, f"{prefix}dict-300000.db")
    batch = make_articles(data, prefix)
    articles = os.path.join(batch, "articles")
    out = os.path.join(batch, "out")

    def clear():
        # No outputs of the last run, and every input in the page cache, as the JSON Lines
        # form's single input file mostly is: the machine here lets its file cache go every
        # few minutes, and reading 10,000 files back from its disk costs processor time (the
        # virtual disk's notifications) that is no part of rewriting them.
        shutil.rmtree(out, ignore_errors=True)
        for folder, _, names in os.walk(articles):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    f.read()
    base = [cli, "--db", db, "rewrite", "--mode", "2"]
    stream_input = os.path.join(batch, "articles.jsonl")

    folder_args = lambda j: (base + ["--encoding", "gb18030", articles, "-o", out, "-j", str(j)],
                             None, clear)
    figures = best_of_rounds({
        "start": (base + ["--jsonl"],),
        "folder 1": folder_args(1),
        "folder 2": folder_args(2),
        "stream": (base + ["--jsonl"], stream_input, lambda: open(stream_input, "rb").read()),
    })
    start, stream = figures["start"], figures["stream"]
    folder = {j: figures[f"folder {j}"] for j in (1, 2)}
    clear()
    load = os.getloadavg()[0]

    ok = True

    def report(name, value, floor, good):
        nonlocal ok
        ok &= good
        print(f"{name:<62} {value:>9} {floor:>7}  {'met' if good else 'NOT MET'}")

    # Per core: articles over the processor time the run took beyond the start (user + system
    # time of all its threads), so other programs on the machine do not count against it.
    # The speed-up is wall time, and needs the cores free of other work.
    print(f"{name} data: {ARTICLES:,} articles of {ARTICLE_BYTES:,} bytes, the 300,000-pair "
          f"dictionary, mode 2")
    print(f"start (the dictionary loaded, nothing rewritten): {start[0] * 1000:.0f} ms wall, "
          f"{start[1] * 1000:.0f} ms processor")
    print(f"{'figure':<62} {'value':>9} {'floor':>7}")
    for j in (1, 2):
        rate = ARTICLES / (folder[j][1] - start[1])
        report(f"folder -j {j}: articles per processor second", f"{rate:,.0f}",
               f"{floor_rate:,}", rate >= floor_rate)
    rate = ARTICLES / (stream[1] - start[1])
    report("--jsonl: articles per processor second", f"{rate:,.0f}", f"{floor_rate:,}",
           rate >= floor_rate)
    speedup = (folder[1][0] - start[0]) / (folder[2][0] - start[0])
    report("folder -j 2 against -j 1, wall time beyond the start", f"{speedup:.2f}",
           f"{FLOOR_SPEEDUP}", speedup >= FLOOR_SPEEDUP)
    engine = subprocess.run([os.path.join(build, "bench", "batch_engine"), db, articles, "3"],
                            check=True, capture_output=True, text=True).stdout.split()
    per_article = float(engine[engine.index("us_per_article") + 1])
    print(f"the engine alone (PairIndex::Rewrite, texts in memory): {per_article:.0f} us per "
          f"article, {1e6 / per_article:,.0f} articles per processor second")
    print(f"wall: folder -j 1 {folder[1][0]:.2f} s, -j 2 {folder[2][0]:.2f} s, --jsonl "
          f"{stream[0]:.2f} s; {os.cpu_count()} cores, load average {load:.1f} at the end")
    return ok


def main():
    build, data = sys.argv[1], sys.argv[2]
    names = os.environ.get("BENCH_SETS", "current dense").replace(",", " ").split()
    ok = True
    for name in (n for n in SETS if n in names):
        ok &= measure(build, data, name)
        print()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
