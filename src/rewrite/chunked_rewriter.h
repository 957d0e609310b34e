// A rewrite of one text by pairs handed over one at a time, in sequence order (a dictionary
// streamed from its file), in memory that grows with the text alone: about six bytes per byte
// of text, where a StreamRewriter takes some forty and a PairIndex the whole dictionary's index.
// The output and count are those of RewriteTextSequential, byte for byte; the changes are not
// kept.
//
// The working text is kept in chunks: chunk c holds what became of the source's bytes
// [c * C, (c + 1) * C) and every replacement that a match beginning there inserted, so a byte
// stays in its chunk for good. A pair is applied as the sequential engine applies it (from left
// to right, no overlap, whole characters, nothing locked), but only in the chunks where an
// occurrence of its head word may begin; a match may reach into the chunks behind. Those chunks
// are found in two places:
//  - The source's character starts, by the hash of the four bytes behind them: the places where
//    a head word's first four bytes stood in the source. A head word that lies in bytes that no
//    replacement has touched begins at one of them.
//  - Keys that insertions add. Each inserted replacement carries the protection marker after its
//    first two bytes, and no head word looked up this way holds the marker's byte, so a head
//    word that overlaps an insertion either ends within its first two bytes or begins behind the
//    marker. Right after each insertion, the four bytes that end at each character end within
//    its first two bytes, and the four that begin at each character start behind its marker,
//    are keyed to its chunk; four bytes that lie within the replacement are the same at every
//    insertion of the pair, and are keyed once, to the pair, which lists the chunks where it
//    inserted. A head word that overlaps insertions was there, whole, right after the pair that
//    made the newest change to its bytes, and that pair keyed its first or its last four bytes
//    then.
// A head word shorter than four bytes, or holding the marker's byte, is looked for in every
// chunk.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/large_memory.h"
#include "rewrite/byte_list.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {

class ChunkedRewriter {
  public:
    // Protected words of the source are locked. The source is let go once its chunks and
    // places are made. chunk_bytes: how many source bytes a chunk begins with (0: the usual;
    // more where the text needs more).
    ChunkedRewriter(ByteString source, const ProtectedWords& protect, size_t chunk_bytes = 0);
    ~ChunkedRewriter();

    // Takes the next pair of the sequence; the rewriter applies it exactly as
    // RewriteTextSequential does, when its batch is full or at Finish. head is in the local code
    // page; replacement in UTF-8 (replacement_is_utf8) or in the local code page. A replacement
    // is converted only when its head word occurs.
    void Add(std::string_view head, std::string_view replacement, bool replacement_is_utf8);

    // The rewritten text, markers removed; *replacements (if given) receives the count.
    ByteString Finish(size_t* replacements);

  private:
    // Pairs are taken in batches: what finding their head words reads is asked for before any
    // of them is looked for, so a batch waits for memory about once instead of a few times a pair.
    static constexpr size_t kBatch = 32;
    struct Batch {
        ByteString heads;
        std::string replacements;
        std::vector<std::pair<size_t, size_t>> ends;  // of each pair's head and replacement
        bool utf8 = false;                            // the replacements are in UTF-8
    };
    // Asks for what finding the batch's head words reads.
    void PrefetchBatch(const Batch& batch) const;
    // Applies the batch's pairs and empties it.
    void ApplyBatch(Batch& batch);
    // Applies the batch waiting and the one being filled.
    void ApplyBatches();
    // Ask for what Find(head) reads to come into the caches: Prefetch the first things, then
    // PrefetchPlaces the places they lead to.
    void Prefetch(std::string_view head) const;
    void PrefetchPlaces(std::string_view head) const;
    void FindPlaces(std::string_view head, std::vector<uint32_t>& chunks) const;
    void AskForChunk(uint32_t c) const;
    // Finds the chunks where head (not empty) may occur now, given those where it stood in the
    // source (FindPlaces); false when it occurs nowhere. The next Apply is for this head word.
    bool Find(std::string_view head, std::span<const uint32_t> places);
    // Applies the next pair of the sequence, whose head word the last Find looked for, exactly
    // as RewriteTextSequential does (skipped when the replacement is shorter than two bytes).
    void Apply(std::string_view replacement);

    // A chunk's bytes, then a bit per byte for character starts, then (if it has any) a bit per
    // byte for locked bytes, in one allocation with room to grow by an eighth: chunks grow a
    // few bytes at a time, as replacements with their markers come in.
    struct Chunk {
        uint8_t* data = nullptr;  // from chunk_memory_
        uint32_t size = 0;
        uint32_t capacity = 0;  // of data, in bytes
        bool has_locked = false;

        const char* bytes() const { return reinterpret_cast<const char*>(data); }
        bool Start(size_t i) const { return data[size + (i >> 3)] >> (i & 7) & 1; }
        bool Locked(size_t i) const {
            return has_locked && data[size + (size + 7) / 8 + (i >> 3)] >> (i & 7) & 1;
        }
    };
    // Where chunks keep their bytes: blocks from the system, made at once, cut into pieces in
    // steps of 32 bytes. A piece given back goes to the list of its size, for the next chunk
    // that needs that size; as chunks grow alike, few are taken again, and when they pile up the
    // chunks are moved up over them (Compact). Pieces too large for a block come from the heap.
    class ChunkMemory {
      public:
        ChunkMemory() = default;
        ChunkMemory(const ChunkMemory&) = delete;
        ChunkMemory& operator=(const ChunkMemory&) = delete;
        ~ChunkMemory();
        // A piece of at least bytes bytes; capacity receives its size.
        uint8_t* Take(size_t bytes, uint32_t& capacity);
        void Give(uint8_t* piece, uint32_t capacity);
        // Whether pieces given back and not taken again hold an eighth of the blocks or more.
        bool Wasteful() const {
            return wasted_ >= kBlock && 8 * wasted_ >= blocks_.size() * kBlock;
        }
        // Moves the chunks' pieces (all from here) to the front of the blocks, in the order they
        // have there, and gives back the blocks left empty.
        void Compact(std::vector<Chunk>& chunks);

