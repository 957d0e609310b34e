#include "rewrite/dictionary_rewrite.h"

#include "rewrite/pair_index.h"
#include "rewrite/stream_rewriter.h"

namespace verdane {

bool RewriteFromDictionary(ReplacementMode mode, const ByteString& source,
                           const ProtectedWords& protect, ByteString& rewritten,
                           RewriteDetails* details) {
    rewritten.clear();
    if (!StreamsBetter(source.size())) {
        WordPairs pairs;
        if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
        rewritten = PairIndex(pairs).Rewrite(source, protect, details);
        return true;
    }
    StreamRewriter rewriter(source, protect, details != nullptr);
    // The pairs pass by once: a head word is converted to see whether it can occur at all, and
    // its replacement only when it can.
    ByteString head, replacement;
    const bool read = SynonymDictionary::VisitPairs(
        mode, [&](std::string_view head_utf8, std::string_view replacement_utf8) {
            head.clear();
            AppendUtf8AsLocal(head_utf8, head);
            if (head.empty() || !rewriter.MayOccur(head)) return;
            replacement.clear();
            AppendUtf8AsLocal(replacement_utf8, replacement);
            rewriter.Apply(head, replacement);
        });
    if (!read) return false;
    rewritten = rewriter.Finish(details);
    return true;
}

}  // namespace verdane
