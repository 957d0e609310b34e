// The rewriting engine: replaces head words with their replacements, pair after pair.
//
// Every pair scans the whole working text from its start. Each inserted replacement carries the
// protection marker "@@" after its first two bytes, so a later head word cannot match across
// that point; all markers (including any the source had) are removed at the end. A head word
// matches only where it covers whole characters of the working text: byte-level matching could
// otherwise begin inside a double-byte character and corrupt two characters at once.
//
// What may be replaced and how the markers go is the rule of rewrite_rule.h. RewriteTextSequential
// is the plain, sequential reference implementation and defines the output; RewriteText gives the
// same output fast, through a PairIndex (pair_index.h), which every caller goes through
// (PairIndex::RewriteOnce for a text rewritten once). Pure: no Qt, no files.
#pragma once

#include <cstdint>
#include <vector>

#include "base/codepage.h"
#include "rewrite/change_list.h"
#include "rewrite/rewrite_rule.h"
#include "segment/segmenter.h"
#include "store/pair_table.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Marks a byte of the working text that no pair put there but the source.
inline constexpr uint32_t kInserted = UINT32_MAX;

// A text with, for each byte, whether a character starts there. A rewrite that reports its
// changes or protects words also keeps, per byte, where it came from (its position in the
// source, or kInserted) and whether it is locked (part of a protected word of the source, which
// no head word may cover); both are empty otherwise.
struct WorkingText {
    ByteString bytes;
    std::vector<bool> starts;
    std::vector<uint32_t> origin;
    std::vector<bool> locked;

    // Classifies text by reading it as GB18030 from its first byte; a byte that starts no
    // well-formed character is a character of its own.
    static WorkingText Classify(const ByteString& text);
};

// Replaces, from left to right and without overlap, every occurrence of target in text with
// substitute where the rule lets it (MayReplace: whole characters, nothing locked). The substitute's bytes are inserted
// ones and unlocked. The search goes on just behind each inserted substitute, and from the
// next byte after a refused occurrence. target must not be empty. Returns text; *replaced (if
// given) is raised by the number of occurrences replaced.
WorkingText& ReplaceAll(WorkingText& text, const ByteString& target, const WorkingText& substitute,
                        size_t* replaced = nullptr);

// The same over plain bytes, with no regard for characters: the marker removal. target must not
// be empty. Returns text.
ByteString& ReplaceAll(ByteString& text, const ByteString& target, const ByteString& substitute);

// The replacement with the protection marker after its first two bytes, its bytes classified
// from the replacement alone and each marker byte a character start (kept whole: its first byte
// alone, see Bounds). replacement must have at least two bytes.
WorkingText ProtectReplacement(const ByteString& replacement, Bounds bounds = Bounds::kCharacters);

// Words of the source that no pair may touch, in the local code page; empty words are ignored.
using ProtectedWords = std::vector<ByteString>;

// What a rewrite did besides its text: the number of head words replaced, and the changes in
// the order of the result (TextChange, change_list.h).
struct RewriteDetails {
    size_t replacements = 0;
    ChangeList changes;
};

// Per byte of source (classified as WorkingText::Classify does): whether it lies in an
// occurrence of a protected word that begins at a character start and ends before one (or at
// the end). Empty when no word occurs.
std::vector<bool> ProtectedBytes(const WorkingText& source, const ProtectedWords& words);

// The end of every rewrite: removes the markers from text (bytes with their origins, if kept)
// and, when details is given, records the changes of what is left.
ByteString FinishRewrite(ByteString text, std::vector<uint32_t> origin, size_t source_size,
                         RewriteDetails* details);

// Applies pairs in order to source and removes every marker. Pairs whose replacement is shorter
// than two bytes or whose head word is empty are skipped. Each pair scans the whole working text.
// *replacements (if given) receives the number of head words replaced.
ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 size_t* replacements = nullptr);
// The same, leaving the source's occurrences of protected words as they are; details (if given)
// receives the count and the changes. With words (the source's word boundaries, as
// SegmentWords gives them), words are kept whole: a head word is replaced only where it begins
// and ends on a word boundary of the working text (Bounds::kWords); protected words are still
// found on characters.
ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 const ProtectedWords& protect, RewriteDetails* details,
                                 const WordBoundaries* words = nullptr);
// The same with the count alone, which *replacements (if given) receives: keeping no origins
// of bytes, it needs far less memory.
ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 const ProtectedWords& protect, size_t* replacements,
                                 const WordBoundaries* words = nullptr);

// The same output (and count) as RewriteTextSequential, at a cost that does not multiply the
// number of pairs by the length of the text: PairIndex::RewriteOnce (defined with it).
ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       size_t* replacements = nullptr);
ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       const ProtectedWords& protect, RewriteDetails* details,
                       const WordBoundaries* words = nullptr);
ByteString RewriteText(const ByteString& source, const PairTable& pairs,
                       size_t* replacements = nullptr);
ByteString RewriteText(const ByteString& source, const PairTable& pairs,
                       const ProtectedWords& protect, RewriteDetails* details,
                       const WordBoundaries* words = nullptr);

// The most bytes the working text of a rewrite of a source of source_size bytes can reach with
// pairs (saturating at SIZE_MAX): each pair may at most replace every head-word-long piece.
size_t RewriteSizeBound(size_t source_size, const WordPairs& pairs);

}  // namespace verdane
