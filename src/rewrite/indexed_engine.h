// The fast rewriting engine, private to the rewrite module (callers use a PairIndex, which cuts
// long texts into pieces and hands each to it): the same output as the sequential one, byte for byte, at a cost
// that grows with the length of the text and the number of places where head words occur, not
// with the number of pairs times the length of the text.
//
// The head words are indexed once (deduplicated, in a trie over their bytes, two at a step). The
// source is scanned once for every occurrence of every head word: from each character start, the
// trie is walked along the text's bytes, so a place costs the bytes that some head word begins
// with there. Then the pairs are applied in sequence order, each only at the places where its head
// word was found, with the sequential engine's rules (left to right, no overlap, whole
// characters only). After a pair has replaced something, only the neighbourhood of each
// inserted replacement (its bytes plus the longest head word's length less one on each side)
// is scanned again, for head words of later pairs. A head word that occurs in the working text
// when its pair comes either lies in bytes that no replacement has touched, where the first
// scan found it, or overlaps a replacement: then it was there, whole, right after the pair
// that inserted the newest of its bytes, and that pair's neighbourhood scan found it. Places
// that no longer hold the head word, or that break the character rule, are checked and left
// out when the pair comes.
//
// Every character start of the working text remembers how many bytes its last walk read. A
// place before an insertion whose last walk read no byte of it would walk as before and find
// nothing that reaches the insertion, so it is not walked again: the bytes it read are
// unchanged, since a change to any of them would have made it walk again then.
//
// The working text is a linked list of bytes, each with its character-start flag and an order
// label, so a replacement costs its own length and positions found earlier stay valid. Its
// arrays, and the others a rewrite works in, are kept per thread from one rewrite to the next.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "rewrite/pair_selection.h"
#include "rewrite/rewrite_engine.h"
#include "store/pair_table.h"
#include "store/synonym_dictionary.h"

namespace verdane {

class IndexedEngine {
  public:
    // Indexes the head words of pairs, which it keeps.
    explicit IndexedEngine(PairTable pairs);

    // The rewritten source: what the sequential engine gives for the same pairs, leaving the
    // source's occurrences of protected words as they are. *replacements (if given) receives the
    // number of head words replaced; details (if given) the changes, as RewriteTextSequential
    // gives them. With words, words are kept whole: source's word boundaries are those of words
    // from words_offset on (source being that part of a longer text). With watch, the pairs
    // were chosen for source from more (pair_selection.h): the watched ones take their turns
    // among them, in sequence order, wherever an inserted replacement makes their head words.
    ByteString Rewrite(const ByteString& source, const ProtectedWords& protect,
                       size_t* replacements, RewriteDetails* details,
                       const WordBoundaries* words = nullptr, size_t words_offset = 0,
                       const PairWatch* watch = nullptr) const;

    const PairTable& pairs() const { return pairs_; }

    // Into in_play, in sequence order, every pair that may replace something when source is
    // rewritten, if there are at most most of them; false (in_play unspecified) if there are
    // more. A pair may replace something only if its head word occurs in the source (at a
    // character start) or holds a byte that an earlier such pair inserts (the marker's, or one
    // of its replacement): an occurrence that is not the source's covers an inserted byte. The
    // others can be left out of the sequence without changing the result.
    bool FewPairsInPlay(const ByteString& source, size_t most, WordPairs& in_play) const;

  private:
    // Calls emit(position, head id) for every occurrence of a head word in bytes[0, size) that
    // begins before scan_end on a byte whose starts flag is set and ends behind reach, in order
    // of position (and of length at one position). A place that begins inside a character can
    // never be replaced, since a byte keeps its flag as long as it is in the text.
    // read[pos] receives how many bytes from pos the walk there read (kReadMany: perhaps more
    // than 254); a place before reach whose read[pos] says that its last walk read nothing at or
    // behind reach is skipped, since its walk would go as before.
    template <class Emit>
    void Scan(const char* bytes, const uint8_t* starts, size_t size, size_t scan_end, size_t reach,
              uint8_t* read, Emit&& emit) const;
    static constexpr uint8_t kReadMany = 255;

    static constexpr uint32_t kNoHead = UINT32_MAX;

    // The head word of a pair that takes part (its replacement has at least two bytes); empty
    // for the others.
    std::string_view HeadOf(uint32_t pair) const {
        return TakesPart(pairs_.Head(pair), pairs_.Replacement(pair)) ? pairs_.Head(pair)
                                                                      : std::string_view();
    }
    // Builds the trie over the head words of ids [0, heads_.size()), which are in byte order,
    // and then numbers them in the order of their first pairs.
    void BuildTrie();
    // Fills root_ and single_head_ and calls emit(edge) for every edge below the root, the same
    // ones in the same order each time; a head word's id in them is id_of[its id].
    template <class Emit>
    void ForEachEdge(const std::vector<uint32_t>& id_of, Emit&& emit);

