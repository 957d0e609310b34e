#include "rewrite/pair_index.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "rewrite/indexed_engine.h"
#include "rewrite/pair_selection.h"

namespace verdane {
namespace {

// A long text goes to the engine in pieces of about this many bytes, where it can be cut.
constexpr size_t kPieceSize = 16 * 1024;

// A piece that could not be cut this short, with at most kFewPairs pairs in play, is rewritten
// by the sequential engine with those pairs: a few passes over it cost no more time than the
// indexed engine, in far less memory than its list of bytes (about 19 bytes a byte).
constexpr size_t kLongPiece = 4 * kPieceSize;
constexpr size_t kFewPairs = 8;

// Marks in pairs each two bytes of word side by side, and in bytes the byte of a one-byte word.
// Every byte of a longer word stands beside another: MarkBytesOfPairs marks it, once all words
// are in.
void MarkPairs(std::string_view word, std::vector<uint8_t>& bytes, std::vector<uint8_t>& pairs) {
    const auto* w = reinterpret_cast<const uint8_t*>(word.data());
    const size_t n = word.size();
    if (n == 1) bytes[w[0]] = 1;
    for (size_t k = 0; k + 1 < n; ++k) pairs[w[k] << 8 | w[k + 1]] = 1;
}

// Marks in bytes both bytes of every pair marked in pairs.
void MarkBytesOfPairs(const std::vector<uint8_t>& pairs, std::vector<uint8_t>& bytes) {
    for (size_t pair = 0; pair < pairs.size(); ++pair) {
        if (pairs[pair]) bytes[pair >> 8] = bytes[pair & 0xFF] = 1;
    }
}

// Where a text may be cut. A character of the source of one or two bytes is a seam when none of
// its bytes is the marker's and no head word or protected word holds it (its bytes side by
// side). An occurrence of a head word begins and ends at character starts, so one that covered
// a byte of such a character would cover all of it, and its head word would hold it: no pair
// ever replaces a seam or matches across it, no protected word is found across it, and no
// marker pairs with one on its other side. What lies between two seams is therefore rewritten
// exactly as if it stood alone, its characters read from its own beginning (a character start
// in both readings); the pieces' results, with the seams between them, are the text's.
class Seams {
  public:
    Seams(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pairs) : bytes_(bytes), pairs_(pairs) {}

    // Behind the first seam that ends at or after from, walking the characters of text from
    // begin (a character start); text.size() if there is none.
    size_t CutAfter(const ByteString& text, size_t begin, size_t from) const {
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        const size_t n = text.size();
        for (size_t at = begin; at < n;) {
            const size_t length = LocalCharLengthOrZero(b + at, n - at);
            const size_t step = length == 0 ? 1 : length;
            if (at + step >= from && IsSeam(b + at, step)) return at + step;
            at += step;
        }
        return n;
    }

  private:
    bool IsSeam(const unsigned char* c, size_t length) const {
        if (length == 1) return c[0] != static_cast<uint8_t>(kMarkerByte) && !bytes_[c[0]];
        if (length == 2) {
            return c[0] != static_cast<uint8_t>(kMarkerByte) &&
                   c[1] != static_cast<uint8_t>(kMarkerByte) && !pairs_[c[0] << 8 | c[1]];
        }
        return false;
    }

    const std::vector<uint8_t>& bytes_;
    const std::vector<uint8_t>& pairs_;
};

// Room in list (a string or a vector) for at least size entries, where the first done of total
// bytes of a text gave size: when it must grow, it grows to what the whole text will give at
// that rate (and at least by a quarter), so that a long text's result and changes are not moved
// again and again (a move holds the old and the new room at once).
template <class List>
void ReserveForTheRest(List& list, size_t size, size_t done, size_t total) {
    if (size <= list.capacity() || done == 0) return;
    const double expected = static_cast<double>(size) * static_cast<double>(total) /
                            static_cast<double>(done) * 1.0625;
    list.reserve(std::max(static_cast<size_t>(expected), size + size / 4));
}

}  // namespace

PairIndex::PairIndex(PairTable pairs)
    : engine_(std::make_unique<IndexedEngine>(std::move(pairs))),
      in_head_byte_(256, 0),
      in_head_pair_(65536, 0) {
    const PairTable& table = engine_->pairs();
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string_view head = table.Head(i);
        if (TakesPart(head, table.Replacement(i))) MarkPairs(head, in_head_byte_, in_head_pair_);
    }
    MarkBytesOfPairs(in_head_pair_, in_head_byte_);
}

PairIndex::PairIndex(const WordPairs& pairs) : PairIndex(PairTable(pairs)) {}
PairIndex::~PairIndex() = default;
PairIndex::PairIndex(PairIndex&&) noexcept = default;
PairIndex& PairIndex::operator=(PairIndex&&) noexcept = default;

const PairTable& PairIndex::pairs() const { return engine_->pairs(); }

ByteString PairIndex::Rewrite(const ByteString& source, size_t* replacements) const {
    return Rewrite(source, {}, replacements, nullptr, nullptr);
}

