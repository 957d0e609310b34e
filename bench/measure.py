#!/usr/bin/env python3
"""Measurements of bench/run.sh: every figure next to its floor, measured in the same run, on
each data set of make_data.py.

    measure.py BUILD_DIR DATA_DIR

BENCH_SETS (default "current dense prose") picks the data sets; BENCH_SKIP_GROWTH leaves out
the tables of growth with the article and the dictionary (current data).
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

MODE2 = "select benci,jinyici from jinyici where length(benci) >=2 and length(jinyici) >=2"
ARTICLES = ["2k", "20k", "200k", "2m"]
DICTS = [30_000, 100_000, 300_000]
# What a run may hold besides 4 x (text + pair rows): the program, its libraries, buffers.
FEW_MIB = 8 * 2**20


class DataSet:
    """One data set: its dictionary, articles (by size name), word list to import and the most
    the 2 MB rewrite may take against the sqlite3 shell reading the pairs."""

    def __init__(self, name, about, data, prefix, dictionary, word_list, goal_2m):
        self.name, self.about, self.goal_2m = name, about, goal_2m
        self.db = os.path.join(data, dictionary)
        self.article = {a: os.path.join(data, f"{prefix}article-{a}.txt") for a in ("20k", "2m")}
        self.word_list = os.path.join(data, f"{word_list}.txt")
        self.word_list_sql = os.path.join(data, f"{word_list}.sql")


def data_sets(data):
    return {
        "current": DataSet("current", "random words by their frequency", data, "",
                           "dict-300000.db", "wordlist", 3),
        "dense": DataSet("dense", "a few phrases over a skewed set of characters", data,
                         "dense-", "dense-dict-300000.db", "dense-wordlist", 10),
        "prose": DataSet("prose", "Debian's Chinese documentation (prose_corpus.py)", data,
                         "prose-", "dict-300000.db", "wordlist", 3),
    }


def chosen_sets():
    names = os.environ.get("BENCH_SETS", "current dense prose").replace(",", " ").split()
    unknown = set(names) - {"current", "dense", "prose"}
    if unknown:
        sys.exit(f"BENCH_SETS: no data set {' '.join(sorted(unknown))}")
    return names


def density(db, article):
    """Occurrences of the mode-2 head words that begin at a character, per character of the
    article (GB18030): 1.0 means that on average one head word begins at each character."""
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as connection:
        heads = {h for h, _ in connection.execute(MODE2)}
    with open(article, "rb") as f:
        text = f.read().decode("gb18030")
    lengths = sorted({len(h) for h in heads})
    found = sum(1 for i in range(len(text)) for n in lengths if text[i:i + n] in heads)
    return found / max(1, len(text))


def run_once(cmd, stdin_path=None, setup=None, stderr=None):
    """Processor time (user and system, in seconds) and peak resident memory in bytes of one
    run of cmd. Processor time rather than wall time: other work on the machine does not count
    and both sides of a ratio are measured alike. The peak comes from GNU time, which starts cmd
    from its own small process: a process started from this one would report this script's
    memory as its own peak (the kernel keeps the peak of the memory a process had before its
    exec). stderr (if given) takes cmd's standard error, as subprocess takes it."""
    if setup:
        setup()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd, stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=stderr)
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


class Report:
    """Prints figures beside their floors and remembers whether every goal was met."""

    def __init__(self):
        self.ok = True

    def header(self):
        print(f"{'figure':<52} {'value':>10} {'floor':>10} {'ratio':>7}  goal")

    def line(self, name, value, floor, goal, ratio, good):
        self.ok &= good
        print(f"{name:<52} {value:>10} {floor:>10} {ratio:>7}  {goal:<8} "
              f"{'met' if good else 'NOT MET'}")


def selected_bytes(sqlite, db):
    return len(subprocess.run([sqlite, db, MODE2], check=True, capture_output=True).stdout)


