// The word-frequency lexicon the segmenter cuts a text with: every word (in the local code page)
// with its cost, the negative natural logarithm of its share of all word occurrences.
//
// Words are kept in a trie over characters, laid out as a double array: every character of the
// lexicon has a number (1, 2, ... from the character most words use), and the child of a node by
// a character is the slot at the node's base plus that number, when that slot's check names the
// node. A step of a walk thus reads one slot, and the children of a node lie close together.
// Its file form is the same arrays, written by the build's converter into the program folder;
// Load checks them before any is used (every base keeps walks inside the slots, every check
// names a slot, the characters are distinct, the words add up), so a damaged or foreign file is
// refused, never followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/large_memory.h"

namespace verdane {

// The lexicon's file in the program folder.
inline constexpr char kLexiconFile[] = "lexicon.dat";

class Lexicon {
  public:
    // A character of the local code page as one number: its 1, 2 or 4 bytes, big-endian.
    static uint32_t CharCode(const unsigned char* s, size_t length) {
        if (length == 2) return uint32_t{s[0]} << 8 | s[1];
        uint32_t code = 0;
        for (size_t k = 0; k < length; ++k) code = (code << 8) | s[k];
        return code;
    }

    // A trie node (its slot); 0 is the root (the empty word).
    using Node = uint32_t;
    static constexpr Node kNone = UINT32_MAX;
    static constexpr Node kEnd = UINT32_MAX - 1;

    Lexicon() = default;

    // A lexicon of the given words (local code page) and their counts; empty words, words that
    // are not well-formed and counts of 0 are left out, and a word given twice keeps the sum.
    static Lexicon FromCounts(const std::vector<std::pair<ByteString, uint64_t>>& counts);

    // The lexicon in path, or false with *error (Chinese) when it cannot be read or is damaged.
    static bool Load(const std::string& path, Lexicon& out, std::string* error);
    // The file form; false when it cannot be written.
    bool Save(const std::string& path) const;
    // The file form as bytes, and back (false when the bytes are not a whole, consistent lexicon).
    std::string Serialize() const;
    static bool Deserialize(std::string_view bytes, Lexicon& out);

    // One step of a walk through the trie: from node by the character code.
    struct Step {
        // The node reached; kNone when no word goes on with the character, kEnd when a word ends
        // there and no longer word goes on from it.
        Node node;
        // The cost of the word that ends at the node reached, or a negative number when none does
        // (or node is kNone).
        float cost;
    };
    // The number of the character code in the lexicon, or 0 when no word has it.
    uint32_t CharNumber(uint32_t code) const {
        return code <= 0xFFFF ? char_number_[code] : FarCharNumber(code);
    }
    // The step by the character of the given number (CharNumber); node is the root or a node
    // that an earlier step reached (neither kNone nor kEnd).
    Step Walk(Node node, uint32_t number) const {
        if (number == 0) return Step{kNone, -1.0f};
        const Node child = slots_[node].base + number;
        const Slot& slot = slots_[child];
        if (slot.check != node) return Step{kNone, -1.0f};
        return Step{slot.base == kNoBase ? kEnd : child, slot.cost};
    }
    // Has the slot that Walk(node, number) reads fetched into the cache, for a walk soon to come
    // (for number 0 a slot inside too, if of no use: a prefetch under a condition of its own is
    // dropped by some compilers).
    void Prefetch(Node node, uint32_t number) const {
        __builtin_prefetch(&slots_[slots_[node].base + number]);
    }
    // The cost given to a character that is no word of the lexicon (as if seen once).
    double UnknownCost() const { return unknown_cost_; }

    size_t words() const { return words_; }
    // The trie's slots; 0 for a lexicon never built or loaded (no slot, not even the root's).
    size_t nodes() const { return slots_.size(); }
    bool empty() const { return words_ == 0; }

  private:
    // Takes the arrays as read, with the file's figures, into out once checked; false when they
    // are not consistent.
    bool Adopt(double unknown_cost, uint64_t words, Lexicon& out);
    // The base of a node without children, and the check of a free slot.
    static constexpr uint32_t kNoBase = UINT32_MAX;
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint32_t base;   // the children's slots are base + their characters' numbers
        uint32_t check;  // the parent's slot, or kFree
        float cost;      // the cost of the word that ends here, or negative
    };
    // The number of a four-byte character, or 0 when no word has it.
    uint32_t FarCharNumber(uint32_t code) const;
    void BuildLookups();
    bool Check() const;

    // The code of every character that words have, by its number (chars_[0] has number 1).
    std::vector<uint32_t> chars_;
    // Slot 0 is the root; a root without children still has a base (0), so that every walk from
    // it may look at base + number.
    LargeVector<Slot> slots_;
    // The number of every one- and two-byte character (0: no word has it), and of the four-byte
    // ones, sorted by code.
    std::vector<uint32_t> char_number_;
    std::vector<std::pair<uint32_t, uint32_t>> far_chars_;
    double unknown_cost_ = 0;
    size_t words_ = 0;
};

}  // namespace verdane
