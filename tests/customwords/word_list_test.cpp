/*
 * Tests how custom word lists are read, checking line rules, line splitting, encoding detection,
 * and imports into a small dictionary fixture. Lines are ByteStrings in the local code page, built
 * from UTF-8 literals with L and turned back into UTF-8 for readable failure output. The import
 * tests share the fixture's database through db_. They check both the counts an import returns and
 * what SynonymDictionary finds afterwards, including while an import runs on a worker thread
 * beside statements on the calling thread.
 */
#include "customwords/word_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "store/database.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

// Lets each expected word be written readably in UTF-8 while being compared in the bytes the
// reader actually sees.
ByteString L(const char* utf8) { return Utf8ToLocal(utf8); }

TEST(WordListTest, LineRules) {
    using Kind = WordListLine::Kind;
    // The mark is converted as well, so these cases check the mark as it looks after a list has
    // been decoded into the local code page, not as raw UTF-8 bytes.
    const ByteString bom = L("\xEF\xBB\xBF");  // U+FEFF in the local code page
    struct Case {
        ByteString line;  // local code page
        Kind kind;
        const char* head;
        const char* replacement;
    } cases[] = {
        {L("美丽=漂亮"), Kind::Pair, "美丽", "漂亮"},
        {L("城市=都市|城邑"), Kind::Pair, "城市", "都市"},  // alternatives after "|" dropped
        {L("城市|城邑=都市"), Kind::Pair, "城市", "都市"},
        {L("|城市=都市"), Kind::Pair, "|城市", "都市"},  // a leading "|" stays
        {L("城市=|都市"), Kind::Pair, "城市", "|都市"},
        {L("城市= |都市"), Kind::Pair, "城市", "|都市"},  // leading, once the blanks are gone
        {L("城市=都市 |城邑"), Kind::Pair, "城市", "都市"},
        {L("小说=长篇=巨著"), Kind::Pair, "小说", "长篇=巨著"},  // a second "=" stays
        {L(" 辰巳 = 龙蛇 "), Kind::Pair, "辰巳", "龙蛇"},        // blanks around words dropped
        {L("a\t=\tb\r"), Kind::Pair, "a", "b"},
        {L("内 部=空 格"), Kind::Pair, "内 部", "空 格"},    // blanks inside a word stay
        {bom + L("古城=故城"), Kind::Pair, "古城", "故城"},  // a mark at any line's start
        {L("空替换="), Kind::Refused, "", ""},               // an empty word is refused
        {L("空替换=  "), Kind::Refused, "", ""},
        {L("=开头"), Kind::Refused, "", ""},
        {L(" \t=开头"), Kind::Refused, "", ""},
        {L("|=x"), Kind::Pair, "|", "x"},
        {L("a=|"), Kind::Pair, "a", "|"},
        {L("换\r行=x"), Kind::Refused, "", ""},  // a line break inside a word
        {L("没有等号"), Kind::Skipped, "", ""},
        {L(""), Kind::Skipped, "", ""},
        {L("相同=相同"), Kind::Skipped, "", ""},
        {L("相同 = 相同"), Kind::Skipped, "", ""},
        {L("相同|甲=相同|乙"), Kind::Skipped, "", ""},  // equal once the alternatives are gone
    };
    // Each line goes through both entry points: ReadWordListLine gives the kind, and
    // ParseWordListLine must give a value exactly for the Pair cases.
    for (const Case& c : cases) {
        const WordListLine read = ReadWordListLine(c.line);
        ASSERT_EQ(read.kind, c.kind) << LocalToUtf8(c.line);
        EXPECT_EQ(ParseWordListLine(c.line).has_value(), c.kind == Kind::Pair);
        // Only pairs carry words to compare; Skipped and Refused lines are judged by their kind
        // alone.
        if (c.kind == Kind::Pair) {
            EXPECT_EQ(read.pair.head, L(c.head)) << LocalToUtf8(c.line);
            EXPECT_EQ(read.pair.replacement, L(c.replacement)) << LocalToUtf8(c.line);
        }
    }
}

