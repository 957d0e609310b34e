// A rewrite of one text by pairs handed over one at a time, in sequence order, without keeping
// them: the text is indexed instead of the head words. The output, count and changes are those
// of RewriteTextSequential, byte for byte.
//
// The index holds, for every character start s of the working text and every length L up to
// kKeyLength, the hash of the L bytes from s: for L < kKeyLength only where the byte behind them
// is a character start (or the text ends there), since a head word must end so; for kKeyLength
// always, since longer head words are looked up by their first kKeyLength bytes. Pieces that hold
// the protection marker's byte are left out, and head words that hold it are looked for along
// the whole text instead. When a pair
// replaces something, every piece that holds an inserted byte, or that now ends right before
// one, is added. A piece of the working text either is made of bytes that have stood side by
// side since the index last saw them, so its entry is there, or it holds or touches inserted
// bytes and was added with them. Entries of pieces that changed later stay behind and are
// checked away, like places that break the character or protection rules.
//
// So a pair costs a hash of its head word and a look into a table of the text's size, and only
// the pairs whose head word occurs cost more. This suits one text and many pairs read once (a
// dictionary streamed from its file); a PairIndex suits many texts and pairs kept in memory.
#pragma once

#include <string_view>
#include <vector>

#include "rewrite/byte_list.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {

class StreamRewriter {
  public:
    // The text's pieces are indexed; protected words of the source are locked. track_changes:
    // whether Finish can report the changes.
    StreamRewriter(const ByteString& source, const ProtectedWords& protect, bool track_changes);

    // Whether head (not empty) may occur in the working text now; false only when it cannot.
    bool MayOccur(std::string_view head) const;

    // Applies the next pair of the sequence exactly as RewriteTextSequential does: skipped when
    // the replacement is shorter than two bytes or the head word is empty.
    void Apply(std::string_view head, std::string_view replacement);

    size_t replacements() const { return replacements_; }

    // The rewritten text, markers removed; details (if given) receives the count and, if the
    // changes were tracked, the changes.
    ByteString Finish(RewriteDetails* details);

  private:
    static constexpr size_t kKeyLength = 8;

    // The hash a head word is looked up by: that of its first kKeyLength bytes (all if fewer).
    static uint64_t KeyHash(std::string_view head);
    // Whether some piece of the text may have this hash.
    bool InFilter(uint64_t hash) const;
    // Records that a piece with this hash begins at node.
    void Add(uint64_t hash, uint32_t node);
    void IndexFrom(uint32_t node, size_t behind);
    ByteList text_;
    Substitute substitute_;
    size_t source_size_;
    bool track_changes_;
    // The pieces' hashes: open addressing, one slot per hash tag (tag << 32 | list), 0 free.
    // A list is the places of that tag, newest first: place p (from 1) is node place_node_[p - 1]
    // and is followed by place place_next_[p - 1] (0 ends the list).
    std::vector<uint64_t> table_;
    size_t table_mask_ = 0;
    size_t keys_ = 0;
    std::vector<uint32_t> place_node_;
    std::vector<uint32_t> place_next_;
    std::vector<uint64_t> filter_;  // one bit per hash class that some entry has
    size_t filter_mask_ = 0;
    size_t replacements_ = 0;
    std::vector<uint32_t> candidates_;
    std::vector<std::pair<uint32_t, uint32_t>> inserted_;
};

// Up to this size a text is rewritten fastest by streaming the pairs past it; a longer one by a
// PairIndex (measured with 300,000 pairs: 200 KB about even, 2 MB twice as fast with the index).
inline constexpr size_t kStreamedTextLimit = 512 * 1024;
bool StreamsBetter(size_t source_size);

// The same output as RewriteTextSequential, with the pairs in memory: for one text and many
// pairs.
ByteString RewriteStreamed(const ByteString& source, const WordPairs& pairs,
                           const ProtectedWords& protect, size_t* replacements,
                           RewriteDetails* details);

}  // namespace verdane
