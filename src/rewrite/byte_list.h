// The working text of the fast engines: a doubly linked list of bytes, so that a replacement
// costs its own length and places found earlier stay valid.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "rewrite/rewrite_engine.h"

namespace verdane {

// A pair's replacement as ProtectReplacement makes it, in arrays that are kept: the marker
// after its first two bytes, the character-start flags (ByteList::kStart or 0) of its bytes
// read alone, each marker byte a character start.
struct Substitute {
    ByteString bytes;
    std::vector<uint8_t> starts;

    inline void Make(std::string_view replacement);
};

// The working text: a doubly linked list of bytes. Node 0 stands before the first byte and node
// 1 behind the last; the source's byte i is node i + 2. Labels grow along the list, so two
// nodes' order is one comparison. Reset keeps the arrays' room, so a list kept from one rewrite
// to the next (a PairIndex keeps one per thread) makes a short text cost no allocation. A node
// made by Replace is an inserted byte: Origins tells them from the source's.
class ByteList {
  public:
    static constexpr uint32_t kFront = 0;
    static constexpr uint32_t kBack = 1;

    static constexpr uint8_t kStart = 1;   // a character starts at the byte
    static constexpr uint8_t kAlive = 2;   // the byte is in the text
    static constexpr uint8_t kLocked = 4;  // the byte is in a protected word of the source

