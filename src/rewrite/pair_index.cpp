#include "rewrite/pair_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <queue>
#include <unordered_map>

#include "rewrite/rewrite_engine.h"

namespace verdane {
namespace {

constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;

uint64_t HashStep(uint64_t h, char c) { return (h + static_cast<uint8_t>(c) + 1) * kHashFactor; }

uint64_t HashFinish(uint64_t h, size_t length) {
    h ^= length;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

unsigned Prefix(const char* bytes) {
    return static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
}

}  // namespace

PairIndex::PairIndex(const WordPairs& pairs)
    : pairs_(&pairs), pair_head_(pairs.size(), kNoHead), longest_by_prefix_(1 << 16, 0) {
    size_t slots = 16;
    while (slots < pairs.size() + pairs.size() / 2) slots *= 2;
    table_.assign(slots, 0);
    table_mask_ = slots - 1;
    // About eight bits per head word, so most places that hold no head word cost one look
    // into a table small enough to stay in the cache.
    const size_t bits = std::max<size_t>(slots * 4, 1 << 12);
    filter_.assign(bits / 64, 0);
    filter_mask_ = bits - 1;
    // The hashes first, then the table: with every hash known ahead, the table's slots can be
    // fetched into the cache a few head words before they are needed.
    std::vector<uint64_t> hashes(pairs.size(), 0);
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        const WordPair& pair = pairs[i];
        if (pair.head.empty() || pair.replacement.size() < 2) continue;
        uint64_t h = 0;
        for (const char c : pair.head) h = HashStep(h, c);
        hashes[i] = HashFinish(h, pair.head.size());
    }
    constexpr size_t kAhead = 16;
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        if (i + kAhead < pairs.size())
            __builtin_prefetch(&table_[hashes[i + kAhead] & table_mask_]);
        const WordPair& pair = pairs[i];
        if (pair.head.empty() || pair.replacement.size() < 2) continue;
        const char* bytes = pair.head.data();
        const size_t length = pair.head.size();
        const uint64_t h = hashes[i];
        uint32_t id = Find(h, bytes, length);
        if (id == kNoHead) {
            id = static_cast<uint32_t>(head_pair_.size());
            head_pair_.push_back(i);
            head_last_pair_.push_back(i);
            size_t slot = h & table_mask_;
            while (table_[slot] != 0) slot = (slot + 1) & table_mask_;
            table_[slot] = (h >> 32) << 32 | (id + 1);
            const uint64_t bit = (h >> 40) & filter_mask_;
            filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
            if (is_length_.size() <= length) is_length_.resize(length + 1, 0);
            is_length_[length] = 1;
            longest_ = std::max(longest_, length);
            if (length == 1) {
                single_byte_.set(static_cast<uint8_t>(bytes[0]));
            } else {
                uint32_t& longest = longest_by_prefix_[Prefix(bytes)];
                longest = std::max<uint32_t>(longest, static_cast<uint32_t>(length));
            }
        }
        pair_head_[i] = id;
        head_last_pair_[id] = i;
    }

    // The pairs of each head word, in sequence order.
    head_pairs_from_.assign(head_pair_.size() + 1, 0);
    for (const uint32_t id : pair_head_) {
        if (id != kNoHead) ++head_pairs_from_[id + 1];
    }
    for (size_t id = 0; id < head_pair_.size(); ++id)
        head_pairs_from_[id + 1] += head_pairs_from_[id];
    head_pairs_.resize(head_pairs_from_.back());
    std::vector<uint32_t> fill(head_pairs_from_.begin(), head_pairs_from_.end() - 1);
    for (uint32_t i = 0; i < pair_head_.size(); ++i) {
        if (pair_head_[i] != kNoHead) head_pairs_[fill[pair_head_[i]]++] = i;
    }
}

uint32_t PairIndex::Find(uint64_t hash, const char* bytes, size_t length) const {
    const uint64_t bit = (hash >> 40) & filter_mask_;
    if (!(filter_[bit >> 6] >> (bit & 63) & 1)) return kNoHead;
    const uint64_t tag = hash >> 32;
    for (size_t slot = hash & table_mask_; table_[slot] != 0; slot = (slot + 1) & table_mask_) {
        if (table_[slot] >> 32 != tag) continue;
        const uint32_t id = static_cast<uint32_t>(table_[slot] & 0xFFFFFFFFu) - 1;
        const ByteString& head = Head(id);
        if (head.size() == length && std::memcmp(head.data(), bytes, length) == 0) return id;
    }
    return kNoHead;
}

