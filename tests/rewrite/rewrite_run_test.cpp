#include "rewrite/rewrite_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "store/database.h"
#include "support/dictionary_fixture.h"
#include "support/test_support.h"

namespace verdane {
namespace {

// A text box that remembers every text it was given.
class RecordingBox : public TextHolder {
  public:
    explicit RecordingBox(ByteString text = {}) : text_(std::move(text)) {}
    ByteString GetText() const override {
        ++reads;
        return text_;
    }
    void SetText(const ByteString& text) override {
        text_ = text;
        sets.push_back(LocalToUtf8(text));
    }
    const ByteString& text() const { return text_; }

    mutable int reads = 0;
    std::vector<std::string> sets;  // UTF-8

  private:
    ByteString text_;
};

using RewriteRunTest = testing::SmallDictionaryTest;

TEST_F(RewriteRunTest, EachModeRewritesWithItsPairs) {
    const char* source = "美丽的城市里，老师傅自强不息，面对现实@@。";
    struct Case {
        ReplacementMode mode;
        const char* expected;
    } cases[] = {
        {ReplacementMode::Length4, "美丽的城市里，老师傅发奋图强，面对。"},
        // One Chinese character is two bytes: long enough to replace.
        {ReplacementMode::Length3, "美丽的城市里，师发奋图强，面对。"},
        {ReplacementMode::Length2, "漂亮的城市里，老师傅发奋图强，面对。"},
        {ReplacementMode::Custom, "美丽的城市里，老师傅自强不息，面对。"},
    };
    for (const Case& c : cases) {
        RecordingBox old_box(Utf8ToLocal(source)), new_box(Utf8ToLocal("旧结果"));
        EXPECT_TRUE(RewriteBetween(c.mode, old_box, new_box));
        EXPECT_EQ(LocalToUtf8(new_box.text()), c.expected);
        EXPECT_EQ(old_box.text(), Utf8ToLocal(source));  // the source box is only read
    }
}

TEST_F(RewriteRunTest, OrderOfClearingAndEmptySources) {
    struct Case {
        ReplacementMode mode;
        const char* source;
        std::vector<std::string> sets;  // every text given to the result box, in order
    } cases[] = {
        {ReplacementMode::Length4, "", {""}},
        {ReplacementMode::Length3, "", {}},  // the result box keeps its text
        {ReplacementMode::Length2, "", {}},
        {ReplacementMode::Custom, "", {""}},
        {ReplacementMode::Length4, "美丽", {"", "美丽"}},
        {ReplacementMode::Length3, "美丽", {"", "美丽"}},
        {ReplacementMode::Length2, "美丽", {"", "漂亮"}},
        {ReplacementMode::Custom, "好@@", {"好@@", "佳"}},
    };
    for (const Case& c : cases) {
        RecordingBox old_box(Utf8ToLocal(c.source)), new_box(Utf8ToLocal("旧结果"));
        RewriteBetween(c.mode, old_box, new_box);
        EXPECT_EQ(new_box.sets, c.sets) << static_cast<int>(c.mode) << " " << c.source;
        EXPECT_EQ(old_box.reads, 1);
    }
}

// A dictionary that cannot be read is a failure with its cause, never "no pairs found".
TEST_F(RewriteRunTest, UnreadableDictionaryIsReportedNotTakenForNoPairs) {
    testing::WriteFile(dir_.File("not-a-db"), std::string(4096, 'x'));
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"absent.db", "无法读取词库：无法打开词库文件（文件不存在）"},
        {"not-a-db", "无法读取词库：词库文件已损坏或不是词库"},
    };
    for (const Case& c : cases) {
        SynonymDictionary::SetDictionaryFile(dir_.File(c.file));
        RecordingBox old_box(Utf8ToLocal("美丽x@@@y")), new_box(Utf8ToLocal("旧结果"));
        EXPECT_FALSE(RewriteBetween(ReplacementMode::Length2, old_box, new_box)) << c.file;
        EXPECT_EQ(new_box.sets, std::vector<std::string>{""}) << c.file;  // only prepared
        EXPECT_EQ(LocalToUtf8(ReadFailureMessage(Database::LastError())), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.File("absent.db")));  // never created
}

// Runs one after the other keep the pairs between them; every change to the file, by this
// process or another, shows at the next run, also while another thread keeps writing.
TEST_F(RewriteRunTest, KeptPairsFollowEveryChangeOfTheFile) {
    const auto run = [](ReplacementMode mode, const char* source) {
        RecordingBox old_box(Utf8ToLocal(source)), new_box;
        RewriteBetween(mode, old_box, new_box);
        return LocalToUtf8(new_box.text());
    };
    EXPECT_EQ(run(ReplacementMode::Length2, "美丽的城市"), "漂亮的城市");
    EXPECT_EQ(run(ReplacementMode::Length2, "美丽的城市"), "漂亮的城市");
    testing::RunSql(db_, "update jinyici set jinyici='秀美' where benci='美丽'");
    EXPECT_EQ(run(ReplacementMode::Length2, "美丽的城市"), "秀美的城市");
    EXPECT_EQ(run(ReplacementMode::Custom, "美丽的小说"), "美丽的长篇");
    SynonymDictionary::AddCustomPair(Utf8ToLocal("美丽"), Utf8ToLocal("好看"));  // refused
    SynonymDictionary::AddCustomPair(Utf8ToLocal("美丽的"), Utf8ToLocal("秀丽的"));
    EXPECT_EQ(run(ReplacementMode::Custom, "美丽的小说"), "秀丽的长篇");

    // Another thread adds custom pairs one transaction at a time while runs go on; once it is
    // done, the next run has every pair.
    std::string source;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        source += "词" + std::to_string(i) + "。";
        expected += "语" + std::to_string(i) + "。";
    }
    std::atomic<bool> written = false;
    std::thread writer([this, &written] {
        for (int i = 0; i < 40; ++i) {
            const std::string n = std::to_string(i);
            for (;;) {
                try {
                    testing::RunSql(
                        db_, "insert into jinyici values ('词" + n + "。', '语" + n + "。', 1)");
                    break;
                } catch (const std::runtime_error&) {  // busy while a run reads: again
                }
            }
        }
        written = true;
    });
    int runs = 0;
    for (; !written; ++runs) run(ReplacementMode::Custom, source.c_str());
    writer.join();
    EXPECT_GT(runs, 0);
    EXPECT_EQ(run(ReplacementMode::Custom, source.c_str()), expected);
}

}  // namespace
}  // namespace verdane