ByteString PairIndex::Rewrite(const ByteString& source, const ProtectedWords& protect,
                              RewriteDetails* details, const WordBoundaries* words) const {
    size_t replacements = 0;
    ByteString out = Rewrite(source, protect, &replacements, details, words);
    if (details) details->replacements = replacements;
    return out;
}

ByteString PairIndex::Rewrite(const ByteString& source, const ProtectedWords& protect,
                              size_t* replacements, RewriteDetails* details,
                              const WordBoundaries* words) const {
    if (replacements) *replacements = 0;
    if (details) *details = {};
    const size_t n = source.size();
    // The engine's working memory grows with what it is given at once: a long text in pieces.
    std::vector<uint8_t> held_bytes, held_pairs;
    if (!protect.empty() && n > kPieceSize) {
        held_bytes = in_head_byte_;
        held_pairs = in_head_pair_;
        for (const ByteString& word : protect) MarkPairs(word, held_bytes, held_pairs);
        MarkBytesOfPairs(held_pairs, held_bytes);
    }
    const Seams seams(protect.empty() ? in_head_byte_ : held_bytes,
                      protect.empty() ? in_head_pair_ : held_pairs);
    const size_t first_end = n > kPieceSize ? seams.CutAfter(source, 0, kPieceSize) : n;
    if (first_end == n) return RewritePiece(source, protect, replacements, details, words, 0);

    ByteString out;
    out.reserve(n + n / 16);
    RewriteDetails piece_details;
    size_t piece_count = 0;
    for (size_t begin = 0, end = first_end; begin < n;
         begin = end, end = seams.CutAfter(source, begin, begin + kPieceSize)) {
        const ByteString piece = source.substr(begin, end - begin);
        const size_t result_offset = out.size();
        const ByteString piece_out = RewritePiece(
            piece, protect, &piece_count, details ? &piece_details : nullptr, words, begin);
        ReserveForTheRest(out, out.size() + piece_out.size(), end, n);
        out += piece_out;
        if (replacements) *replacements += piece_count;
        if (!details) continue;
        ReserveForTheRest(details->changes,
                          details->changes.ByteSize() + piece_details.changes.ByteSize(), end, n);
        details->changes.Append(piece_details.changes, begin, result_offset);
    }
    return out;
}

ByteString PairIndex::RewritePiece(const ByteString& piece, const ProtectedWords& protect,
                                   size_t* replacements, RewriteDetails* details,
                                   const WordBoundaries* words, size_t offset) const {
    WordPairs in_play;
    if (piece.size() <= kLongPiece || !engine_->FewPairsInPlay(piece, kFewPairs, in_play))
        return engine_->Rewrite(piece, protect, replacements, details, words, offset);
    std::optional<WordBoundaries> piece_words;
    if (words) piece_words = words->Slice(offset, offset + piece.size());
    const WordBoundaries* own = piece_words ? &*piece_words : nullptr;
    if (!details) return RewriteTextSequential(piece, in_play, protect, replacements, own);
    ByteString out = RewriteTextSequential(piece, in_play, protect, details, own);
    if (replacements) *replacements = details->replacements;
    return out;
}

template <class Pairs>
ByteString PairIndex::RewriteOnce(Pairs&& pairs, const ByteString& source,
                                  const ProtectedWords& protect, size_t* replacements,
                                  RewriteDetails* details, const WordBoundaries* words) {
    size_t count = 0;
    ByteString out;
    PairSelection<std::decay_t<Pairs>> selection;
    if (selection.Make(pairs, source)) {
        out = IndexedEngine(selection.Indexed())
                  .Rewrite(source, protect, &count, details, words, 0, &selection);
    } else {
        out = PairIndex(std::forward<Pairs>(pairs)).Rewrite(source, protect, &count, details, words);
    }
    if (replacements) *replacements = count;
    if (details) details->replacements = count;
    return out;
}

ByteString PairIndex::RewriteOnce(PairTable pairs, const ByteString& source,
                                  const ProtectedWords& protect, RewriteDetails* details,
                                  const WordBoundaries* words) {
    return RewriteOnce(std::move(pairs), source, protect, nullptr, details, words);
}

ByteString RewriteText(const ByteString& source, const WordPairs& pairs, size_t* replacements) {
    return PairIndex::RewriteOnce(pairs, source, {}, replacements, nullptr, nullptr);
}

ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       const ProtectedWords& protect, RewriteDetails* details,
                       const WordBoundaries* words) {
    return PairIndex::RewriteOnce(pairs, source, protect, nullptr, details, words);
}

ByteString RewriteText(const ByteString& source, const PairTable& pairs, size_t* replacements) {
    return PairIndex::RewriteOnce(pairs, source, {}, replacements, nullptr, nullptr);
}

ByteString RewriteText(const ByteString& source, const PairTable& pairs,
                       const ProtectedWords& protect, RewriteDetails* details,
                       const WordBoundaries* words) {
    return PairIndex::RewriteOnce(pairs, source, protect, nullptr, details, words);
}

}  // namespace verdane
