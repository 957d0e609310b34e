#include "segment/segmenter.h"

#include <algorithm>
#include <limits>

namespace verdane {
namespace {

// The path is found stretch by stretch: a stretch ends at a place that no word begun inside it
// reaches past, so the best path of the whole text passes there. A stretch that grows past this
// many bytes without such a place is ended where it stands (words across that place are not
// taken), which bounds the memory on any text.
constexpr size_t kMostStretchBytes = size_t{1} << 16;

bool IsAsciiWordChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

size_t CharLengthAt(const unsigned char* s, size_t left) {
    const size_t length = LocalCharLengthOrZero(s, left);
    return length == 0 ? 1 : length;
}

class Stretches {
  public:
    Stretches(const Lexicon& lexicon, std::string_view text, WordBoundaries& boundaries)
        : lexicon_(lexicon),
          text_(reinterpret_cast<const unsigned char*>(text.data())),
          size_(text.size()),
          boundaries_(boundaries) {}

    void Run() {
        Fill(0);
        for (size_t k = 0; k < kAheadFar; ++k) {
            if (k == kAheadFar - kAheadNear) ahead_near_ = ahead_far_;
            ahead_far_ = Next(ahead_far_);
        }
        size_t start = 0;
        while (start < size_) start = OneStretch(start);
    }

  private:
    static constexpr double kUnreached = std::numeric_limits<double>::infinity();

    // Finds the best path from start to the stretch's end, sets its boundaries and returns the end.
    size_t OneStretch(size_t start) {
        best_[0] = 0.0;
        filled_ = 0;
        size_t reach = start;
        size_t at = start;
        for (;;) {
            if (at + kWindowMargin > window_end_ && window_end_ < size_) Fill(at);
            const size_t length = At(at).length;
            const double here = best_[at - start];
            // Every lexicon word that begins here.
            bool single_is_word = false;
            Lexicon::Node node = 0;
            for (size_t end = at;;) {
                const Char c = At(end);
                const Lexicon::Step next = lexicon_.Walk(node, c.number);
                if (next.node == Lexicon::kNone) break;
                end += c.length;
                if (next.cost >= 0) {
                    if (end == at + length) single_is_word = true;
                    Relax(start, at, end, here + next.cost);
                    reach = std::max(reach, end);
                }
                if (next.node == Lexicon::kEnd || end >= size_) break;
                node = next.node;
            }
            if (!single_is_word) Relax(start, at, at + length, here + lexicon_.UnknownCost());
            reach = std::max(reach, at + length);
            at += length;
            // The walks a few characters on: their second and third steps, which mostly miss the
            // cache, are asked for now, so that the memory fetches them while these walks run.
            Prefetch(ahead_far_, 2);
            Prefetch(ahead_near_, 3);
            ahead_far_ = Next(ahead_far_);
            ahead_near_ = Next(ahead_near_);
            if (at >= size_ || reach <= at || at - start >= kMostStretchBytes) break;
        }
        // Back from the end along the best path.
        for (size_t place = at; place > start; place = start + from_[place - start])
            boundaries_.Set(place);
        boundaries_.Set(start);
        return at;
    }

    // A character of the text: its number in the lexicon (0: no word has it) and its length;
    // past the end of the text, one of length 0.
    struct Char {
        uint32_t number;
        uint32_t length;
    };
    Char Decode(size_t place) const {
        if (place >= size_) return Char{0, 0};
        const size_t length = CharLengthAt(text_ + place, size_ - place);
        return Char{lexicon_.CharNumber(Lexicon::CharCode(text_ + place, length)),
                    static_cast<uint32_t>(length)};
    }
    // Reads the characters from place (a character start) on into the window.
    void Fill(size_t place) {
        window_ = place;
        while (place < size_ && place - window_ < kWindow) {
            const Char c = Decode(place);
            window_chars_[place - window_] = c;
            place += c.length;
        }
        window_end_ = place;
    }
    // The character at place, a character start at or after the window's start.
    Char At(size_t place) const {
        return place < window_end_ ? window_chars_[place - window_] : Decode(place);
    }
    size_t Next(size_t place) const { return place + At(place).length; }