// Protected word lists follow the same line and word rules.
TEST(WordListTest, WordsOfLinesTidyEveryLine) {
    // These are five lines: the mark before 走访, the blank line, the tab-and-space line ending in
    // CRLF, the mark before Verdane and a line holding only a mark. The mark-only line is dropped
    // like the blank one, so three words remain.
    const ByteString bom = L("\xEF\xBB\xBF");
    EXPECT_EQ(WordsOfLines(bom + L("走访\n  \n\t古城 \r\n") + bom + L("Verdane\n") + bom + "\n"),
              (std::vector<ByteString>{L("走访"), L("古城"), L("Verdane")}));
    // A word that is blank once trimmed makes TidyWord return false and is left empty; a line
    // break inside a word also gives false, as the refused case in LineRules does.
    ByteString word = L(" \t  ");
    EXPECT_FALSE(TidyWord(word));
    EXPECT_EQ(word, "");
    word = L("两\n行");
    EXPECT_FALSE(TidyWord(word));
}

TEST(WordListTest, SeparatorsAreSearchedByCharacter) {
    // B0 7C and D2 7C are double-byte characters whose second byte is the code of "|".
    const ByteString bar_trail = "\xB0\x7C";
    // Both the head's and the replacement's double-byte characters end in the byte of "|", yet
    // only the real "|" before z cuts off an alternative. The head keeps its whole character plus
    // x, and the replacement ends at y.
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
    // A final line break adds no empty last line ("a\n" gives one line), while "\n\r\n" gives two
    // empty ones; only a CR directly before an LF is removed.
    for (const Case& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines) << c.bytes;
}

// A list of protected words: one a line, spaces and tabs around it dropped, no empty word.
TEST(WordListTest, ProtectedWordsOneALine) {
    // The space inside 美 丽 survives, and the first line loses its CRLF along with the blanks
    // around 古城.
    EXPECT_EQ(WordsOfLines(Utf8ToLocal(" 古城 \r\n\n \t \n\tVerdane\t\n美 丽")),
              (std::vector<ByteString>{Utf8ToLocal("古城"), "Verdane", Utf8ToLocal("美 丽")}));
    // Empty input gives no words at all, not one empty word.
    EXPECT_TRUE(WordsOfLines("").empty());
}

// How a list's bytes are read, and which lists are refused (nothing of them is imported).
TEST(WordListTest, EncodingIsDetectedAndBrokenListsRefused) {
    // Encoded once so that one case can build a whole GBK file and another can append a lone lead
    // byte after a complete line.
    const ByteString gbk = L("美丽=漂亮");
    struct Case {
        const char* name;
        ByteString file;
        const char* text;   // UTF-8; null when refused
        const char* fault;  // the message's part after the list's name
    } cases[] = {
        {"GBK stays", gbk + "\n" + L("古城=故城"), "美丽=漂亮\n古城=故城", nullptr},
        {"UTF-8 converted", "美丽=漂亮", "美丽=漂亮", nullptr},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF美丽=漂亮", "美丽=漂亮", nullptr},
        {"byte-order mark on ASCII",
         "\xEF\xBB\xBF"
         "a=b",
         "a=b", nullptr},
        {"ASCII stays", "a=b", "a=b", nullptr},
        {"characters beyond GBK in UTF-8", "𠀀=\xEE\x9E\x8D", "𠀀=\xEE\x9E\x8D", nullptr},
        // Mostly UTF-8 with a stray byte: never read as GB18030 mojibake.
        {"UTF-8 with a stray byte", "古城=故城\n美丽=漂亮\xB5\n", nullptr,
         " 第 2 行第 14 个字节（0xB5）不是有效的 UTF-8 文本，未导入任何词"},
        {"byte-order mark and a bad byte",
         "\xEF\xBB\xBF"
         "a=b\n\xFF=c",
         nullptr, " 第 2 行第 1 个字节（0xFF）不是有效的 UTF-8 文本，未导入任何词"},
        {"zero byte", std::string("a=b\nc\0=d\n", 9), nullptr,
         " 第 2 行第 2 个字节（0x00）是空字节，未导入任何词"},
        {"GBK cut inside a character", gbk + "\n\xC3", nullptr,
         " 第 2 行第 1 个字节（0xC3）不是有效的 GB18030/GBK 文本，未导入任何词"},
    };
    for (const Case& c : cases) {
        ByteString text = "untouched";
        // A message comes back only when the list is refused; otherwise the decoded text, in the
        // local code page, is written to the third argument.
        std::optional<ByteString> refused = DecodeWordList(c.file, L("词表.txt"), text);
        if (c.text) {
            EXPECT_FALSE(refused) << c.name << ": " << LocalToUtf8(*refused);
            EXPECT_EQ(LocalToUtf8(text), c.text) << c.name;
        } else {
            ASSERT_TRUE(refused) << c.name;
            EXPECT_EQ(LocalToUtf8(*refused), std::string("词库文件 “词表.txt”") + c.fault)
                << c.name;
        }
    }
}

