#include "rewrite/indexed_engine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "rewrite/byte_list.h"
#include "rewrite/rewrite_engine.h"

namespace verdane {
namespace {

unsigned Prefix(const char* bytes) {
    return static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
}

// A leaf's hint: up to kHintBytes of the head word's bytes behind the leaf (the first in the
// lowest byte), their number in the highest byte, with kHintWhole set if no more follow.
constexpr size_t kHintBytes = 3;
constexpr uint32_t kHintWhole = uint32_t{1} << 31;

// How many bytes ahead of a walk a scan of a whole text prepares the first steps of another.
constexpr size_t kAhead = 24;

}  // namespace

IndexedEngine::IndexedEngine(PairTable pairs) : pairs_(std::move(pairs)) {
    if (pairs_.size() >= kLeaf) throw std::length_error("too many word pairs");
    const uint32_t count = static_cast<uint32_t>(pairs_.size());

    // The pairs that take part, by head word in byte order, each head word's pairs in sequence
    // order: first by the first two bytes (one-byte head words ahead of all), then within those.
    LargeVector<uint32_t> order;
    std::vector<uint32_t> from(65536 + 2, 0);
    const auto bucket = [this](uint32_t i) -> size_t {
        const std::string_view head = HeadOf(i);
        return head.size() < 2 ? 0 : 1 + Prefix(head.data());
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (!HeadOf(i).empty()) ++from[bucket(i) + 1];
    }
    for (size_t b = 0; b + 1 < from.size(); ++b) from[b + 1] += from[b];
    order.resize(from.back());
    {
        std::vector<uint32_t> fill(from.begin(), from.end() - 1);
        for (uint32_t i = 0; i < count; ++i) {
            if (!HeadOf(i).empty()) order[fill[bucket(i)]++] = i;
        }
    }
    // Within a bucket by the next eight bytes first, which most head words end within, so that
    // most comparisons read no head word.
    struct Keyed {
        uint64_t key;
        uint32_t pair;
    };
    std::vector<Keyed> keyed;
    const auto key_of = [this](uint32_t i) {
        const std::string_view head = HeadOf(i);
        uint64_t key = 0;
        for (size_t k = 2; k < 10; ++k)
            key = key << 8 | (k < head.size() ? static_cast<uint8_t>(head[k]) : 0);
        return key;
    };
    const auto by_head = [this](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        const int c = HeadOf(a.pair).compare(HeadOf(b.pair));
        return c < 0 || (c == 0 && a.pair < b.pair);
    };
    // The head words are read in the order of their buckets: each one's place and bytes are
    // asked for a few pairs ahead.
    constexpr size_t kAhead = 16;
    const auto prefetch = [this](const LargeVector<uint32_t>& pairs, size_t k) {
        if (k + 2 * kAhead < pairs.size()) pairs_.PrefetchPlace(pairs[k + 2 * kAhead]);
        if (k + kAhead < pairs.size()) pairs_.PrefetchHead(pairs[k + kAhead]);
    };
    for (size_t b = 0; b + 1 < from.size(); ++b) {
        if (from[b + 1] - from[b] < 2) continue;
        keyed.clear();
        for (uint32_t k = from[b]; k < from[b + 1]; ++k) {
            prefetch(order, k);
            keyed.push_back({key_of(order[k]), order[k]});
        }
        std::sort(keyed.begin(), keyed.end(), by_head);
        for (uint32_t k = from[b]; k < from[b + 1]; ++k) order[k] = keyed[k - from[b]].pair;
    }

    // Head word ids in that order; the pairs of each, in sequence order.
    head_pairs_ = std::move(order);
    heads_.reserve(head_pairs_.size());
    for (uint32_t k = 0; k < head_pairs_.size(); ++k) {
        prefetch(head_pairs_, k);
        const uint32_t i = head_pairs_[k];
        const std::string_view bytes = HeadOf(i);
        if (k == 0 || bytes != HeadOf(head_pairs_[k - 1])) {
            Head head{i, i, k + 1, k + 1, static_cast<uint32_t>(bytes.size()), {}};
            if (bytes.size() <= kInlineHead) {
                std::memcpy(head.bytes, bytes.data(), bytes.size());
            } else {
                if (long_heads_.size() + bytes.size() > UINT32_MAX)
                    throw std::length_error("head words too long");
                const uint32_t offset = static_cast<uint32_t>(long_heads_.size());
                std::memcpy(head.bytes, &offset, sizeof offset);
                long_heads_ += bytes;
            }
            heads_.push_back(head);
            longest_ = std::max(longest_, bytes.size());
            if (bytes.find(kProtectionMarker[0]) != std::string_view::npos)
                stop_byte_ = kNoStopByte;
        }
        heads_.back().last_pair = i;
        heads_.back().more_to = k + 1;
    }
    BuildTrie();
}

template <class Emit>
void IndexedEngine::ForEachEdge(const std::vector<uint32_t>& id_of, Emit&& emit) {
    const uint32_t heads = static_cast<uint32_t>(heads_.size());
    const auto head = [&](uint32_t id) { return BytesOf(heads_[id]); };
    // The leaf's next bytes behind depth, so that most places where it does not match are told
    // without reading the head word.
    const auto hint_of = [&](uint32_t id, size_t depth) {
        const std::string_view rest = head(id).substr(depth);
        const size_t known = std::min<size_t>(rest.size(), kHintBytes);
        uint32_t hint = static_cast<uint32_t>(known) << 24;
        if (rest.size() <= kHintBytes) hint |= kHintWhole;
        for (size_t k = 0; k < known; ++k)
            hint |= static_cast<uint32_t>(static_cast<uint8_t>(rest[k])) << (8 * k);
        return hint;
    };
    // Work: the node that the head words [first, end) lead to, which share their first depth
    // bytes and are all longer; node 0 is the root.
    struct Work {
        uint32_t first, end;
        size_t depth;
        uint32_t node;
    };
    std::vector<Work> work;
    uint32_t first = 0;
    for (; first < heads && head(first).size() == 1; ++first)
        single_head_[static_cast<uint8_t>(head(first)[0])] = id_of[first];
    if (first < heads) work.push_back({first, heads, 0, 0});
    uint32_t nodes = 1;
    while (!work.empty()) {
        const Work w = work.back();
        work.pop_back();
        const size_t depth = w.depth;
        for (uint32_t id = w.first; id < w.end;) {
            // The head words whose next byte is b: the one that ends with it, if any, first
            // (not at the root, which has none).
            const char b = head(id)[depth];
            if (head(id).size() == depth + 1) {
                emit(Edge{w.node, kOneByte | static_cast<uint8_t>(b), 0, id_of[id]});
                ++id;
            }
            while (id < w.end && head(id)[depth] == b) {
                const char c = head(id)[depth + 1];
                uint32_t end = id + 1;
                while (end < w.end && head(end)[depth] == b && head(end)[depth + 1] == c) ++end;
                const uint32_t label = Prefix(head(id).data() + depth);
                uint32_t rest = id;
                uint32_t own = kNoHead;
                if (head(rest).size() == depth + 2) own = rest++;
                uint32_t child = 0;
                uint32_t extra = own == kNoHead ? kNoHead : id_of[own];
                if (rest == end) {
                } else if (end - rest == 1 && own == kNoHead) {
                    child = kLeaf | id_of[rest];
                    extra = hint_of(rest, depth + 2);
                } else {
                    if (nodes > kIdBits) throw std::length_error("head words too long");
                    child = nodes++;
                    for (uint32_t k = rest; k < end; ++k)
                        child |= head(k).size() == depth + 3 ? kHasOdd : kHasPairs;
                    work.push_back({rest, end, depth + 2, child & kIdBits});
                }
                if (w.node == 0) {
                    root_[label] = child | uint64_t{extra} << 32;
                } else {
                    emit(Edge{w.node, label, child, extra});
                }
                id = end;
            }
        }
    }
}

void IndexedEngine::BuildTrie() {
    std::fill(std::begin(single_head_), std::end(single_head_), kNoHead);
    root_.assign(65536, uint64_t{kNoHead} << 32);
    if (heads_.size() > kIdBits) throw std::length_error("too many head words");
    // The trie is built over the head words in byte order; the ids it holds number them in
    // the order of their first pairs, so that a rewrite's occurrences, sorted by head word,
    // come in the order in which their pairs take their turns.
    const uint32_t heads = static_cast<uint32_t>(heads_.size());
    std::vector<uint32_t> id_of(heads);
    {
        // Each pair that is its head word's first marked with the head word, then the marks
        // counted in order of the pairs.
        std::vector<uint32_t> head_of(pairs_.size(), kNoHead);
        for (uint32_t id = 0; id < heads; ++id) head_of[heads_[id].first_pair] = id;
        uint32_t turn = 0;
        for (const uint32_t id : head_of) {
            if (id != kNoHead) id_of[id] = turn++;
        }
    }
    // The edges below the root, counted first so that the table's size is known, then put in:
    // a walk over the head words twice rather than a list of every edge beside the table.
    size_t count = 0;
    ForEachEdge(id_of, [&count](const Edge&) { ++count; });
    edges_.Reserve(count);
    // Each edge goes in a few edges after its bucket was asked for.
    constexpr size_t kAhead = 8;
    Edge ring[kAhead];
    size_t made = 0;
    ForEachEdge(id_of, [&](const Edge& edge) {
        Edge& slot = ring[made++ % kAhead];
        if (made > kAhead) edges_.Insert(slot);
        slot = edge;
        edges_.Prefetch(edge.node, edge.label);
    });
    for (size_t k = made > kAhead ? made - kAhead : 0; k < made; ++k) edges_.Insert(ring[k % kAhead]);
    // The records into the new order in place, cycle by cycle: the record at id goes where
    // it belongs, and the one from there comes to id. The records a few places on along the
    // cycle are asked for ahead.
    constexpr int kAheadInCycle = 6;
    for (uint32_t id = 0; id < heads; ++id) {
        uint32_t ahead = id;
        for (int k = 0; k < kAheadInCycle; ++k) {
            ahead = id_of[ahead];
            __builtin_prefetch(&heads_[ahead]);
        }
        while (id_of[id] != id) {
            ahead = id_of[ahead];
            __builtin_prefetch(&heads_[ahead]);
            const uint32_t to = id_of[id];
            std::swap(heads_[id], heads_[to]);
            std::swap(id_of[id], id_of[to]);
        }
    }
}

void IndexedEngine::EdgeTable::Reserve(size_t count) {
    // About three quarters of the slots taken, and at least one free: a smaller table, more
    // of which stays in the caches, is found faster than one with emptier buckets.
    Bucket free{};
    for (Edge& edge : free.edges) edge.node = kFreeSlot;
    buckets_.assign(count * 4 / (3 * kBucketEdges) + 1, free);
}

void IndexedEngine::EdgeTable::Insert(const Edge& edge) {
    const size_t count = buckets_.size();
    const uint64_t hash = HashOf(KeyOf(edge.node, edge.label));
    const size_t mark = hash >> 30 & 3;
    for (size_t b = BucketOf(hash);; b = b + 1 == count ? 0 : b + 1) {
        Edge* slots = buckets_[b].edges;
        size_t k = 0;
        while (k < kBucketEdges && slots[k].node != kFreeSlot) ++k;
        if (k < kBucketEdges) {
            slots[k] = edge;
            return;
        }
        slots[mark].child |= kPassed;
    }
}

template <class Emit>
void IndexedEngine::Scan(const char* bytes, const uint8_t* starts, size_t size, size_t scan_end,
                     size_t reach, uint8_t* read, Emit&& emit) const {
    if (heads_.empty()) return;
    const uint64_t* root = root_.data();
    const bool whole = reach == 0 && scan_end == size;
    if (!whole) {
        // A neighbourhood: the first steps of all its walks are asked for at once, so that
        // they come in together rather than one after the other.
        for (size_t pos = 0; pos < scan_end && pos + 4 <= size; ++pos) {
            if (!starts[pos]) continue;
            if (pos < reach && read[pos] != kReadMany && read[pos] <= reach - pos) continue;
            const uint64_t first = root[Prefix(bytes + pos)];
            if (first & kHasPairs && static_cast<uint8_t>(bytes[pos + 2]) != stop_byte_ &&
                static_cast<uint8_t>(bytes[pos + 3]) != stop_byte_)
                edges_.Prefetch(first & kIdBits, Prefix(bytes + pos + 2));
        }
    }
    for (size_t pos = 0; pos < scan_end; ++pos) {
        if (!starts[pos]) continue;
        if (pos < reach && read[pos] != kReadMany && read[pos] <= reach - pos) continue;
        const size_t remaining = size - pos;
        const char* at = bytes + pos;
        if (whole && remaining > 2 * kAhead + 2) {
            // What the walks a few characters ahead will read first, asked for now so that it
            // is on its way meanwhile: where the text is scanned from one end to the other.
            __builtin_prefetch(&root[Prefix(at + 2 * kAhead)]);
            const uint64_t ahead = root[Prefix(at + kAhead)];
            if (ahead & kHasPairs) edges_.Prefetch(ahead & kIdBits, Prefix(at + kAhead + 2));
        }
        // Only occurrences longer than shortest reach behind reach.
        const size_t shortest = reach > pos ? reach - pos + 1 : 1;
        if (shortest <= 1) {
            const uint32_t id = single_head_[static_cast<uint8_t>(at[0])];
            if (id != kNoHead) emit(pos, id);
        }
        if (remaining < 2) {
            read[pos] = 1;
            break;
        }
        // At the end of the edge (child, extra) that the first depth bytes lead along; a step
        // reads two bytes, or one at a node with kHasOdd (where bytes_read may say one more
        // than the walk needed, which only makes a later scan walk here again).
        const uint64_t first = root[Prefix(at)];
        uint32_t child = static_cast<uint32_t>(first);
        uint32_t extra = static_cast<uint32_t>(first >> 32);
        size_t depth = 2;
        size_t bytes_read = 2;
        for (;;) {
            if (child & kLeaf) {
                const uint32_t id = child & kIdBits;
                const uint32_t hint = extra;
                const size_t known = hint >> 24 & 0x7F;
                if (depth + known > remaining) {
                    bytes_read = remaining;  // what follows the text's end may change
                    break;
                }
                size_t k = 0;
                while (k < known && static_cast<uint8_t>(at[depth + k]) == (hint >> (8 * k) & 0xFF))
                    ++k;
                if (k < known) {
                    bytes_read = depth + k + 1;
                    break;
                }
                if (hint & kHintWhole) {
                    bytes_read = depth + known;
                    if (depth + known >= shortest) emit(pos, id);
                    break;
                }
                const std::string_view head = BytesOf(heads_[id]);
                const size_t length = head.size();
                bytes_read = std::min(length, remaining);
                if (length <= remaining && length >= shortest &&
                    std::memcmp(head.data() + depth + known, at + depth + known,
                                length - depth - known) == 0)
                    emit(pos, id);
                break;
            }
            if (extra != kNoHead && depth >= shortest) emit(pos, extra);
            const uint32_t node = child & kIdBits;
            if (child & kHasOdd) {
                if (depth == remaining) break;
                bytes_read = depth + 1;
                const unsigned next = static_cast<uint8_t>(at[depth]);
                const Edge* edge =
                    next == stop_byte_ ? nullptr : edges_.Find(node, kOneByte | next);
                if (edge && depth + 1 >= shortest) emit(pos, edge->extra);
            }
            if (!(child & kHasPairs)) break;
            if (depth + 2 > remaining) {
                bytes_read = remaining;
                break;
            }
            bytes_read = depth + 2;
            if (static_cast<uint8_t>(at[depth]) == stop_byte_ ||
                static_cast<uint8_t>(at[depth + 1]) == stop_byte_)
                break;
            const Edge* edge = edges_.Find(node, Prefix(at + depth));
            if (!edge) break;
            child = edge->child;
            extra = edge->extra;
            depth += 2;
        }
        read[pos] = static_cast<uint8_t>(std::min<size_t>(bytes_read, kReadMany));
    }
}

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The most nodes of the working text that a thread keeps allocated between rewrites.
constexpr size_t kKeptNodes = size_t{1} << 18;

// A head word met in one rewrite: where the first scan found it, and the nodes where
// neighbourhood scans found it since (a list in Scratch::later).
struct Met {
    uint32_t id;                          // the head word
    uint32_t first_pair = 0;              // its first pair
    uint32_t hits_from = 0, hits_to = 0;  // its range in Scratch::hits
    uint32_t later = kNone;               // the newest entry of its list, or kNone
    bool queued = false;                  // its later pairs are pending
};

struct Later {
    uint32_t node;
    uint32_t older;  // the next entry of the list, or kNone
};

// What one rewrite works in, kept per thread so that its arrays are allocated once.
struct Scratch {
    ByteList text;
    std::vector<uint8_t> starts;        // the source's character-start flags
    std::vector<uint8_t> read;          // per byte of the source: what the first scan's walk read
    std::vector<uint64_t> hits;         // head word << 32 | position
    std::vector<uint64_t> sorted_hits;  // room for SortHits
    std::vector<Met> met;
    std::vector<uint64_t> met_slots;  // open addressing: head word << 32 | index in met; ~0 free
    uint64_t met_mask = 0;
    std::vector<Later> later;
    std::vector<uint64_t> pending;  // a heap: pair << 32 | index in met
    std::vector<uint32_t> candidates;
    ProtectedReplacement substitute;
    std::vector<uint32_t> found;
    std::vector<std::pair<uint32_t, uint32_t>> inserted;
    std::vector<uint32_t> window;
    ByteString window_bytes;
    std::vector<uint8_t> window_starts;
    std::vector<uint8_t> window_read;
    // The watched pairs whose head words were seen (a list of places in later each), and those
    // waiting for their turn (a heap, smallest sequence number first).
    struct Watched {
        uint32_t pair;
        uint32_t later = kNone;
    };
    std::vector<Watched> watched;
    std::unordered_map<uint32_t, uint32_t> watched_at;  // pair: its index in watched
    std::vector<uint32_t> watched_pending;