      private:
        static constexpr size_t kStep = 32;
        static constexpr size_t kBlock = size_t{256} << 10;
        static constexpr size_t kLargest = 64 * 1024;  // from a block
        std::vector<MappedMemory> blocks_;
        size_t used_ = kBlock;        // of the newest block
        std::vector<uint8_t*> free_;  // per size: the first piece given back, which holds the next
        size_t wasted_ = 0;           // bytes in those
        std::vector<uint8_t*> large_;
    };

    // Keys that insertions added: per generation a table of open addressing, an entry being a
    // fingerprint of its key's hash, and a chunk or a pair (see Fingerprint); 0 is free. A new
    // generation begins when the newest is three quarters full.
    struct KeyTable {
        MappedMemory memory;
        uint32_t* slots = nullptr;
        size_t size = 0;
        size_t used = 0;
    };

    static constexpr size_t kKeyBytes = 4;

    // Makes chunk c hold bytes [0, size) with their character starts and locked bytes as bit
    // rows (locked_bits null: nothing locked).
    void StoreBits(uint32_t c, const char* bytes, size_t size, const uint8_t* start_bits,
                   const uint8_t* locked_bits);
    bool StartBehind(uint32_t c) const;
    bool Replaceable(uint32_t c, size_t begin, size_t end) const;
    bool ReachesBehind(uint32_t c, size_t at) const;
    void AddKey(uint64_t hash, uint32_t named);
    void FindKey(uint64_t hash, bool ends_there);
    // ReplaceAll over the occurrences that begin in chunk c.
    void ReplaceIn(uint32_t c);
    // Drops the first count bytes of the text behind chunk c.
    void DropAfter(uint32_t c, size_t count);
    void AddKeysAround(uint32_t c, size_t at);

    size_t source_size_ = 0;
    size_t chunk_bytes_ = 0;  // C: how many source bytes a chunk begins with
    ChunkMemory chunk_memory_;
    std::vector<Chunk> chunks_;

    // The source's character starts with four bytes behind them, by bucket of the hash of
    // those bytes (places [bucket_[b], bucket_[b + 1])), in text order within a bucket, and a
    // bit per hash to tell quickly that no place has them. A place is its position and, above
    // it, its check (see Check): four bytes while positions need no more than 24 bits, else
    // eight.
    uint64_t PlaceAt(size_t i) const {
        if (narrow_) {
            uint32_t v;
            std::memcpy(&v, places_ + 4 * i, sizeof v);
            return v;
        }
        uint64_t v;
        std::memcpy(&v, places_ + 8 * i, sizeof v);
        return v;
    }
    size_t PositionOf(uint64_t place) const { return place & ((uint64_t{1} << place_shift_) - 1); }
    uint64_t Check(uint64_t hash, std::string_view bytes) const;
    MappedMemory index_;  // the places, the filter and the buckets, one after the other
    uint64_t* filter_ = nullptr;
    uint64_t filter_mask_ = 0;
    uint32_t* bucket_ = nullptr;
    uint64_t bucket_mask_ = 0;
    uint8_t* places_ = nullptr;
    bool narrow_ = true;
    unsigned place_shift_ = 24;
    unsigned check_bits_[3] = {};  // of the first four bytes' hash, the next two, the two after

    std::vector<KeyTable> keys_;
    size_t key_slots_ = 0;
    // The keys of the pair being applied, added when it is done.
    std::vector<std::pair<uint64_t, uint32_t>> new_keys_;
    // The pairs that inserted replacements, numbered in order (while numbers fit a key): the
    // chunks where pair k did are pair_chunks_[pair_begin_[k], pair_begin_[k + 1]).
    std::vector<uint32_t> pair_begin_;
    std::vector<uint16_t> pair_chunks_;
    bool pair_keys_ = false;  // whether the pair being applied gets a number

    // What the last Find found.
    ByteString head_;
    std::vector<uint32_t> candidates_;
    bool every_chunk_ = false;

    // The replacement being applied, as ProtectReplacement makes it.
    Substitute substitute_;
    // Where the head word is replaced in the chunk being searched; the chunk rebuilt.
    std::vector<size_t> matches_;
    std::vector<char> out_bytes_;
    std::vector<uint8_t> starts_out_, locked_out_;
    std::vector<size_t> inserted_;

    // The chunks where the batch's head words stood in the source, one after the other, and
    // where each head word's end.
    std::vector<uint32_t> places_found_;
    std::vector<size_t> place_ends_;
    // Two batches: one being filled while the other, full, waits for what was asked for it.
    Batch batches_[2];
    size_t filling_ = 0;
    ByteString replacement_;

    size_t replacements_ = 0;
};

// The same output and count as RewriteTextSequential, with the pairs in memory.
ByteString RewriteChunked(const ByteString& source, const WordPairs& pairs,
                          const ProtectedWords& protect, size_t* replacements,
                          size_t chunk_bytes = 0);

}  // namespace verdane
