#include "rewrite/pair_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <queue>
#include <stdexcept>
#include <unordered_map>

#include "rewrite/rewrite_engine.h"

namespace verdane {
namespace {

unsigned Prefix(const char* bytes) {
    return static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
}

uint32_t Load32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void Store32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

constexpr size_t kNodeHeader = 6;  // the head word id, the number of children

}  // namespace

PairIndex::PairIndex(const WordPairs& pairs) : pairs_(&pairs), pair_head_(pairs.size(), kNoHead) {
    if (pairs.size() >= kLeaf) throw std::length_error("too many word pairs");
    // The pairs that take part, by head word in byte order, each head word's pairs in sequence
    // order: first by the first two bytes (one-byte head words ahead of all), then within those.
    std::vector<uint32_t> order;
    std::vector<uint32_t> from(65536 + 2, 0);
    const auto bucket = [&pairs](uint32_t i) -> size_t {
        const ByteString& head = pairs[i].head;
        return head.size() < 2 ? 0 : 1 + Prefix(head.data());
    };
    for (uint32_t i = 0; i < pairs.size(); ++i) {
        const WordPair& pair = pairs[i];
        if (pair.head.empty() || pair.replacement.size() < 2) continue;
        ++from[bucket(i) + 1];
    }
    for (size_t b = 0; b + 1 < from.size(); ++b) from[b + 1] += from[b];
    order.resize(from.back());
    {
        std::vector<uint32_t> fill(from.begin(), from.end() - 1);
        for (uint32_t i = 0; i < pairs.size(); ++i) {
            const WordPair& pair = pairs[i];
            if (pair.head.empty() || pair.replacement.size() < 2) continue;
            order[fill[bucket(i)]++] = i;
        }
    }
    const auto by_head = [&pairs](uint32_t a, uint32_t b) {
        const int c = pairs[a].head.compare(pairs[b].head);
        return c < 0 || (c == 0 && a < b);
    };
    for (size_t b = 0; b + 1 < from.size(); ++b) {
        if (from[b + 1] - from[b] > 1)
            std::sort(order.begin() + from[b], order.begin() + from[b + 1], by_head);
    }

    // Head word ids in that order; the pairs of each, in sequence order.
    head_pairs_ = std::move(order);
    for (uint32_t k = 0; k < head_pairs_.size(); ++k) {
        const uint32_t i = head_pairs_[k];
        if (k == 0 || pairs[i].head != pairs[head_pairs_[k - 1]].head) {
            head_pairs_from_.push_back(k);
            head_pair_.push_back(i);
            head_last_pair_.push_back(i);
            longest_ = std::max(longest_, pairs[i].head.size());
        }
        pair_head_[i] = static_cast<uint32_t>(head_pair_.size() - 1);
        head_last_pair_.back() = i;
    }
    head_pairs_from_.push_back(static_cast<uint32_t>(head_pairs_.size()));
    BuildTrie();
}

void PairIndex::BuildTrie() {
    std::fill(std::begin(single_head_), std::end(single_head_), kNoHead);
    root_.assign(65536, 0);
    trie_.assign(1, 0);  // offset 0 is no node
    // Work: the head words [first, end), which share their first depth bytes, and where to
    // write their reference.
    struct Work {
        uint32_t first, end;
        size_t depth;
        uint32_t* root_slot;
        size_t trie_slot;
    };
    std::vector<Work> work;
    const auto put = [this](const Work& w, uint32_t ref) {
        if (w.root_slot) {
            *w.root_slot = ref;
        } else {
            Store32(trie_.data() + w.trie_slot, ref);
        }
    };
    const uint32_t heads = static_cast<uint32_t>(head_pair_.size());
    for (uint32_t id = 0; id < heads;) {
        const ByteString& head = Head(id);
        if (head.size() == 1) {
            single_head_[static_cast<uint8_t>(head[0])] = id;
            ++id;
            continue;
        }
        const unsigned prefix = Prefix(head.data());
        uint32_t end = id + 1;
        while (end < heads && Head(end).size() >= 2 && Prefix(Head(end).data()) == prefix) ++end;
        work.push_back({id, end, 2, &root_[prefix], 0});
        id = end;
    }
    while (!work.empty()) {
        Work w = work.back();
        work.pop_back();
        if (w.end - w.first == 1) {
            put(w, kLeaf | head_pair_[w.first]);
            continue;
        }
        uint32_t own = kNoHead;
        if (Head(w.first).size() == w.depth) own = w.first++;
        // The children: runs of the same byte at depth (each head word is longer than depth).
        size_t children = 0;
        for (uint32_t id = w.first; id < w.end; ++id) {
            if (id == w.first || Head(id)[w.depth] != Head(id - 1)[w.depth]) ++children;
        }
        const size_t node = trie_.size();
        if (node + kNodeHeader + 5 * children >= kLeaf)
            throw std::length_error("head words too long");
        trie_.resize(node + kNodeHeader + 5 * children);
        put(w, static_cast<uint32_t>(node));
        Store32(trie_.data() + node, own);
        const uint16_t count = static_cast<uint16_t>(children);
        std::memcpy(trie_.data() + node + 4, &count, sizeof count);
        size_t child = 0;
        for (uint32_t id = w.first; id < w.end; ++child) {
            const char byte = Head(id)[w.depth];
            uint32_t end = id + 1;
            while (end < w.end && Head(end)[w.depth] == byte) ++end;
            trie_[node + kNodeHeader + child] = static_cast<uint8_t>(byte);
            work.push_back(
                {id, end, w.depth + 1, nullptr, node + kNodeHeader + children + 4 * child});
            id = end;
        }
    }
    trie_.shrink_to_fit();
}

template <class Emit>
void PairIndex::Scan(const char* bytes, const uint8_t* starts, size_t size, size_t scan_end,
                     size_t reach, Emit&& emit) const {
    if (head_pair_.empty()) return;
    const uint8_t* trie = trie_.data();
    for (size_t pos = 0; pos < scan_end; ++pos) {
        if (!starts[pos]) continue;
        const size_t remaining = size - pos;
        const char* at = bytes + pos;
        // Only occurrences longer than shortest reach behind reach.
        const size_t shortest = reach > pos ? reach - pos + 1 : 1;
        if (shortest <= 1) {
            const uint32_t id = single_head_[static_cast<uint8_t>(at[0])];
            if (id != kNoHead) emit(pos, id);
        }
        if (remaining < 2) break;
        uint32_t ref = root_[Prefix(at)];
        size_t depth = 2;
        while (ref != 0) {
            if (ref & kLeaf) {
                const uint32_t pair = ref & ~kLeaf;
                const ByteString& head = (*pairs_)[pair].head;
                const size_t length = head.size();
                if (length <= remaining && length >= shortest &&
                    std::memcmp(head.data() + depth, at + depth, length - depth) == 0)
                    emit(pos, pair_head_[pair]);
                break;
            }
            const uint8_t* node = trie + ref;
            const uint32_t own = Load32(node);
            if (own != kNoHead && depth >= shortest) emit(pos, own);
            if (depth == remaining) break;
            uint16_t count;
            std::memcpy(&count, node + 4, sizeof count);
            const uint8_t* labels = node + kNodeHeader;
            const uint8_t byte = static_cast<uint8_t>(at[depth]);
            size_t k;
            if (count <= 16) {
                k = 0;
                while (k < count && labels[k] < byte) ++k;
            } else {
                k = static_cast<size_t>(std::lower_bound(labels, labels + count, byte) - labels);
            }
            if (k == count || labels[k] != byte) break;
            ref = Load32(labels + count + 4 * k);
            ++depth;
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

ByteString RewriteText(const ByteString& source, const WordPairs& pairs, size_t* replacements) {
    return PairIndex(pairs).Rewrite(source, replacements);
}

ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       const ProtectedWords& protect, RewriteDetails* details) {
    return PairIndex(pairs).Rewrite(source, protect, details);
}

}  // namespace verdane
