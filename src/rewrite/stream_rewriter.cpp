#include "rewrite/stream_rewriter.h"

#include <algorithm>

#include "rewrite/pair_index.h"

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

// The protection marker's byte. No piece that holds it is indexed: inserted replacements
// carry markers, so such pieces would be most of what insertions add, and a head word holding
// the byte is rare; one that does is looked for along the whole text.
constexpr char kMarkerByte = kProtectionMarker[0];
static_assert(kProtectionMarker[1] == kMarkerByte);

size_t PowerOfTwoAtLeast(size_t n) {
    size_t p = 16;
    while (p < n) p *= 2;
    return p;
}

}  // namespace

StreamRewriter::StreamRewriter(const ByteString& source, const ProtectedWords& protect,
                               bool track_changes)
    : source_size_(source.size()), track_changes_(track_changes) {
    const size_t n = source.size();
    std::vector<uint8_t> starts(n), read(n, 0);
    for (size_t i = 0; i < n; i += LocalCharLength(source, i)) starts[i] = 1;
    text_.Reset(source, starts.data(), read.data());
    if (!protect.empty()) {
        const std::vector<bool> locked = ProtectedBytes(WorkingText::Classify(source), protect);
        for (size_t i = 0; i < locked.size(); ++i) {
            if (locked[i]) text_.Lock(static_cast<uint32_t>(i + 2));
        }
    }
    // About two pieces a byte in Chinese text (lengths 2, 4, 6 and 8 from every second byte),
    // up to kKeyLength in ASCII; fewer different ones.
    table_.assign(PowerOfTwoAtLeast(2 * n + 64), 0);
    place_node_.reserve(2 * n + 64);
    place_next_.reserve(2 * n + 64);
    table_mask_ = table_.size() - 1;
    const size_t bits = PowerOfTwoAtLeast(std::max<size_t>(32 * n, 1 << 12));
    filter_.assign(bits / 64, 0);
    filter_mask_ = bits - 1;
    for (size_t s = 0; s < n; ++s) {
        if (!starts[s]) continue;
        uint64_t h = 0;
        const size_t last = std::min(kKeyLength, n - s);
        for (size_t length = 1; length <= last; ++length) {
            if (source[s + length - 1] == kMarkerByte) break;
            h = HashStep(h, source[s + length - 1]);
            const size_t end = s + length;
            if (length == kKeyLength || end == n || starts[end])
                Add(HashFinish(h, length), static_cast<uint32_t>(s + 2));
        }
    }
}

void StreamRewriter::Add(uint64_t hash, uint32_t node) {
    const uint64_t bit = hash & filter_mask_;
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
    const uint64_t tag = hash >> 32;
    size_t slot = tag & table_mask_;
    while (table_[slot] != 0 && table_[slot] >> 32 != tag) slot = (slot + 1) & table_mask_;
    if (table_[slot] == 0) {
        if (2 * (keys_ + 1) > table_.size()) {
            // Twice the room; a key's place follows from its tag alone.
            std::vector<uint64_t> old(table_.size() * 2, 0);
            old.swap(table_);
            table_mask_ = table_.size() - 1;
            for (const uint64_t entry : old) {
                if (entry == 0) continue;
                size_t to = (entry >> 32) & table_mask_;
                while (table_[to] != 0) to = (to + 1) & table_mask_;
                table_[to] = entry;
            }
            slot = tag & table_mask_;
            while (table_[slot] != 0) slot = (slot + 1) & table_mask_;
        }
        table_[slot] = tag << 32;
        ++keys_;
    }
    // The new place goes in front of the key's list.
    const uint32_t list = static_cast<uint32_t>(table_[slot] & 0xFFFFFFFFu);
    place_node_.push_back(node);
    place_next_.push_back(list);
    table_[slot] = tag << 32 | place_node_.size();
}

// Adds the pieces that begin at node, a character start, and reach at least behind more bytes
// (behind 0: all of them).
void StreamRewriter::IndexFrom(uint32_t node, size_t behind) {
    uint64_t h = 0;
    uint32_t x = node;
    for (size_t length = 1; length <= kKeyLength && x != ByteList::kBack; ++length) {
        if (text_.Byte(x) == kMarkerByte) break;
        h = HashStep(h, text_.Byte(x));
        x = text_.Next(x);
        if (length <= behind) continue;
        if (length == kKeyLength || x == ByteList::kBack || text_.Start(x))
            Add(HashFinish(h, length), node);
    }
}

uint64_t StreamRewriter::KeyHash(std::string_view head) {
    const size_t length = std::min(kKeyLength, head.size());
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i) h = HashStep(h, head[i]);
    return HashFinish(h, length);
}

bool StreamRewriter::InFilter(uint64_t hash) const {
    const uint64_t bit = hash & filter_mask_;
    return filter_[bit >> 6] >> (bit & 63) & 1;
}

bool StreamRewriter::MayOccur(std::string_view head) const {
    return head.find(kMarkerByte) != std::string_view::npos || InFilter(KeyHash(head));
}

