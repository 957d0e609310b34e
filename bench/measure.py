#!/usr/bin/env python3
"""Measurements of bench/run.sh: every figure next to its floor, measured in the same run.

    measure.py BUILD_DIR DATA_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

MODE2 = "select benci,jinyici from jinyici where length(benci) >=2 and length(jinyici) >=2"
ARTICLES = ["2k", "20k", "200k", "2m"]
DICTS = [30_000, 100_000, 300_000]
# What a run may hold besides 4 x (text + pair rows): the program, its libraries, buffers.
FEW_MIB = 8 * 2**20


def run_once(cmd, stdin_path=None, setup=None):
    """Processor time (user and system, in seconds) and peak resident memory in bytes of one
    run of cmd. Processor time rather than wall time: other work on the machine does not count
    and both sides of a ratio are measured alike. The peak comes from GNU time, which starts cmd
    from its own small process: a process started from this one would report this script's
    memory as its own peak (the kernel keeps the peak of the memory a process had before its
    exec)."""
    if setup:
        setup()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdin=stdin,
                                stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        kib = int(peak.read().split()[-1])
    took = usage.ru_utime + usage.ru_stime
    if stdin_path:
        stdin.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return took, kib * 1024


def best(cmd, repeat=3, **kw):
    runs = [run_once(cmd, **kw) for _ in range(repeat)]
    return min(t for t, _ in runs), max(m for _, m in runs)


def figures(build, db, article, sequential=False, keep_words=None):
    cmd = [os.path.join(build, "bench", "rewrite_figures"), db, article]
    if sequential:
        cmd.append("--sequential")
    if keep_words:
        cmd += ["--keep-words", keep_words]
    words = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return {k: float(v) for k, v in zip(words[::2], words[1::2])}


def main():
    build, data = sys.argv[1], sys.argv[2]
    cli = os.path.join(build, "dist", "verdane-cli")
    sqlite = shutil.which("sqlite3")
    db = os.path.join(data, "dict-300000.db")
    article = {a: os.path.join(data, f"article-{a}.txt") for a in ARTICLES}
    selected = len(subprocess.run([sqlite, db, MODE2], check=True, capture_output=True).stdout)
    ok = True

    def report(name, value, floor, goal, ratio, good):
        nonlocal ok
        ok &= good
        print(f"{name:<44} {value:>12} {floor:>12} {ratio:>9}  {goal:<12} {'met' if good else 'NOT MET'}")

    print(f"{'figure':<44} {'value':>12} {'floor':>12} {'ratio':>9}  goal")

    # The engine alone against the sequential engine, same pairs, same text.
    f = figures(build, db, article["20k"], sequential=True)
    ratio = f["sequential_ms"] / f["whole_ms"]
    report(f"RewriteText 20 KB, {int(f['pairs'])} pairs (vs sequential)",
           f"{f['whole_ms']:.2f} ms", f"{f['sequential_ms']:.0f} ms", "<= 1/100",
           f"1/{ratio:.0f}", ratio >= 100 and f["same"] == 1)
    ratio = f["sequential_ms"] / f["fast_ms"]
    report("  PairIndex kept between runs", f"{f['fast_ms']:.2f} ms",
           f"{f['sequential_ms']:.0f} ms", "", f"1/{ratio:.0f}", True)
    print(f"{'  same output as the sequential engine':<44} {'yes' if f['same'] == 1 else 'NO'}")
    report("PairIndex built (vs loading the pairs)", f"{f['index_ms']:.1f} ms",
           f"{f['load_ms']:.1f} ms", "<= 1", f"{f['index_ms'] / f['load_ms']:.2f}",
           f["index_ms"] <= f["load_ms"])

    # End to end against the sqlite3 shell writing the same rows to /dev/null.
    shell, shell_mem = best([sqlite, db, MODE2])
    for name, goal in (("20k", 2), ("2m", 3)):
        took, mem = best([cli, "rewrite", "--mode", "2", "--encoding", "gb18030", "--db", db,
                          article[name]])
        report(f"verdane-cli rewrite --mode 2, {name.upper()}B (vs sqlite3)", f"{took * 1000:.0f} ms",
               f"{shell * 1000:.0f} ms", f"<= {goal}", f"{took / shell:.2f}", took <= goal * shell)
        budget = 4 * (selected + os.path.getsize(article[name])) + FEW_MIB
        report(f"  peak memory (vs 4 x (pair rows + text) + 8 MiB)", f"{mem / 2**20:.1f} MiB",
               f"{budget / 2**20:.1f} MiB", "<= 1", f"{mem / budget:.2f}", mem <= budget)

    # Keeping words whole against the same rewrite without, end to end, with the bench's pairs
    # and with the shipped ones (fewer, so the rewrite itself is quicker and the segmenting
    # weighs more).
    shipped = os.path.join(build, "dist", "dzall.db")
    lexicon = os.path.join(build, "dist", "lexicon.dat")
    for name, pairs_db in (("300,000 pairs", db), ("shipped pairs", shipped)):
        for a in ("20k", "2m"):
            rewrite = [cli, "rewrite", "--mode", "2", "--encoding", "gb18030", "--db", pairs_db]
            took, _ = best(rewrite + [article[a]])
            kept, _ = best(rewrite + ["--keep-words", article[a]])
            report(f"rewrite --keep-words, {a.upper()}B, {name} (vs without)", f"{kept * 1000:.0f} ms",
                   f"{took * 1000:.0f} ms", "<= 2", f"{kept / took:.2f}", kept <= 2 * took)
        f = figures(build, pairs_db, article["2m"], keep_words=lexicon)
        print(f"  where it goes (2 MB, {name}): lexicon loaded {f['lexicon_ms']:.1f} ms, "
              f"segmented {f['segment_ms']:.1f} ms ({2 / f['segment_ms'] * 1000:.0f} MB/s), "
              f"rewritten {f['kept_ms']:.1f} ms (without: {f['whole_ms']:.1f} ms)")

    # Import of 100,000 lines against the shell inserting the same rows in one transaction.
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "dict.db")
        fresh = lambda: shutil.copyfile(db, copy)
        wordlist = os.path.join(data, "wordlist.txt")
        took, _ = best([cli, "import", "--db", copy, wordlist], repeat=3, setup=fresh)
        shell_import, _ = best([sqlite, copy], repeat=3, stdin_path=os.path.join(data, "wordlist.sql"),
                               setup=fresh)
        report("verdane-cli import, 100,000 lines (vs sqlite3)", f"{took * 1000:.0f} ms",
               f"{shell_import * 1000:.0f} ms", "<= 3", f"{took / shell_import:.2f}",
               took <= 3 * shell_import)

    # Growth with the article and with the dictionary.
    print()
    print("Processor ms, best of three, by article size and pairs: RewriteText (index built and")
    print("used once) | PairIndex::Rewrite (the index built beforehand)")
    sizes = " ".join(f"{a.upper() + 'B':>8}" for a in ARTICLES)
    print(f"{'pairs':>7} {sizes} |{sizes} {'load ms':>8}")
    for n in DICTS:
        path = os.path.join(data, f"dict-{n}.db")
        row = [figures(build, path, article[a]) for a in ARTICLES]
        print(f"{int(row[0]['pairs']):>7} " +
              " |".join(" ".join(f"{r[k]:>8.2f}" for r in row)
                        for k in ("whole_ms", "fast_ms")) +
              f" {row[0]['load_ms']:>8.1f}")
    print()
    print("verdane-cli rewrite --mode 2 end to end (processor ms) by article size, 300,000-pair file")
    print(" ".join(f"{a.upper() + 'B':>9}" for a in ARTICLES) + f" {'sqlite3':>9}")
    ends = [best([cli, "rewrite", "--mode", "2", "--encoding", "gb18030", "--db", db, article[a]])[0]
            for a in ARTICLES]
    print(" ".join(f"{t * 1000:>9.0f}" for t in ends) + f" {shell * 1000:>9.0f}")
    print()
    print("all goals met" if ok else "some goals NOT met")


if __name__ == "__main__":
    main()
