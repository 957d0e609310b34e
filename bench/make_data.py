#!/usr/bin/env python3
"""Generates the benchmark data with a fixed seed: three data sets.

    make_data.py WORDS OUT_DIR

WORDS is a word list of the form "word|tag|frequency" (the segmenter dictionary of the package
the shipped word pairs come from); character frequencies are taken from it. Writes into OUT_DIR:

The current data, random words by their frequency (head words start at 0.2 to 1.9 of the
characters, depending on the dictionary):
  article-2k.txt ... article-2m.txt   articles in GB18030, each the start of the next
  dict-300000.db (and -30000, -100000) dictionaries with the program's schema: that many pairs
                                       plus a sixth as many user's pairs (bzdy = 1) at the end
  wordlist.txt, wordlist.sql           100,000 new user's pairs, as a word list (GB18030) and
                                       as SQL inserts in one transaction for the sqlite3 shell

The dense data, where head words start about 2.5 times or more per character: a text made of a
small vocabulary of phrases over a skewed set of characters (the commonest about a tenth of the
text), and head words cut from that text, so that most places begin several of them:
  dense-article-20k.txt, dense-article-2m.txt, dense-dict-300000.db,
  dense-wordlist.txt, dense-wordlist.sql   as above

Real prose: Chinese documentation from Debian's packages (prose_corpus.py names them and their
licences), repeated as often as it takes, rewritten with dict-300000.db:
  prose-article-20k.txt, prose-article-2m.txt
"""
import itertools
import os
import random
import sqlite3
import sys

from prose_corpus import corpus

SEED = 20261216
SIZES = {"2k": 2_000, "20k": 20_000, "200k": 200_000, "2m": 2_000_000}
DICT_SIZES = [30_000, 100_000, 300_000]
USER_PAIRS = 50_000
WORD_LIST_LINES = 100_000
PUNCTUATION = "，。、；："
# The dense text: phrases of DENSE_PHRASES different ones, the k-th commonest as often as 1/k,
# each of 2 to 6 characters drawn from the DENSE_CHARACTERS commonest characters, the k-th as
# often as 1/k^DENSE_SKEW.
DENSE_SIZES = {"20k": 20_000, "2m": 2_000_000}
DENSE_CHARACTERS = 2_000
DENSE_SKEW = 1.0
DENSE_PHRASES = 7_000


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


def is_chinese(text):
    return all("\u4e00" <= c <= "\u9fff" for c in text)


def cut(text, limit):
    """The longest start of text whose GB18030 bytes fit in limit."""
    lo, hi = 0, len(text)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if len(text[:mid].encode("gb18030")) <= limit:
            lo = mid
        else:
            hi = mid - 1
    return text[:lo]


def write_articles(out, prefix, text, sizes):
    """Writes the starts of text that fit each of sizes (GB18030); returns them by name."""
    articles = {}
    for name, limit in sizes.items():
        articles[name] = cut(text, limit)
        with open(os.path.join(out, f"{prefix}article-{name}.txt"), "wb") as f:
            f.write(articles[name].encode("gb18030"))
    return articles


def write_dictionary(path, shipped, user):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("create table jinyici (benci TEXT, jinyici TEXT, bzdy INTEGER)")
    db.execute("create unique index jinyici_benci on jinyici(benci)")
    db.executemany("insert into jinyici values (?, ?, 0)", shipped)
    db.executemany("insert into jinyici values (?, ?, 1)", user)
    db.commit()
    db.close()


def write_word_list(out, prefix, pairs):
    with open(os.path.join(out, f"{prefix}wordlist.txt"), "wb") as f:
        f.write("".join(f"{h}={r}\n" for h, r in pairs).encode("gb18030"))
    with open(os.path.join(out, f"{prefix}wordlist.sql"), "w", encoding="utf-8") as f:
        f.write("begin;\n")
        f.writelines(f"insert into jinyici(benci,jinyici,bzdy) values('{h}','{r}',1);\n"
                     for h, r in pairs)
        f.write("commit;\n")


