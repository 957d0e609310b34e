#include "rewrite/dictionary_rewrite.h"

#include <algorithm>

#include "rewrite/chunked_rewriter.h"
#include "rewrite/pair_index.h"
#include "rewrite/stream_rewriter.h"

namespace verdane {
namespace {

// Pieces of about this many bytes, cut behind line feeds.
constexpr size_t kPieceSize = 16 * 1024;

bool HoldsLineFeed(std::string_view word) { return word.find('\n') != std::string_view::npos; }

// A long text with an index, piece by piece. A line feed is a character of its own in
// GB18030 (no multi-byte character holds the byte), so when no head word and no protected word
// holds one, no pair can ever replace a line feed of the source or match across it, and what
// lies between two line feeds is rewritten exactly as if it stood alone: the pieces' results,
// one after the other, are the text's. Each piece's working text stays small.
ByteString RewriteInPieces(const PairIndex& index, const ByteString& source,
                           const ProtectedWords& protect, RewriteDetails* details) {
    bool cut = std::none_of(protect.begin(), protect.end(), HoldsLineFeed);
    for (size_t i = 0; cut && i < index.pairs().size(); ++i)
        cut = !HoldsLineFeed(index.pairs().Head(i));
    if (!cut) return index.Rewrite(source, protect, details);
    ByteString out;
    out.reserve(source.size() + source.size() / 8);
    if (details) *details = {};
    RewriteDetails piece_details;
    for (size_t begin = 0; begin < source.size();) {
        size_t end = source.size();
        if (end - begin > kPieceSize) {
            const size_t feed = source.find('\n', begin + kPieceSize);
            if (feed != ByteString::npos) end = feed + 1;
        }
        const ByteString piece = source.substr(begin, end - begin);
        const size_t result_offset = out.size();
        out += index.Rewrite(piece, protect, details ? &piece_details : nullptr);
        if (details) {
            details->replacements += piece_details.replacements;
            for (TextChange change : piece_details.changes) {
                change.source_begin += begin;
                change.source_end += begin;
                change.result_begin += result_offset;
                change.result_end += result_offset;
                details->changes.push_back(change);
            }
        }
        begin = end;
    }
    return out;
}

}  // namespace

bool RewriteFromDictionary(ReplacementMode mode, ByteString source, const ProtectedWords& protect,
                           ByteString& rewritten, RewriteDetails* details) {
    rewritten.clear();
    // The pairs pass by once: a head word is converted to see whether it can occur at all, and
    // its replacement only when it can.
    ByteString head, replacement;
    if (!details) {
        // Without changes to report, in chunks: the memory stays near the text's size, and no
        // pair costs more than a few looks unless its head word occurs.
        ChunkedRewriter rewriter(std::move(source), protect);
        const bool read = SynonymDictionary::VisitPairs(
            mode, [&](std::string_view head_utf8, std::string_view replacement_utf8) {
                head.clear();
                AppendUtf8AsLocal(head_utf8, head);
                rewriter.Add(head, replacement_utf8, true);
            });
        if (!read) return false;
        rewritten = rewriter.Finish(nullptr);
        return true;
    }
    if (!StreamsBetter(source.size())) {
        PairTable pairs;
        if (!SynonymDictionary::LoadPairs(mode, pairs)) return false;
        rewritten = RewriteInPieces(PairIndex(std::move(pairs)), source, protect, details);
        return true;
    }
    StreamRewriter rewriter(source, protect, details != nullptr);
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
