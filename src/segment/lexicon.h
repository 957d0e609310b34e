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

    // The node reached from node by the character code, or kNone.
    Node Child(Node node, uint32_t code) const {
        if (node == 0 && code >= 0x100 && code <= 0xFFFF) return root_two_byte_[code];
        const Info& info = info_[node];
        if (node != 0 && info.count > kFewChildren) {
            const uint64_t key = EdgeKey(node, code);
            for (uint64_t slot = EdgeHash(key) & edge_mask_;; slot = (slot + 1) & edge_mask_) {
                if (edges_[slot].key == key) return edges_[slot].child;
                if (edges_[slot].key == 0) return kNone;
            }
        }
        return SearchChildren(info, code);
    }
    // The cost of the word that ends at node, or a negative number when no word ends there.
    float Cost(Node node) const { return info_[node].cost; }
    // The cost given to a character that is no word of the lexicon (as if seen once).
    double UnknownCost() const { return unknown_cost_; }

    size_t words() const { return words_; }
    // The trie's nodes; 0 for a lexicon never built or loaded (no node, not even the root).
    size_t nodes() const { return code_.size(); }
    bool empty() const { return words_ == 0; }

  private:
    struct Info;
    // Nodes with more children than this keep them in the hash table of edges.
    static constexpr uint32_t kFewChildren = 8;
    static uint64_t EdgeKey(uint32_t parent, uint32_t code) {
        return (uint64_t{parent} << 32) | code;
    }
    static uint64_t EdgeHash(uint64_t key) {
        key *= 0x9E3779B97F4A7C15ull;
        return key ^ (key >> 29);
    }
    // The child by code among the children of info (in code order), or kNone.
    Node SearchChildren(const Info& info, uint32_t code) const;
    void BuildLookups();
    bool Check() const;

    // Breadth-first: the children of a node are the nodes [first_[n], first_[n] + count_[n]),
    // sorted by code_, and every child comes after its parent.
    std::vector<uint32_t> code_;
    // As read or built, until BuildLookups moves them into info_.
    std::vector<uint32_t> first_;
    std::vector<uint32_t> count_;
    std::vector<float> cost_;
    // The same three side by side, so that a step of a walk reads one cache line for them.
    struct Info {
        uint32_t first;
        uint32_t count;
        float cost;
    };
    std::vector<Info> info_;
    // The root's child for every two-byte character (kNone where there is none): most lookups
    // begin with one.
    std::vector<Node> root_two_byte_;
    // The children of nodes with many of them (the common first characters), by parent and code
    // in a hash table of open addressing: one probe instead of a search through hundreds.
    struct Edge {
        uint64_t key;  // parent << 32 | code; 0 for an empty slot (the root's edges are not here)
        Node child;
    };
    std::vector<Edge> edges_;
    uint64_t edge_mask_ = 0;
    double unknown_cost_ = 0;
    size_t words_ = 0;
};

}  // namespace verdane
