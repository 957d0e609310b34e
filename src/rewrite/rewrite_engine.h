// The rewriting engine: replaces head words with their replacements, pair after pair.
//
// Every pair scans the whole working text from its start. Each inserted replacement carries the
// protection marker "@@" after its first two bytes, so a later head word cannot match across
// that point; all markers (including any the source had) are removed at the end. A head word
// matches only where it covers whole characters of the working text: byte-level matching could
// otherwise begin inside a double-byte character and corrupt two characters at once.
//
// RewriteTextSequential is the plain, sequential reference implementation; RewriteText gives the
// same output fast (see pair_index.h). Pure: no Qt, no files.
#pragma once

#include <vector>

#include "base/codepage.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// The protection marker written into every replacement.
inline constexpr char kProtectionMarker[] = "@@";

// A text with, for each byte, whether a character starts there.
struct WorkingText {
    ByteString bytes;
    std::vector<bool> starts;

    // Classifies text by reading it as GB18030 from its first byte; a byte that starts no
    // well-formed character is a character of its own.
    static WorkingText Classify(const ByteString& text);
};

// Replaces, from left to right and without overlap, every occurrence of target in text with
// substitute, where the occurrence begins at a character start and the byte behind it (if any)
// is a character start. The search goes on just behind each inserted substitute, and from the
// next byte after a refused occurrence. target must not be empty. Returns text; *replaced (if
// given) is raised by the number of occurrences replaced.
WorkingText& ReplaceAll(WorkingText& text, const ByteString& target, const WorkingText& substitute,
                        size_t* replaced = nullptr);

// The same over plain bytes, with no regard for characters: the marker removal. target must not
// be empty. Returns text.
ByteString& ReplaceAll(ByteString& text, const ByteString& target, const ByteString& substitute);

// The replacement with the protection marker after its first two bytes, its bytes classified
// from the replacement alone and each marker byte a character start. replacement must have at
// least two bytes.
WorkingText ProtectReplacement(const ByteString& replacement);

// Applies pairs in order to source and removes every marker. Pairs whose replacement is shorter
// than two bytes or whose head word is empty are skipped. Each pair scans the whole working text.
// *replacements (if given) receives the number of head words replaced.
ByteString RewriteTextSequential(const ByteString& source, const WordPairs& pairs,
                                 size_t* replacements = nullptr);

// The same output (and count) as RewriteTextSequential, at a cost that does not multiply the
// number of pairs by the length of the text.
ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       size_t* replacements = nullptr);

// The most bytes the working text of a rewrite of a source of source_size bytes can reach with
// pairs (saturating at SIZE_MAX): each pair may at most replace every head-word-long piece.
size_t RewriteSizeBound(size_t source_size, const WordPairs& pairs);

}  // namespace verdane
