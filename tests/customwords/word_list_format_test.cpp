#include "customwords/word_list_format.h"

#include <gtest/gtest.h>

#include "customwords/word_list.h"
#include "support/dictionary_fixture.h"

namespace verdane {
namespace {

using Format = WordListFormat;
using Pairs = std::vector<std::string>;

ByteString L(const std::string& utf8) { return Utf8ToLocal(utf8); }

// What a list (its text in the local code page) reads as, without a dictionary.
struct Read {
    Format format;
    Pairs pairs;  // "head=replacement", UTF-8
    int skipped = 0;
    int refused = 0;
};
Read ReadList(const ByteString& text) {
    const std::vector<ByteString> lines = SplitLines(text);
    WordListReader reader(DetectWordListFormat(lines));
    Read read{reader.format(), {}};
    for (const ByteString& line : lines) {
        const WordListRow row = reader.Next(line);
        read.skipped += row.kind == WordListRow::Skipped;
        read.refused += row.kind == WordListRow::Refused;
        for (const WordPair& p : row.pairs)
            read.pairs.push_back(LocalToUtf8(p.head) + "=" + LocalToUtf8(p.replacement));
    }
    return read;
}

// One small list per format, each line a rule of it.
TEST(WordListFormatTest, EachFormatGivesItsPairs) {
    struct Case {
        const char* name;
        const char* list;  // UTF-8
        Format format;
        Pairs pairs;
        int skipped, refused;
    } cases[] = {
        {"equals",
         "美丽=漂亮\n城市=都市|城邑\n没有等号\n空=\n",
         Format::Equals,
         {"美丽=漂亮", "城市=都市"},
         1,
         1},
        {"arrows",
         "美丽→漂亮\n城市 -> 都市\n箭头->在->替换里\n无箭头\n→空\n同->同\n",
         Format::Arrow,
         {"美丽=漂亮", "城市=都市", "箭头=在->替换里"},
         2,
         1},
        // Each word is replaced by the next, the last by the first; a word twice counts once.
        {"groups",
         "美丽 漂亮 好看\n城市，都市、城邑,城池\t城郭\n快乐　高兴 快乐\n单独\n\n",
         Format::Groups,
         {"美丽=漂亮", "漂亮=好看", "好看=美丽", "城市=都市", "都市=城邑", "城邑=城池", "城池=城郭",
          "城郭=城市", "快乐=高兴", "高兴=快乐"},
         2,
         0},
        // A header row is skipped; empty cells after the second are a spreadsheet's.
        {"csv",
         "本词,近义词\n美丽,漂亮\n\"城市,都会\",都市\n 说 , \"他说\"\"好\"\"\" \n"
         "快乐,高兴,,\n一,二,三\n空,\n",
         Format::Csv,
         {"美丽=漂亮", "城市,都会=都市", "说=他说\"好\"", "快乐=高兴"},
         1,
         2},
        {"tsv",
         "head\treplacement\n美丽\t漂亮\n城市\t都市\t\n一\t二\t三\n相同\t相同\n",
         Format::Tsv,
         {"美丽=漂亮", "城市=都市"},
         2,
         1},
        // The header's words only count as such on the list's first line that is not blank.
        {"header later",
         "\n美丽,漂亮\n本词,近义词\n",
         Format::Csv,
         {"美丽=漂亮", "本词=近义词"},
         1,
         0},
        {"header in capitals", "Word\tSynonym\n美丽\t漂亮\n", Format::Tsv, {"美丽=漂亮"}, 1, 0},
    };
    for (const Case& c : cases) {
        const Read r = ReadList(L(c.list));
        EXPECT_EQ(r.format, c.format) << c.name;
        EXPECT_EQ(r.pairs, c.pairs) << c.name;
        EXPECT_EQ(r.skipped, c.skipped) << c.name;
        EXPECT_EQ(r.refused, c.refused) << c.name;
    }
}

// The format with the most lines of its shape wins; ties go to =, arrow, TSV, CSV, groups.
TEST(WordListFormatTest, DetectionByMostLinesInAFixedOrder) {
    struct Case {
        const char* name;
        const char* list;
        Format format;
    } cases[] = {
        {"nothing to go by", "美丽\n\n城市\n", Format::Equals},
        {"empty list", "", Format::Equals},
        {"= list with commas and spaces", "美丽=漂亮,好看\n城市 = 都市 城邑\n", Format::Equals},
        {"= list with a CSV header", "本词,近义词\n美丽=漂亮\n", Format::Equals},
        {"arrows beat a few =", "甲→乙\n丙->丁\n戊=己\n", Format::Arrow},
        {"= beats a few arrows", "甲=乙\n丙=丁\n戊->己\n", Format::Equals},
        {"two words a line: CSV, not groups", "美丽,漂亮\n城市,都市\n", Format::Csv},
        {"a group of three tips it", "美丽,漂亮\n城市,都市,城邑\n快乐,高兴,开心\n", Format::Groups},
        {"broken quoting is still CSV", "美丽,漂亮\n\"城市,都市\n快乐,高兴\n", Format::Csv},
        {"TSV before CSV", "美丽\t漂亮,好看\n城市\t都市\n", Format::Tsv},
        {"groups by spaces", "美丽 漂亮\n城市 都市 城邑\n", Format::Groups},
        {"a byte-order mark in front", "\xEF\xBB\xBF甲→乙\n", Format::Arrow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWordListFormat(SplitLines(L(c.list))), c.format) << c.name;
    }
}

TEST(WordListFormatTest, CsvQuoting) {
    struct Case {
        const char* line;
        const char* pair;  // null when refused
    } cases[] = {
        {"\"a,b\",c", "a,b=c"},
        {"\"a\"\"b\",\"\"\"\"", "a\"b=\""},
        {"  \"a\"  ,  b  ", "a=b"},  // blanks outside the quotes
        {"\"多,行\",\"，\"", "多,行=，"},
        {"\"a,b", nullptr},           // not closed on its line
        {"\"a\"x,b", nullptr},        // text after the closing quote
        {"a\"b,c", nullptr},          // a quote inside an unquoted field
        {"\"\",b", nullptr},          // an empty word
        {"\"a\",\"b\",\"\"", "a=b"},  // an empty third column
    };
    for (const Case& c : cases) {
        WordListReader reader(Format::Csv);
        reader.Next("x,y");  // past the header's place
        const WordListRow row = reader.Next(L(c.line));
        if (!c.pair) {
            EXPECT_EQ(row.kind, WordListRow::Refused) << c.line;
            continue;
        }
        ASSERT_EQ(row.kind, WordListRow::Pairs) << c.line;
        ASSERT_EQ(row.pairs.size(), 1u);
        EXPECT_EQ(LocalToUtf8(row.pairs[0].head) + "=" + LocalToUtf8(row.pairs[0].replacement),
                  c.pair)
            << c.line;
    }
}

// Separators are found character by character: the bytes of 、 (A1 A2) across two characters
// (啊 B0 A1, ⅰ A2 A1) do not split a word.
TEST(WordListFormatTest, SeparatorsAreSearchedByCharacter) {
    ASSERT_EQ(L("、"), "\xA1\xA2");
    const ByteString word = "\xB0\xA1\xA2\xA1";
    WordListReader groups(Format::Groups);
    const WordListRow row = groups.Next(word + L("、美"));
    ASSERT_EQ(row.kind, WordListRow::Pairs);
    EXPECT_EQ(row.pairs, (WordPairs{{word, L("美")}, {L("美"), word}}));
    EXPECT_EQ(DetectWordListFormat({word}), Format::Equals);  // one word: no group
}

using WordListFormatImportTest = testing::SmallDictionaryTest;

// The import counts what the lines give, per list, whatever their format and encoding; a
// group's pairs are refused one by one when their head word already has a pair.
TEST_F(WordListFormatImportTest, CountsAndEncodingsAsForEqualsLists) {
    struct Case {
        const char* name;
        std::string file;  // the file's bytes
        Format format;
        ImportCounts counts;
    } cases[] = {
        // 美丽 is shipped: its pair is refused, the others go in.
        {"groups in GB18030", L("美丽 秀丽 俊秀\n单\n"), Format::Groups, {2, 1, 1, 0}},
        {"CSV in UTF-8 with a mark",
         "\xEF\xBB\xBF本词,近义词\n\"晴,朗\",晴天\n坏\"引号,x\n",
         Format::Csv,
         {1, 1, 0, 1}},
        {"TSV in UTF-8", "清风\t和风\n", Format::Tsv, {1, 0, 0, 0}},
        {"arrows in GB18030 with marks",
         L("\xEF\xBB\xBF明月→皓月\n\xEF\xBB\xBF星辰->星斗\n"),
         Format::Arrow,
         {2, 0, 0, 0}},
    };
    std::vector<WordListSource> lists;
    for (const Case& c : cases) {
        WordListSource& list = lists.emplace_back();
        list.name = L(c.name);
        ASSERT_FALSE(DecodeWordList(c.file, list.name, list.text)) << c.name;
    }
    const ImportResult r = ImportWordLists(db_, lists);
    ASSERT_TRUE(r.ok) << LocalToUtf8(r.message);
    ASSERT_EQ(r.formats.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(r.formats[i], c.format) << c.name;
        EXPECT_EQ(r.lists[i].added, c.counts.added) << c.name;
        EXPECT_EQ(r.lists[i].skipped, c.counts.skipped) << c.name;
        EXPECT_EQ(r.lists[i].refused, c.counts.refused) << c.name;
        EXPECT_EQ(r.lists[i].invalid, c.counts.invalid) << c.name;
    }
    EXPECT_EQ(LocalToUtf8(ImportSummaryLine(L("词组.txt"), r.formats[0], r.lists[0])),
              "词组.txt（格式：同义词组）：已添加 2 对，跳过 1 行，词库已有本词 1 对，拒绝 0 行");
    WordPairs found;
    ASSERT_TRUE(SynonymDictionary::FindCustomPairs(L("秀"), found));
    EXPECT_EQ(found, (WordPairs{{L("俊秀"), L("美丽")}}));
}

}  // namespace
}  // namespace verdane
