#include "rewrite/change_list.h"

namespace verdane {
namespace {

// A change is four numbers, each the difference (modulo 2^64) of two offsets read as a signed
// number, zigzag-folded so that small distances either way are small, then written seven bits
// a byte, low bits first, the top bit of a byte telling that another follows:
//   source_begin - previous source_end, source_end - source_begin,
//   result_begin - previous result_end, result_end - result_begin.

void PutNumber(std::vector<uint8_t>& out, uint64_t from, uint64_t to) {
    const uint64_t difference = to - from;
    uint64_t folded = (difference << 1) ^ (difference >> 63 ? ~uint64_t{0} : 0);
    while (folded >= 0x80) {
        out.push_back(static_cast<uint8_t>(folded | 0x80));
        folded >>= 7;
    }
    out.push_back(static_cast<uint8_t>(folded));
}

// The offset the number at *at says, counted from from; *at moves behind the number.
size_t TakeNumber(const uint8_t*& at, size_t from) {
    uint64_t folded = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t byte = *at++;
        folded |= uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) break;
    }
    const uint64_t difference = (folded >> 1) ^ (folded & 1 ? ~uint64_t{0} : 0);
    return static_cast<size_t>(uint64_t{from} + difference);
}

}  // namespace

ChangeList::Iterator::Iterator(const uint8_t* at, const uint8_t* end)
    : at_(at), next_(at), end_(end) {
    Next();
}

void ChangeList::Iterator::Next() {
    at_ = next_;
    if (at_ == end_) return;
    const uint8_t* p = next_;
    const TextChange before = change_;
    change_.source_begin = TakeNumber(p, before.source_end);
    change_.source_end = TakeNumber(p, change_.source_begin);
    change_.result_begin = TakeNumber(p, before.result_end);
    change_.result_end = TakeNumber(p, change_.result_begin);
    next_ = p;
}

void ChangeList::push_back(const TextChange& change) {
    PutNumber(bytes_, last_.source_end, change.source_begin);
    PutNumber(bytes_, change.source_begin, change.source_end);
    PutNumber(bytes_, last_.result_end, change.result_begin);
    PutNumber(bytes_, change.result_begin, change.result_end);
    last_ = change;
    ++count_;
}

void ChangeList::Append(const ChangeList& other, size_t source_offset, size_t result_offset) {
    if (other.empty()) return;
    const auto moved = [&](TextChange c) {
        c.source_begin += source_offset;
        c.source_end += source_offset;
        c.result_begin += result_offset;
        c.result_end += result_offset;
        return c;
    };
    // Only the first change is told from the one before it; the others are told from each
    // other, which the move leaves as they are.
    const Iterator first = other.begin();
    push_back(moved(*first));
    bytes_.insert(bytes_.end(), first.next_, other.bytes_.data() + other.bytes_.size());
    count_ += other.count_ - 1;
    last_ = moved(other.last_);
}

void ChangeList::clear() {
    bytes_.clear();
    count_ = 0;
    last_ = {};
}

}  // namespace verdane