template <class Emit>
void PairIndex::Scan(const char* bytes, const uint8_t* starts, size_t size, size_t scan_end,
                     size_t reach, Emit&& emit) const {
    if (head_pair_.empty()) return;
    for (size_t pos = 0; pos < scan_end; ++pos) {
        if (!starts[pos]) continue;
        const size_t remaining = size - pos;
        const char* at = bytes + pos;
        uint64_t h = HashStep(0, at[0]);
        if (single_byte_.test(static_cast<uint8_t>(at[0])) && pos + 1 > reach) {
            const uint32_t id = Find(HashFinish(h, 1), at, 1);
            if (id != kNoHead) emit(pos, id);
        }
        if (remaining < 2) break;
        const size_t last = std::min<size_t>(longest_by_prefix_[Prefix(at)], remaining);
        for (size_t length = 2; length <= last; ++length) {
            h = HashStep(h, at[length - 1]);
            if (!is_length_[length] || pos + length <= reach) continue;
            const uint32_t id = Find(HashFinish(h, length), at, length);
            if (id != kNoHead) emit(pos, id);
        }
    }
}

namespace {

// The working text: a doubly linked list of bytes. Node 0 stands before the first byte and node
// 1 behind the last; the source's byte i is node i + 2. Labels grow along the list, so two
// nodes' order is one comparison.
class ByteList {
  public:
    static constexpr uint32_t kFront = 0;
    static constexpr uint32_t kBack = 1;

    explicit ByteList(const ByteString& source) {
        const size_t n = source.size();
        if (n > std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
        const size_t nodes = n + 2;
        // Room for as many bytes again as insertions, so that growing rarely moves the lists.
        for (auto* v : {&next_, &prev_}) v->reserve(2 * nodes);
        byte_.reserve(2 * nodes);
        start_.reserve(2 * nodes);
        alive_.reserve(2 * nodes);
        label_.reserve(2 * nodes);
        byte_.resize(nodes);
        start_.resize(nodes);
        alive_.assign(nodes, 1);
        next_.resize(nodes);
        prev_.resize(nodes);
        label_.resize(nodes);
        std::memcpy(byte_.data() + 2, source.data(), n);
        for (size_t i = 0; i < n; i += LocalCharLength(source, i)) start_[i + 2] = 1;
        next_[kFront] = n > 0 ? 2 : kBack;
        prev_[kBack] = n > 0 ? static_cast<uint32_t>(n + 1) : kFront;
        for (uint32_t i = 2; i < nodes; ++i) {
            prev_[i] = i - 1 == 1 ? kFront : i - 1;
            next_[i] = i + 1 == nodes ? kBack : i + 1;
        }
        size_ = n;
        Relabel();
    }

    // The character-start flags of the source's bytes, as they were classified.
    const uint8_t* SourceStarts() const { return start_.data() + 2; }

    bool Alive(uint32_t node) const { return alive_[node] != 0; }
    bool Start(uint32_t node) const { return start_[node] != 0; }
    char Byte(uint32_t node) const { return byte_[node]; }
    uint32_t Next(uint32_t node) const { return next_[node]; }
    uint32_t Prev(uint32_t node) const { return prev_[node]; }
    uint64_t Label(uint32_t node) const { return label_[node]; }

    // Replaces the nodes from first up to (not including) end with substitute's bytes; returns
    // the first and the last new node.
    std::pair<uint32_t, uint32_t> Replace(uint32_t first, uint32_t end,
                                          const WorkingText& substitute) {
        const uint32_t before = prev_[first];
        for (uint32_t x = first; x != end; x = next_[x]) {
            alive_[x] = 0;
            --size_;
        }
        next_[before] = end;
        prev_[end] = before;
        const size_t k = substitute.bytes.size();
        if (label_[end] - label_[before] <= k) Relabel(k);
        const uint64_t step = (label_[end] - label_[before]) / (k + 1);
        if (byte_.size() + k > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
        uint32_t left = before;
        for (size_t i = 0; i < k; ++i) {
            const uint32_t node = static_cast<uint32_t>(byte_.size());
            byte_.push_back(substitute.bytes[i]);
            start_.push_back(substitute.starts[i] ? 1 : 0);
            alive_.push_back(1);
            prev_.push_back(left);
            next_.push_back(end);
            label_.push_back(label_[before] + step * (i + 1));
            next_[left] = node;
            left = node;
        }
        prev_[end] = left;
        size_ += k;
        return {next_[before], left};
    }

    ByteString Bytes() const {
        ByteString out;
        out.reserve(size_);
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) out.push_back(byte_[x]);
        return out;
    }

    // Per byte of Bytes(): its position in the source, or kInserted.
    std::vector<uint32_t> Origins(size_t source_size) const {
        std::vector<uint32_t> out;
        out.reserve(size_);
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x])
            out.push_back(x - 2 < source_size ? x - 2 : kInserted);
        return out;
    }

