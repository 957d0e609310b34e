// The changes of a rewrite, and the compact list that keeps them.
//
// A long text can have millions of changes; kept as four offsets each they would weigh more
// than the text. The list keeps each change as the distances from the one before it (the gap
// since the previous change and its own lengths, in the source and in the result), each a
// variable-length number: a change of ordinary prose takes four or five bytes, whatever the
// length of the text, and any offsets that fit a size_t are kept exactly. Pure: no Qt, no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace verdane {

// One changed passage: the bytes [result_begin, result_end) of the result, which pairs inserted,
// came in place of the bytes [source_begin, source_end) of the source. A change is a maximal run
// of inserted bytes with the source bytes between the copied bytes on either side of it, so
// replacements that later pairs rewrote again, and replacements next to each other, are one.
struct TextChange {
    size_t source_begin = 0;
    size_t source_end = 0;
    size_t result_begin = 0;
    size_t result_end = 0;

    bool operator==(const TextChange&) const = default;
};

// Changes in the order they were added (the engines add them in the order of the result). Read
// front to back: an iterator gives each change by value. Two lists are equal when they hold the
// same changes in the same order.
class ChangeList {
  public:
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TextChange;
        using difference_type = std::ptrdiff_t;
        using pointer = const TextChange*;
        using reference = const TextChange&;

        Iterator() = default;
        const TextChange& operator*() const { return change_; }
        const TextChange* operator->() const { return &change_; }
        Iterator& operator++() {
            Next();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            Next();
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

      private:
        friend class ChangeList;
        Iterator(const uint8_t* at, const uint8_t* end);
        void Next();  // decodes the change at next_ (or ends)

        const uint8_t* at_ = nullptr;    // where the current change's bytes begin
        const uint8_t* next_ = nullptr;  // behind them
        const uint8_t* end_ = nullptr;
        TextChange change_;
    };
    using iterator = Iterator;
    using const_iterator = Iterator;
    using value_type = TextChange;

    void push_back(const TextChange& change);
    // Adds the changes of other, each moved by source_offset in the source and result_offset in
    // the result (the changes of a piece of a text, to follow those of the pieces before it).
    void Append(const ChangeList& other, size_t source_offset = 0, size_t result_offset = 0);

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear();
    // The last change added; the list must not be empty.
    TextChange back() const { return last_; }

    Iterator begin() const { return Iterator(bytes_.data(), bytes_.data() + bytes_.size()); }
    Iterator end() const {
        const uint8_t* end = bytes_.data() + bytes_.size();
        return Iterator(end, end);
    }

    // The bytes the list takes, and room for at least bytes of them, so that a caller who knows
    // how many a text will give can spare the list its growing.
    size_t ByteSize() const { return bytes_.size(); }
    size_t capacity() const { return bytes_.capacity(); }
    void reserve(size_t bytes) { bytes_.reserve(bytes); }

    bool operator==(const ChangeList& other) const {
        return count_ == other.count_ && bytes_ == other.bytes_;
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
    TextChange last_;  // the last change added (all zero before the first)
};

}  // namespace verdane
