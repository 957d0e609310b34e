#include "rewrite/pair_selection.h"

#include <algorithm>
#include <cstring>

#include "rewrite/rewrite_rule.h"

namespace verdane {
namespace {

// Choosing pays for a source of at most this many bytes, whose head word lengths are at most
// this many: the source's byte strings of every length are put into a filter.
constexpr size_t kLongestSource = 64 * 1024;
constexpr size_t kMostLengths = 24;
constexpr size_t kLongestHead = UINT16_MAX;

std::string_view HeadAt(const PairTable& pairs, size_t i) { return pairs.Head(i); }
std::string_view HeadAt(const WordPairs& pairs, size_t i) { return pairs[i].head; }
std::string_view ReplacementAt(const PairTable& pairs, size_t i) { return pairs.Replacement(i); }
std::string_view ReplacementAt(const WordPairs& pairs, size_t i) { return pairs[i].replacement; }

}  // namespace

namespace {

// A set of keys that may answer yes for a key it was not given (seldom), and never answers no
// for one it was given: two bits of a table a key, about one false yes in a hundred.
class KeyFilter {
  public:
    explicit KeyFilter(size_t keys) {
        size_t bits = size_t{1} << 12;
        while (bits < 16 * keys && bits < (size_t{1} << 32)) bits *= 2;
        words_.assign(bits / 64, 0);
        mask_ = bits - 1;
    }
    void Add(uint64_t key) {
        Set(key & mask_);
        Set(key >> 32 & mask_);
    }
    bool MayHold(uint64_t key) const { return Has(key & mask_) && Has(key >> 32 & mask_); }

  private:
    void Set(uint64_t bit) { words_[bit >> 6] |= uint64_t{1} << (bit & 63); }
    bool Has(uint64_t bit) const { return words_[bit >> 6] >> (bit & 63) & 1; }

    std::vector<uint64_t> words_;
    uint64_t mask_ = 0;
};

}  // namespace

template <class Pairs>
bool PairSelection<Pairs>::Make(const Pairs& pairs, const ByteString& source) {
    pairs_ = &pairs;
    const size_t count = pairs.size();
    const size_t n = source.size();
    if (n > kLongestSource || count >= kNoPair) return false;
    // Each head word's key and length (0: its pair takes no part), read once.
    // (Arrays that are written before they are read are not cleared first.)
    keys_.reset(new uint64_t[count]);
    std::unique_ptr<uint16_t[]> length_of(new uint16_t[count]);
    std::vector<bool> has_length;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view head = HeadAt(pairs, i);
        length_of[i] = 0;
        if (!TakesPart(head, ReplacementAt(pairs, i))) continue;
        if (head.size() > kLongestHead) return false;
        keys_[i] = KeyOfBytes(head.data(), head.size());
        length_of[i] = static_cast<uint16_t>(head.size());
        if (head.size() >= has_length.size()) has_length.resize(head.size() + 1, false);
        has_length[head.size()] = true;
    }
    lengths_.clear();
    for (uint32_t length = 1; length < has_length.size(); ++length)
        if (has_length[length]) lengths_.push_back(length);
    if (lengths_.size() > kMostLengths) return false;

    // Every byte string of the source of a head word's length.
    KeyFilter present(n * lengths_.size());
    for (size_t pos = 0; pos < n; ++pos) {
        for (const uint32_t length : lengths_) {
            if (pos + length > n) break;
            present.Add(KeyOfBytes(source.data() + pos, length));
        }
    }
    size_t buckets = 64;
    while (4 * buckets < count) buckets *= 2;
    buckets_.assign(buckets, Bucket{});
    bucket_mask_ = buckets - 1;
    next_.reset(new uint32_t[count]);
    indexed_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (length_of[i] == 0) continue;
        const uint64_t key = keys_[i];
        if (present.MayHold(key)) {
            indexed_.push_back(i);
            continue;
        }
        Bucket& bucket = buckets_[key & bucket_mask_];
        next_[i] = bucket.first;
        bucket.first = i;
        bucket.bits |= FilterBits(key);
    }
    return true;
}

template <class Pairs>
PairTable PairSelection<Pairs>::Indexed() const {
    size_t bytes = 0;
    for (const uint32_t i : indexed_) bytes += HeadAt(*pairs_, i).size() + ReplacementAt(*pairs_, i).size();
    PairTable table;
    table.Reserve(indexed_.size(), bytes);
    for (const uint32_t i : indexed_) table.Add(HeadAt(*pairs_, i), ReplacementAt(*pairs_, i));
    return table;
}

template <class Pairs>
std::string_view PairSelection<Pairs>::Head(uint32_t pair) const {
    return HeadAt(*pairs_, pair);
}

template <class Pairs>
std::string_view PairSelection<Pairs>::Replacement(uint32_t pair) const {
    return ReplacementAt(*pairs_, pair);
}

template class PairSelection<PairTable>;
template class PairSelection<WordPairs>;

}  // namespace verdane
