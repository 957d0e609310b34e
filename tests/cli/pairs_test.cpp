// Switching pairs off and on through the real verdane-cli.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

class PairsCliTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    RunResult Run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--db", db_});
        const std::string in = dir_.File("stdin");
        testing::WriteFile(in, input);
        return RunCli(args, in);
    }

    TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

TEST_F(PairsCliTest, ASwitchedOffPairIsSkippedByEveryRewriteUntilSwitchedOn) {
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "漂亮，好看");
    EXPECT_EQ(Run({"pairs", "off", "美丽", "漂亮"}).out, "已停用 美丽=漂亮\n");
    EXPECT_EQ(Run({"pairs", "off", "美丽", "漂亮"}).out, "早已停用 美丽=漂亮\n");
    // A pair of the user's own too.
    EXPECT_EQ(Run({"pairs", "off", "说明", "解释"}).status, 0);
    RunResult r = Run({"pairs", "list-off"});
    EXPECT_EQ(r.out, "美丽=漂亮\n说明=解释\n");
    EXPECT_EQ(r.err, "总数：2\n");

    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "美丽，好看");
    EXPECT_EQ(Run({"rewrite", "--mode", "custom"}, "说明").out, "说明");
    std::filesystem::create_directory(dir_.File("in"));
    testing::WriteFile(dir_.File("in/a.txt"), "美丽，漂亮");
    EXPECT_EQ(Run({"rewrite", "--mode", "2", dir_.File("in"), "-o", dir_.File("out")}).status, 0);
    EXPECT_EQ(testing::ReadFile(dir_.File("out/a.txt")), "美丽，好看");
    EXPECT_NE(Run({"rewrite", "--mode", "2", "--jsonl"}, "{\"text\":\"美丽\"}\n").out.find("美丽"),
              std::string::npos);

    EXPECT_EQ(Run({"pairs", "on", "美丽", "漂亮"}).out, "已重新启用 美丽=漂亮\n");
    EXPECT_EQ(Run({"pairs", "on", "美丽", "漂亮"}).out, "未曾停用 美丽=漂亮\n");
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "漂亮，好看");
    EXPECT_EQ(Run({"pairs", "list-off"}).out, "说明=解释\n");
}

TEST_F(PairsCliTest, WrongUseIsAUsageError) {
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"pairs"},
             {"pairs", "off", "美丽"},
             {"pairs", "on"},
             {"pairs", "list-off", "x"},
             {"pairs", "off", "", "漂亮"},
             {"pairs", "drop", "a", "b"}}) {
        const RunResult r = Run(wrong);
        EXPECT_EQ(r.status, 2) << wrong.size();
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Run({"pairs", "list-off"}).out, "");
}

}  // namespace
}  // namespace verdane