def unique_pairs(head, replacement, count):
    """count pairs of distinct heads from head() (None: try again) and replacement()."""
    heads = set()
    rows = []
    while len(rows) < count:
        h = head()
        if h is None or h in heads:
            continue
        heads.add(h)
        rows.append((h, replacement()))
    return rows


def write_pair_sets(out, prefix, rows, sizes):
    """The dictionaries of sizes pairs (each with its share of user's pairs) and the word list,
    from rows: the shipped pairs first, then the user's, then the word list's."""
    top = DICT_SIZES[-1]
    shipped, user, word_list = rows[:top], rows[top:top + USER_PAIRS], rows[top + USER_PAIRS:]
    for n in sizes:
        write_dictionary(os.path.join(out, f"{prefix}dict-{n}.db"), shipped[:n],
                         user[:n * USER_PAIRS // top])
    write_word_list(out, prefix, word_list)


def make_current(out, rng, words, weights, random_word):
    # The article: words by their frequency, punctuation every few words, a paragraph now and
    # then; cut to whole characters.
    word_cumulative = list(itertools.accumulate(weights))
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
    articles = write_articles(out, "", "".join(parts), SIZES)

    def article_word():
        # A piece of one of the articles, the smaller ones as often as the larger ones.
        source = articles[rng.choice(list(SIZES))]
        n = rng.randint(2, 6)
        start = rng.randrange(0, max(1, len(source) - n))
        piece = source[start:start + n]
        return piece if len(piece) == n and is_chinese(piece) else None

    rows = unique_pairs(lambda: article_word() if rng.random() < 1 / 3 else random_word(2, 6),
                        lambda: random_word(1, 6),
                        DICT_SIZES[-1] + USER_PAIRS + WORD_LIST_LINES)
    write_pair_sets(out, "", rows, DICT_SIZES)


def make_dense(out, rng, chars, random_word):
    alphabet = chars[:DENSE_CHARACTERS]
    char_cumulative = list(itertools.accumulate(1 / k ** DENSE_SKEW
                                                for k in range(1, len(alphabet) + 1)))
    phrases = ["".join(rng.choices(alphabet, cum_weights=char_cumulative, k=rng.randint(2, 6)))
               for _ in range(DENSE_PHRASES)]
    phrase_cumulative = list(itertools.accumulate(1 / k for k in range(1, DENSE_PHRASES + 1)))
    parts, size = [], 0
    while size < DENSE_SIZES["2m"]:
        for phrase in rng.choices(phrases, cum_weights=phrase_cumulative, k=4096):
            parts.append(phrase)
            size += 2 * len(phrase)
            if rng.random() < 0.004:
                parts.append("\n")
                size += 1
    text = write_articles(out, "dense-", "".join(parts), DENSE_SIZES)["2m"]

    def text_word():
        n = rng.randint(2, 6)
        start = rng.randrange(0, len(text) - n)
        piece = text[start:start + n]
        return piece if is_chinese(piece) else None

    rows = unique_pairs(text_word, lambda: random_word(1, 6),
                        DICT_SIZES[-1] + USER_PAIRS + WORD_LIST_LINES)
    write_pair_sets(out, "dense-", rows, DICT_SIZES[-1:])


def make_prose(out):
    paragraphs = corpus()
    if not paragraphs:
        sys.exit("make_data.py: no Chinese prose found; install the packages prose_corpus.py "
                 "names")
    text = "\n".join(paragraphs) + "\n"
    whole = text * (SIZES["2m"] // len(text.encode("gb18030")) + 1)
    write_articles(out, "prose-", whole, DENSE_SIZES)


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

    def random_words(rng):
        return lambda lo, hi: "".join(rng.choices(chars, cum_weights=char_cumulative,
                                                  k=rng.randint(lo, hi)))

    make_current(out, rng, words, weights, random_words(rng))
    # The dense set draws from a generator of its own, so the current data stays as it was.
    dense_rng = random.Random(SEED + 1)
    make_dense(out, dense_rng, sorted(chars, key=lambda c: -char_weight[c]),
               random_words(dense_rng))
    make_prose(out)


if __name__ == "__main__":
    main()
