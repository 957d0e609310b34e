#include "rewrite/dictionary_rewrite.h"

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/store_error.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using DictionaryRewriteTest = testing::SmallDictionaryTest;

// Far longer than the pieces a long text is rewritten in.
constexpr size_t kLongText = 600 * 1024;

// The pairs read from the file give what the sequential engine gives with the loaded pairs:
// every mode, with and without protected words, changes included.
TEST_F(DictionaryRewriteTest, DictionaryPairsGiveTheSequentialResult) {
    // Besides the fixture's rows (a NULL head word, an empty replacement): an empty head word,
    // a one-byte replacement, a head word inside a protected word, a chain.
    testing::RunSql(db_,
                    "insert into jinyici values('','空白',0),('城','x',0),('古城','旧城',0),"
                    "('市里','市内',1),('师傅','师父',1);");
    const ByteString source = Utf8ToLocal("美丽的城市里，老师傅自强不息，面对现实@@。古城漂亮。");
    const ProtectedWords none, some = {Utf8ToLocal("古城"), Utf8ToLocal("现实")};
    for (const ReplacementMode mode : {ReplacementMode::Length4, ReplacementMode::Length3,
                                       ReplacementMode::Length2, ReplacementMode::Custom}) {
        const WordPairs pairs = SynonymDictionary::LoadPairs(mode);
        for (const ProtectedWords* protect : {&none, &some}) {
            RewriteDetails details, sequential;
            ByteString rewritten = "old";
            ASSERT_TRUE(RewriteFromDictionary(mode, source, *protect, rewritten, &details));
            EXPECT_EQ(rewritten, RewriteTextSequential(source, pairs, *protect, &sequential))
                << static_cast<int>(mode);
            EXPECT_EQ(details.changes, sequential.changes);
            EXPECT_EQ(details.replacements, sequential.replacements);
            // Without details.
            ByteString plain = "old";
            ASSERT_TRUE(RewriteFromDictionary(mode, source, *protect, plain));
            EXPECT_EQ(plain, rewritten) << static_cast<int>(mode);
        }
    }
    ByteString rewritten;
    ASSERT_TRUE(RewriteFromDictionary(ReplacementMode::Length2, source, some, rewritten));
    EXPECT_EQ(LocalToUtf8(rewritten), "漂亮的城市内，老师父发奋图强，面对现实。古城好看。");
}

// A long text is rewritten in pieces, cut at characters that no head word or protected word
// holds: a head word or a protected word across a line feed or a comma moves the cuts, and the
// result is the same, changes included.
TEST_F(DictionaryRewriteTest, LongTextsGiveTheSameResult) {
    const ByteString line = Utf8ToLocal("美丽的城市里，老师傅自强不息，面对现实@@。\n");
    ByteString source;
    while (source.size() <= kLongText) source += line + line.substr(0, line.size() / 3);
    const ProtectedWords plain = {Utf8ToLocal("现实")};
    const ProtectedWords across = {Utf8ToLocal("现实"), Utf8ToLocal("。\n美丽"),
                                   Utf8ToLocal("里，老")};
    for (const bool feed_in_head : {false, true}) {
        if (feed_in_head) {
            // A head word across a line feed: it matches where the pieces would have been cut.
            testing::RunSql(db_,
                            "insert into jinyici values('。' || char(10) || '美丽','。好看',0);");
        }
        const WordPairs pairs = SynonymDictionary::LoadPairs(ReplacementMode::Length2);
        for (const ProtectedWords* protect : {&plain, &across}) {
            RewriteDetails loaded, sequential;
            ByteString rewritten;
            ASSERT_TRUE(RewriteFromDictionary(ReplacementMode::Length2, source, *protect, rewritten,
                                              &loaded));
            EXPECT_EQ(rewritten, RewriteTextSequential(source, pairs, *protect, &sequential))
                << feed_in_head;
            EXPECT_EQ(loaded.changes, sequential.changes);
            EXPECT_EQ(loaded.replacements, sequential.replacements);
            EXPECT_GT(loaded.changes.size(), 1000u);
            ByteString plain;
            ASSERT_TRUE(RewriteFromDictionary(ReplacementMode::Length2, source, *protect, plain));
            EXPECT_EQ(plain, rewritten) << feed_in_head;
        }
    }
}

TEST_F(DictionaryRewriteTest, UnreadableDictionaryIsAFailure) {
    testing::WriteFile(dir_.File("not-a-db"), std::string(4096, 'x'));
    for (const char* file : {"absent.db", "not-a-db"}) {
        for (const size_t size : {size_t{4}, kLongText + 2}) {
            SynonymDictionary::SetDictionaryFile(dir_.File(file));
            ByteString rewritten = "old";
            EXPECT_FALSE(RewriteFromDictionary(ReplacementMode::Length2, ByteString(size, 'a'), {},
                                               rewritten))
                << file;
            EXPECT_TRUE(rewritten.empty());
            EXPECT_TRUE(Database::LastError().failed()) << file;
        }
    }
}

}  // namespace
}  // namespace verdane
