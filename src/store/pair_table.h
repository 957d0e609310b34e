// Word pairs held compactly: every pair's head word and replacement one after the other in one
// buffer, and where each begins. A dictionary's pairs take about a third of the memory that as
// many WordPairs take, and filling the table allocates nothing per pair.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/large_memory.h"
#include "base/port.h"
#include "store/synonym_dictionary.h"

namespace verdane {

class PairTable {
  public:
    PairTable() : from_(1, 0) {}
    explicit PairTable(const WordPairs& pairs);

    size_t size() const { return (from_.size() - 1) / 2; }
    bool empty() const { return from_.size() == 1; }
    std::string_view Head(size_t pair) const { return Part(2 * pair); }
    std::string_view Replacement(size_t pair) const { return Part(2 * pair + 1); }

    // Ask for where pair's words lie, and then for the bytes of its head word or replacement,
    // to come into the caches.
    void PrefetchPlace(size_t pair) const { port::PrefetchRead(&from_[2 * pair]); }
    void PrefetchHead(size_t pair) const { port::PrefetchRead(bytes_.data() + from_[2 * pair]); }
    void PrefetchReplacement(size_t pair) const {
        port::PrefetchRead(bytes_.data() + from_[2 * pair + 1]);
    }

    // Makes room for pairs more pairs of bytes more bytes in all.
    void Reserve(size_t pairs, size_t bytes);
    void Add(std::string_view head, std::string_view replacement);
    // Adds a pair whose words are given in UTF-8 (as the dictionary file holds them), in the
    // local code page.
    void AddUtf8(std::string_view head, std::string_view replacement);
    void clear();

    bool operator==(const PairTable& other) const;

  private:
    std::string_view Part(size_t k) const {
        return std::string_view(bytes_.data() + from_[k], from_[k + 1] - from_[k]);
    }
    // Ends the part that the last bytes belong to.
    void EndPart();

    LargeVector<char> bytes_;
    LargeVector<uint32_t> from_;  // part k (2 per pair) is bytes_[from_[k], from_[k + 1])
};

}  // namespace verdane