void StreamRewriter::Apply(std::string_view head, std::string_view replacement) {
    if (replacement.size() < 2 || head.empty()) return;
    candidates_.clear();
    if (head.find(kMarkerByte) != std::string_view::npos) {
        // Not indexed: every character start that begins with the head word's first byte.
        for (uint32_t x = text_.Next(ByteList::kFront); x != ByteList::kBack; x = text_.Next(x)) {
            if (text_.Byte(x) == head[0] && text_.Start(x)) candidates_.push_back(x);
        }
    } else {
        const uint64_t hash = KeyHash(head);
        if (!InFilter(hash)) return;

        // The places the table knows for the head word's first bytes, in text order.
        const uint64_t tag = hash >> 32;
        size_t slot = tag & table_mask_;
        while (table_[slot] != 0 && table_[slot] >> 32 != tag) slot = (slot + 1) & table_mask_;
        if (table_[slot] == 0) return;
        for (uint32_t place = table_[slot] & 0xFFFFFFFFu; place != 0;
             place = place_next_[place - 1]) {
            const uint32_t node = place_node_[place - 1];
            if (text_.Alive(node)) candidates_.push_back(node);
        }
        if (candidates_.empty()) return;
        std::reverse(candidates_.begin(), candidates_.end());  // lists grow at the front
        std::sort(candidates_.begin(), candidates_.end(),
                  [this](uint32_t a, uint32_t b) { return text_.Label(a) < text_.Label(b); });
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
    }

    // ReplaceAll at the candidates: left to right, no overlap (a place inside an earlier match
    // of this pair is gone from the text by then), whole characters, nothing locked.
    bool made = false;
    inserted_.clear();
    for (const uint32_t first : candidates_) {
        const uint32_t end = text_.MatchAt(first, head);
        if (end == ByteList::kNoMatch) continue;
        if (!made) substitute_.Make(replacement);
        made = true;
        inserted_.push_back(text_.Replace(first, end, substitute_));
        ++replacements_;
    }

    // The pieces that hold inserted bytes or now end right before them.
    for (const auto& [first_new, last_new] : inserted_) {
        uint32_t x = text_.Prev(first_new);
        for (size_t distance = 1; distance < kKeyLength && x != ByteList::kFront; ++distance) {
            if (text_.Start(x)) IndexFrom(x, distance);
            x = text_.Prev(x);
        }
        for (x = first_new;; x = text_.Next(x)) {
            if (text_.Start(x)) IndexFrom(x, 0);
            if (x == last_new) break;
        }
    }
}

ByteString StreamRewriter::Finish(RewriteDetails* details) {
    ByteString out;
    if (track_changes_ && details) {
        out = FinishRewrite(text_.Bytes(), text_.Origins(source_size_), source_size_, details);
    } else {
        if (details) details->changes.clear();
        out = text_.BytesWithoutMarkers();
    }
    if (details) details->replacements = replacements_;
    return out;
}

namespace {

std::string_view HeadOf(const WordPairs& pairs, size_t i) { return pairs[i].head; }
std::string_view ReplacementOf(const WordPairs& pairs, size_t i) { return pairs[i].replacement; }
std::string_view HeadOf(const PairTable& pairs, size_t i) { return pairs.Head(i); }
std::string_view ReplacementOf(const PairTable& pairs, size_t i) { return pairs.Replacement(i); }

template <class Pairs>
ByteString Streamed(const ByteString& source, const Pairs& pairs, const ProtectedWords& protect,
                    size_t* replacements, RewriteDetails* details) {
    StreamRewriter rewriter(source, protect, details != nullptr);
    for (size_t i = 0; i < pairs.size(); ++i)
        rewriter.Apply(HeadOf(pairs, i), ReplacementOf(pairs, i));
    if (replacements) *replacements = rewriter.replacements();
    return rewriter.Finish(details);
}

// One text, pairs read once: the streamed form costs about a look-up per pair, where a
// PairIndex would first index every head word; but per byte of text a PairIndex costs less.
template <class Pairs>
ByteString Rewrite(const ByteString& source, const Pairs& pairs, const ProtectedWords& protect,
                   size_t* replacements, RewriteDetails* details) {
    if (StreamsBetter(source.size()))
        return Streamed(source, pairs, protect, replacements, details);
    const PairIndex index(pairs);
    if (replacements) return index.Rewrite(source, replacements);
    return index.Rewrite(source, protect, details);
}

}  // namespace

ByteString RewriteStreamed(const ByteString& source, const WordPairs& pairs,
                           const ProtectedWords& protect, size_t* replacements,
                           RewriteDetails* details) {
    return Streamed(source, pairs, protect, replacements, details);
}

bool StreamsBetter(size_t source_size) { return source_size <= kStreamedTextLimit; }

ByteString RewriteText(const ByteString& source, const WordPairs& pairs, size_t* replacements) {
    return Rewrite(source, pairs, {}, replacements, nullptr);
}

ByteString RewriteText(const ByteString& source, const WordPairs& pairs,
                       const ProtectedWords& protect, RewriteDetails* details) {
    return Rewrite(source, pairs, protect, nullptr, details);
}

ByteString RewriteText(const ByteString& source, const PairTable& pairs, size_t* replacements) {
    return Rewrite(source, pairs, {}, replacements, nullptr);
}

ByteString RewriteText(const ByteString& source, const PairTable& pairs,
                       const ProtectedWords& protect, RewriteDetails* details) {
    return Rewrite(source, pairs, protect, nullptr, details);
}

}  // namespace verdane