    // Sorts hits, which the scan made in order of position, by head word and position: a
    // stable sort by head word (ten bits of it a pass, as many passes as the largest needs),
    // which keeps that order within; many hits in place instead, which needs no second array.
    void SortHits() {
        if (hits.size() > (size_t{1} << 20)) {
            std::sort(hits.begin(), hits.end());
            return;
        }
        uint64_t largest = 0;
        for (const uint64_t hit : hits) largest = std::max(largest, hit >> 32);
        sorted_hits.resize(hits.size());
        constexpr unsigned kDigit = 10;
        constexpr uint64_t kDigits = uint64_t{1} << kDigit;
        for (unsigned shift = 32; shift == 32 || largest >> (shift - 32) != 0; shift += kDigit) {
            uint32_t count[kDigits + 1] = {};
            for (const uint64_t hit : hits) ++count[(hit >> shift & (kDigits - 1)) + 1];
            for (size_t d = 1; d <= kDigits; ++d) count[d] += count[d - 1];
            for (const uint64_t hit : hits)
                sorted_hits[count[hit >> shift & (kDigits - 1)]++] = hit;
            hits.swap(sorted_hits);
        }
    }

    // Empties met, with room for about expected head words.
    void ResetMet(size_t expected) {
        met.clear();
        later.clear();
        size_t size = 64;
        while (size < 2 * expected) size *= 2;
        met_slots.assign(size, ~uint64_t{0});
        met_mask = size - 1;
    }

