#include "rewrite/dictionary_rewrite.h"

namespace verdane {

bool RewriteFromDictionary(ReplacementMode mode, const ByteString& source,
                           const ProtectedWords& protect, ByteString& rewritten,
                           RewriteDetails* details) {
    rewritten.clear();
    WordPairs pairs;
    if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
    rewritten = RewriteText(source, pairs, protect, details);
    return true;
}

}  // namespace verdane
