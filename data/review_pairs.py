#!/usr/bin/env python3
"""Reviews the shipped word pairs by stated rules and prints those a rule flags.

  review_pairs.py SYNONYMS.txt LEXICON.txt UNIHAN_VARIANTS.txt.bz2 > pair_review.tsv

SYNONYMS.txt: lines "head,replacement" (the pinned word list). LEXICON.txt: lines
"word count tag" (the segmenter's word-frequency list, with a part-of-speech tag).
UNIHAN_VARIANTS: the Unicode Character Database's variant table (Debian's unicode-data).

A pair is flagged by the first of these rules that holds (rules are applied to the pair alone,
never by taste):
  not-a-word      the replacement is not a word of the lexicon, where the head word is one
                  (逼不得已 → 必不得以)
  variant-form    both have the same number of characters and every character that differs is,
                  by the Unicode variant table, a variant of the one it replaces (部分 → 部份)
  part-of-speech  both are words of the lexicon and their tags name no word class in common:
                  a tag names the classes in WORD_CLASSES (vn is both verb and noun; names
                  count as nouns, status words as adjectives); a tag that names none (idioms
                  i and l, and the rest) agrees with every class
Output: a header line, then "head<TAB>replacement<TAB>rule" for each flagged pair, in the
order of the word list.
"""
import bz2
import sys

VARIANT_FIELDS = {"kSemanticVariant", "kSpecializedSemanticVariant", "kZVariant",
                  "kSimplifiedVariant", "kTraditionalVariant"}


# The word classes a lexicon tag names: noun, verb, adjective, adverb.
WORD_CLASSES = {
    "n": {"n"}, "nr": {"n"}, "ns": {"n"}, "nt": {"n"}, "nz": {"n"}, "ng": {"n"},
    "nrt": {"n"}, "nrfg": {"n"},
    "v": {"v"}, "vg": {"v"}, "vn": {"v", "n"}, "vd": {"v", "d"},
    "a": {"a"}, "ag": {"a"}, "z": {"a"}, "an": {"a", "n"}, "ad": {"a", "d"},
    "d": {"d"}, "df": {"d"}, "dg": {"d"},
}


def read_lexicon(path):
    tags = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                tags[fields[0]] = fields[2] if len(fields) >= 3 else ""
    return tags


def read_variants(path):
    pairs = set()
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field not in VARIANT_FIELDS:
                continue
            a = chr(int(code[2:], 16))
            for item in value.split():
                b = chr(int(item.split("<")[0][2:], 16))
                pairs.add((a, b))
                pairs.add((b, a))
    return pairs


def rule_for(head, replacement, tags, variants):
    if head in tags and replacement not in tags:
        return "not-a-word"
    if len(head) == len(replacement) and head != replacement:
        differing = [(a, b) for a, b in zip(head, replacement) if a != b]
        if all((a, b) in variants for a, b in differing):
            return "variant-form"
    if head in tags and replacement in tags:
        head_classes = WORD_CLASSES.get(tags[head])
        replacement_classes = WORD_CLASSES.get(tags[replacement])
        if head_classes and replacement_classes and not head_classes & replacement_classes:
            return "part-of-speech"
    return None


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tags = read_lexicon(sys.argv[2])
    variants = read_variants(sys.argv[3])
    out = ["# head\treplacement\trule (see data/review_pairs.py)"]
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if "," not in line:
                continue
            head, replacement = line.split(",", 1)
            rule = rule_for(head, replacement, tags, variants)
            if rule:
                out.append(f"{head}\t{replacement}\t{rule}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