    PairTable pairs_;
    // What a rewrite needs of a head word, in one record, so that a place where it occurs costs
    // one look-up: its first and last pair, its other pairs (head_pairs_[more_from, more_to)),
    // and its bytes (in the record when they fit, else at an offset in long_heads_, which the
    // record's first four bytes of bytes hold).
    static constexpr size_t kInlineHead = 12;
    struct Head {
        uint32_t first_pair;
        uint32_t last_pair;
        uint32_t more_from;
        uint32_t more_to;
        uint32_t length;
        char bytes[kInlineHead];
    };
    std::string_view BytesOf(const Head& head) const {
        if (head.length <= kInlineHead) return std::string_view(head.bytes, head.length);
        uint32_t offset;
        std::memcpy(&offset, head.bytes, sizeof offset);
        return std::string_view(long_heads_.data() + offset, head.length);
    }
    LargeVector<Head> heads_;           // by head word id: in the order of their first pairs
    LargeVector<uint32_t> head_pairs_;  // the pairs of each head word, in sequence order
    ByteString long_heads_;

    // The head words as a trie that steps two bytes at a time, its edges in a hash table, so
    // that a step costs one probe (mostly one cache line). A node is a number; the root stands
    // before a head word's first byte. An edge leaves a node along the text's next two bytes
    // (its label: the first byte << 8 | the second), or along one byte (kOneByte | the byte) to
    // the head word that ends there: a head word of odd length ends in such an edge, which only
    // a node flagged kHasOdd has. An edge holds what the walk needs behind it:
    //  - child: 0 (no head word goes on), kLeaf | the id of the one head word that goes on this
    //    way, whose remaining bytes are compared with the text, or a node's number with its
    //    flags: kHasOdd (a head word ends one byte behind it), kHasPairs (it has two-byte edges);
    //  - extra: the id of the head word that ends there (or kNoHead); for a leaf its hint (a few
    //    of the head word's next bytes, which settle most places without reading the head word);
    //    for a one-byte edge the head word it ends.
    // The root's edges are in root_, by label: child | extra << 32 (child 0 and extra kNoHead
    // where there is none); one-byte head words in single_head_.
    static constexpr uint32_t kLeaf = uint32_t{1} << 31;
    static constexpr uint32_t kHasOdd = uint32_t{1} << 30;
    static constexpr uint32_t kHasPairs = uint32_t{1} << 29;
    static constexpr uint32_t kIdBits = (uint32_t{1} << 28) - 1;  // a node's or head word's id
    static constexpr uint32_t kOneByte = uint32_t{1} << 16;
    struct Edge {
        uint32_t node;  // the node it leaves
        uint32_t label;
        uint32_t child;
        uint32_t extra;
    };
    // Open addressing over buckets of four slots (a cache line): an edge takes the first free
    // slot in its own bucket or, when that is full, in the next ones. A full bucket that an edge
    // passed over has kPassed set in the child of its slot number mark (two bits of the edge's
    // hash; ids stay below kPassed), so a search ends at a free slot or behind a full bucket
    // whose slot mark has no kPassed: mostly in its own bucket, even when that is full.
    class EdgeTable {
      public:
        static constexpr uint32_t kPassed = uint32_t{1} << 28;

        // Room for count edges, none in yet; then each edge is inserted once (at most count).
        void Reserve(size_t count);
        void Insert(const Edge& edge);
        // The edge that leaves node with label, or null.
        [[gnu::always_inline]] const Edge* Find(uint32_t node, uint32_t label) const {
            const uint64_t key = KeyOf(node, label);
            const uint64_t hash = HashOf(key);
            const Bucket* buckets = buckets_.data();
            const size_t count = buckets_.size();
            const size_t mark = hash >> 30 & 3;
            for (size_t b = BucketOf(hash);;) {
                const Edge* edges = buckets[b].edges;
                for (size_t k = 0; k < kBucketEdges; ++k) {
                    uint64_t slot;
                    std::memcpy(&slot, &edges[k], sizeof slot);
                    if (slot == key) return &edges[k];
                    if (edges[k].node == kFreeSlot) return nullptr;
                }
                if (!(edges[mark].child & kPassed)) return nullptr;
                b = b + 1 == count ? 0 : b + 1;
            }
        }

        // Asks for the bucket where a search for the edge begins, to come into the caches.
        void Prefetch(uint32_t node, uint32_t label) const {
            __builtin_prefetch(&buckets_[BucketOf(HashOf(KeyOf(node, label)))]);
        }

      private:
        static constexpr uint32_t kFreeSlot = UINT32_MAX;  // a free slot's node
        static constexpr size_t kBucketEdges = 4;
        struct alignas(64) Bucket {
            Edge edges[kBucketEdges];
        };
        // An edge's node and label as one word, as its slot begins.
        static uint64_t KeyOf(uint32_t node, uint32_t label) {
            const uint32_t both[2] = {node, label};
            uint64_t key;
            std::memcpy(&key, both, sizeof key);
            return key;
        }
        static uint64_t HashOf(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
        size_t BucketOf(uint64_t hash) const {
            return static_cast<size_t>((hash >> 32) * buckets_.size() >> 32);
        }
        LargeVector<Bucket> buckets_;
    };
    std::vector<uint64_t> root_;
    EdgeTable edges_;
    uint32_t single_head_[256];  // per byte: the id of the one-byte head word, or kNoHead
    size_t longest_ = 0;
    // The byte of the protection marker, which every inserted replacement holds, while no head
    // word holds it: no walk goes on through it, so none asks the edge table about it.
    // kNoStopByte (no byte) once some head word holds it.
    static constexpr unsigned kNoStopByte = 256;
    unsigned stop_byte_ = static_cast<uint8_t>(kProtectionMarker[0]);
};

}  // namespace verdane
