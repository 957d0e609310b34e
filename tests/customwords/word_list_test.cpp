#include "customwords/word_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/database.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

ByteString L(const char* utf8) { return Utf8ToLocal(utf8); }

TEST(WordListTest, LineRules) {
    struct Case {
        const char* line;  // UTF-8
        bool gives_pair;
        const char* head;
        const char* replacement;
    } cases[] = {
        {"美丽=漂亮", true, "美丽", "漂亮"},
        {"城市=都市|城邑", true, "城市", "都市"},  // alternatives after "|" dropped
        {"城市|城邑=都市", true, "城市", "都市"},
        {"|城市=都市", true, "|城市", "都市"},  // a leading "|" stays
        {"城市=|都市", true, "城市", "|都市"},
        {"小说=长篇=巨著", true, "小说", "长篇=巨著"},  // a second "=" stays in the replacement
        {"空替换=", true, "空替换", ""},                // an empty replacement is kept
        {" 空格 = 保留 ", true, " 空格 ", " 保留 "},    // nothing trimmed
        {"a\t=\tb", true, "a\t", "\tb"},
        {"=开头", false, "", ""},
        {"没有等号", false, "", ""},
        {"", false, "", ""},
        {"相同=相同", false, "", ""},
        {"相同|甲=相同|乙", false, "", ""},  // equal once the alternatives are gone
    };
    for (const Case& c : cases) {
        std::optional<WordPair> pair = ParseWordListLine(L(c.line));
        ASSERT_EQ(pair.has_value(), c.gives_pair) << c.line;
        if (pair) {
            EXPECT_EQ(pair->head, L(c.head)) << c.line;
            EXPECT_EQ(pair->replacement, L(c.replacement)) << c.line;
        }
    }
}

TEST(WordListTest, SeparatorsAreSearchedByCharacter) {
    // B0 7C and D2 7C are double-byte characters whose second byte is the code of "|".
    const ByteString bar_trail = "\xB0\x7C";
    std::optional<WordPair> pair = ParseWordListLine(bar_trail +
                                                     "x=\xD2\x7C"
                                                     "y|z");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->head, bar_trail + "x");
    EXPECT_EQ(pair->replacement,
              "\xD2\x7C"
              "y");
    // A field that starts with such a character is not cut after its first byte either.
    pair = ParseWordListLine("a=" + bar_trail);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->replacement, bar_trail);
}

TEST(WordListTest, LinesEndInLfOrCrLf) {
    struct Case {
        ByteString bytes;
        std::vector<ByteString> lines;
    } cases[] = {
        {"a\r\nb\nc", {"a", "b", "c"}},
        {"a\n", {"a"}},
        {"\n\r\n", {"", ""}},
        {"a\rb\r\n", {"a\rb"}},  // a lone CR is part of the line
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines) << c.bytes;
}

TEST(WordListTest, Utf8ListsAreRecognised) {
    const ByteString gbk = L("美丽=漂亮");
    struct Case {
        const char* name;
        ByteString file;
        ByteString text;
    } cases[] = {
        {"GBK stays", gbk, gbk},
        {"UTF-8 converted", "美丽=漂亮", gbk},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF美丽=漂亮", gbk},
        {"byte-order mark on ASCII",
         "\xEF\xBB\xBF"
         "a=b",
         "a=b"},
        {"ASCII stays", "a=b", "a=b"},
    };
    for (const Case& c : cases) EXPECT_EQ(WordListText(c.file), c.text) << c.name;
}

using ImportTest = testing::SmallDictionaryTest;

TEST_F(ImportTest, ImportsEveryPairTheFileGivesAndSkipsTheRest) {
    std::vector<std::string> listed;
    const ImportResult r =
        ImportWordList(L(VERDANE_FIXTURES_DIR "/word_list_gbk.txt"), [&](const WordPair& p) {
            listed.push_back(LocalToUtf8(p.head) + "=" + LocalToUtf8(p.replacement));
        });
    EXPECT_TRUE(r.opened);
    // 美丽 is already in the dictionary (shipped), and again later in the file.
    EXPECT_EQ(listed, (std::vector<std::string>{"都会=都市", "空替换=", "散文=长篇=巨著",
                                                " 空格 = 保留 "}));
    EXPECT_EQ(r.added, 4);
    EXPECT_EQ(r.skipped, 4);
    EXPECT_EQ(r.refused, 2);
}

TEST_F(ImportTest, Counts) {
    testing::WriteFile(dir_.File("list.txt"), "新词=新义\n新词=再来\n无效\n");
    const ImportResult r = ImportWordList(L(dir_.File("list.txt").c_str()));
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(r.skipped, 1);
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(L("新词"), found));
    EXPECT_EQ(found, (WordPairs{{L("新词"), L("新义")}}));

    EXPECT_FALSE(ImportWordList(L(dir_.File("missing.txt").c_str())).opened);
}

// The pairs of a list go in together: when the file cannot take them, none counts as added.
TEST_F(ImportTest, AListTheFileCannotTakeAddsNothing) {
    testing::WriteFile(dir_.File("junk.db"), std::string(4096, 'x'));
    SynonymDictionary::SetDictionaryFile(dir_.File("junk.db"));
    std::vector<std::string> listed;
    const ImportResult r =
        ImportWordListText(L("新词=新义\n旧=新\n无效\n"),
                           [&](const WordPair& p) { listed.push_back(LocalToUtf8(p.head)); });
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.refused, 2);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()).rfind("词库文件已损坏或不是词库：", 0), 0u);
}

TEST_F(ImportTest, FailureMessagesNameTheCause) {
    ASSERT_FALSE(SynonymDictionary::AddCustomPair(L("美丽"), L("好看")));
    EXPECT_EQ(AddFailureMessage(), L("数据库中已有本词的近义词，不能再添加了！"));

    testing::WriteFile(dir_.File("junk.db"), std::string(4096, 'x'));
    SynonymDictionary::SetDictionaryFile(dir_.File("junk.db"));
    ASSERT_FALSE(SynonymDictionary::AddCustomPair("a", "bb"));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()).rfind("词库文件已损坏或不是词库：", 0), 0u);

    testing::MakeDatabase(dir_.File("empty.db"), "create table other(x)");
    SynonymDictionary::SetDictionaryFile(dir_.File("empty.db"));
    ASSERT_FALSE(SynonymDictionary::AddCustomPair("a", "bb"));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()), "添加失败：no such table: jinyici");

    if (testing::PermissionsAreIgnored()) GTEST_SKIP() << "read-only files stay writable here";
    SynonymDictionary::SetDictionaryFile(dir_.File("dzall.db"));
    chmod(dir_.File("dzall.db").c_str(), 0444);
    ASSERT_FALSE(SynonymDictionary::AddCustomPair(L("只读"), L("不可写")));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()).rfind("词库文件不可写入，无法添加：", 0), 0u);
}

}  // namespace
}  // namespace verdane