  private:
    // Spreads the labels evenly, with room for extra more nodes.
    void Relabel(size_t extra = 0) {
        const uint64_t step = std::numeric_limits<uint64_t>::max() / (size_ + extra + 2);
        uint64_t label = 0;
        label_[kFront] = 0;
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) label_[x] = label += step;
        label_[kBack] = std::numeric_limits<uint64_t>::max();
    }

    std::vector<char> byte_;
    std::vector<uint8_t> start_;
    std::vector<uint8_t> alive_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> prev_;
    std::vector<uint64_t> label_;
    size_t size_ = 0;
};

}  // namespace

ByteString PairIndex::Rewrite(const ByteString& source, size_t* replacements) const {
    return Rewrite(source, {}, replacements, nullptr);
}

ByteString PairIndex::Rewrite(const ByteString& source, const ProtectedWords& protect,
                              RewriteDetails* details) const {
    size_t replacements = 0;
    ByteString out = Rewrite(source, protect, &replacements, details);
    if (details) details->replacements = replacements;
    return out;
}

ByteString PairIndex::Rewrite(const ByteString& source, const ProtectedWords& protect,
                              size_t* replacements, RewriteDetails* details) const {
    if (replacements) *replacements = 0;
    ByteList text(source);
    // Source bytes in protected words: node x is the source's byte x - 2.
    std::vector<bool> locked;
    if (!protect.empty()) {
        WorkingText classified{source, std::vector<bool>(source.size()), {}, {}};
        for (size_t i = 0; i < source.size(); ++i) classified.starts[i] = text.SourceStarts()[i];
        locked = ProtectedBytes(classified, protect);
    }
    const auto is_locked = [&](uint32_t node) {
        return !locked.empty() && node - 2 < source.size() && locked[node - 2];
    };

    // Every occurrence in the source as head word << 32 | position, sorted: grouped by head
    // word, in order of position.
    std::vector<uint64_t> hits;
    Scan(source.data(), text.SourceStarts(), source.size(), source.size(), 0,
         [&](size_t pos, uint32_t id) { hits.push_back(uint64_t{id} << 32 | pos); });
    std::sort(hits.begin(), hits.end());
    const auto hits_of = [&hits](uint32_t id) {
        return std::make_pair(std::lower_bound(hits.begin(), hits.end(), uint64_t{id} << 32),
                              std::lower_bound(hits.begin(), hits.end(), uint64_t{id + 1} << 32));
    };

    // The pairs that may still match, smallest sequence number first: at the start those of
    // every head word found; later those that a neighbourhood scan finds.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> pending;
    const auto queue_pairs = [&](uint32_t id, uint32_t after) {
        for (uint32_t k = head_pairs_from_[id]; k < head_pairs_from_[id + 1]; ++k) {
            if (head_pairs_[k] > after || after == kNoHead) pending.push(head_pairs_[k]);
        }
    };
    for (size_t k = 0; k < hits.size(); ++k) {
        const uint32_t id = static_cast<uint32_t>(hits[k] >> 32);
        if (k == 0 || id != static_cast<uint32_t>(hits[k - 1] >> 32)) queue_pairs(id, kNoHead);
    }

    // Nodes where a head word was found after a replacement, by head word, and whether its
    // later pairs are queued already.
    struct FoundLater {
        std::vector<uint32_t> nodes;
        bool queued = false;
    };
    std::unordered_map<uint32_t, FoundLater> found_later;
    std::vector<uint32_t> candidates;
    std::vector<std::pair<uint32_t, uint32_t>> inserted;
    std::vector<uint32_t> window;
    ByteString window_bytes;
    std::vector<uint8_t> window_starts;
    const auto by_label = [&text](uint32_t a, uint32_t b) { return text.Label(a) < text.Label(b); };

    uint32_t previous = kNoHead;
    while (!pending.empty()) {
        const uint32_t i = pending.top();
        pending.pop();
        if (i == previous) continue;
        previous = i;
        const uint32_t id = pair_head_[i];

        candidates.clear();
        const auto [hit, hits_end] = hits_of(id);
        for (auto h = hit; h != hits_end; ++h) {
            const uint32_t node = static_cast<uint32_t>(*h & 0xFFFFFFFFu) + 2;
            if (text.Alive(node)) candidates.push_back(node);
        }
        const auto later = found_later.find(id);
        if (later != found_later.end()) {
            std::vector<uint32_t>& nodes = later->second.nodes;
            std::erase_if(nodes, [&text](uint32_t x) { return !text.Alive(x); });
            std::sort(nodes.begin(), nodes.end(), by_label);
            nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
            const size_t middle = candidates.size();
            candidates.insert(candidates.end(), nodes.begin(), nodes.end());
            std::inplace_merge(candidates.begin(), candidates.begin() + middle, candidates.end(),
                               by_label);
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            if (head_last_pair_[id] == i) found_later.erase(later);
        }
        if (candidates.empty()) continue;

        // The sequential ReplaceAll, at the candidates only.
        const ByteString& head = (*pairs_)[i].head;
        const WorkingText substitute = ProtectReplacement((*pairs_)[i].replacement);
        inserted.clear();
        for (const uint32_t first : candidates) {
            if (!text.Alive(first) || !text.Start(first)) continue;
            uint32_t end = first;
            size_t k = 0;
            while (k < head.size() && end != ByteList::kBack && text.Byte(end) == head[k] &&
                   !is_locked(end)) {
                end = text.Next(end);
                ++k;
            }
            if (k < head.size() || (end != ByteList::kBack && !text.Start(end))) continue;
            inserted.push_back(text.Replace(first, end, substitute));
        }
        if (replacements) *replacements += inserted.size();

        // Head words of later pairs that overlap what was inserted: they begin at most the
        // longest head word's length less one before it, and may end as far behind it.
        for (const auto& [first, last] : inserted) {
            window.clear();
            for (uint32_t x = text.Prev(first), k = 1; k < longest_ && x != ByteList::kFront;
                 x = text.Prev(x), ++k) {
                window.push_back(x);
            }
            std::reverse(window.begin(), window.end());
            const size_t before = window.size();
            for (uint32_t x = first;; x = text.Next(x)) {
                window.push_back(x);
                if (x == last) break;
            }
            const size_t scan_end = window.size();
            for (uint32_t x = text.Next(last), k = 1; k < longest_ && x != ByteList::kBack;
                 x = text.Next(x), ++k) {
                window.push_back(x);
            }
            window_bytes.resize(window.size());
            window_starts.resize(window.size());
            for (size_t k = 0; k < window.size(); ++k) {
                window_bytes[k] = text.Byte(window[k]);
                window_starts[k] = text.Start(window[k]);
            }
            Scan(window_bytes.data(), window_starts.data(), window.size(), scan_end, before,
                 [&](size_t pos, uint32_t found_id) {
                     if (head_last_pair_[found_id] <= i) return;
                     FoundLater& entry = found_later[found_id];
                     entry.nodes.push_back(window[pos]);
                     if (entry.queued) return;
                     entry.queued = true;
                     const auto [from, to] = hits_of(found_id);
                     if (from == to) queue_pairs(found_id, i);  // else all are queued
                 });
        }
    }
    return FinishRewrite(text.Bytes(),
                         details ? text.Origins(source.size()) : std::vector<uint32_t>{},
                         source.size(), details);
}

}  // namespace verdane
