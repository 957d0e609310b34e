// A one-off rewrite straight from the dictionary: the mode's pairs are read and applied to one
// text, for a caller that keeps nothing between texts (the command line's single article).
#pragma once

#include "rewrite/rewrite_engine.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// Rewrites source with the mode's pairs of the selected dictionary, leaving protected words of
// the source alone, into rewritten; details (if given) receives the count and the changes.
// False when the pairs cannot be read: Database::LastError() says why (ReadFailureMessage words
// it), and rewritten is left empty. With lexicon, words are kept whole (the source cut into
// words with it).
bool RewriteFromDictionary(ReplacementMode mode, const ByteString& source,
                           const ProtectedWords& protect, ByteString& rewritten,
                           RewriteDetails* details = nullptr, const Lexicon* lexicon = nullptr);

}  // namespace verdane
