// The shipped dictionary against the word list it is built from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "store/database.h"
#include "store/synonym_dictionary.h"
#include "support/test_support.h"

namespace verdane {
namespace {

// Counts UTF-8 characters by counting each byte that is not a continuation byte (10xxxxxx); "美丽"
// is 6 bytes and gives 2.
size_t Characters(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// The pairs the review flags, as data/ records them: head and replacement (UTF-8) with the rule.
std::map<std::pair<std::string, std::string>, std::string> RecordedReview() {
    std::map<std::pair<std::string, std::string>, std::string> flagged;
    std::stringstream record(testing::ReadFile(VERDANE_PAIR_REVIEW_RECORD));
    std::string line;
    while (std::getline(record, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Each non-comment line is head, tab, replacement, tab, rule; the rule is everything after
        // the second tab.
        const size_t tab = line.find('\t'), rule = line.find('\t', tab + 1);
        flagged[{line.substr(0, tab), line.substr(tab + 1, rule - tab - 1)}] = line.substr(rule + 1);
    }
    return flagged;
}

// The word list's pairs that the review does not flag, first pair of each head word only, in
// file order (UTF-8).
std::vector<std::pair<std::string, std::string>> ExpectedRows() {
    // A flagged pair is dropped before seen is updated, so a later unflagged pair of the same head
    // can still become that head's row.
    const auto flagged = RecordedReview();
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> seen;
    std::stringstream list(testing::ReadFile(VERDANE_WORD_LIST));
    std::string line;
    while (std::getline(list, line)) {
        const size_t comma = line.find(',');
        // Lines are cut at the first comma, so a replacement may itself contain commas.
        if (line.empty() || comma == std::string::npos) continue;
        std::string head = line.substr(0, comma), replacement = line.substr(comma + 1);
        if (flagged.count({head, replacement})) continue;
        if (seen.insert(head).second) rows.emplace_back(head, replacement);
    }
    return rows;
}

// What the build's review flags is what data/ records, and each rule flags the case it names.
TEST(PairReviewTest, TheRecordIsWhatTheReviewFlags) {
    // The build's output and the record in data/ must match byte for byte.
    EXPECT_EQ(testing::ReadFile(VERDANE_PAIR_REVIEW), testing::ReadFile(VERDANE_PAIR_REVIEW_RECORD));
    const auto flagged = RecordedReview();
    EXPECT_EQ(flagged.at({"逼不得已", "必不得以"}), "not-a-word");
    EXPECT_EQ(flagged.at({"部分", "部份"}), "variant-form");
    EXPECT_EQ(flagged.count({"揭穿", "戳穿"}), 0u);
    // The two bounds keep the record from being empty and from growing past 1500 flagged pairs.
    EXPECT_GT(flagged.size(), 0u);
    EXPECT_LT(flagged.size(), 1500u);
}

class ShippedDictionaryTest : public ::testing::Test {
  protected:
    // TearDown clears the file choice so that tests after this fixture do not read the shipped
    // dictionary.
    void SetUp() override { SynonymDictionary::SetDictionaryFile(VERDANE_SHIPPED_DB); }
    void TearDown() override { SynonymDictionary::SetDictionaryFile(""); }
};

TEST_F(ShippedDictionaryTest, HoldsTheWordListInFileOrderWithoutDuplicateHeads) {
    const auto expected = ExpectedRows();
    // The lower bound means an empty or cut-off word list cannot pass the row-by-row comparison.
    ASSERT_GT(expected.size(), 3000u);
    SynonymDictionary::SelectDictionary();
    TableRows rows;
    ASSERT_TRUE(Database::Instance().GetTable("select benci, jinyici, bzdy from jinyici", rows));
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(LocalToUtf8(rows[i][0]), expected[i].first) << "row " << i;
        ASSERT_EQ(LocalToUtf8(rows[i][1]), expected[i].second) << "row " << i;
        // Every shipped row has bzdy 0.
        ASSERT_EQ(rows[i][2], "0") << "row " << i;
    }
    // Total count minus distinct count is 0 only when no head word appears twice.
    ASSERT_TRUE(Database::Instance().GetTable(
        "select count(*) - count(distinct benci) from jinyici", rows));
    EXPECT_EQ(rows, (TableRows{{"0"}}));
    // A second pair for a head word is refused by the file itself.
    EXPECT_FALSE(
        SynonymDictionary::AddCustomPair(rows.empty() ? "" : Utf8ToLocal(expected[0].first), "xx"));
}

TEST_F(ShippedDictionaryTest, ModesSelectByCharacterCountInStoredOrder) {
    const auto expected = ExpectedRows();
    // Length4 and Length3 test the head's length only, Length2 needs both words to be at least two
    // characters, and Custom takes no shipped pair at all.
    struct Case {
        ReplacementMode mode;
        bool (*takes)(const std::string& head, const std::string& replacement);
    } cases[] = {
        {ReplacementMode::Length4,
         [](const std::string& h, const std::string&) { return Characters(h) >= 4; }},
        {ReplacementMode::Length3,
         [](const std::string& h, const std::string&) { return Characters(h) >= 3; }},
        {ReplacementMode::Length2,
         [](const std::string& h, const std::string& r) {
             return Characters(h) >= 2 && Characters(r) >= 2;
         }},
        {ReplacementMode::Custom, [](const std::string&, const std::string&) { return false; }},
    };
    for (const Case& c : cases) {
        WordPairs want;
        for (const auto& [head, replacement] : expected) {
            if (c.takes(head, replacement))
                want.push_back({Utf8ToLocal(head), Utf8ToLocal(replacement)});
        }
        const WordPairs got = SynonymDictionary::LoadPairs(c.mode);
        EXPECT_EQ(got.size(), want.size()) << SynonymDictionary::ModeStatement(c.mode);
        // The pairs must match in stored order, not merely as a set.
        EXPECT_TRUE(got == want) << SynonymDictionary::ModeStatement(c.mode);
    }
    // Rules out every mode passing merely because the loads came back empty.
    EXPECT_FALSE(SynonymDictionary::LoadPairs(ReplacementMode::Length4).empty());
}

// The build places dzall.db in the program folder only when none is there.
TEST(DictionaryPlacementTest, ExistingDictionaryIsNeverOverwritten) {
    // The copy script runs twice through cmake -P. The first run fills an empty folder with the
    // shipped file; the second must leave a changed file untouched.
    testing::TempDir dir;
    const std::string dst = dir.File("dzall.db");
    const std::string copy = std::string(VERDANE_CMAKE) + " -DSRC=" + VERDANE_SHIPPED_DB +
                             " -DDST=" + dst + " -P " + VERDANE_COPY_IF_ABSENT;
    ASSERT_EQ(std::system(copy.c_str()), 0);
    EXPECT_EQ(testing::ReadFile(dst), testing::ReadFile(VERDANE_SHIPPED_DB));
    testing::WriteFile(dst, "the user's own pairs");
    ASSERT_EQ(std::system(copy.c_str()), 0);
    EXPECT_EQ(testing::ReadFile(dst), "the user's own pairs");
}

}  // namespace
}  // namespace verdane