def measure_set(build, s, report, imports, opencc, tmp):
    """The figures of one data set; imports caches the import figure by dictionary (the prose
    shares the current data's)."""
    cli = os.path.join(build, "dist", "verdane-cli")
    sqlite = shutil.which("sqlite3")
    selected = selected_bytes(sqlite, s.db)
    print(f"{s.name} data: {s.about}; {os.path.basename(s.db)}")
    report.header()

    # The engine alone against the sequential engine, same pairs, same text.
    f = figures(build, s.db, s.article["20k"], sequential=True)
    ratio = f["sequential_ms"] / f["whole_ms"]
    report.line(f"RewriteText 20 KB, {int(f['pairs'])} pairs (vs sequential)",
                f"{f['whole_ms']:.2f} ms", f"{f['sequential_ms']:.0f} ms", "<= 1/100",
                f"1/{ratio:.0f}", ratio >= 100 and f["same"] == 1)
    ratio = f["sequential_ms"] / f["fast_ms"]
    report.line("  PairIndex kept between runs", f"{f['fast_ms']:.2f} ms",
                f"{f['sequential_ms']:.0f} ms", "", f"1/{ratio:.0f}", True)
    print(f"{'  same output as the sequential engine':<52} {'yes' if f['same'] == 1 else 'NO'}")
    report.line("PairIndex built (vs loading the pairs)", f"{f['index_ms']:.1f} ms",
                f"{f['load_ms']:.1f} ms", "<= 1", f"{f['index_ms'] / f['load_ms']:.2f}",
                f["index_ms"] <= f["load_ms"])

    # End to end against the sqlite3 shell writing the same rows to /dev/null, and at 2 MB
    # against OpenCC converting the same text with its own dictionary.
    shell, _ = best([sqlite, s.db, MODE2])
    for size, goal in (("20k", 2), ("2m", s.goal_2m)):
        took, mem = best(rewrite_command(cli, s.db, s.article[size]))
        report.line(f"verdane-cli rewrite --mode 2, {size.upper()}B (vs sqlite3)",
                    f"{took * 1000:.0f} ms", f"{shell * 1000:.0f} ms", f"<= {goal}",
                    f"{took / shell:.2f}", took <= goal * shell)
        peak_memory(mem, selected, s.article[size], report)
        if size == "2m":
            against_opencc(opencc, s.article[size], took, report, tmp)
    if s.name == "prose":
        # The shipped pairs on the same prose: a dictionary of a few thousand pairs.
        shipped = os.path.join(build, "dist", "dzall.db")
        took, mem = best(rewrite_command(cli, shipped, s.article["2m"]))
        print("verdane-cli rewrite --mode 2, 2MB, the shipped dzall.db")
        against_opencc(opencc, s.article["2m"], took, report, tmp)
        peak_memory(mem, selected_bytes(sqlite, shipped), s.article["2m"], report)

    # Import of 100,000 lines against the shell inserting the same rows in one transaction.
    key = (s.db, s.word_list)
    if key not in imports:
        copy = os.path.join(tmp, "dict.db")
        fresh = lambda: shutil.copyfile(s.db, copy)
        took, _ = best([cli, "import", "--db", copy, s.word_list], repeat=3, setup=fresh)
        shell_import, _ = best([sqlite, copy], repeat=3, stdin_path=s.word_list_sql, setup=fresh)
        imports[key] = took, shell_import
    took, shell_import = imports[key]
    report.line("verdane-cli import, 100,000 lines (vs sqlite3)", f"{took * 1000:.0f} ms",
                f"{shell_import * 1000:.0f} ms", "<= 3", f"{took / shell_import:.2f}",
                took <= 3 * shell_import)
    print()


def keep_words_cost(build, s, report):
    """Keeping words whole against the same rewrite without, end to end, with the set's pairs
    and with the shipped ones (fewer, so the rewrite itself is quicker and the segmenting weighs
    more)."""
    cli = os.path.join(build, "dist", "verdane-cli")
    shipped = os.path.join(build, "dist", "dzall.db")
    lexicon = os.path.join(build, "dist", "lexicon.dat")
    print(f"Keeping words whole ({s.name} data)")
    report.header()
    for name, pairs_db in ((f"{os.path.basename(s.db)}", s.db), ("shipped pairs", shipped)):
        for a in ("20k", "2m"):
            rewrite = rewrite_command(cli, pairs_db, s.article[a])
            took, _ = best(rewrite)
            kept, _ = best(rewrite[:-1] + ["--keep-words", s.article[a]])
            report.line(f"rewrite --keep-words, {a.upper()}B, {name} (vs without)",
                        f"{kept * 1000:.0f} ms", f"{took * 1000:.0f} ms", "<= 2",
                        f"{kept / took:.2f}", kept <= 2 * took)
        f = figures(build, pairs_db, s.article["2m"], keep_words=lexicon)
        print(f"  where it goes (2 MB, {name}): lexicon loaded {f['lexicon_ms']:.1f} ms, "
              f"segmented {f['segment_ms']:.1f} ms ({2 / f['segment_ms'] * 1000:.0f} MB/s), "
              f"rewritten {f['kept_ms']:.1f} ms (without: {f['whole_ms']:.1f} ms)")
    print()