using ImportTest = testing::SmallDictionaryTest;

// Turns pairs into head=replacement strings in UTF-8, so whole lists compare in one expectation
// with readable output.
std::vector<std::string> Listed(const WordPairs& pairs) {
    std::vector<std::string> listed;
    for (const WordPair& p : pairs)
        listed.push_back(LocalToUtf8(p.head) + "=" + LocalToUtf8(p.replacement));
    return listed;
}

TEST_F(ImportTest, ImportsEveryPairTheFileGivesAndSkipsTheRest) {
    std::vector<std::pair<size_t, size_t>> progress;
    const ImportResult r = ImportWordList(L(VERDANE_FIXTURES_DIR "/word_list_gbk.txt"), db_,
                                          [&](size_t done, size_t total) {
                                              progress.push_back({done, total});
                                          });
    ASSERT_TRUE(r.ok) << LocalToUtf8(r.message);
    // 美丽 is already in the dictionary (shipped), and again later in the file.
    // "=开头是等号" and "空替换=" have an empty word.
    EXPECT_EQ(Listed(r.added_pairs),
              (std::vector<std::string>{"都会=都市", "散文=长篇=巨著", "空格=保留"}));
    // The ten lines of the file split as 3 added + 3 skipped + 2 refused (head already has a pair)
    // + 2 invalid (empty word). That is the total of 10 the progress callback reports.
    EXPECT_EQ(r.total.added, 3);
    EXPECT_EQ(r.total.skipped, 3);
    EXPECT_EQ(r.total.refused, 2);
    EXPECT_EQ(r.total.invalid, 2);
    // Progress is reported once before the first line and once after the last, not per line.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{0, 10}, {10, 10}}));
    WordPairs found;
    // A search by 会, a character inside 都会, finds only the imported pair.
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(L("会"), found));
    EXPECT_EQ(Listed(found), std::vector<std::string>{"都会=都市"});
}

// A head is refused after its first pair even when that pair came from another list of the same
// call. 新词 goes in from list 一, then is refused later in 一 and again in 二; 无效 has no "=" and is
// skipped.
TEST_F(ImportTest, SeveralListsCountEachAndRefuseDuplicatesWithinTheImport) {
    const ImportResult r = ImportWordLists(
        db_, {{L("一"), L("新词=新义\n新词=再来\n无效\n")}, {L("二"), L("新词=三\n旧=新\n")}});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].added, 1);
    EXPECT_EQ(r.lists[0].refused, 1);
    EXPECT_EQ(r.lists[0].skipped, 1);
    EXPECT_EQ(r.lists[1].added, 1);
    EXPECT_EQ(r.lists[1].refused, 1);
    EXPECT_EQ(Listed(r.added_pairs), (std::vector<std::string>{"新词=新义", "旧=新"}));
}

TEST_F(ImportTest, ListsThatCannotBeReadStoreNothing) {
    testing::WriteFile(dir_.File("broken.txt"), "古城=故城\n美丽=漂亮\xB5\n");
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {dir_.File("missing.txt"), "：文件不存在"},
        {dir_.path().string(), "：这是一个文件夹"},
        {dir_.File("broken.txt"), "（0xB5）不是有效的 UTF-8 文本，未导入任何词"},
    };
    // A missing file, a folder and an undecodable file each give ok false with a message naming
    // the cause. The check for 城 below shows that not even broken.txt's valid first line was
    // stored.
    for (const Case& c : cases) {
        const ImportResult r = ImportWordList(L(c.path.c_str()), db_);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_NE(LocalToUtf8(r.message).find(c.message), std::string::npos)
            << LocalToUtf8(r.message);
        EXPECT_TRUE(r.added_pairs.empty());
    }
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(L("城"), found));
    EXPECT_TRUE(found.empty());
}

