#!/usr/bin/env python3
"""Generates the benchmark data with a fixed seed.

    make_data.py WORDS OUT_DIR

WORDS is a word list of the form "word|tag|frequency" (the segmenter dictionary of the package
the shipped word pairs come from); character frequencies are taken from it. Writes into OUT_DIR:
  article-2k.txt ... article-2m.txt   articles in GB18030, each the start of the next
  dict-300000.db (and -30000, -100000) dictionaries with the program's schema: that many pairs
                                       plus a sixth as many user's pairs (bzdy = 1) at the end
  wordlist.txt, wordlist.sql           100,000 new user's pairs, as a word list (GB18030) and
                                       as SQL inserts in one transaction for the sqlite3 shell
"""
import itertools
import os
import random
import sqlite3
import sys

SEED = 20261216
SIZES = {"2k": 2_000, "20k": 20_000, "200k": 200_000, "2m": 2_000_000}
DICT_SIZES = [30_000, 100_000, 300_000]
USER_PAIRS = 50_000
WORD_LIST_LINES = 100_000
PUNCTUATION = "，。、；："


def read_words(path):
    words, weights = [], []
    with open(path, encoding="utf-8-sig") as f:
        for line in f:
            parts = line.rstrip("\n").split("|")
            if len(parts) < 3 or not parts[0]:
                continue
            try:
                freq = int(parts[2])
            except ValueError:
                continue
            if freq > 0 and all("\u4e00" <= c <= "\u9fff" for c in parts[0]):
                words.append(parts[0])
                weights.append(freq)
    return words, weights


def main():
    words_path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(SEED)
    words, weights = read_words(words_path)
    char_weight = {}
    for w, f in zip(words, weights):
        for c in w:
            char_weight[c] = char_weight.get(c, 0) + f
    chars = list(char_weight)
    char_cumulative = list(itertools.accumulate(char_weight[c] for c in chars))
    word_cumulative = list(itertools.accumulate(weights))

    # The article: words by their frequency, punctuation every few words, a paragraph now and
    # then; cut to whole characters.
    parts, size = [], 0
    while size < SIZES["2m"]:
        batch = rng.choices(words, cum_weights=word_cumulative, k=4096)
        for w in batch:
            parts.append(w)
            size += 2 * len(w)
            if rng.random() < 0.18:
                parts.append(rng.choice(PUNCTUATION))
                size += 2
            if rng.random() < 0.004:
                parts.append("\n")
                size += 1
    text = "".join(parts)
    articles = {}
    for name, limit in SIZES.items():
        lo, hi = 0, len(text)
        while lo < hi:  # the longest start of text whose bytes fit in limit
            mid = (lo + hi + 1) // 2
            if len(text[:mid].encode("gb18030")) <= limit:
                lo = mid
            else:
                hi = mid - 1
        cut = text[:lo]
        articles[name] = cut
        with open(os.path.join(out, f"article-{name}.txt"), "wb") as f:
            f.write(cut.encode("gb18030"))

    def random_word(lo, hi):
        return "".join(rng.choices(chars, cum_weights=char_cumulative, k=rng.randint(lo, hi)))

    def article_word():
        # A piece of one of the articles, the smaller ones as often as the larger ones.
        source = articles[rng.choice(list(SIZES))]
        n = rng.randint(2, 6)
        start = rng.randrange(0, max(1, len(source) - n))
        piece = source[start:start + n]
        return piece if len(piece) == n and all("\u4e00" <= c <= "\u9fff" for c in piece) else None

    heads = set()
    rows = []
    total = DICT_SIZES[-1] + USER_PAIRS + WORD_LIST_LINES
    while len(rows) < total:
        head = article_word() if rng.random() < 1 / 3 else random_word(2, 6)
        if head is None or head in heads:
            continue
        heads.add(head)
        rows.append((head, random_word(1, 6)))
    shipped = rows[:DICT_SIZES[-1]]
    user = rows[DICT_SIZES[-1]:DICT_SIZES[-1] + USER_PAIRS]
    word_list = rows[DICT_SIZES[-1] + USER_PAIRS:]

    for n in DICT_SIZES:
        path = os.path.join(out, f"dict-{n}.db")
        if os.path.exists(path):
            os.remove(path)
        db = sqlite3.connect(path)
        db.execute("create table jinyici (benci TEXT, jinyici TEXT, bzdy INTEGER)")
        db.execute("create unique index jinyici_benci on jinyici(benci)")
        db.executemany("insert into jinyici values (?, ?, 0)", shipped[:n])
        db.executemany("insert into jinyici values (?, ?, 1)", user[:n * USER_PAIRS // DICT_SIZES[-1]])
        db.commit()
        db.close()

    with open(os.path.join(out, "wordlist.txt"), "wb") as f:
        f.write("".join(f"{h}={r}\n" for h, r in word_list).encode("gb18030"))
    with open(os.path.join(out, "wordlist.sql"), "w", encoding="utf-8") as f:
        f.write("begin;\n")
        f.writelines(f"insert into jinyici(benci,jinyici,bzdy) values('{h}','{r}',1);\n"
                     for h, r in word_list)
        f.write("commit;\n")


if __name__ == "__main__":
    main()