    // The entry of head word id in met, or kNone.
    uint32_t FindMet(uint32_t id) const {
        for (uint64_t slot = Slot(id);; slot = (slot + 1) & met_mask) {
            const uint64_t value = met_slots[slot];
            if (value == ~uint64_t{0}) return kNone;
            if (value >> 32 == id) return static_cast<uint32_t>(value);
        }
    }

    // A new entry for head word id, which has none.
    uint32_t AddMet(uint32_t id) {
        if (2 * (met.size() + 1) > met_slots.size()) {
            met_slots.assign(2 * met_slots.size(), ~uint64_t{0});
            met_mask = met_slots.size() - 1;
            for (uint32_t k = 0; k < met.size(); ++k) Put(met[k].id, k);
        }
        const uint32_t index = static_cast<uint32_t>(met.size());
        met.push_back({id});
        Put(id, index);
        return index;
    }

  private:
    uint64_t Slot(uint32_t id) const { return (id * 0x9E3779B97F4A7C15ull) >> 32 & met_mask; }
    void Put(uint32_t id, uint32_t index) {
        uint64_t slot = Slot(id);
        while (met_slots[slot] != ~uint64_t{0}) slot = (slot + 1) & met_mask;
        met_slots[slot] = uint64_t{id} << 32 | index;
    }
};

}  // namespace