def rewrite_command(cli, db, article):
    return [cli, "rewrite", "--mode", "2", "--encoding", "gb18030", "--db", db, article]


def peak_memory(mem, selected, article, report):
    budget = 4 * (selected + os.path.getsize(article)) + FEW_MIB
    report.line("  peak memory (vs 4 x (pair rows + text) + 8 MiB)", f"{mem / 2**20:.1f} MiB",
                f"{budget / 2**20:.1f} MiB", "<= 1", f"{mem / budget:.2f}", mem <= budget)


def against_opencc(opencc, article, took, report, tmp):
    """OpenCC's opencc -c s2t on the same text, in UTF-8 (the conversion is not timed)."""
    utf8 = os.path.join(tmp, "article.utf8.txt")
    with open(article, "rb") as f, open(utf8, "wb") as out:
        out.write(f.read().decode("gb18030").encode("utf-8"))
    converted, _ = best([opencc, "-c", "s2t", "-i", utf8, "-o", os.path.join(tmp, "s2t.txt")])
    report.line("  (vs opencc -c s2t, the same text)", f"{took * 1000:.0f} ms",
                f"{converted * 1000:.0f} ms", "<= 1", f"{took / converted:.2f}",
                took <= converted)


def growth(build, data):
    """Growth with the article and with the dictionary, on the current data."""
    cli = os.path.join(build, "dist", "verdane-cli")
    sqlite = shutil.which("sqlite3")
    db = os.path.join(data, "dict-300000.db")
    article = {a: os.path.join(data, f"article-{a}.txt") for a in ARTICLES}
    print("Processor ms, best of three, by article size and pairs (current data): RewriteText")
    print("(the pairs chosen for the text indexed and used once) | PairIndex::Rewrite (an index")
    print("of all of them built beforehand)")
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
    ends = [best(rewrite_command(cli, db, article[a]))[0] for a in ARTICLES]
    shell, _ = best([sqlite, db, MODE2])
    print(" ".join(f"{t * 1000:>9.0f}" for t in ends) + f" {shell * 1000:>9.0f}")
    print()


def main():
    build, data = sys.argv[1], sys.argv[2]
    opencc = shutil.which("opencc")
    if not opencc:
        sys.exit("measure.py: opencc is missing (Debian package opencc)")
    sets = data_sets(data)
    names = chosen_sets()
    shipped = os.path.join(build, "dist", "dzall.db")
    print("Head words of the mode-2 pairs beginning at a character, per character:")
    for name in names:
        s = sets[name]
        print(f"  {name:<8} {os.path.basename(s.db):<22} " +
              "  ".join(f"{a.upper()}B {density(s.db, s.article[a]):.2f}" for a in ("20k", "2m")))
    if "prose" in names:
        print(f"  {'prose':<8} {'dzall.db (shipped)':<22} "
              f"2MB {density(shipped, sets['prose'].article['2m']):.2f}")
    print()
    report = Report()
    imports = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            measure_set(build, sets[name], report, imports, opencc, tmp)
        if not os.environ.get("BENCH_SKIP_KEEP_WORDS"):
            keep_words_cost(build, sets["current" if "current" in names else names[0]], report)
    if not os.environ.get("BENCH_SKIP_GROWTH"):
        growth(build, data)
    print("all goals met" if report.ok else "some goals NOT met")
    return 0 if report.ok else 1


if __name__ == "__main__":
    sys.exit(main())
