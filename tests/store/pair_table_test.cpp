#include "store/pair_table.h"

#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"

namespace verdane {
namespace {

// Every pair reads back as it was added, whatever the words' lengths (empty ones too), and
// the words of UTF-8 pairs read in the local code page, as Utf8ToLocal gives them.
TEST(PairTableTest, PairsReadBackAsAdded) {
    const std::string long_word(300, 'x');
    const std::string long_chinese = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "词语";  // longer than a word converted on the stack
        return s;
    }();
    struct Case {
        std::string head, replacement;
    } cases[] = {
        {"美丽", "漂亮"},
        {"", "无头"},
        {"空的", ""},
        {"", ""},
        {"It's", "它是"},
        {long_word, "长"},
        {long_chinese, long_word},
        {"€ and 😀", "欧元"},  // characters outside the conversion table's fast path
    };
    PairTable local, utf8;
    WordPairs expected;
    for (const Case& c : cases) {
        local.Add(c.head, c.replacement);
        utf8.AddUtf8(c.head, c.replacement);
        expected.push_back({Utf8ToLocal(c.head), Utf8ToLocal(c.replacement)});
    }
    ASSERT_EQ(local.size(), std::size(cases));
    ASSERT_EQ(utf8.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(local.Head(i), cases[i].head) << i;
        EXPECT_EQ(local.Replacement(i), cases[i].replacement) << i;
        EXPECT_EQ(utf8.Head(i), expected[i].head) << i;
        EXPECT_EQ(utf8.Replacement(i), expected[i].replacement) << i;
    }
    EXPECT_EQ(utf8, PairTable(expected));
    EXPECT_FALSE(local == utf8);

    local.clear();
    EXPECT_TRUE(local.empty());
    EXPECT_EQ(local, PairTable());
}

// Many pairs: the table's arrays grow into mapped memory and keep every pair.
TEST(PairTableTest, ManyPairsKeepTheirWords) {
    PairTable table;
    for (int i = 0; i < 200000; ++i) table.Add(std::to_string(i), std::to_string(i * 7));
    ASSERT_EQ(table.size(), 200000u);
    for (int i = 0; i < 200000; i += 997) {
        EXPECT_EQ(table.Head(i), std::to_string(i));
        EXPECT_EQ(table.Replacement(i), std::to_string(i * 7));
    }
}

}  // namespace
}  // namespace verdane