// The custom word page runs the import on a worker thread while its UI thread keeps running
// dictionary statements through Database: both go on, each waiting for the other's lock.
TEST_F(ImportTest, ImportOnAWorkerThreadBesideStatementsOnTheUiThread) {
    // Twenty thousand distinct heads, none of them shipped, so every line is expected to be added.
    std::string list;
    for (int i = 0; i < 20000; ++i)
        list += "导入" + std::to_string(i) + "=换" + std::to_string(i) + "\n";
    std::vector<size_t> progress;
    ImportResult r;
    std::thread worker([&] {
        r = ImportWordLists(db_, {{L("大"), L(list.c_str())}},
                            [&](size_t done, size_t) { progress.push_back(done); });
    });
    // failures counts every load or add on this thread that returns false; each one must succeed
    // while the worker imports.
    int loads = 0, failures = 0;
    for (int i = 0; i < 50; ++i) {
        WordPairs pairs;
        if (SynonymDictionary::LoadPairs(ReplacementMode::Length2, pairs)) {
            ++loads;
        } else {
            ++failures;
        }
        // Each add uses its own head 界面<i>, so none is refused as a duplicate of another.
        if (!SynonymDictionary::AddCustomPair(L(("界面" + std::to_string(i)).c_str()), L("词"))) {
            ++failures;
        }
    }
    worker.join();
    EXPECT_EQ(failures, 0) << LocalToUtf8(Database::LastErrorText());
    EXPECT_EQ(loads, 50);
    ASSERT_TRUE(r.ok) << LocalToUtf8(r.message);
    EXPECT_EQ(r.added_pairs.size(), 20000u);
    // Progress starts at 0, ends at the total and never goes backwards.
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), 20000u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs("", found));
    // An empty search returns every custom pair: the fixture's 8, the 20000 imported and the 50
    // added on this thread.
    EXPECT_EQ(found.size(), 8u + 20000u + 50u);
}

TEST_F(ImportTest, FailureMessagesNameTheCause) {
    ASSERT_FALSE(SynonymDictionary::AddCustomPair(L("美丽"), L("好看")));
    EXPECT_EQ(AddFailureMessage(), L("数据库中已有本词的近义词，不能再添加了！"));

    // A file of 4096 'x' bytes is no database, and a database without the jinyici table gives the
    // same message.
    testing::WriteFile(dir_.File("junk.db"), std::string(4096, 'x'));
    SynonymDictionary::SetDictionaryFile(dir_.File("junk.db"));
    ASSERT_FALSE(SynonymDictionary::AddCustomPair("a", "bb"));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()), "无法添加：词库文件已损坏或不是词库");

    testing::MakeDatabase(dir_.File("empty.db"), "create table other(x)");
    SynonymDictionary::SetDictionaryFile(dir_.File("empty.db"));
    ASSERT_FALSE(SynonymDictionary::AddCustomPair("a", "bb"));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()), "无法添加：词库文件已损坏或不是词库");

    // The CHECK on the length of jinyici makes a one-character replacement fail, and the message
    // carries SQLite's own error text.
    testing::MakeDatabase(dir_.File("strict.db"),
                          "create table jinyici(benci, jinyici check(length(jinyici) > 1), bzdy)");
    SynonymDictionary::SetDictionaryFile(dir_.File("strict.db"));
    ASSERT_FALSE(SynonymDictionary::AddCustomPair("a", "b"));
    EXPECT_EQ(
        LocalToUtf8(AddFailureMessage()),
        "无法添加：词库不能完成这项操作（SQLite：CHECK constraint failed: length(jinyici) > 1）");

    // Where read-only mode does not stop writes, the read-only case cannot be made, so the test
    // ends here.
    if (testing::PermissionsAreIgnored()) GTEST_SKIP() << "read-only files stay writable here";
    SynonymDictionary::SetDictionaryFile(dir_.File("dzall.db"));
    chmod(dir_.File("dzall.db").c_str(), 0444);
    ASSERT_FALSE(SynonymDictionary::AddCustomPair(L("只读"), L("不可写")));
    EXPECT_EQ(LocalToUtf8(AddFailureMessage()), "无法添加：词库文件不可写入（只读文件或没有权限）");
}

}  // namespace
}  // namespace verdane