namespace {

// Per byte of text: 1 where a character starts (read as GB18030 from the first byte), else 0.
void ClassifyInto(const ByteString& text, std::vector<uint8_t>& starts) {
    const size_t n = text.size();
    starts.assign(n, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < n;) {
        starts[i] = 1;
        const size_t length = LocalCharLengthOrZero(bytes + i, n - i);
        i += length == 0 ? 1 : length;
    }
}

}  // namespace

bool IndexedEngine::FewPairsInPlay(const ByteString& source, size_t most,
                                   WordPairs& in_play) const {
    const size_t n = source.size();
    std::vector<uint8_t> starts, read(n);
    ClassifyInto(source, starts);
    std::vector<bool> found(heads_.size(), false), chosen(pairs_.size(), false);
    Scan(source.data(), starts.data(), n, n, 0, read.data(),
         [&found](size_t, uint32_t id) { found[id] = true; });
    size_t count = 0;
    for (uint32_t id = 0; id < heads_.size(); ++id) {
        if (!found[id]) continue;
        const Head& head = heads_[id];
        chosen[head.first_pair] = true;
        for (uint32_t k = head.more_from; k < head.more_to; ++k) chosen[head_pairs_[k]] = true;
        count += 1 + head.more_to - head.more_from;
        if (count > most) return false;
    }
    bool inserted[256] = {};
    bool any_inserted = false;
    in_play.clear();
    for (uint32_t i = 0; i < pairs_.size(); ++i) {
        const std::string_view head = HeadOf(i);
        if (head.empty()) continue;
        if (!chosen[i] && any_inserted) {
            for (const char c : head) chosen[i] = chosen[i] || inserted[static_cast<uint8_t>(c)];
            if (chosen[i] && ++count > most) return false;
        }
        if (!chosen[i]) continue;
        const std::string_view replacement = pairs_.Replacement(i);
        for (const char c : replacement) inserted[static_cast<uint8_t>(c)] = true;
        inserted[static_cast<uint8_t>(kMarkerByte)] = any_inserted = true;
        in_play.push_back({ByteString(head), ByteString(replacement)});
    }
    return true;
}

