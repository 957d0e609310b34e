#include <gtest/gtest.h>

#include "base/codepage.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/switched_off_pairs.h"
#include "store/synonym_dictionary.h"
#include "support/dictionary_fixture.h"

namespace verdane {
namespace {

using testing::SmallDictionaryTest;

WordPair Pair(const char* head, const char* replacement) {
    return {Utf8ToLocal(head), Utf8ToLocal(replacement)};
}

bool HasPair(const WordPairs& pairs, const WordPair& pair) {
    for (const WordPair& p : pairs)
        if (p == pair) return true;
    return false;
}

using SwitchedOffPairsTest = SmallDictionaryTest;

TEST_F(SwitchedOffPairsTest, ASwitchedOffPairIsLeftOutOfEveryLoadUntilSwitchedOn) {
    SwitchedOffPairStore store(db_);
    const WordPair shipped = Pair("美丽", "漂亮");
    const WordPair own = Pair("小说", "长篇");
    bool changed = false;
    ASSERT_TRUE(store.SwitchOff(shipped, &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(store.SwitchOff(own));
    ASSERT_TRUE(store.SwitchOff(shipped, &changed));
    EXPECT_FALSE(changed) << "a pair switched off twice is listed once";

    WordPairs off;
    ASSERT_TRUE(store.List(off));
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0], shipped);
    EXPECT_EQ(off[1], own);

    // Every way the rewrite reads pairs leaves them out; the others stay, in order.
    WordPairs length2, custom;
    ASSERT_TRUE(SynonymDictionary::LoadPairs(ReplacementMode::Length2, length2));
    ASSERT_TRUE(SynonymDictionary::LoadPairs(ReplacementMode::Custom, custom));
    EXPECT_FALSE(HasPair(length2, shipped));
    EXPECT_TRUE(HasPair(length2, Pair("漂亮", "好看")));
    EXPECT_FALSE(HasPair(custom, own));
    EXPECT_TRUE(HasPair(custom, Pair("说明", "解释")));
    size_t visited = 0;
    ASSERT_TRUE(SynonymDictionary::VisitPairs(ReplacementMode::Length2,
                                              [&](std::string_view head, std::string_view) {
                                                  EXPECT_NE(head, "美丽");
                                                  ++visited;
                                              }));
    EXPECT_EQ(visited, length2.size());
    // The pair itself stays in the dictionary: the user's list still shows it.
    WordPairs listed;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(Utf8ToLocal("说"), listed));
    EXPECT_TRUE(HasPair(listed, own));

    ASSERT_TRUE(store.SwitchOn(shipped, &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(SynonymDictionary::LoadPairs(ReplacementMode::Length2, length2));
    EXPECT_EQ(length2.front(), shipped) << "switched on, the pair is back in its place";
    ASSERT_TRUE(store.SwitchOn(shipped, &changed));
    EXPECT_FALSE(changed);
}

TEST_F(SwitchedOffPairsTest, OnlyTheExactPairIsSwitchedOffAndEmptyWordsAreRefused) {
    SwitchedOffPairStore store(db_);
    ASSERT_TRUE(store.SwitchOff(Pair("美丽", "好看")));  // not a pair of the dictionary
    WordPairs pairs;
    ASSERT_TRUE(SynonymDictionary::LoadPairs(ReplacementMode::Length2, pairs));
    EXPECT_TRUE(HasPair(pairs, Pair("美丽", "漂亮")));
    EXPECT_FALSE(store.SwitchOff(Pair("", "漂亮")));
    EXPECT_FALSE(store.SwitchOff(Pair("美丽", "")));
    ASSERT_TRUE(store.List(pairs));
    EXPECT_EQ(pairs.size(), 1u);
}

TEST(SwitchedOffPairsMissingTest, AMissingDictionaryFailsTheLoadAndIsNotCreated) {
    testing::TempDir dir;
    const std::string file = dir.File("none.db");
    SynonymDictionary::SetDictionaryFile(file);
    WordPairs pairs;
    EXPECT_FALSE(SynonymDictionary::LoadPairs(ReplacementMode::Length2, pairs));
    EXPECT_TRUE(Database::LastError().failed());
    SwitchedOffPairStore store(file);
    EXPECT_FALSE(store.SwitchOff(Pair("美丽", "漂亮")));
    EXPECT_FALSE(std::filesystem::exists(file));
    SynonymDictionary::SetDictionaryFile("");
}

using SettingStoreTest = SmallDictionaryTest;

TEST_F(SettingStoreTest, FlagsDefaultToNoAndAreRemembered) {
    SettingStore settings(db_);
    bool on = true;
    ASSERT_TRUE(settings.GetFlag(kKeepWordsSetting, &on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(settings.SetFlag(kKeepWordsSetting, true));
    ASSERT_TRUE(SettingStore(db_).GetFlag(kKeepWordsSetting, &on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(settings.SetFlag(kKeepWordsSetting, false));
    ASSERT_TRUE(settings.GetFlag(kKeepWordsSetting, &on));
    EXPECT_FALSE(on);
}

}  // namespace
}  // namespace verdane
