// The word-frequency lexicon the segmenter cuts a text with: every word (in the local code page)
// with its cost, the negative natural logarithm of its share of all word occurrences.
//
// Words are kept in a trie over characters. Its file form is the same arrays the trie is kept in,
// written by the build's converter into the program folder; Load checks every array against the
// others before any is used, so a damaged or foreign file is refused, never followed.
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

    // A trie node; 0 is the root (the empty word).
    using Node = uint32_t;
    static constexpr Node kNone = UINT32_MAX;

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
    static constexpr Node kEnd = UINT32_MAX - 1;
    Step Walk(Node node, uint32_t code) const {
        if (node == 0 && code <= 0xFFFF) return root_[code];
        const uint64_t key = EdgeKey(node, code);
        for (uint64_t slot = EdgeHash(key) >> edge_shift_;; slot = (slot + 1) & edge_mask_) {
            const Edge& edge = edges_[slot];
            if (edge.key == key) return edge.step;
            if (edge.key == kNoKey) return Step{kNone, -1.0f};
        }
    }
    // The cost given to a character that is no word of the lexicon (as if seen once).
    double UnknownCost() const { return unknown_cost_; }

    size_t words() const { return words_; }
    // The trie's nodes; 0 for a lexicon never built or loaded (no node, not even the root).
    size_t nodes() const { return code_.size(); }
    bool empty() const { return words_ == 0; }

  private:
    static uint64_t EdgeKey(uint32_t parent, uint32_t code) {
        return (uint64_t{parent} << 32) | code;
    }
    // The slot of a key is the top bits of this (multiplicative hashing).
    static uint64_t EdgeHash(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
    static constexpr uint64_t kNoKey = UINT64_MAX;  // parent kNone: no edge has it
    void BuildLookups();
    bool Check() const;

    // Breadth-first: the children of a node are the nodes [first_[n], first_[n] + count_[n]),
    // sorted by code_, and every child comes after its parent; cost_[n] as Step::cost. The file
    // form; walks use the lookups below.
    std::vector<uint32_t> code_;
    std::vector<uint32_t> first_;
    std::vector<uint32_t> count_;
    std::vector<float> cost_;
    // A walk's step from the root by every one- and two-byte character: most walks begin with
    // one (and every walk at a character of ASCII).
    std::vector<Step> root_;
    // Every other edge of the trie, by parent and code, with the step it gives, in one hash table
    // of open addressing at most half full: a step of a walk reads one slot, mostly one cache
    // line, instead of the parent's node, its children's codes and the child's node.
    struct Edge {
        uint64_t key;  // parent << 32 | code; kNoKey for an empty slot
        Step step;
    };
    LargeVector<Edge> edges_;
    uint64_t edge_mask_ = 0;
    int edge_shift_ = 64;
    double unknown_cost_ = 0;
    size_t words_ = 0;
};

}  // namespace verdane
