#include "store/synonym_dictionary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "base/program_folder.h"
#include "store/database.h"
#include "store/pair_table.h"
#include "store/store_error.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

// Pairs written in UTF-8 for readability, compared in the local code page.
WordPairs Pairs(std::initializer_list<std::pair<const char*, const char*>> utf8) {
    WordPairs pairs;
    for (const auto& [head, replacement] : utf8)
        pairs.push_back({Utf8ToLocal(head), Utf8ToLocal(replacement)});
    return pairs;
}

std::vector<std::string> Heads(const WordPairs& pairs) {
    std::vector<std::string> heads;
    for (const WordPair& p : pairs) heads.push_back(LocalToUtf8(p.head));
    return heads;
}

using SynonymDictionaryTest = testing::SmallDictionaryTest;

TEST(SynonymDictionaryPathTest, DefaultIsDzallDbInTheProgramFolder) {
    EXPECT_EQ(SynonymDictionary::ProgramDirectory(), Utf8ToLocal(ExecutableDirectory()));
    SynonymDictionary::SelectDictionary();
    EXPECT_EQ(Database::Instance().path(), SynonymDictionary::ProgramDirectory() + "/dzall.db");
    EXPECT_EQ(Database::Instance().name(), "dzall.db");
}

TEST_F(SynonymDictionaryTest, EachModeSelectsItsPairsInStoredOrder) {
    struct Case {
        ReplacementMode mode;
        WordPairs expected;
    } cases[] = {
        {ReplacementMode::Length4, Pairs({{"自强不息", "发奋图强"},
                                          {"化为乌有", "子虚乌有"},
                                          {"面对现实", "面对"},
                                          {"It's", "它是"}})},
        // Three characters or more in the head word; a one-character replacement is taken.
        {ReplacementMode::Length3, Pairs({{"自强不息", "发奋图强"},
                                          {"老师傅", "师"},
                                          {"化为乌有", "子虚乌有"},
                                          {"面对现实", "面对"},
                                          {"It's", "它是"},
                                          {"ABC", "甲乙"},
                                          {"a%b", "百分"}})},
        // Two characters or more in both words.
        {ReplacementMode::Length2, Pairs({{"美丽", "漂亮"},
                                          {"漂亮", "好看"},
                                          {"自强不息", "发奋图强"},
                                          {"化为乌有", "子虚乌有"},
                                          {"面对现实", "面对"},
                                          {"It's", "它是"},
                                          {"小说", "长篇"},
                                          {"说明", "解释"},
                                          {"ABC", "甲乙"},
                                          {"a%b", "百分"},
                                          {"旧词", "新词"}})},
        // Only bzdy = 1; a NULL head word reads as empty text.
        {ReplacementMode::Custom, Pairs({{"面对现实", "面对"},
                                         {"好", "佳"},
                                         {"It's", "它是"},
                                         {"小说", "长篇"},
                                         {"说明", "解释"},
                                         {"ABC", "甲乙"},
                                         {"a%b", "百分"},
                                         {"", "无头"},
                                         {"空的", ""}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SynonymDictionary::LoadPairs(c.mode), c.expected)
            << SynonymDictionary::ModeStatement(c.mode);
        // The compact form holds the same pairs.
        PairTable table(Pairs({{"旧的", "一对"}}));
        EXPECT_TRUE(SynonymDictionary::LoadPairs(c.mode, table));
        EXPECT_EQ(table, PairTable(c.expected)) << SynonymDictionary::ModeStatement(c.mode);
    }
}

TEST_F(SynonymDictionaryTest, FindCustomPairsMatchesWordEndings) {
    struct Case {
        const char* ending;
        std::vector<std::string> heads;
    } cases[] = {
        {"说", {"小说"}},  // ends with, not begins with (说明)
        {"实", {"面对现实"}},
        {"丽", {}},         // 美丽 is a shipped pair
        {"'s", {"It's"}},   // a quote is plain text
        {"abc", {"ABC"}},   // ASCII letters ignore case
        {"%b", {"a%b"}},    // "%" keeps its LIKE meaning
        {"_说", {"小说"}},  // so does "_"
        {"' or 1=1 --", {}},
        // Everything but the NULL head word, which LIKE never matches.
        {"", {"面对现实", "好", "It's", "小说", "说明", "ABC", "a%b", "空的"}},
    };
    for (const Case& c : cases) {
        WordPairs pairs = Pairs({{"stale", "pair"}});
        EXPECT_TRUE(SynonymDictionary::FindCustomPairs(Utf8ToLocal(c.ending), pairs)) << c.ending;
        EXPECT_EQ(Heads(pairs), c.heads) << c.ending;
    }
}

// Binding gives exactly what the statement with the ending written in as a quoted literal gives.
TEST_F(SynonymDictionaryTest, BoundLookupEqualsTheQuotedStatement) {
    for (const char* ending : {"", "说", "'s", "abc", "%", "_", "%b", "b", "''", "x'y", "现实"}) {
        ByteString literal;
        for (char c : ByteString("%") + Utf8ToLocal(ending))
            literal += c == '\'' ? "''" : ByteString(1, c);
        TableRows rows;
        SynonymDictionary::SelectDictionary();
        ASSERT_TRUE(Database::Instance().GetTable(
            "select benci,jinyici from jinyici where bzdy=1 and benci like '" + literal + "'",
            rows));
        WordPairs quoted;
        for (const TableRow& row : rows) quoted.push_back({row[0], row[1]});
        WordPairs bound;
        ASSERT_TRUE(SynonymDictionary::FindCustomPairs(Utf8ToLocal(ending), bound));
        EXPECT_EQ(bound, quoted) << ending;
    }
}

TEST_F(SynonymDictionaryTest, AddedPairsAreCustomAndDuplicatesRefused) {
    const ByteString head = Utf8ToLocal("He's \"说\"");
    ASSERT_TRUE(SynonymDictionary::AddCustomPair(head, Utf8ToLocal("他是")));
    EXPECT_EQ(SynonymDictionary::LoadPairs(ReplacementMode::Custom).back(),
              (WordPair{head, Utf8ToLocal("他是")}));
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(Utf8ToLocal("说\""), found));
    EXPECT_EQ(Heads(found), std::vector<std::string>{"He's \"说\""});

    // A head word that has a pair already, shipped or custom, is refused.
    for (const char* taken : {"美丽", "小说", "He's \"说\""}) {
        EXPECT_FALSE(SynonymDictionary::AddCustomPair(Utf8ToLocal(taken), Utf8ToLocal("别的")))
            << taken;
        EXPECT_EQ(Database::LastExtendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
    }
}

// A pair with an empty word is refused before anything is written: stored, it would never be
// listed or used and would block its head word for good. So is a word holding a line break.
TEST_F(SynonymDictionaryTest, EmptyWordsAndLineBreaksAreRefused) {
    const struct Case {
        const char* head;
        const char* replacement;
    } cases[] = {{"", ""}, {"城墙", ""}, {"", "城门"}, {"城\n墙", "城门"}, {"城墙", "城\r门"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(
            SynonymDictionary::AddCustomPair(Utf8ToLocal(c.head), Utf8ToLocal(c.replacement)))
            << c.head << "=" << c.replacement;
        EXPECT_EQ(ClassifyFailure(Database::LastError()), StoreFailure::EmptyWord) << c.head;
        EXPECT_EQ(LocalToUtf8(AddFailureMessage(Database::LastError())),
                  "无法添加：词语不能为空，也不能含有换行");
    }
    TableRows rows;
    ASSERT_TRUE(Database::Instance().GetTable(
        Utf8ToLocal("select count(*) from jinyici where benci='' or benci like '城%墙' or "
                    "jinyici like '城%门'"),
        rows));
    EXPECT_EQ(rows, (TableRows{{"0"}}));
    EXPECT_TRUE(SynonymDictionary::AddCustomPair(Utf8ToLocal("城墙"), Utf8ToLocal("城垣")));
}

// Only the user's own pairs are removed or changed; a change that would give a head word a
// second pair is refused and changes nothing.
TEST_F(SynonymDictionaryTest, UsersPairsAreRemovedAndChangedInPlace) {
    const auto l = [](const char* utf8) { return Utf8ToLocal(utf8); };
    bool done = false;
    ASSERT_TRUE(SynonymDictionary::RemoveCustomPair(l("说明"), &done));
    EXPECT_TRUE(done);
    ASSERT_TRUE(SynonymDictionary::RemoveCustomPair(l("说明"), &done));
    EXPECT_FALSE(done);  // gone already
    ASSERT_TRUE(SynonymDictionary::RemoveCustomPair(l("美丽"), &done));
    EXPECT_FALSE(done);  // a shipped pair stays
    EXPECT_EQ(SynonymDictionary::LoadPairs(ReplacementMode::Length2).front(),
              (WordPair{l("美丽"), l("漂亮")}));

    // Changed in its place: the stored order stays.
    ASSERT_TRUE(SynonymDictionary::ChangeCustomPair(l("好"), {l("好的"), l("佳的")}, &done));
    EXPECT_TRUE(done);
    WordPairs custom = SynonymDictionary::LoadPairs(ReplacementMode::Custom);
    ASSERT_GE(custom.size(), 2u);
    EXPECT_EQ(custom[1], (WordPair{l("好的"), l("佳的")}));
    ASSERT_TRUE(SynonymDictionary::ChangeCustomPair(l("旧词"), {l("x"), l("y")}, &done));
    EXPECT_FALSE(done);  // not the user's
    ASSERT_TRUE(SynonymDictionary::ChangeCustomPair(l("没有"), {l("x"), l("y")}, &done));
    EXPECT_FALSE(done);
    EXPECT_FALSE(SynonymDictionary::ChangeCustomPair(l("好的"), {l("美丽"), l("y")}, &done));
    EXPECT_EQ(Database::LastExtendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(SynonymDictionary::LoadPairs(ReplacementMode::Custom), custom);
}

TEST(SynonymDictionaryMissingTest, MissingFileGivesNoPairsAndIsNotCreated) {
    TempDir dir;
    SynonymDictionary::SetDictionaryFile(dir.File("absent.db"));
    for (ReplacementMode mode : {ReplacementMode::Custom, ReplacementMode::Length2,
                                 ReplacementMode::Length3, ReplacementMode::Length4}) {
        EXPECT_TRUE(SynonymDictionary::LoadPairs(mode).empty());
        WordPairs pairs = Pairs({{"stale", "pair"}});
        EXPECT_FALSE(SynonymDictionary::LoadPairs(mode, pairs));
        EXPECT_TRUE(pairs.empty());
        EXPECT_EQ(ClassifyFailure(Database::LastError()), StoreFailure::CannotOpen);
        PairTable table(pairs);
        table.Add("stale", "pair");
        EXPECT_FALSE(SynonymDictionary::LoadPairs(mode, table));
        EXPECT_TRUE(table.empty());
    }
    WordPairs pairs;
    EXPECT_FALSE(SynonymDictionary::FindCustomPairs("", pairs));
    EXPECT_FALSE(SynonymDictionary::AddCustomPair("a", "bb"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.db")));
    SynonymDictionary::SetDictionaryFile("");
}

// A file name that is not valid UTF-8 is opened as it is spelt, not as a look-alike.
TEST(SynonymDictionaryMissingTest, FileNameBytesAreUsedExactly) {
    TempDir dir;
    const std::string odd = dir.File("d\xFF\xFE.db");
    testing::MakeSmallDictionary(odd);
    SynonymDictionary::SetDictionaryFile(odd);
    EXPECT_EQ(SynonymDictionary::DictionaryFile(), odd);
    WordPairs pairs;
    EXPECT_TRUE(SynonymDictionary::LoadPairs(ReplacementMode::Custom, pairs));
    EXPECT_FALSE(pairs.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    SynonymDictionary::SetDictionaryFile("");
}

// A kept load is answered Unchanged only while the file holds the same rows: every way of
// changing it makes the next call load again.
TEST_F(SynonymDictionaryTest, LoadUnlessUnchangedSeesEveryChange) {
    const auto load = [](const std::optional<DictionaryState>& known, WordPairs& pairs,
                         std::optional<DictionaryState>& state) {
        return SynonymDictionary::LoadPairsUnlessUnchanged(ReplacementMode::Length2, known, pairs,
                                                           state);
    };
    using Outcome = SynonymDictionary::LoadOutcome;
    WordPairs pairs;
    std::optional<DictionaryState> state;
    ASSERT_EQ(load(std::nullopt, pairs, state), Outcome::Loaded);
    ASSERT_TRUE(state);
    EXPECT_EQ(pairs, SynonymDictionary::LoadPairs(ReplacementMode::Length2));

    const std::string other = dir_.File("other.db");
    struct Change {
        const char* name;
        std::function<void()> make;
    } changes[] = {
        // Same length in bytes: the file keeps its size, and usually its modification second.
        {"value rewritten in place",
         [&] { testing::RunSql(db_, "update jinyici set jinyici='好看' where benci='美丽'"); }},
        {"row added by another connection",
         [&] { testing::RunSql(db_, "insert into jinyici values ('城镇', '乡镇', 0)"); }},
        {"row added through this process",
         [&] { SynonymDictionary::AddCustomPair(Utf8ToLocal("自行"), Utf8ToLocal("独自")); }},
        {"file replaced by another",
         [&] {
             testing::MakeSmallDictionary(other);
             std::filesystem::rename(other, db_);
         }},
    };
    for (const Change& change : changes) {
        const DictionaryState before = *state;
        ASSERT_EQ(load(before, pairs, state), Outcome::Unchanged) << change.name;
        change.make();
        ASSERT_EQ(load(before, pairs, state), Outcome::Loaded) << change.name;
        EXPECT_EQ(pairs, SynonymDictionary::LoadPairs(ReplacementMode::Length2)) << change.name;
        ASSERT_TRUE(state) << change.name;
        EXPECT_NE(*state, before) << change.name;
    }

    // A write-ahead-log file gives no state: every load reads.
    testing::RunSql(db_, "pragma journal_mode=wal");
    EXPECT_EQ(load(state, pairs, state), Outcome::Loaded);
    EXPECT_FALSE(state);

    // An unreadable file: no pairs, no state.
    testing::WriteFile(db_, "this is not an SQLite file at all....");
    EXPECT_EQ(load(std::nullopt, pairs, state), Outcome::Failed);
    EXPECT_TRUE(pairs.empty());
    EXPECT_FALSE(state);
}

}  // namespace
}  // namespace verdane
