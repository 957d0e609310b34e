/*
 * Checks that ChangeList returns each TextChange exactly as pushed, including offsets past 2^32,
 * at the ends of size_t and out of order. It checks that prose-like changes take at most four
 * bytes each by ByteSize. It also checks that Append shifts a piece's offsets and yields a list
 * equal to one built with push_back.
 */
#include "rewrite/change_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace verdane {
namespace {

// Copies the list out through its iterators, which is how every test here reads it back.
std::vector<TextChange> Read(const ChangeList& list) {
    return std::vector<TextChange>(list.begin(), list.end());
}

ChangeList ListOf(const std::vector<TextChange>& changes) {
    ChangeList list;
    for (const TextChange& c : changes) list.push_back(c);
    return list;
}

// 2^32 = 4294967296, the first offset that a 32-bit field cannot hold.
constexpr size_t k4G = size_t{1} << 32;

TEST(ChangeListTest, EveryOffsetComesBackAsItWent) {
    const struct {
        const char* name;
        std::vector<TextChange> changes;
    } cases[] = {
        {"none", {}},
        {"one at the start", {{0, 2, 0, 3}}},
        {"nothing removed or nothing inserted", {{5, 5, 5, 9}, {12, 20, 16, 16}}},
        {"around 4 GiB in the source and the result",
         {{k4G - 3, k4G - 1, k4G - 3, k4G + 2},
          {k4G, k4G + 1, k4G + 3, k4G + 5},
          {3 * k4G + 7, 5 * k4G, 9 * k4G, 9 * k4G + 1}}},
        {"the ends of size_t",
         {{0, SIZE_MAX - 1, 1, SIZE_MAX}, {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX}}},
        {"going back (no order is assumed)", {{100, 90, 50, 40}, {7, 8, 1, 0}, {0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        const ChangeList list = ListOf(c.changes);
        EXPECT_EQ(Read(list), c.changes) << c.name;
        EXPECT_EQ(list.size(), c.changes.size()) << c.name;
        EXPECT_EQ(list.empty(), c.changes.empty()) << c.name;
        if (!c.changes.empty()) {
            EXPECT_EQ(list.back(), c.changes.back()) << c.name;
        }
    }
}

TEST(ChangeListTest, ChangesOfProseTakeAFewBytesEach) {
    // A change every 18 bytes or so of a long text, each a word of four to six bytes for one of
    // four to eight: what four offsets of eight bytes each would keep in 32.
    ChangeList list;
    size_t source = 0, result = 0;
    for (size_t i = 0; i < 100000; ++i) {
        // Gaps of 10 to 26 bytes before each change, with 4 to 6 bytes removed and 4 to 8
        // inserted, keep every offset within a few dozen bytes of the previous change's.
        source += 10 + i % 17;
        result += 10 + i % 17;
        const TextChange c{source, source + 4 + i % 3, result, result + 4 + i % 5};
        list.push_back(c);
        source = c.source_end;
        result = c.result_end;
    }
    EXPECT_EQ(list.size(), 100000u);
    // At most 4 × 100000 = 400000 bytes, against 3.2 MB for four 8-byte offsets per change.
    EXPECT_LE(list.ByteSize(), 4 * list.size());
}

TEST(ChangeListTest, PiecesAppendedAtTheirOffsetsAndEquality) {
    const std::vector<TextChange> first = {{1, 3, 1, 4}, {10, 12, 11, 15}};
    const std::vector<TextChange> second = {{0, 2, 0, 2}, {5, 9, 5, 6}, {20, 22, 17, 30}};
    ChangeList whole = ListOf(first);
    // The second list's source offsets are shifted by k4G + 100 and its result offsets by 200: {0,
    // 2, 0, 2} becomes {k4G + 100, k4G + 102, 200, 202}.
    whole.Append(ListOf(second), k4G + 100, 200);
    whole.Append(ChangeList());  // nothing
    std::vector<TextChange> expected = first;
    for (TextChange c : second) {
        c.source_begin += k4G + 100;
        c.source_end += k4G + 100;
        c.result_begin += 200;
        c.result_end += 200;
        expected.push_back(c);
    }
    EXPECT_EQ(Read(whole), expected);
    EXPECT_EQ(whole.back(), expected.back());
    EXPECT_EQ(whole.size(), expected.size());
    // Equal to the same changes added one by one; further changes are told from the last one.
    EXPECT_EQ(whole, ListOf(expected));
    whole.push_back({k4G + 130, k4G + 131, 240, 241});
    expected.push_back({k4G + 130, k4G + 131, 240, 241});
    EXPECT_EQ(Read(whole), expected);
    EXPECT_FALSE(whole == ListOf(first));
    // After clear, a pushed change must read back unchanged, so nothing from the earlier changes
    // may carry over.
    whole.clear();
    EXPECT_TRUE(whole.empty());
    EXPECT_EQ(whole, ChangeList());
    whole.push_back(first[0]);
    EXPECT_EQ(Read(whole), std::vector<TextChange>{first[0]});
}

}  // namespace
}  // namespace verdane