    // Makes the list hold source; starts gives the source's character-start flags, read what
    // the walks of the first scan read (see PairIndex::Scan).
    void Reset(const ByteString& source, const uint8_t* starts, const uint8_t* read) {
        const size_t n = source.size();
        if (n > std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
        const size_t nodes = n + 2;
        // Room for as many bytes again as insertions, so that growing rarely moves the arrays.
        byte_.reserve(2 * nodes);
        for (auto* v : {&flag_, &read_}) v->reserve(2 * nodes);
        for (auto* v : {&next_, &prev_}) v->reserve(2 * nodes);
        label_.reserve(2 * nodes);
        if (byte_.size() < nodes) Grow(nodes);
        nodes_ = nodes;
        if (n > 0) {  // an empty text may come with no arrays at all
            std::memcpy(byte_.data() + 2, source.data(), n);
            std::memcpy(read_.data() + 2, read, n);
        }
        flag_[kFront] = flag_[kBack] = kAlive;
        static_assert(kStart == 1);
        for (size_t i = 0; i < n; ++i) flag_[i + 2] = kAlive | (starts[i] != 0);
        for (uint32_t i = 2; i < nodes; ++i) {
            prev_[i] = i - 1;
            next_[i] = i + 1;
        }
        next_[kFront] = n > 0 ? 2 : kBack;
        prev_[kBack] = n > 0 ? static_cast<uint32_t>(n + 1) : kFront;
        if (n > 0) {
            prev_[2] = kFront;
            next_[n + 1] = kBack;
        }
        size_ = n;
        const uint64_t step = std::numeric_limits<uint64_t>::max() / (n + 2);
        label_[kFront] = 0;
        uint64_t label = 0;
        for (size_t i = 0; i < n; ++i) label_[i + 2] = label += step;
        label_[kBack] = std::numeric_limits<uint64_t>::max();
    }

    // Where an occurrence of head that begins at first ends (the node behind it) if the
    // sequential rules let a pair replace it: first in the text and a character start, the
    // bytes equal and none of them locked, and a character start (or the end) behind them;
    // kNoMatch otherwise.
    static constexpr uint32_t kNoMatch = std::numeric_limits<uint32_t>::max();
    uint32_t MatchAt(uint32_t first, std::string_view head) const {
        if (!Alive(first) || !Start(first)) return kNoMatch;
        uint32_t end = first;
        for (const char c : head) {
            if (end == kBack || byte_[end] != c || Locked(end)) return kNoMatch;
            end = next_[end];
        }
        return end == kBack || Start(end) ? end : kNoMatch;
    }

    void Lock(uint32_t node) { flag_[node] |= kLocked; }

    bool Alive(uint32_t node) const { return flag_[node] & kAlive; }
    bool Start(uint32_t node) const { return flag_[node] & kStart; }
    bool Locked(uint32_t node) const { return flag_[node] & kLocked; }
    char Byte(uint32_t node) const { return byte_[node]; }
    uint32_t Next(uint32_t node) const { return next_[node]; }
    uint32_t Prev(uint32_t node) const { return prev_[node]; }
    uint64_t Label(uint32_t node) const { return label_[node]; }
    uint8_t Read(uint32_t node) const { return read_[node]; }
    void SetRead(uint32_t node, uint8_t read) { read_[node] = read; }

    // Replaces the nodes from first up to (not including) end with substitute's bytes; returns
    // the first and the last new node.
    std::pair<uint32_t, uint32_t> Replace(uint32_t first, uint32_t end,
                                          const Substitute& substitute) {
        const uint32_t before = prev_[first];
        for (uint32_t x = first; x != end; x = next_[x]) {
            flag_[x] &= static_cast<uint8_t>(~kAlive);
            --size_;
        }
        next_[before] = end;
        prev_[end] = before;
        const size_t k = substitute.bytes.size();
        if (label_[end] - label_[before] <= k) Relabel(k);
        const uint64_t step = (label_[end] - label_[before]) / (k + 1);
        const size_t from = nodes_;
        if (from + k > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
        if (from + k > byte_.size()) {
            // A step of nodes at a time, within the room when it lasts.
            constexpr size_t kStep = 4096;
            Grow(std::max(from + k, std::min(byte_.size() + kStep, byte_.capacity())));
        }
        nodes_ += k;
        uint32_t left = before;
        for (size_t i = 0; i < k; ++i) {
            const uint32_t node = static_cast<uint32_t>(from + i);
            byte_[node] = substitute.bytes[i];
            flag_[node] = kAlive | substitute.starts[i];
            read_[node] = 0;
            prev_[node] = left;
            label_[node] = label_[before] + step * (i + 1);
            next_[left] = node;
            left = node;
        }
        next_[left] = end;
        prev_[end] = left;
        size_ += k;
        return {next_[before], left};
    }

    ByteString Bytes() const {
        ByteString out(size_, '\0');
        size_t at = 0;
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) out[at++] = byte_[x];
        return out;
    }

    // Bytes() with every protection marker removed, as FinishRewrite removes them: from left
    // to right, each pair of marker bytes that the removal has not used yet.
    ByteString BytesWithoutMarkers() const {
        static_assert(sizeof(kProtectionMarker) == 3 &&
                      kProtectionMarker[0] == kProtectionMarker[1]);
        constexpr char kMark = kProtectionMarker[0];
        ByteString out(size_, '\0');
        size_t at = 0;
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) {
            if (byte_[x] == kMark && next_[x] != kBack && byte_[next_[x]] == kMark) {
                x = next_[x];
                continue;
            }
            out[at++] = byte_[x];
        }
        out.resize(at);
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

    // The capacity held, in nodes.
    size_t Capacity() const { return byte_.capacity(); }

  private:
    // Every array usable up to nodes nodes (nodes_ tells how many are in use).
    void Grow(size_t nodes) {
        byte_.resize(nodes);
        flag_.resize(nodes);
        next_.resize(nodes);
        prev_.resize(nodes);
        label_.resize(nodes);
        read_.resize(nodes);
    }

    // Spreads the labels evenly, with room for extra more nodes.
    void Relabel(size_t extra) {
        const uint64_t step = std::numeric_limits<uint64_t>::max() / (size_ + extra + 2);
        uint64_t label = 0;
        label_[kFront] = 0;
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) label_[x] = label += step;
        label_[kBack] = std::numeric_limits<uint64_t>::max();
    }

    std::vector<char> byte_;
    std::vector<uint8_t> flag_;
    std::vector<uint32_t> next_;
    std::vector<uint32_t> prev_;
    std::vector<uint64_t> label_;
    std::vector<uint8_t> read_;  // for a character start: what the last walk from it read
    size_t nodes_ = 0;           // nodes made: the source's, the ends, and those inserted
    size_t size_ = 0;            // bytes in the text
};

inline void Substitute::Make(std::string_view replacement) {
    constexpr size_t kMarker = sizeof(kProtectionMarker) - 1;
    bytes.assign(replacement.substr(0, 2));
    bytes += kProtectionMarker;
    bytes.append(replacement.substr(2));
    starts.assign(bytes.size(), 0);
    const auto* r = reinterpret_cast<const unsigned char*>(replacement.data());
    for (size_t k = 0; k < replacement.size();) {
        starts[k < 2 ? k : k + kMarker] = ByteList::kStart;
        const size_t length = LocalCharLengthOrZero(r + k, replacement.size() - k);
        k += length == 0 ? 1 : length;
    }
    for (size_t k = 2; k < 2 + kMarker; ++k) starts[k] = ByteList::kStart;
}

}  // namespace verdane
