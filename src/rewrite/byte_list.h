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

// The working text: a doubly linked list of bytes. Node 0 stands before the first byte and node
// 1 behind the last; the source's byte i is node i + 2 until it is replaced. Labels grow along
// the list, so two nodes' order is one comparison. The nodes of replaced bytes are used again
// for the bytes of later replacements, so a text that a pair shortens or keeps the length of
// needs no more nodes than it had; a node taken again is flagged inserted, and a place kept
// from before (a node number) is only trusted while its node is alive and, for a place of the
// source, not inserted. Reset keeps the arrays' room, so a list kept from one rewrite to the next
// (the IndexedEngine keeps one per thread) makes a short text cost no allocation.
class ByteList {
  public:
    static constexpr uint32_t kFront = 0;
    static constexpr uint32_t kBack = 1;

    static constexpr uint8_t kStart = 1;   // a character starts at the byte
    static constexpr uint8_t kAlive = 2;   // the byte is in the text
    static constexpr uint8_t kLocked = 4;  // the byte is in a protected word of the source
    static constexpr uint8_t kInsertedByte = 8;  // a replacement put the byte there
    static constexpr uint8_t kNew = 16;  // inserted by the pair being applied (see EndPair)

    // Makes the list hold source; starts gives the source's character-start flags, read what
    // the walks of the first scan read (see IndexedEngine::Scan).
    void Reset(const ByteString& source, const uint8_t* starts, const uint8_t* read) {
        const size_t n = source.size();
        if (n > std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
        const size_t nodes = n + 2;
        if (byte_.size() < nodes) Grow(nodes);
        nodes_ = nodes;
        free_ = kNoNode;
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

    // Where an occurrence of head that begins at first ends (the node behind it) if the rule
    // lets a pair replace it (MayReplace), first being alive and not inserted by the pair being
    // applied (the search never goes back into what it inserted); kNoMatch otherwise.
    static constexpr uint32_t kNoMatch = std::numeric_limits<uint32_t>::max();
    uint32_t MatchAt(uint32_t first, std::string_view head) const {
        if (!Alive(first) || (flag_[first] & kNew)) return kNoMatch;
        Occurrence occurrence;
        occurrence.begins_at_character = Start(first);
        uint32_t end = first;
        for (const char c : head) {
            if (end == kBack || byte_[end] != c) return kNoMatch;
            occurrence.covers_locked |= Locked(end);
            end = next_[end];
        }
        occurrence.ends_at_character = end == kBack || Start(end);
        return MayReplace(occurrence) ? end : kNoMatch;
    }

    // Whether node, a place of the source found before, still holds the source's byte.
    bool HoldsSourceByte(uint32_t node) const {
        return (flag_[node] & (kAlive | kInsertedByte)) == kAlive;
    }

    // Ends the pair being applied: the bytes it inserted, the ranges Replace returned, may be
    // searched by the next pairs.
    void EndPair(const std::vector<std::pair<uint32_t, uint32_t>>& inserted) {
        for (const auto& [first, last] : inserted) {
            for (uint32_t x = first;; x = next_[x]) {
                flag_[x] &= static_cast<uint8_t>(~kNew);
                if (x == last) break;
            }
        }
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
    // the first and the last new node. The new bytes are flagged kNew until EndPair.
    std::pair<uint32_t, uint32_t> Replace(uint32_t first, uint32_t end,
                                          const ProtectedReplacement& substitute) {
        const uint32_t before = prev_[first];
        for (uint32_t x = first; x != end;) {
            const uint32_t next = next_[x];
            flag_[x] = 0;
            next_[x] = free_;
            free_ = x;
            --size_;
            x = next;
        }
        next_[before] = end;
        prev_[end] = before;
        const size_t k = substitute.bytes.size();
        if (label_[end] - label_[before] <= k) Relabel(k);
        const uint64_t step = (label_[end] - label_[before]) / (k + 1);
        uint32_t left = before;
        for (size_t i = 0; i < k; ++i) {
            const uint32_t node = NewNode();
            byte_[node] = substitute.bytes[i];
            flag_[node] = kAlive | kInsertedByte | kNew | (substitute.starts[i] ? kStart : 0);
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

    // Per byte of Bytes(): its position in the source, or kInserted.
    std::vector<uint32_t> Origins(size_t source_size) const {
        std::vector<uint32_t> out;
        out.reserve(size_);
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x])
            out.push_back(flag_[x] & kInsertedByte || x - 2 >= source_size ? kInserted : x - 2);
        return out;
    }

    // The capacity held, in nodes.
    size_t Capacity() const { return byte_.capacity(); }

  private:
    static constexpr uint32_t kNoNode = std::numeric_limits<uint32_t>::max();

    // A node for an inserted byte: one of a replaced byte if there is one, else a new one.
    uint32_t NewNode() {
        if (free_ != kNoNode) {
            const uint32_t node = free_;
            free_ = next_[node];
            return node;
        }
        if (nodes_ >= std::numeric_limits<uint32_t>::max() - 1) throw std::bad_alloc();
        if (nodes_ == byte_.size()) Grow(nodes_ + nodes_ / 4 + 4096);
        return static_cast<uint32_t>(nodes_++);
    }

    // Every array usable up to nodes nodes (nodes_ tells how many are in use).
    void Grow(size_t nodes) {
        // Exactly the room asked for: the caller decides by how much the arrays grow.
        byte_.reserve(nodes);
        flag_.reserve(nodes);
        next_.reserve(nodes);
        prev_.reserve(nodes);
        label_.reserve(nodes);
        read_.reserve(nodes);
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
    uint32_t free_ = kNoNode;    // the first node of replaced bytes not used again (next_ links)
    size_t size_ = 0;            // bytes in the text
};

}  // namespace verdane