    // Has the slot that the depth-th step of the walk from place reads fetched into the cache.
    void Prefetch(size_t place, int depth) const {
        Lexicon::Node node = 0;
        for (int k = 1; place < size_; ++k) {
            const Char c = At(place);
            if (k == depth) return lexicon_.Prefetch(node, c.number);
            node = lexicon_.Walk(node, c.number).node;
            if (node == Lexicon::kNone || node == Lexicon::kEnd) return;
            place += c.length;
        }
    }

    void Relax(size_t start, size_t from, size_t to, double cost) {
        const size_t k = to - start;
        if (k > filled_) {
            if (k >= best_.size()) {
                best_.resize(2 * k + 64);
                from_.resize(2 * k + 64);
            }
            std::fill(best_.begin() + static_cast<std::ptrdiff_t>(filled_) + 1,
                      best_.begin() + static_cast<std::ptrdiff_t>(k) + 1, kUnreached);
            filled_ = k;
        }
        if (cost < best_[k]) {
            best_[k] = cost;
            from_[k] = static_cast<uint32_t>(from - start);
        }
    }

    const Lexicon& lexicon_;
    const unsigned char* text_;
    size_t size_;
    WordBoundaries& boundaries_;
    // The best cost of a path from the stretch's start to each byte of it (valid up to filled_),
    // and where its last word begins.
    std::vector<double> best_ = std::vector<double>(256);
    std::vector<uint32_t> from_ = std::vector<uint32_t>(256);
    size_t filled_ = 0;
    // How many characters ahead of the walks the second and the third steps are fetched.
    static constexpr size_t kAheadFar = 12;
    static constexpr size_t kAheadNear = 6;
    size_t ahead_far_ = 0;
    size_t ahead_near_ = 0;
    // The characters near the walks, read once for every walk and fetch that steps on them:
    // for each byte of [window_, window_end_) where a character starts, that character. Filled
    // again when the walks come within the margin of its end (no lexicon word is as long).
    static constexpr size_t kWindow = 8192;
    static constexpr size_t kWindowMargin = 1024;
    std::vector<Char> window_chars_ = std::vector<Char>(kWindow);
    size_t window_ = 0;
    size_t window_end_ = 0;
};

}  // namespace

WordBoundaries SegmentWords(const Lexicon& lexicon, std::string_view text) {
    WordBoundaries boundaries(text.size());
    boundaries.Set(0);
    boundaries.Set(text.size());
    if (lexicon.nodes() > 0) {
        Stretches(lexicon, text, boundaries).Run();
    } else {
        // No lexicon at all (never built or loaded): every character is a word of its own.
        const auto* b = reinterpret_cast<const unsigned char*>(text.data());
        for (size_t at = 0; at < text.size(); at += CharLengthAt(b + at, text.size() - at))
            boundaries.Set(at);
    }
    // A run of ASCII letters and digits cut into single characters is one word: drop a boundary
    // between two such one-character words (judged on the boundaries as the path set them).
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    bool before_was_set = true;  // the boundary at place - 1, as the path set it
    for (size_t place = 1; place < text.size(); ++place) {
        if (!IsAsciiWordChar(s[place])) continue;
        if (!IsAsciiWordChar(s[place - 1])) {
            before_was_set = boundaries.At(place);
            continue;
        }
        const bool here = boundaries.At(place);
        if (here && before_was_set && boundaries.At(place + 1)) boundaries.Clear(place);
        before_was_set = here;
    }
    return boundaries;
}

std::vector<std::string_view> SplitWords(const WordBoundaries& boundaries, std::string_view text) {
    std::vector<std::string_view> words;
    size_t begin = 0;
    for (size_t place = 1; place <= text.size(); ++place) {
        if (!boundaries.At(place)) continue;
        words.push_back(text.substr(begin, place - begin));
        begin = place;
    }
    return words;
}

}  // namespace verdane
