#!/usr/bin/env python3
"""Prints Chinese prose taken from Debian's documentation packages, one paragraph a line (UTF-8).

The packages (bench/quality.sh and bench/run.sh install them when missing) and their licences:
  debian-reference-zh-cn  Debian Reference, Simplified Chinese (GPL-2+)
  debian-faq-zh-cn        The Debian FAQ, Simplified Chinese (GPL-2+)
  maint-guide-zh-cn       Debian New Maintainers' Guide, Simplified Chinese (GPL-2+ / MIT)
  debian-edu-doc-zh-cn    Debian Edu manual, Simplified Chinese (GPL-2+)
Only paragraphs that are mostly Chinese characters are kept (no commands, tables or code).

  prose_corpus.py [--part all|tune|held-out]
  prose_corpus.py --packages      prints the names of the packages
'tune' and 'held-out' split the paragraphs by package: the held-out part (the FAQ and the
maintainers' guide) is prose the rewrite was never looked at on.
"""
import glob
import html
import re
import sys

PACKAGES = ["debian-reference-zh-cn", "debian-faq-zh-cn", "maint-guide-zh-cn",
            "debian-edu-doc-zh-cn"]
SOURCES = {
    "tune": ["/usr/share/debian-reference/*.zh-cn.html",
             "/usr/share/doc/debian-edu-doc-zh-cn/debian-edu-bookworm-manual.html"],
    "held-out": ["/usr/share/doc/debian/FAQ/zh-cn/*.zh-cn.html",
                 "/usr/share/doc/maint-guide-zh-cn/html/*.zh-cn.html"],
}
BLOCK = re.compile(r"<(p|li|dd|td)\b[^>]*>(.*?)</\1>", re.S | re.I)
TAG = re.compile(r"<[^>]+>")
CJK = re.compile(r"[\u4e00-\u9fff]")


def paragraphs(pattern):
    for path in sorted(glob.glob(pattern)):
        with open(path, encoding="utf-8", errors="replace") as f:
            page = f.read()
        page = re.sub(r"<pre\b.*?</pre>", " ", page, flags=re.S | re.I)
        for match in BLOCK.finditer(page):
            text = html.unescape(TAG.sub("", match.group(2)))
            text = " ".join(text.split())
            if len(text) >= 20 and len(CJK.findall(text)) >= 0.5 * len(text):
                yield text


def corpus(part="all"):
    """The paragraphs of part ('all', 'tune' or 'held-out'), each once, in a fixed order."""
    parts = ["tune", "held-out"] if part == "all" else [part]
    seen = set()
    kept = []
    for name in parts:
        for pattern in SOURCES[name]:
            for text in paragraphs(pattern):
                if text not in seen:
                    seen.add(text)
                    kept.append(text)
    return kept


def main():
    if sys.argv[1:] == ["--packages"]:
        print(" ".join(PACKAGES))
        return
    part = "all"
    if len(sys.argv) == 3 and sys.argv[1] == "--part":
        part = sys.argv[2]
    for text in corpus(part):
        sys.stdout.write(text + "\n")


if __name__ == "__main__":
    main()
