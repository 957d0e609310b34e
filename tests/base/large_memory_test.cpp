#include "base/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace verdane {
namespace {

struct alignas(64) Line {
    uint32_t values[16];
};

template <class T>
bool AlignedTo(const T* p, size_t alignment) {
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// A vector grown one element at a time moves from the heap to mapped memory and between
// mappings; its contents go along and every buffer keeps its elements' alignment.
TEST(LargeMemoryTest, GrowingVectorKeepsContentsAcrossTheThreshold) {
    LargeVector<uint64_t> values;
    const size_t count = 3 * kLargeArray / sizeof(uint64_t);
    for (uint64_t i = 0; i < count; ++i) values.push_back(i * 7919);
    for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i * 7919) << i;
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 9 * 7919u);
}

TEST(LargeMemoryTest, OverAlignedElementsAreAlignedInSmallAndLargeArrays) {
    for (const size_t count : {size_t{3}, 2 * kLargeArray / sizeof(Line) + 5}) {
        LargeVector<Line> lines(count);
        EXPECT_TRUE(AlignedTo(lines.data(), alignof(Line))) << count;
        lines.back().values[15] = 42;
        EXPECT_EQ(lines.back().values[15], 42u);
        // Value-initialised, as any vector's.
        EXPECT_EQ(lines.front().values[0], 0u);
    }
}

// Large arrays begin on a huge page's boundary, which the system needs to back them with
// huge pages.
TEST(LargeMemoryTest, LargeArraysBeginOnHugePageBoundaries) {
    LargeVector<char> bytes(kLargeArray + 1);
    EXPECT_TRUE(AlignedTo(bytes.data(), size_t{2} << 20));
    bytes.assign(bytes.size(), 'x');
    EXPECT_EQ(std::accumulate(bytes.begin(), bytes.end(), size_t{0},
                              [](size_t n, char c) { return n + (c == 'x'); }),
              bytes.size());
}

// Mapped memory comes zeroed, in the size asked for (from one byte to a few huge pages and an
// odd tail), starting on a huge page boundary, writable to its last byte; moving it hands the
// mapping over once.
TEST(LargeMemoryTest, MappedMemoryIsZeroedWritableAndMovable) {
    for (const size_t size : {size_t{1}, size_t{4096}, 5 * kLargeArray + 12345}) {
        MappedMemory memory(size);
        ASSERT_EQ(memory.size(), size);
        EXPECT_TRUE(AlignedTo(memory.data(), size_t{2} << 20)) << size;
        EXPECT_EQ(memory.data()[0], 0);
        EXPECT_EQ(memory.data()[size - 1], 0);
        memory.data()[size - 1] = 7;
        MappedMemory moved(std::move(memory));
        EXPECT_EQ(memory.data(), nullptr);
        EXPECT_EQ(moved.data()[size - 1], 7);
        MappedMemory assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.size(), size);
        EXPECT_EQ(assigned.data()[size - 1], 7);
    }
    EXPECT_EQ(MappedMemory(0).data(), nullptr);
}

}  // namespace
}  // namespace verdane
