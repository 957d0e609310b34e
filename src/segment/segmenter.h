// Cuts a text of the local code page into words: the maximum-probability path through the graph
// of every lexicon word that occurs at each character, each word costing its lexicon cost and a
// character that begins no lexicon word costing the lexicon's unknown cost on its own.
//
// What the lexicon does not know: each such character is a word of its own, except that a run
// of ASCII letters and digits that the path cuts into single characters is joined into one word
// (a name, a number). A byte that starts no well-formed character is a character of its own.
// Pure; no files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "segment/lexicon.h"

namespace verdane {

// The word boundaries of text: a bit for each of the text.size() + 1 places between bytes (and
// at both ends), set where one word ends and the next begins. Both ends are always set; a place
// inside a character never is.
class WordBoundaries {
  public:
    WordBoundaries() = default;
    explicit WordBoundaries(size_t text_size) : bits_((text_size + 1 + 63) / 64, 0), size_(text_size) {}

    bool At(size_t place) const { return (bits_[place >> 6] >> (place & 63)) & 1; }
    void Set(size_t place) { bits_[place >> 6] |= uint64_t{1} << (place & 63); }
    void Clear(size_t place) { bits_[place >> 6] &= ~(uint64_t{1} << (place & 63)); }
    // The boundaries at the places begin to end of the text, as those of its bytes
    // [begin, end) alone: each place as it is in the whole text (so an end of the part is not
    // set unless the whole text has a boundary there).
    WordBoundaries Slice(size_t begin, size_t end) const {
        WordBoundaries part(end - begin);
        for (size_t place = begin; place <= end; ++place)
            if (At(place)) part.Set(place - begin);
        return part;
    }
    // The number of bytes of the text the boundaries belong to.
    size_t text_size() const { return size_; }

  private:
    std::vector<uint64_t> bits_;
    size_t size_ = 0;
};

// Segments text with lexicon. Time grows with the text times the longest lexicon word in
// characters; memory with the text (about 12 bytes a character).
WordBoundaries SegmentWords(const Lexicon& lexicon, std::string_view text);

// The words of text as the segmenter cuts it, for tests and tools.
std::vector<std::string_view> SplitWords(const WordBoundaries& boundaries, std::string_view text);

}  // namespace verdane
