// The one way into the fast rewriting engine. A PairIndex holds a pair sequence made ready for
// rewriting (its head words indexed once), and Rewrite is the function every caller goes
// through: the main window, a single article, a folder run and JSON Lines. It decides how a
// text is rewritten; the output and count are always RewriteTextSequential's, byte for byte.
// A caller that rewrites one text and keeps nothing (a single article, RewriteText) goes
// through RewriteOnce, which for a short text indexes only the pairs chosen for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rewrite/rewrite_engine.h"
#include "store/pair_table.h"
#include "store/synonym_dictionary.h"

namespace verdane {

class IndexedEngine;

class PairIndex {
  public:
    // Indexes the head words of pairs, which it keeps.
    explicit PairIndex(PairTable pairs);
    explicit PairIndex(const WordPairs& pairs);
    ~PairIndex();
    PairIndex(PairIndex&&) noexcept;
    PairIndex& operator=(PairIndex&&) noexcept;

    // The rewritten source; *replacements (if given) receives the number of head words
    // replaced. Safe to call from many threads at once.
    ByteString Rewrite(const ByteString& source, size_t* replacements = nullptr) const;
    // The same, leaving the source's occurrences of protected words as they are; details (if
    // given) receives the count and the changes, as RewriteTextSequential gives them; with words
    // (the source's word boundaries) words are kept whole, as RewriteTextSequential keeps them.
    ByteString Rewrite(const ByteString& source, const ProtectedWords& protect,
                       RewriteDetails* details, const WordBoundaries* words = nullptr) const;

    const PairTable& pairs() const;

    // What PairIndex(pairs).Rewrite(source, protect, details, words) gives, for a caller that
    // rewrites one text and keeps nothing for the next: a short text costs about what indexing
    // the pairs whose head words it holds costs, not what indexing all of them does.
    static ByteString RewriteOnce(PairTable pairs, const ByteString& source,
                                  const ProtectedWords& protect, RewriteDetails* details,
                                  const WordBoundaries* words = nullptr);

  private:
    friend ByteString RewriteText(const ByteString&, const WordPairs&, size_t*);
    friend ByteString RewriteText(const ByteString&, const WordPairs&, const ProtectedWords&,
                                  RewriteDetails*, const WordBoundaries*);
    friend ByteString RewriteText(const ByteString&, const PairTable&, size_t*);
    friend ByteString RewriteText(const ByteString&, const PairTable&, const ProtectedWords&,
                                  RewriteDetails*, const WordBoundaries*);
    // RewriteOnce for pairs (a PairTable or WordPairs, taken or copied into an index of all of
    // them when choosing does not pay for source).
    template <class Pairs>
    static ByteString RewriteOnce(Pairs&& pairs, const ByteString& source,
                                  const ProtectedWords& protect, size_t* replacements,
                                  RewriteDetails* details, const WordBoundaries* words);
    ByteString Rewrite(const ByteString& source, const ProtectedWords& protect,
                       size_t* replacements, RewriteDetails* details,
                       const WordBoundaries* words) const;
    // One piece that no cut divides, by the engine that suits it; words (if given) are the
    // boundaries of the text the piece begins in at offset.
    ByteString RewritePiece(const ByteString& piece, const ProtectedWords& protect,
                            size_t* replacements, RewriteDetails* details,
                            const WordBoundaries* words, size_t offset) const;

    std::unique_ptr<IndexedEngine> engine_;
    // Per byte value: whether a head word that takes part holds it; per two bytes (first << 8 |
    // second): whether a head word holds them side by side.
    std::vector<uint8_t> in_head_byte_;
    std::vector<uint8_t> in_head_pair_;
};

}  // namespace verdane
