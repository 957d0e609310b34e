#include "rewrite/chunked_rewriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "base/port.h"

namespace verdane {
namespace {

constexpr char kMarkerByte = kProtectionMarker[0];
static_assert(kProtectionMarker[1] == kMarkerByte);
constexpr size_t kMarkerSize = sizeof(kProtectionMarker) - 1;

// At most this many chunks, so that a key names its chunk in 16 bits.
constexpr size_t kMostChunks = 65000;
// The source bytes a chunk begins with, unless the text needs more to stay within kMostChunks:
// searching a chunk costs about a search of that many bytes.
constexpr size_t kChunkBytes = 128;

uint32_t Load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The hash of four bytes as the first (kind 0) or the last (kind 1) of a head word.
constexpr uint64_t kFirstBytes = 0;
constexpr uint64_t kLastBytes = 1;
uint64_t KeyHash(const char* p, uint64_t kind) {
    uint64_t h = (Load32(p) + (kind << 32) + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Asks for the cache line at p.
inline void AskFor(const void* p) { port::PrefetchRead(p); }

bool HoldsMarker(const char* p, size_t n) { return std::memchr(p, kMarkerByte, n) != nullptr; }

size_t PowerOfTwoAtLeast(size_t n) {
    size_t p = 1024;
    while (p < n) p *= 2;
    return p;
}

// Copies count bits of from, beginning at bit begin, into to (zeros there), beginning at bit at.
void CopyBits(const uint8_t* from, size_t begin, size_t count, uint8_t* to, size_t at) {
    while (count > 0) {
        // Up to 8 bits that stay within one byte of to and come from at most two of from.
        const size_t take = std::min<size_t>({count, 8 - (at & 7), 8});
        unsigned bits = from[begin >> 3] >> (begin & 7);
        if ((begin & 7) + take > 8)
            bits |= static_cast<unsigned>(from[(begin >> 3) + 1]) << (8 - (begin & 7));
        bits &= (1u << take) - 1;
        to[at >> 3] |= static_cast<uint8_t>(bits << (at & 7));
        begin += take;
        at += take;
        count -= take;
    }
}

// The first place at or after from where needle (at least two bytes) begins in text[0, n), or
// npos: sixteen places at a time are tested for the needle's first two bytes.
size_t Search(const char* text, size_t n, std::string_view needle, size_t from) {
    const size_t m = needle.size();
    if (n < m) return std::string_view::npos;
    const size_t last = n - m;  // the last place where the needle fits
    size_t at = from;
    // 17 bytes are read from at: the place and the one behind it for each of 16 places.
    for (; at + 17 <= n && at <= last; at += 16) {
        uint32_t mask = port::PairPlaces16(text + at, needle[0], needle[1]);
        while (mask != 0) {
            const size_t place = at + static_cast<size_t>(std::countr_zero(mask));
            if (place > last) return std::string_view::npos;
            if (m < 4 || Load32(text + place) == Load32(needle.data())) {
                if (std::memcmp(text + place + 2, needle.data() + 2, m - 2) == 0) return place;
            }
            mask &= mask - 1;
        }
    }
    for (; at <= last; ++at) {
        if (text[at] == needle[0] && std::memcmp(text + at + 1, needle.data() + 1, m - 1) == 0)
            return at;
    }
    return std::string_view::npos;
}

// Bits of two bytes, from the top of their hash.
uint64_t TwoBytesBits(const char* p, unsigned bits) {
    const uint32_t two = static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1]);
    return bits == 0 ? 0 : (two * 0x9E3779B1u) >> (32 - bits);
}

// A key's entry: a fingerprint of its hash (15 bits, never 0), whether it names a pair (else a
// chunk), and the pair's or the chunk's number.
constexpr uint32_t kNamesPair = uint32_t{1} << 16;
constexpr uint32_t kNumberBits = 0xFFFF;
uint32_t Fingerprint(uint64_t hash) {
    const auto f = static_cast<uint32_t>(hash >> 49);
    return (f == 0 ? 1 : f) << 17;
}

}  // namespace

ChunkedRewriter::ChunkedRewriter(ByteString source, const ProtectedWords& protect,
                                 size_t chunk_bytes)
    : source_size_(source.size()) {
    const size_t n = source.size();
    if (n >= std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
    const auto* s = reinterpret_cast<const unsigned char*>(source.data());
    chunk_bytes_ = std::max(chunk_bytes == 0 ? kChunkBytes : chunk_bytes, n / kMostChunks + 1);

    // The chunks, with the source's character starts and locked bytes; the places are counted.
    std::vector<bool> locked;
    if (!protect.empty()) locked = ProtectedBytes(WorkingText::Classify(source), protect);
    chunks_.resize((n + chunk_bytes_ - 1) / chunk_bytes_);
    std::vector<uint8_t> start_bits((chunk_bytes_ + 7) / 8), locked_bits(start_bits.size());
    const size_t last_place = n >= kKeyBytes ? n - kKeyBytes : 0;  // places end there, if any
    size_t starts = 0;  // places: character starts with four bytes behind them
    for (size_t c = 0, at = 0; c < chunks_.size(); ++c) {
        const size_t begin = c * chunk_bytes_, end = std::min(n, begin + chunk_bytes_);
        std::fill(start_bits.begin(), start_bits.end(), 0);
        while (at < end) {
            start_bits[(at - begin) >> 3] |= static_cast<uint8_t>(1u << ((at - begin) & 7));
            starts += n >= kKeyBytes && at <= last_place;
            const size_t length = LocalCharLengthOrZero(s + at, n - at);
            at += length == 0 ? 1 : length;
        }
        bool any_locked = false;
        if (!locked.empty()) {
            std::fill(locked_bits.begin(), locked_bits.end(), 0);
            for (size_t i = begin; i < end; ++i) {
                if (!locked[i]) continue;
                locked_bits[(i - begin) >> 3] |= static_cast<uint8_t>(1u << ((i - begin) & 7));
                any_locked = true;
            }
        }
        StoreBits(static_cast<uint32_t>(c), source.data() + begin, end - begin, start_bits.data(),
                  any_locked ? locked_bits.data() : nullptr);
    }

    // The places by bucket: counted, then put in their buckets in text order.
    const size_t buckets = PowerOfTwoAtLeast(starts / 8);
    const size_t filter_words = PowerOfTwoAtLeast(4 * starts) / 64;
    // Positions take as many bits as the text needs; the rest of four bytes (eight for a text
    // of 16 MiB or more) checks the bytes there: some of the hash of the first four bytes (places
    // in one bucket mostly differ there), then of the two behind them, then of the two after.
    unsigned position_bits = 1;
    while (position_bits < 32 && (size_t{1} << position_bits) <= n) ++position_bits;
    narrow_ = position_bits <= 24;
    place_shift_ = narrow_ ? position_bits : 32;
    const unsigned check_bits = (narrow_ ? 32 : 64) - place_shift_;
    check_bits_[0] = 4;
    check_bits_[1] = (check_bits - 4 + 1) / 2;
    check_bits_[2] = check_bits - 4 - check_bits_[1];
    const size_t place_bytes = narrow_ ? 4 : 8;
    // The places first: they take most of the room, which begins with huge pages.
    const size_t places_bytes = (starts * place_bytes + 7) / 8 * 8;
    index_ = MappedMemory(places_bytes + filter_words * sizeof(uint64_t) +
                          (buckets + 1) * sizeof(uint32_t));
    places_ = index_.data();
    filter_ = reinterpret_cast<uint64_t*>(index_.data() + places_bytes);
    filter_mask_ = filter_words * 64 - 1;
    bucket_ = reinterpret_cast<uint32_t*>(filter_ + filter_words);
    bucket_mask_ = buckets - 1;
    // Every place with its hash, sixteen at a time: what each will touch is asked for first.
    const auto each_place = [&](auto&& ask, auto&& visit) {
        if (n < kKeyBytes) return;
        constexpr size_t kAhead = 16;
        size_t places[kAhead];
        uint64_t hashes[kAhead];
        for (size_t at = 0; at <= last_place;) {
            size_t count = 0;
            for (; count < kAhead && at <= last_place; ++count) {
                places[count] = at;
                hashes[count] = KeyHash(source.data() + at, kFirstBytes);
                ask(hashes[count]);
                const size_t length = LocalCharLengthOrZero(s + at, n - at);
                at += length == 0 ? 1 : length;
            }
            for (size_t k = 0; k < count; ++k) visit(places[k], hashes[k]);
        }
    };
    each_place(
        [&](uint64_t h) {
            AskFor(&bucket_[(h & bucket_mask_) + 1]);
            AskFor(&filter_[((h >> 24) & filter_mask_) >> 6]);
        },
        [&](size_t, uint64_t h) {
            ++bucket_[(h & bucket_mask_) + 1];
            const uint64_t bit = (h >> 24) & filter_mask_;
            filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
        });
    for (size_t b = 1; b <= buckets; ++b) bucket_[b] += bucket_[b - 1];
    {
        std::vector<uint32_t> next(bucket_, bucket_ + buckets);
        each_place(
            [&](uint64_t h) { AskFor(&next[h & bucket_mask_]); },
            [&](size_t p, uint64_t h) {
                const uint64_t place =
                    p | Check(h, std::string_view(source).substr(p, kKeyBytes + 4)) << place_shift_;
                std::memcpy(places_ + next[h & bucket_mask_]++ * place_bytes, &place, place_bytes);
            });
    }

    // Room for about a key per four bytes of text; a short text's few keys get room enough
    // that looking for one that is not there (as most head words are not) ends at once.
    key_slots_ = std::max<size_t>(PowerOfTwoAtLeast(n / 4), size_t{1} << 16);
    pair_begin_ = {0};
}

ChunkedRewriter::~ChunkedRewriter() = default;

ChunkedRewriter::ChunkMemory::~ChunkMemory() {
    for (uint8_t* piece : large_) delete[] piece;
}

uint8_t* ChunkedRewriter::ChunkMemory::Take(size_t bytes, uint32_t& capacity) {
    const size_t size = std::max<size_t>((bytes + kStep - 1) / kStep, 1) * kStep;
    if (size > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    capacity = static_cast<uint32_t>(size);
    if (size > kLargest) {
        large_.push_back(new uint8_t[size]);
        return large_.back();
    }
    const size_t kind = size / kStep;
    if (kind < free_.size() && free_[kind]) {
        uint8_t* piece = free_[kind];
        std::memcpy(&free_[kind], piece, sizeof(uint8_t*));
        wasted_ -= size;
        return piece;
    }
    if (used_ + size > kBlock) {
        blocks_.emplace_back(kBlock);
        used_ = 0;
    }
    uint8_t* piece = blocks_.back().data() + used_;
    used_ += size;
    return piece;
}

void ChunkedRewriter::ChunkMemory::Give(uint8_t* piece, uint32_t capacity) {
    if (capacity > kLargest) {
        const auto it = std::find(large_.begin(), large_.end(), piece);
        delete[] * it;
        *it = large_.back();
        large_.pop_back();
        return;
    }
    const size_t kind = capacity / kStep;
    if (kind >= free_.size()) free_.resize(kind + 1, nullptr);
    std::memcpy(piece, &free_[kind], sizeof(uint8_t*));
    free_[kind] = piece;
    wasted_ += capacity;
}

void ChunkedRewriter::ChunkMemory::Compact(std::vector<Chunk>& chunks) {
    // Each piece's block and offset, by the blocks' addresses.
    std::vector<std::pair<const uint8_t*, uint32_t>> bases;
    for (size_t b = 0; b < blocks_.size(); ++b)
        bases.emplace_back(blocks_[b].data(), static_cast<uint32_t>(b));
    std::sort(bases.begin(), bases.end());
    std::vector<std::pair<uint64_t, uint32_t>> order;  // (block << 32 | offset, chunk)
    for (size_t c = 0; c < chunks.size(); ++c) {
        const uint8_t* data = chunks[c].data;
        if (!data || chunks[c].capacity > kLargest) continue;
        const auto base =
            std::upper_bound(bases.begin(), bases.end(), std::make_pair(data, ~uint32_t{0})) - 1;
        order.emplace_back(uint64_t{base->second} << 32 | static_cast<uint64_t>(data - base->first),
                           static_cast<uint32_t>(c));
    }
    std::sort(order.begin(), order.end());
    // Each piece goes to the first place free before it, so none is written over before it
    // has moved.
    size_t block = 0, used = 0;
    for (const auto& [where, c] : order) {
        Chunk& chunk = chunks[c];
        if (used + chunk.capacity > kBlock) {
            ++block;
            used = 0;
        }
        uint8_t* to = blocks_[block].data() + used;
        const size_t bits = (chunk.size + 7) / 8;
        std::memmove(to, chunk.data, chunk.size + bits * (chunk.has_locked ? 2 : 1));
        chunk.data = to;
        used += chunk.capacity;
    }
    if (!order.empty()) blocks_.resize(block + 1);
    used_ = order.empty() ? kBlock : used;
    free_.clear();
    wasted_ = 0;
}

// The check of a place or a head word with these bytes (its first eight, or fewer) and this
// hash of its first four.
uint64_t ChunkedRewriter::Check(uint64_t hash, std::string_view bytes) const {
    const unsigned a = check_bits_[0], b = check_bits_[1], c = check_bits_[2];
    uint64_t check = hash >> (64 - a);
    check = check << b | (bytes.size() >= kKeyBytes + 2 ? TwoBytesBits(bytes.data() + 4, b) : 0);
    check = check << c | (bytes.size() >= kKeyBytes + 4 ? TwoBytesBits(bytes.data() + 6, c) : 0);
    return check;
}

void ChunkedRewriter::StoreBits(uint32_t c, const char* bytes, size_t size,
                                const uint8_t* start_bits, const uint8_t* locked_bits) {
    Chunk& chunk = chunks_[c];
    const size_t bits = (size + 7) / 8;
    const bool locked = locked_bits != nullptr;
    const size_t total = size + bits * (locked ? 2 : 1);
    if (total > chunk.capacity || !chunk.data) {
        if (chunk.data) chunk_memory_.Give(chunk.data, chunk.capacity);
        chunk.data = chunk_memory_.Take(total + total / 8 + 1, chunk.capacity);
        // Chunks grow alike, so pieces given back are seldom taken again: the others move up.
        if (chunk_memory_.Wasteful()) chunk_memory_.Compact(chunks_);
    }
    chunk.size = static_cast<uint32_t>(size);
    chunk.has_locked = locked;
    if (size > 0) {
        std::memmove(chunk.data, bytes, size);
        std::memmove(chunk.data + size, start_bits, bits);
        if (locked) std::memmove(chunk.data + size + bits, locked_bits, bits);
    }
}

void ChunkedRewriter::AddKey(uint64_t hash, uint32_t named) {
    if (keys_.empty() || 4 * (keys_.back().used + 1) > 3 * keys_.back().size) {
        KeyTable& table = keys_.emplace_back();
        table.memory = MappedMemory(key_slots_ * sizeof(uint32_t));
        table.slots = reinterpret_cast<uint32_t*>(table.memory.data());
        table.size = key_slots_;
    }
    KeyTable& table = keys_.back();
    const size_t mask = table.size - 1;
    const uint32_t entry = Fingerprint(hash) | named;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (table.slots[slot] == entry) return;
        if (table.slots[slot] == 0) {
            table.slots[slot] = entry;
            ++table.used;
            return;
        }
    }
}

// Adds the chunks that keys of hash name: a chunk, or every chunk where a pair inserted its
// replacement. A head word that ends where such a key ends may begin in the chunks before, as
// far as its length reaches.
void ChunkedRewriter::FindKey(uint64_t hash, bool ends_there) {
    const uint32_t fingerprint = Fingerprint(hash);
    for (const KeyTable& table : keys_) {
        const size_t mask = table.size - 1;
        for (size_t slot = hash & mask; table.slots[slot] != 0; slot = (slot + 1) & mask) {
            const uint32_t entry = table.slots[slot];
            if ((entry & ~(kNamesPair | kNumberBits)) != fingerprint) continue;
            const uint32_t number = entry & kNumberBits;
            if (entry & kNamesPair) {
                candidates_.insert(candidates_.end(), pair_chunks_.begin() + pair_begin_[number],
                                   pair_chunks_.begin() + pair_begin_[number + 1]);
                continue;
            }
            candidates_.push_back(number);
            if (!ends_there) continue;
            for (size_t before = head_.size() - 1, d = number; before > 0 && d > 0;) {
                --d;
                candidates_.push_back(static_cast<uint32_t>(d));
                before -= std::min<size_t>(before, chunks_[d].size);
            }
        }
    }
}

void ChunkedRewriter::Add(std::string_view head, std::string_view replacement,
                          bool replacement_is_utf8) {
    if (head.empty()) return;
    Batch* batch = &batches_[filling_];
    if (!batch->ends.empty() && replacement_is_utf8 != batch->utf8) {
        ApplyBatches();
        batch = &batches_[filling_];
    }
    batch->utf8 = replacement_is_utf8;
    batch->heads.append(head);
    batch->replacements.append(replacement);
    batch->ends.emplace_back(batch->heads.size(), batch->replacements.size());
    if (batch->ends.size() < kBatch) return;
    // A full batch asks for what it will read, and waits while the one before it is applied.
    PrefetchBatch(*batch);
    filling_ ^= 1;
    ApplyBatch(batches_[filling_]);
}

void ChunkedRewriter::ApplyBatches() {
    ApplyBatch(batches_[filling_ ^ 1]);
    PrefetchBatch(batches_[filling_]);
    ApplyBatch(batches_[filling_]);
}

void ChunkedRewriter::Prefetch(std::string_view head) const {
    if (head.size() < kKeyBytes) return;
    const uint64_t hash = KeyHash(head.data(), kFirstBytes);
    const uint64_t bit = (hash >> 24) & filter_mask_;
    AskFor(&filter_[bit >> 6]);
    AskFor(&bucket_[hash & bucket_mask_]);
    if (keys_.empty()) return;
    const uint64_t last = KeyHash(head.data() + head.size() - kKeyBytes, kLastBytes);
    for (const KeyTable& table : keys_) {
        const size_t mask = table.size - 1;
        AskFor(&table.slots[hash & mask]);
        AskFor(&table.slots[last & mask]);
    }
}

void ChunkedRewriter::PrefetchPlaces(std::string_view head) const {
    if (head.size() < kKeyBytes) return;
    const uint64_t hash = KeyHash(head.data(), kFirstBytes);
    const uint64_t bit = (hash >> 24) & filter_mask_;
    if (!(filter_[bit >> 6] >> (bit & 63) & 1)) return;
    const size_t b = hash & bucket_mask_;
    if (bucket_[b] < bucket_[b + 1]) AskFor(places_ + bucket_[b] * (narrow_ ? 4 : 8));
}

// Asks for the bytes of chunk c (their bits come with the last of them).
void ChunkedRewriter::AskForChunk(uint32_t c) const {
    const Chunk& chunk = chunks_[c];
    for (size_t at = 0; at < chunk.size; at += 64) AskFor(chunk.data + at);
}

void ChunkedRewriter::PrefetchBatch(const Batch& batch) const {
    const auto each_head = [&batch](auto&& use) {
        size_t at = 0;
        for (const auto& [end, replacement_end] : batch.ends) {
            use(std::string_view(batch.heads).substr(at, end - at));
            at = end;
        }
    };
    each_head([this](std::string_view head) { Prefetch(head); });
    each_head([this](std::string_view head) { PrefetchPlaces(head); });
}

void ChunkedRewriter::ApplyBatch(Batch& batch) {
    // Where the head words stood in the source (which no pair changes), and the chunks there
    // asked for; then the pairs one by one.
    places_found_.clear();
    place_ends_.clear();
    size_t head_at = 0;
    for (const auto& [head_end, replacement_end] : batch.ends) {
        const std::string_view head =
            std::string_view(batch.heads).substr(head_at, head_end - head_at);
        if (head.size() >= kKeyBytes) FindPlaces(head, places_found_);
        place_ends_.push_back(places_found_.size());
        head_at = head_end;
    }
    for (const uint32_t c : places_found_) AskForChunk(c);
    head_at = 0;
    size_t replacement_at = 0, places_at = 0;
    for (size_t k = 0; k < batch.ends.size(); ++k) {
        const auto [head_end, replacement_end] = batch.ends[k];
        const std::string_view head =
            std::string_view(batch.heads).substr(head_at, head_end - head_at);
        const std::string_view replacement =
            std::string_view(batch.replacements)
                .substr(replacement_at, replacement_end - replacement_at);
        const std::span<const uint32_t> places(places_found_.data() + places_at,
                                               place_ends_[k] - places_at);
        places_at = place_ends_[k];
        if (Find(head, places)) {
            if (batch.utf8) {
                replacement_.clear();
                AppendUtf8AsLocal(replacement, replacement_);
                Apply(replacement_);
            } else {
                Apply(replacement);
            }
        }
        head_at = head_end;
        replacement_at = replacement_end;
    }
    batch.heads.clear();
    batch.replacements.clear();
    batch.ends.clear();
}

// Appends the chunks where head (at least four bytes) stood in the source: places with its
// check, far enough from the end.
void ChunkedRewriter::FindPlaces(std::string_view head, std::vector<uint32_t>& chunks) const {
    const uint64_t hash = KeyHash(head.data(), kFirstBytes);
    const uint64_t bit = (hash >> 24) & filter_mask_;
    if (!(filter_[bit >> 6] >> (bit & 63) & 1)) return;
    const size_t b = hash & bucket_mask_;
    // The bits that the head word's length lets it check.
    const uint64_t check = Check(hash, head.substr(0, kKeyBytes + 4));
    const unsigned unchecked = (head.size() < kKeyBytes + 2 ? check_bits_[1] : 0) +
                               (head.size() < kKeyBytes + 4 ? check_bits_[2] : 0);
    const uint64_t mask = ~uint64_t{0} << unchecked;
    for (size_t i = bucket_[b]; i < bucket_[b + 1]; ++i) {
        const uint64_t place = PlaceAt(i);
        const size_t p = PositionOf(place);
        if ((((place >> place_shift_) ^ check) & mask) == 0 && source_size_ - p >= head.size())
            chunks.push_back(static_cast<uint32_t>(p / chunk_bytes_));
    }
}

bool ChunkedRewriter::Find(std::string_view head, std::span<const uint32_t> places) {
    head_.assign(head);
    candidates_.clear();
    every_chunk_ = false;
    if (head.size() < kKeyBytes || head.find(kMarkerByte) != std::string_view::npos) {
        every_chunk_ = true;
        return !chunks_.empty();
    }
    candidates_.assign(places.begin(), places.end());
    const uint64_t hash = KeyHash(head.data(), kFirstBytes);
    // Where insertions made it.
    if (!keys_.empty()) {
        FindKey(hash, false);
        FindKey(KeyHash(head.data() + head.size() - kKeyBytes, kLastBytes), true);
    }
    if (candidates_.empty()) return false;
    std::sort(candidates_.begin(), candidates_.end());
    candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
    return true;
}

void ChunkedRewriter::Apply(std::string_view replacement) {
    if (replacement.size() < 2 || head_.empty()) return;
    substitute_.Make(replacement);
    new_keys_.clear();
    // The places behind the marker within the replacement are keyed once for the pair, with the
    // chunks where it inserted the replacement, while pairs can be numbered in a key.
    pair_keys_ = pair_begin_.size() <= kNumberBits;
    const size_t chunks_before = pair_chunks_.size();
    if (every_chunk_) {
        for (size_t c = 0; c < chunks_.size(); ++c) ReplaceIn(static_cast<uint32_t>(c));
    } else {
        for (const uint32_t c : candidates_) AskForChunk(c);
        for (const uint32_t c : candidates_) ReplaceIn(c);
    }
    if (pair_keys_ && pair_chunks_.size() > chunks_before) {
        const auto number = static_cast<uint32_t>(pair_begin_.size() - 1);
        pair_begin_.push_back(static_cast<uint32_t>(pair_chunks_.size()));
        const size_t size = substitute_.bytes.size();
        for (size_t begin = 2 + kMarkerSize; begin + kKeyBytes <= size; ++begin) {
            const char* key = substitute_.bytes.data() + begin;
            if (substitute_.starts[begin] && !HoldsMarker(key, kKeyBytes))
                new_keys_.emplace_back(KeyHash(key, kFirstBytes), kNamesPair | number);
        }
    }
    // The keys of what this pair inserted, for the pairs after it.
    if (new_keys_.empty()) return;
    if (!keys_.empty()) {
        const KeyTable& table = keys_.back();
        for (const auto& [hash, chunk] : new_keys_) AskFor(&table.slots[hash & (table.size - 1)]);
    }
    for (const auto& [hash, chunk] : new_keys_) AddKey(hash, chunk);
}

// Whether a character starts at the byte behind chunk c (true at the end of the text).
bool ChunkedRewriter::StartBehind(uint32_t c) const {
    for (size_t d = c + 1; d < chunks_.size(); ++d) {
        if (chunks_[d].size > 0) return chunks_[d].Start(0);
    }
    return true;
}

// Whether the sequential rules let a pair replace bytes [begin, end) of chunk c (end at most
// its size): a character start at both ends, nothing locked.
bool ChunkedRewriter::Replaceable(uint32_t c, size_t begin, size_t end) const {
    const Chunk& chunk = chunks_[c];
    if (!chunk.Start(begin)) return false;
    if (end < chunk.size ? !chunk.Start(end) : !StartBehind(c)) return false;
    if (chunk.has_locked) {
        for (size_t i = begin; i < end; ++i) {
            if (chunk.Locked(i)) return false;
        }
    }
    return true;
}

// Whether the sequential rules let a pair replace the head word at offset at of chunk c, whose
// bytes up to the chunk's end are the head word's first ones, with the rest in the chunks behind.
bool ChunkedRewriter::ReachesBehind(uint32_t c, size_t at) const {
    const Chunk& chunk = chunks_[c];
    if (!chunk.Start(at)) return false;
    for (size_t i = at; i < chunk.size; ++i) {
        if (chunk.Locked(i)) return false;
    }
    size_t matched = chunk.size - at;
    for (size_t d = c + 1; d < chunks_.size(); ++d) {
        const Chunk& next = chunks_[d];
        const size_t take = std::min<size_t>(head_.size() - matched, next.size);
        if (std::memcmp(next.bytes(), head_.data() + matched, take) != 0) return false;
        for (size_t i = 0; i < take; ++i) {
            if (next.Locked(i)) return false;
        }
        matched += take;
        if (matched == head_.size()) return take < next.size ? next.Start(take) : StartBehind(d);
    }
    return false;  // the text ends first
}

void ChunkedRewriter::ReplaceIn(uint32_t c) {
    const Chunk& chunk = chunks_[c];
    const size_t own = chunk.size;
    const std::string_view text(chunk.bytes(), own);
    const size_t n = head_.size();
    size_t pos = 0;
    matches_.clear();
    // The occurrences within the chunk.
    for (;;) {
        const size_t match = n >= 2 ? Search(text.data(), own, head_, pos) : text.find(head_, pos);
        if (match == std::string_view::npos) break;
        if (!Replaceable(c, match, match + n)) {
            pos = match + 1;  // not on whole characters, or protected: go on from the next byte
            continue;
        }
        matches_.push_back(match);
        pos = match + n;
    }
    // One that begins in its last bytes and reaches into the chunks behind.
    size_t spill = 0;
    for (size_t at = std::max(pos, own >= n ? own - n + 1 : 0); at < own; ++at) {
        if (text[at] == head_[0] && std::memcmp(text.data() + at, head_.data(), own - at) == 0 &&
            ReachesBehind(c, at)) {
            matches_.push_back(at);
            spill = at + n - own;
            break;
        }
    }
    if (matches_.empty()) return;

    // The chunk anew: its bytes between the matches, and the replacements.
    const size_t size = substitute_.bytes.size();
    size_t new_size = own + matches_.size() * size;
    for (const size_t match : matches_) new_size -= std::min(n, own - match);
    out_bytes_.resize(new_size);
    starts_out_.assign((new_size + 7) / 8, 0);
    if (chunk.has_locked) locked_out_.assign((new_size + 7) / 8, 0);
    inserted_.clear();
    size_t copied = 0, at = 0;
    const auto copy = [&](size_t begin, size_t count) {
        std::memcpy(out_bytes_.data() + at, chunk.bytes() + begin, count);
        CopyBits(chunk.data + own, begin, count, starts_out_.data(), at);
        if (chunk.has_locked)
            CopyBits(chunk.data + own + (own + 7) / 8, begin, count, locked_out_.data(), at);
        at += count;
    };
    for (const size_t match : matches_) {
        copy(copied, match - copied);
        inserted_.push_back(at);
        std::memcpy(out_bytes_.data() + at, substitute_.bytes.data(), size);
        for (size_t k = 0; k < size; ++k) {
            if (substitute_.starts[k])
                starts_out_[(at + k) >> 3] |= static_cast<uint8_t>(1u << ((at + k) & 7));
        }
        at += size;
        copied = std::min(own, match + n);
    }
    copy(copied, own - copied);
    replacements_ += matches_.size();
    StoreBits(c, out_bytes_.data(), new_size, starts_out_.data(),
              chunk.has_locked ? locked_out_.data() : nullptr);
    if (spill > 0) DropAfter(c, spill);
    if (pair_keys_ && (pair_chunks_.size() == pair_begin_.back() || pair_chunks_.back() != c))
        pair_chunks_.push_back(static_cast<uint16_t>(c));
    for (const size_t inserted : inserted_) AddKeysAround(c, inserted);
}

// A match that began in chunk c took bytes of the chunks behind it.
void ChunkedRewriter::DropAfter(uint32_t c, size_t count) {
    for (size_t d = c + 1; count > 0 && d < chunks_.size(); ++d) {
        const Chunk& chunk = chunks_[d];
        const size_t take = std::min<size_t>(count, chunk.size);
        count -= take;
        if (take == 0) continue;
        const size_t rest = chunk.size - take;
        out_bytes_.assign(chunk.bytes() + take, chunk.bytes() + chunk.size);
        starts_out_.assign((rest + 7) / 8, 0);
        CopyBits(chunk.data + chunk.size, take, rest, starts_out_.data(), 0);
        if (chunk.has_locked) {
            locked_out_.assign((rest + 7) / 8, 0);
            CopyBits(chunk.data + chunk.size + (chunk.size + 7) / 8, take, rest, locked_out_.data(),
                     0);
        }
        StoreBits(static_cast<uint32_t>(d), out_bytes_.data(), rest, starts_out_.data(),
                  chunk.has_locked ? locked_out_.data() : nullptr);
    }
}

// The keys of the replacement inserted at offset at of chunk c: the four bytes that end at each
// character end within its first two bytes, and the four that begin at each character start
// behind its marker; none that holds a marker byte.
void ChunkedRewriter::AddKeysAround(uint32_t c, size_t at) {
    constexpr size_t kAround = kKeyBytes - 1;
    char line[2 * kAround + 64];
    const size_t size = substitute_.bytes.size();
    std::vector<char> long_line;
    char* bytes = line;
    if (size + 2 * kAround > sizeof line) {
        long_line.resize(size + 2 * kAround);
        bytes = long_line.data();
    }
    // Up to kAround bytes before the replacement, from this chunk and those before it.
    size_t before = 0;
    {
        char reversed[kAround];
        size_t d = c, i = at;
        while (before < kAround) {
            if (i == 0) {
                if (d == 0) break;
                i = chunks_[--d].size;
                continue;
            }
            reversed[before++] = chunks_[d].bytes()[--i];
        }
        for (size_t k = 0; k < before; ++k) bytes[k] = reversed[before - 1 - k];
    }
    std::memcpy(bytes + before, chunks_[c].bytes() + at, size);
    // Up to kAround bytes behind it.
    size_t behind = 0;
    for (size_t d = c, i = at + size; behind < kAround && d < chunks_.size();) {
        if (i >= chunks_[d].size) {
            ++d;
            i = 0;
            continue;
        }
        bytes[before + size + behind++] = chunks_[d].bytes()[i++];
    }
    for (size_t end = 1; end <= 2; ++end) {
        if (!substitute_.starts[end] || before + end < kKeyBytes) continue;
        const char* key = bytes + before + end - kKeyBytes;
        if (!HoldsMarker(key, kKeyBytes)) new_keys_.emplace_back(KeyHash(key, kLastBytes), c);
    }
    for (size_t begin = 2 + kMarkerSize; begin < size; ++begin) {
        if (!substitute_.starts[begin] || size - begin + behind < kKeyBytes) continue;
        if (pair_keys_ && begin + kKeyBytes <= size) continue;  // keyed for the pair
        const char* key = bytes + before + begin;
        if (!HoldsMarker(key, kKeyBytes)) new_keys_.emplace_back(KeyHash(key, kFirstBytes), c);
    }
}

ByteString ChunkedRewriter::Finish(size_t* replacements) {
    ApplyBatches();
    // The indexes go first: the result takes their room.
    index_ = MappedMemory();
    std::vector<KeyTable>().swap(keys_);
    size_t size = 0;
    for (const Chunk& chunk : chunks_) size += chunk.size;
    ByteString out;
    out.reserve(size);
    MakePagesNow(out.data(), size);
    // The markers go as FinishRewrite removes them: from left to right, each pair of marker
    // bytes that the removal has not used yet (a pair may lie across two chunks).
    bool marker_byte_held = false;  // the last byte seen, not yet written, is a marker byte
    for (const Chunk& chunk : chunks_) {
        const std::string_view text(chunk.bytes(), chunk.size);
        size_t copied = 0;
        if (marker_byte_held && !text.empty()) {
            marker_byte_held = false;
            if (text[0] == kMarkerByte) {
                copied = 1;  // the pair's second byte
            } else {
                out += kMarkerByte;
            }
        }
        for (size_t at = text.find(kMarkerByte, copied); at != std::string_view::npos;
             at = text.find(kMarkerByte, copied)) {
            out.append(text, copied, at - copied);
            if (at + 1 == text.size()) {
                marker_byte_held = true;
                copied = text.size();
                break;
            }
            if (text[at + 1] == kMarkerByte) {
                copied = at + kMarkerSize;
            } else {
                out += kMarkerByte;
                copied = at + 1;
            }
        }
        out.append(text, copied);
    }
    if (marker_byte_held) out += kMarkerByte;
    chunks_.clear();
    if (replacements) *replacements = replacements_;
    return out;
}

ByteString RewriteChunked(const ByteString& source, const WordPairs& pairs,
                          const ProtectedWords& protect, size_t* replacements, size_t chunk_bytes) {
    ChunkedRewriter rewriter(source, protect, chunk_bytes);
    for (const WordPair& pair : pairs) rewriter.Add(pair.head, pair.replacement, false);
    return rewriter.Finish(replacements);
}

}  // namespace verdane
