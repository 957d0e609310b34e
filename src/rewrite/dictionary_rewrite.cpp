/*
 * Loads the mode's word pairs and applies them once to one text through PairIndex::RewriteOnce,
 * cutting the source into words first only when a lexicon is given.
 */
#include "rewrite/dictionary_rewrite.h"

#include "rewrite/pair_index.h"

#include <optional>

namespace verdane {

bool RewriteFromDictionary(ReplacementMode mode, const ByteString& source,
                           const ProtectedWords& protect, ByteString& rewritten,
                           RewriteDetails* details, const Lexicon* lexicon) {
    // Cleared before loading, so a failed load returns false with rewritten empty.
    rewritten.clear();
    PairTable pairs;
    if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
    std::optional<WordBoundaries> words;
    if (lexicon) words = SegmentWords(*lexicon, source);
    rewritten = PairIndex::RewriteOnce(std::move(pairs), source, protect, details, words ? &*words : nullptr);
    return true;
}

}  // namespace verdane
