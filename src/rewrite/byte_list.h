// The working text of the fast engines: a doubly linked list of bytes, so that a replacement
// costs its own length and places found earlier stay valid. Node 0 stands before the first byte
// and node 1 behind the last; the source's byte i is node i + 2, and nodes made later are
// inserted bytes. Each node keeps its byte, whether a character starts there (fixed for the
// node's life) and an order label: labels grow along the list, so two nodes' order is one
// comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "rewrite/rewrite_engine.h"

namespace verdane {

class ByteList {
  public:
    static constexpr uint32_t kFront = 0;
    static constexpr uint32_t kBack = 1;

    // The source's bytes, classified as WorkingText::Classify does; room is made for about
    // as many inserted bytes again.
    explicit ByteList(const ByteString& source) {
        const size_t n = source.size();
        if (n > std::numeric_limits<uint32_t>::max() / 2) throw std::bad_alloc();
        const size_t nodes = n + 2;
        const size_t room = nodes + nodes / 2 + 64;
        byte_.reserve(room);
        start_.reserve(room);
        next_.reserve(room);
        prev_.reserve(room);
        label_.reserve(room);
        byte_.resize(nodes);
        start_.resize(nodes);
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
        source_size_ = n;
        size_ = n;
        Relabel();
    }

    size_t SourceSize() const { return source_size_; }
    // The character-start flags of the source's bytes, as they were classified.
    const uint8_t* SourceStarts() const { return start_.data() + 2; }

    // A node leaves the list when it is replaced; its next_ becomes kDead.
    bool Alive(uint32_t node) const { return next_[node] != kDead; }
    bool Start(uint32_t node) const { return start_[node] != 0; }
    char Byte(uint32_t node) const { return byte_[node]; }
    uint32_t Next(uint32_t node) const { return next_[node]; }
    uint32_t Prev(uint32_t node) const { return prev_[node]; }
    uint64_t Label(uint32_t node) const { return label_[node]; }
    // The source position of a node, or kInserted.
    uint32_t Origin(uint32_t node) const { return node - 2 < source_size_ ? node - 2 : kInserted; }

    // Replaces the nodes from first up to (not including) end with substitute's bytes; returns
    // the first and the last new node.
    std::pair<uint32_t, uint32_t> Replace(uint32_t first, uint32_t end,
                                          const WorkingText& substitute) {
        const uint32_t before = prev_[first];
        for (uint32_t x = first; x != end;) {
            const uint32_t following = next_[x];
            next_[x] = kDead;
            --size_;
            x = following;
        }
        next_[before] = end;
        prev_[end] = before;
        const size_t k = substitute.bytes.size();
        if (label_[end] - label_[before] <= k) Relabel(k);
        const uint64_t step = (label_[end] - label_[before]) / (k + 1);
        if (byte_.size() + k > std::numeric_limits<uint32_t>::max() - 1) throw std::bad_alloc();
        uint32_t left = before;
        for (size_t i = 0; i < k; ++i) {
            const uint32_t node = static_cast<uint32_t>(byte_.size());
            byte_.push_back(substitute.bytes[i]);
            start_.push_back(substitute.starts[i] ? 1 : 0);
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
    std::vector<uint32_t> Origins() const {
        std::vector<uint32_t> out;
        out.reserve(size_);
        for (uint32_t x = next_[kFront]; x != kBack; x = next_[x]) out.push_back(Origin(x));
        return out;
    }

  private:
    static constexpr uint32_t kDead = std::numeric_limits<uint32_t>::max();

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
    std::vector<uint32_t> next_;
    std::vector<uint32_t> prev_;
    std::vector<uint64_t> label_;
    size_t source_size_ = 0;
    size_t size_ = 0;
};

}  // namespace verdane
