// The pairs that may replace something in one short text, chosen before anything is indexed:
// a caller that rewrites one text and keeps nothing for the next (a single article,
// RewriteText) then indexes the pairs whose head words the text holds rather than all of a
// large dictionary's. Private to the rewrite module: PairIndex::RewriteOnce uses it.
//
// Indexed: every pair whose head word occurs in the source (at any byte). The others are
// watched: after each pair the engine looks at what lies around every replacement it inserted
// (PairWatch), and a watched head word that it sees there is taken up as a place where that
// watched pair, when its turn comes, tries to match, as the engine's own scan takes up an
// indexed head word's. So the rewrite is the one all the pairs give:
//
// Take a watched pair k and an occurrence O of its head word in the working text when its turn
// comes. O is not the source's (all of it in bytes no replacement touched, which lie in the
// source side by side): the head word would be there, and k indexed. So O holds an inserted
// byte; let j be the pair that inserted the newest of them. After j nothing was inserted among
// O's bytes (that would be newer) and nothing between them removed (a removal inserts at least
// two bytes in its place), so right after j, O lay there whole, with the same first byte, and
// overlapped one of the replacements j had just inserted. The engine looked around that
// insertion right after j, at every byte string of O's length that overlaps it, and took O up.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "store/pair_table.h"
#include "store/synonym_dictionary.h"

namespace verdane {

// A key of a byte string: its bytes and length mixed into 64 bits.
inline uint64_t KeyOfBytes(const char* bytes, size_t size) {
    const auto load4 = [](const char* at) {
        uint32_t word;
        std::memcpy(&word, at, 4);
        return uint64_t{word};
    };
    uint64_t h = (size + 1) * 0x9E3779B97F4A7C15ull;
    size_t rest = size;
    for (; rest > 8; rest -= 8, bytes += 8) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    // The last one to eight bytes: two loads of four that may overlap, or three single bytes.
    uint64_t last;
    if (rest >= 4) {
        last = load4(bytes) | load4(bytes + rest - 4) << 32;
    } else {
        last = uint64_t{static_cast<uint8_t>(bytes[0])} |
               uint64_t{static_cast<uint8_t>(bytes[rest / 2])} << 8 |
               uint64_t{static_cast<uint8_t>(bytes[rest - 1])} << 16;
    }
    h = (h ^ last) * 0x94D049BB133111EBull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ h >> 29;
}

// The watched pairs of a rewrite, by their head words, and the sequence numbers of the indexed
// ones: the engine numbers the indexed pairs from 0 in sequence order, as its table holds them.
class PairWatch {
  public:
    virtual ~PairWatch() = default;

    // Every length that a head word of a watched pair has, ascending; the longest.
    const std::vector<uint32_t>& lengths() const { return lengths_; }
    size_t longest() const { return lengths_.empty() ? 0 : lengths_.back(); }

    // The sequence number of the indexed pair numbered indexed.
    uint32_t SequenceOf(uint32_t indexed) const { return indexed_[indexed]; }

    // Calls visit(sequence number) for every watched pair whose head word's key is key
    // (perhaps one whose head word merely shares its key: the engine matches the head word
    // where it is its turn).
    template <class Visit>
    void ForEachWatched(uint64_t key, Visit&& visit) const {
        // Most byte strings are no watched head word: two bits of the key's bucket say so.
        const Bucket& bucket = buckets_[key & bucket_mask_];
        if ((bucket.bits & FilterBits(key)) != FilterBits(key)) return;
        for (uint32_t pair = bucket.first; pair != kNoPair; pair = next_[pair]) {
            if (keys_[pair] == key) visit(pair);
        }
    }
    virtual std::string_view Head(uint32_t pair) const = 0;
    virtual std::string_view Replacement(uint32_t pair) const = 0;

  protected:
    static constexpr uint32_t kNoPair = UINT32_MAX;

    std::vector<uint32_t> lengths_;
    std::vector<uint32_t> indexed_;  // the sequence numbers of the indexed pairs, ascending
    std::unique_ptr<uint64_t[]> keys_;  // per pair: its head word's key
    // The watched pairs by key, in buckets (key & bucket_mask_) of about four: a bucket has the
    // FilterBits of its keys set, and its first pair; next_ gives the next.
    struct Bucket {
        uint64_t bits = 0;
        uint32_t first = kNoPair;
    };
    std::vector<Bucket> buckets_;
    uint64_t bucket_mask_ = 0;
    std::unique_ptr<uint32_t[]> next_;
    static uint64_t FilterBits(uint64_t key) {
        return uint64_t{1} << (key >> 52 & 63) | uint64_t{1} << (key >> 58);
    }
};

// The choice for one source among pairs (a PairTable or WordPairs, which must outlive it).
template <class Pairs>
class PairSelection final : public PairWatch {
  public:
    // Chooses; false when choosing does not pay for source (a long one, or head words of too
    // many lengths).
    bool Make(const Pairs& pairs, const ByteString& source);

    // The indexed pairs, in sequence order.
    PairTable Indexed() const;

    std::string_view Head(uint32_t pair) const override;
    std::string_view Replacement(uint32_t pair) const override;

  private:
    const Pairs* pairs_ = nullptr;
};

extern template class PairSelection<PairTable>;
extern template class PairSelection<WordPairs>;

}  // namespace verdane
