#include "rewrite/dictionary_rewrite.h"

#include "rewrite/pair_index.h"

namespace verdane {

bool RewriteFromDictionary(ReplacementMode mode, ByteString source, const ProtectedWords& protect,
                           ByteString& rewritten, RewriteDetails* details) {
    rewritten.clear();
    PairTable pairs;
    if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
    rewritten = PairIndex(std::move(pairs)).Rewrite(source, protect, details);
    return true;
}

}  // namespace verdane
