/*
 * Each Add appends a head word and then its replacement to one byte buffer, and EndPart after each
 * records in from_ where the next part begins.
 */
#include "store/pair_table.h"

#include <algorithm>
#include <stdexcept>

#include "base/codepage.h"

namespace verdane {

PairTable::PairTable(const WordPairs& pairs) : PairTable() {
    // Sums all bytes first so each buffer grows once, not per pair.
    size_t bytes = 0;
    for (const WordPair& pair : pairs) bytes += pair.head.size() + pair.replacement.size();
    Reserve(pairs.size(), bytes);
    for (const WordPair& pair : pairs) Add(pair.head, pair.replacement);
}

void PairTable::Reserve(size_t pairs, size_t bytes) {
    bytes_.reserve(bytes_.size() + bytes);
    from_.reserve(from_.size() + 2 * pairs);
}

void PairTable::EndPart() {
    // Offsets are 32-bit, so past that many bytes the table throws rather than wrap.
    if (bytes_.size() > UINT32_MAX) throw std::length_error("word pairs too long");
    from_.push_back(static_cast<uint32_t>(bytes_.size()));
}

void PairTable::Add(std::string_view head, std::string_view replacement) {
    bytes_.insert(bytes_.end(), head.begin(), head.end());
    EndPart();
    bytes_.insert(bytes_.end(), replacement.begin(), replacement.end());
    EndPart();
}

void PairTable::AddUtf8(std::string_view head, std::string_view replacement) {
    AppendUtf8AsLocal(head, bytes_);
    EndPart();
    AppendUtf8AsLocal(replacement, bytes_);
    EndPart();
}

void PairTable::clear() {
    bytes_.clear();
    // Keeps the leading 0, where part 0 begins, which size() and empty() count on.
    from_.assign(1, 0);
}

bool PairTable::operator==(const PairTable& other) const {
    return from_ == other.from_ && bytes_ == other.bytes_;
}

}  // namespace verdane