ByteString IndexedEngine::Rewrite(const ByteString& source, const ProtectedWords& protect,
                              size_t* replacements, RewriteDetails* details,
                              const WordBoundaries* words, size_t words_offset,
                              const PairWatch* watch) const {
    if (replacements) *replacements = 0;
    thread_local Scratch scratch;
    Scratch& s = scratch;
    const size_t n = source.size();
    ClassifyInto(source, s.starts);
    // Protected words are found on characters; kept whole, occurrences of head words begin and
    // end on words.
    std::vector<bool> locked;
    if (!protect.empty()) {
        WorkingText classified{source, std::vector<bool>(n), {}, {}};
        for (size_t i = 0; i < n; ++i) classified.starts[i] = s.starts[i] != 0;
        locked = ProtectedBytes(classified, protect);
    }
    if (words) {
        for (size_t i = 0; i < n; ++i) s.starts[i] = words->At(words_offset + i);
    }
    const Bounds bounds = words ? Bounds::kWords : Bounds::kCharacters;

    // Every occurrence in the source as head word << 32 | position, sorted: grouped by head
    // word, in order of position.
    s.hits.clear();
    s.read.resize(n);
    Scan(source.data(), s.starts.data(), n, n, 0, s.read.data(),
         [&s](size_t pos, uint32_t id) { s.hits.push_back(uint64_t{id} << 32 | pos); });
    if (s.hits.empty()) {
        if (n > kKeptNodes) scratch = Scratch();
        std::vector<uint32_t> origins;
        if (details) {
            origins.resize(n);
            for (size_t i = 0; i < n; ++i) origins[i] = static_cast<uint32_t>(i);
        }
        return FinishRewrite(source, std::move(origins), n, details);
    }
    s.SortHits();

    ByteList& text = s.text;
    text.Reset(source, s.starts.data(), s.read.data());
    for (size_t i = 0; i < locked.size(); ++i) {
        if (locked[i]) text.Lock(static_cast<uint32_t>(i + 2));
    }
    // The list holds them now: a long text's copies are let go.
    if (n > kKeptNodes) {
        std::vector<uint8_t>().swap(s.starts);
        std::vector<uint8_t>().swap(s.read);
    }

    // The pairs that may still match, smallest sequence number first, each with its head word's
    // entry in met: the first pairs of the head words that the first scan found come in the
    // order of their entries (which is their order: see BuildTrie); the others wait in pending,
    // a heap: those head words' further pairs, and the pairs of those that a neighbourhood scan
    // finds.
    const auto later_first = std::greater<>();
    s.pending.clear();
    s.watched.clear();
    s.watched_at.clear();
    s.watched_pending.clear();
    // A pair's sequence number: its number here, or, with watch, among the pairs this one's
    // were chosen from (which number the watched ones).
    const auto sequence = [watch](uint32_t pair) { return watch ? watch->SequenceOf(pair) : pair; };
    // Queues pair, with its head word's entry met, if it comes after the pair numbered after (a
    // sequence number; kNoHead: whatever it is).
    const auto queue = [&](uint32_t pair, uint32_t met, uint32_t after) {
        if (after != kNoHead && sequence(pair) <= after) return;
        // Its replacement is read when it replaces something: where it lies, asked for now, is
        // in the cache when its bytes are asked for.
        pairs_.PrefetchPlace(pair);
        s.pending.push_back(uint64_t{pair} << 32 | met);
        std::push_heap(s.pending.begin(), s.pending.end(), later_first);
    };
    // Queues head word id's pairs behind its first one, as queue does.
    const auto queue_further = [&](uint32_t id, uint32_t met, uint32_t after) {
        const Head& head = heads_[id];
        for (uint32_t k = head.more_from; k < head.more_to; ++k) queue(head_pairs_[k], met, after);
    };
    size_t groups = 0;
    for (size_t k = 0; k < s.hits.size(); ++k)
        groups += k == 0 || s.hits[k] >> 32 != s.hits[k - 1] >> 32;
    s.ResetMet(groups);
    // The records of the head words found, asked for ahead of their turn.
    constexpr size_t kAhead = 24;
    for (size_t k = 0; k < std::min(kAhead, s.hits.size()); ++k)
        __builtin_prefetch(&heads_[s.hits[k] >> 32]);
    for (size_t k = 0; k < s.hits.size();) {
        if (k + kAhead < s.hits.size()) __builtin_prefetch(&heads_[s.hits[k + kAhead] >> 32]);
        const uint32_t id = static_cast<uint32_t>(s.hits[k] >> 32);
        const uint32_t met = s.AddMet(id);
        s.met[met].first_pair = heads_[id].first_pair;
        s.met[met].hits_from = static_cast<uint32_t>(k);
        while (k < s.hits.size() && s.hits[k] >> 32 == id) ++k;
        s.met[met].hits_to = static_cast<uint32_t>(k);
        queue_further(id, met, kNoHead);
    }
    const uint32_t first_met = static_cast<uint32_t>(s.met.size());
    uint32_t next_met = 0;  // the entry whose first pair is the next of those

    const auto by_label = [&text](uint32_t a, uint32_t b) { return text.Label(a) < text.Label(b); };
    // Into s.found, the places of the list from later that are still in the text, in order.
    const auto gather = [&](uint32_t later) {
        s.found.clear();
        for (uint32_t k = later; k != kNone; k = s.later[k].older) {
            if (text.Alive(s.later[k].node)) s.found.push_back(s.later[k].node);
        }
        std::sort(s.found.begin(), s.found.end(), by_label);
        s.found.erase(std::unique(s.found.begin(), s.found.end()), s.found.end());
    };
    // The sequential ReplaceAll of head with replacement, at the candidates only.
    const auto replace_at = [&](const std::vector<uint32_t>& candidates, std::string_view head,
                                std::string_view replacement) {
        bool made = false;
        s.inserted.clear();
        for (const uint32_t first : candidates) {
            const uint32_t end = text.MatchAt(first, head);
            if (end == ByteList::kNoMatch) continue;
            if (!made) s.substitute.Make(replacement, bounds);
            made = true;
            s.inserted.push_back(text.Replace(first, end, s.substitute));
        }
        if (replacements) *replacements += s.inserted.size();
        text.EndPair(s.inserted);
    };
    // A watched pair whose head word is at node: taken up, if its turn is still to come.
    const auto take_up = [&](uint32_t pair, uint32_t node, uint32_t current) {
        if (pair <= current) return;
        auto [at, added] = s.watched_at.try_emplace(pair, static_cast<uint32_t>(s.watched.size()));
        if (added) {
            s.watched.push_back({pair});
            s.watched_pending.push_back(pair);
            std::push_heap(s.watched_pending.begin(), s.watched_pending.end(), std::greater<>());
        }
        Scratch::Watched& w = s.watched[at->second];
        s.later.push_back({node, w.later});
        w.later = static_cast<uint32_t>(s.later.size() - 1);
    };
    // After the pair with sequence number current inserted s.inserted: the head words of later
    // pairs that overlap what it inserted, which begin at most the longest head word's length
    // less one before it, and may end as far behind it.
    const auto look_around = [&](uint32_t current) {
        // Each window is its insertion with up to the longest head word's length less one on
        // either side, gathered into arrays of that room once.
        const size_t reach = std::max(longest_, watch ? watch->longest() : 0);
        const size_t room = 2 * reach + s.substitute.bytes.size();
        if (s.window.size() < room) {
            s.window.resize(room);
            s.window_bytes.resize(room);
            s.window_starts.resize(room);
            s.window_read.resize(room);
        }
        uint32_t* const nodes = s.window.data();
        char* const bytes = s.window_bytes.data();
        uint8_t* const starts = s.window_starts.data();
        uint8_t* const read = s.window_read.data();
        for (const auto& [first, last] : s.inserted) {
            // Before it, back to the farthest place whose last walk read into it, or that a
            // watched head word may begin at.
            const size_t watch_reach = watch ? watch->longest() : 0;
            uint32_t from = first;
            for (uint32_t x = text.Prev(first), k = 1; k < reach && x != ByteList::kFront;
                 x = text.Prev(x), ++k) {
                if (k < watch_reach || (k < longest_ && text.Start(x) &&
                                        (text.Read(x) == kReadMany || text.Read(x) > k)))
                    from = x;
            }
            size_t size = 0;
            const auto take = [&](uint32_t x) {
                nodes[size] = x;
                bytes[size] = text.Byte(x);
                starts[size] = text.Start(x);
                read[size] = text.Read(x);
                ++size;
            };
            for (uint32_t x = from; x != first; x = text.Next(x)) take(x);
            const size_t before = size;
            for (uint32_t x = first;; x = text.Next(x)) {
                take(x);
                if (x == last) break;
            }
            const size_t scan_end = size;
            for (uint32_t x = text.Next(last), k = 1; k < reach && x != ByteList::kBack;
                 x = text.Next(x), ++k) {
                take(x);
            }
            // The engine's own head words, from the places whose walks may go otherwise now;
            // positions in the window before from_walk are there for the watch alone.
            size_t from_walk = 0;
            while (from_walk < before &&
                   !(before - from_walk < longest_ && starts[from_walk] &&
                     (read[from_walk] == kReadMany || read[from_walk] > before - from_walk)))
                ++from_walk;
            const size_t walked = std::min(size, scan_end + longest_ - 1);
            Scan(bytes + from_walk, starts + from_walk, walked - from_walk, scan_end - from_walk,
                 before - from_walk, read + from_walk, [&](size_t pos, uint32_t found_id) {
                     if (sequence(heads_[found_id].last_pair) <= current) return;
                     uint32_t entry = s.FindMet(found_id);
                     if (entry == kNone) entry = s.AddMet(found_id);
                     s.later.push_back({nodes[from_walk + pos], s.met[entry].later});
                     s.met[entry].later = static_cast<uint32_t>(s.later.size() - 1);
                     if (s.met[entry].queued) return;
                     s.met[entry].queued = true;
                     // A head word that the first scan found has all its pairs queued.
                     if (s.met[entry].hits_from == s.met[entry].hits_to) {
                         queue(heads_[found_id].first_pair, entry, current);
                         queue_further(found_id, entry, current);
                     }
                 });
            for (size_t k = from_walk; k < scan_end; ++k) text.SetRead(nodes[k], read[k]);
            if (!watch) continue;
            // The watched head words: every byte string of a watched length that overlaps the
            // insertion, from a byte that may begin an occurrence (a byte keeps its flag while
            // it is in the text, and such a place stays where it is until the pair's turn: see
            // pair_selection.h).
            for (size_t pos = 0; pos < scan_end; ++pos) {
                if (!starts[pos]) continue;
                for (const uint32_t length : watch->lengths()) {
                    if (pos + length > size) break;
                    if (pos + length <= before) continue;
                    watch->ForEachWatched(KeyOfBytes(bytes + pos, length), [&](uint32_t pair) {
                        take_up(pair, nodes[pos], current);
                    });
                }
            }
        }
    };

    // The next of the indexed pairs (pair << 32 | its head word's entry in met), or kNoTurn.
    constexpr uint64_t kNoTurn = UINT64_MAX;
    const auto next_turn = [&] {
        const uint64_t streamed =
            next_met < first_met ? uint64_t{s.met[next_met].first_pair} << 32 | next_met : kNoTurn;
        return s.pending.empty() ? streamed : std::min(streamed, s.pending.front());
    };
    // The records and replacements of the pairs a few turns ahead, asked for now.
    constexpr uint32_t kTurnsAhead = 6;
    for (uint32_t k = 0; k < std::min(kTurnsAhead, first_met); ++k)
        pairs_.PrefetchPlace(s.met[k].first_pair);
    uint32_t previous = kNoHead;
    for (;;) {
        const uint64_t turn = next_turn();
        const bool indexed_waits = turn != kNoTurn;
        if (!indexed_waits && s.watched_pending.empty()) break;
        if (!s.watched_pending.empty() &&
            (!indexed_waits || s.watched_pending.front() < sequence(static_cast<uint32_t>(turn >> 32)))) {
            // A watched pair's turn: at the places where its head word was seen.
            std::pop_heap(s.watched_pending.begin(), s.watched_pending.end(), std::greater<>());
            const uint32_t pair = s.watched_pending.back();
            s.watched_pending.pop_back();
            Scratch::Watched& w = s.watched[s.watched_at[pair]];
            gather(w.later);
            w.later = kNone;
            if (s.found.empty()) continue;
            replace_at(s.found, watch->Head(pair), watch->Replacement(pair));
            if (!s.inserted.empty()) look_around(pair);
            continue;
        }
        if (next_met < first_met && turn >> 32 == s.met[next_met].first_pair) {
            if (next_met + kTurnsAhead < first_met) {
                const Met& ahead = s.met[next_met + kTurnsAhead];
                __builtin_prefetch(&heads_[ahead.id]);
                pairs_.PrefetchPlace(ahead.first_pair);
            }
            if (next_met + 1 < first_met) pairs_.PrefetchReplacement(s.met[next_met + 1].first_pair);
            ++next_met;
        } else {
            std::pop_heap(s.pending.begin(), s.pending.end(), later_first);
            s.pending.pop_back();
        }
        const uint32_t i = static_cast<uint32_t>(turn >> 32);
        const uint32_t met = static_cast<uint32_t>(turn);
        if (i == previous) continue;
        previous = i;
        const uint32_t id = s.met[met].id;

        s.candidates.clear();
        for (uint32_t k = s.met[met].hits_from; k < s.met[met].hits_to; ++k) {
            const uint32_t node = static_cast<uint32_t>(s.hits[k] & 0xFFFFFFFFu) + 2;
            if (text.HoldsSourceByte(node)) s.candidates.push_back(node);
        }
        if (s.met[met].later != kNone) {
            gather(s.met[met].later);
            const size_t middle = s.candidates.size();
            s.candidates.insert(s.candidates.end(), s.found.begin(), s.found.end());
            std::inplace_merge(s.candidates.begin(), s.candidates.begin() + middle,
                               s.candidates.end(), by_label);
            s.candidates.erase(std::unique(s.candidates.begin(), s.candidates.end()),
                               s.candidates.end());
            // Kept for the head word's later pairs: the nodes still in the text.
            s.met[met].later = kNone;
            if (heads_[id].last_pair != i) {
                for (const uint32_t node : s.found) {
                    s.later.push_back({node, s.met[met].later});
                    s.met[met].later = static_cast<uint32_t>(s.later.size() - 1);
                }
            }
        }
        if (s.candidates.empty()) continue;
        replace_at(s.candidates, BytesOf(heads_[id]), pairs_.Replacement(i));
        if (!s.inserted.empty()) look_around(sequence(i));
    }
    ByteString out = FinishRewrite(text.Bytes(), details ? text.Origins(n) : std::vector<uint32_t>(),
                                   n, details);
    // A long text's arrays are not kept for the next one.
    if (text.Capacity() > kKeptNodes) scratch = Scratch();
    return out;
}

}  // namespace verdane
