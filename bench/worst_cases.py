#!/usr/bin/env python3
"""The worst-case set of bench/run.sh: texts and pairs that repeat, each at 2, 20 and 200 MB,
verdane-cli beside sed doing the same substitutions (in the same order) in the same run, and a
50 MB article with the shipped dictionary.

    worst_cases.py BUILD_DIR WORK_DIR [MAX_MB [DATA_DIR]]

MAX_MB (default 200) leaves out the larger sizes. Times are processor seconds (user and system)
of one run; peak memory is GNU time's. The goals: time grows linearly with the text (the seconds
per MB at the largest size at most twice those at the smallest), and the peak stays within
4 x (text + pair rows) + 8 MiB, the text being the larger of the article and its result.

With DATA_DIR (make_data.py's data), a 100 MB article of the current data with its 300,000 pairs
is rewritten plain, with --stats, with --report (millions of changes) and as one JSON Lines
line, each peak beside 4 x (article or line + the mode's pair rows) + 8 MiB.
"""
import json
import os
import shutil
import subprocess
import sys

from measure import run_once, selected_bytes

FEW_MIB = 8 * 2**20


def repeat_to(piece, size):
    count = max(1, size // len(piece.encode()))
    return piece * count


# name, pairs (head, replacement) in sequence order, a text of about size bytes (UTF-8).
SHAPES = [
    ("one pair hitting everywhere", [("古城", "古老的城市遗址")],
     lambda size: repeat_to("我们参观了这座古城，古城的历史很悠久。\n", size)),
    ("one character shortened", [("的的", "的")], lambda size: repeat_to("的", size)),
    ("22 heads sharing a beginning",
     [("古城遗址" + c, "新古城遗址" + c) for c in "东南西北中上下左右前后里外内大小新旧高低远近"],
     lambda size: repeat_to(
         "".join(f"这是古城遗址{c}的故事，" for c in "东南西北中上下左右前后里外内大小新旧高低远近")
         + "\n", size)),
    ("chains", [("甲", "丙丁戊"), ("丁戊", "己庚辛"), ("庚辛", "壬癸子"), ("癸子", "丑寅卯")],
     lambda size: repeat_to("甲乙，甲。\n", size)),
]


def long_article_with_changes(cli, data, work):
    """The current data's 2 MB article repeated to 100 MB, mode 2 of its 300,000 pairs: a change
    every 18 bytes or so. The figures and the report keep every change of the text: their peak
    against the same budget as the plain rewrite's."""
    db = os.path.join(data, "dict-300000.db")
    text = os.path.join(work, "article-100m.txt")
    with open(os.path.join(data, "article-2m.txt"), "rb") as f:
        piece = f.read()
    with open(text, "wb") as f:
        for _ in range(max(1, 100_000_000 // len(piece))):
            f.write(piece)
    size = os.path.getsize(text)
    budget = 4 * (size + selected_bytes(shutil.which("sqlite3"), db)) + FEW_MIB
    result = os.path.join(work, "result.txt")
    report = os.path.join(work, "report.json")
    ok = True
    print(f"100 MB article, {os.path.basename(db)}, mode 2: peak beside 4 x (article or line +"
          " pair rows) + 8 MiB")
    for name, extra in (("plain", []), ("--stats", ["--stats"]),
                        ("--report FILE", ["--report", report])):
        took, peak = run_once([cli, "rewrite", "--mode", "2", "--encoding", "gb18030", "--db", db,
                               "-o", result] + extra + [text], stderr=subprocess.DEVNULL)
        ok &= peak <= budget
        print(f"{'  ' + name:<30} {size / 1e6:>5.0f} {took:>10.2f} {'':>8} {'':>7}"
              f" {took / (size / 1e6):>7.3f} {peak / 2**20:>9.0f} {budget / 2**20:>8.0f}"
              f"{'' if peak <= budget else '  over'}")
    if os.path.exists(report):
        print(f"{'':<30} (the report: {os.path.getsize(report) / 1e6:.0f} MB)")
    # The same text as one JSON Lines line (in UTF-8, so about 150 MB).
    line = os.path.join(work, "article-100m.jsonl")
    with open(text, "rb") as f, open(line, "w", encoding="utf-8") as out:
        out.write(json.dumps({"text": f.read().decode("gb18030", "replace")},
                             ensure_ascii=False) + "\n")
    line_size = os.path.getsize(line)
    line_budget = 4 * (line_size + selected_bytes(shutil.which("sqlite3"), db)) + FEW_MIB
    took, peak = run_once([cli, "rewrite", "--mode", "2", "--db", db, "--jsonl"], stdin_path=line)
    ok &= peak <= line_budget
    print(f"{'  --jsonl, one line':<30} {line_size / 1e6:>5.0f} {took:>10.2f} {'':>8} {'':>7}"
          f" {took / (line_size / 1e6):>7.3f} {peak / 2**20:>9.0f} {line_budget / 2**20:>8.0f}"
          f"{'' if peak <= line_budget else '  over'}")
    for path in (text, result, report, line):
        if os.path.exists(path):
            os.remove(path)
    return ok


def main():
    build, work = sys.argv[1], sys.argv[2]
    max_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    cli = os.path.join(build, "dist", "verdane-cli")
    shipped = os.path.join(build, "dist", "dzall.db")
    sed = shutil.which("sed")
    os.makedirs(work, exist_ok=True)
    ok = True
    print("Worst cases: verdane-cli rewrite --mode custom beside sed (processor s), peak memory")
    print(f"{'shape':<30} {'MB':>5} {'verdane s':>10} {'sed s':>8} {'ratio':>7} {'s/MB':>7}"
          f" {'peak MiB':>9} {'budget':>8}")
    for name, pairs, make in SHAPES:
        db = os.path.join(work, "pairs.db")
        shutil.copyfile(shipped, db)
        listing = os.path.join(work, "pairs.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.writelines(f"{h}={r}\n" for h, r in pairs)
        subprocess.run([cli, "import", "--db", db, listing], check=True, capture_output=True)
        pair_bytes = sum(len(h.encode()) + len(r.encode()) for h, r in pairs)
        per_mb = []
        for mb in (2, 20, 200):
            if mb > max_mb:
                continue
            text = os.path.join(work, "text.txt")
            with open(text, "w", encoding="utf-8") as f:
                f.write(make(mb * 1_000_000))
            size = os.path.getsize(text)
            result = os.path.join(work, "result.txt")
            took, peak = run_once([cli, "rewrite", "--mode", "custom", "--db", db, "-o", result,
                                   text])
            script = sum((["-e", f"s/{h}/{r}/g"] for h, r in pairs), [])
            sed_took, _ = run_once([sed] + script + [text])
            budget = 4 * (max(size, os.path.getsize(result)) + pair_bytes) + FEW_MIB
            os.remove(result)
            ok &= peak <= budget
            per_mb.append(took / (size / 1e6))
            print(f"{name:<30} {size / 1e6:>5.0f} {took:>10.2f} {sed_took:>8.2f}"
                  f" {took / max(sed_took, 1e-3):>7.1f} {per_mb[-1]:>7.3f} {peak / 2**20:>9.0f}"
                  f" {budget / 2**20:>8.0f}{'' if peak <= budget else '  over'}")
            os.remove(text)
        linear = len(per_mb) < 2 or per_mb[-1] <= 2 * per_mb[0] + 0.01
        ok &= linear
        print(f"{'':<30} growth {'linear' if linear else 'NOT linear'}")

    # A 50 MB article: the sample article repeated, the shipped dictionary's mode 2.
    if max_mb >= 50:
        sample = open(os.path.join(os.path.dirname(__file__), "..", "examples", "article.txt"),
                      encoding="utf-8").read()
        text = os.path.join(work, "article-50m.txt")
        with open(text, "w", encoding="utf-8") as f:
            f.write(repeat_to(sample, 50_000_000))
        size = os.path.getsize(text)
        took, peak = run_once([cli, "rewrite", "--mode", "2", "--db", shipped, text])
        budget = 4 * (size + os.path.getsize(shipped)) + FEW_MIB
        ok &= peak <= budget
        print(f"{'50 MB article, mode 2':<30} {size / 1e6:>5.0f} {took:>10.2f} {'':>8} {'':>7}"
              f" {took / (size / 1e6):>7.3f} {peak / 2**20:>9.0f} {budget / 2**20:>8.0f}"
              f"{'' if peak <= budget else '  over'}")
        os.remove(text)
    if len(sys.argv) > 4 and max_mb >= 100:
        ok &= long_article_with_changes(cli, sys.argv[4], work)
    print("worst cases: all goals met" if ok else "worst cases: some goals NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
