// Switching pairs off and on through the real verdane-cli.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

using PairsCliTest = SmallDictionaryCliTest;

// Drives the command-line tool through the fixture's Run helper, and through RunCli with the
// shipped database, to check that pairs switched off stay off across separate invocations and that
// --keep-words leaves words whole. The first test runs in a fixed order: the off state written by
// one call is what later rewrite and list-off calls see. The second test confirms that misuse
// exits with status 2, prints nothing and changes no state.
TEST_F(PairsCliTest, ASwitchedOffPairIsSkippedByEveryRewriteUntilSwitchedOn) {
    // With every pair on, mode 2 turns 美丽 into 漂亮 and the source's 漂亮 into 好看.
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "漂亮，好看");
    EXPECT_EQ(Run({"pairs", "off", "美丽", "漂亮"}).out, "已停用 美丽=漂亮\n");
    // Switching off a pair that is already off still succeeds, with a different message.
    EXPECT_EQ(Run({"pairs", "off", "美丽", "漂亮"}).out, "早已停用 美丽=漂亮\n");
    // A pair of the user's own too.
    EXPECT_EQ(Run({"pairs", "off", "说明", "解释"}).status, 0);
    // list-off prints the pairs on standard output and their count on standard error.
    RunResult r = Run({"pairs", "list-off"});
    EXPECT_EQ(r.out, "美丽=漂亮\n说明=解释\n");
    EXPECT_EQ(r.err, "总数：2\n");

    // With the pair off, 美丽 stays while 漂亮 still becomes 好看.
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "美丽，好看");
    EXPECT_EQ(Run({"rewrite", "--mode", "custom"}, "说明").out, "说明");
    std::filesystem::create_directory(dir_.File("in"));
    testing::WriteFile(dir_.File("in/a.txt"), "美丽，漂亮");
    EXPECT_EQ(Run({"rewrite", "--mode", "2", dir_.File("in"), "-o", dir_.File("out")}).status, 0);
    EXPECT_EQ(testing::ReadFile(dir_.File("out/a.txt")), "美丽，好看");
    // For the JSON Lines form it is enough that 美丽 survives somewhere in the output line.
    EXPECT_NE(Run({"rewrite", "--mode", "2", "--jsonl"}, "{\"text\":\"美丽\"}\n").out.find("美丽"),
              std::string::npos);

    EXPECT_EQ(Run({"pairs", "on", "美丽", "漂亮"}).out, "已重新启用 美丽=漂亮\n");
    EXPECT_EQ(Run({"pairs", "on", "美丽", "漂亮"}).out, "未曾停用 美丽=漂亮\n");
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽，漂亮").out, "漂亮，好看");
    // Switching one pair back on leaves the user's own pair off.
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
        // The streamed size tells which argument list failed.
        EXPECT_EQ(r.status, 2) << wrong.size();
        EXPECT_EQ(r.out, "");
    }
    // None of the rejected calls switched anything off.
    EXPECT_EQ(Run({"pairs", "list-off"}).out, "");
}

}  // namespace
}  // namespace verdane

namespace verdane {
namespace {

// Keeping words whole, through the real binary with the lexicon beside it and the shipped pairs.
TEST(KeepWordsCliTest, EveryFormKeepsWordsWholeOnlyWhenAsked) {
    testing::TempDir dir;
    const std::string in = dir.File("in.txt");
    // 应用程序, 确保 and 通常 are words: the pairs 应用, 保守 and 常用 would cut them.
    const std::string text = "确保守护进程正常运行，应用程序通常用于服务器。";
    testing::WriteFile(in, text);
    // Each call prepends the shipped database and mode 2, then adds the extra flags.
    const auto rewrite = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--db", VERDANE_SHIPPED_DB, "rewrite", "--mode", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(args, in);
    };
    const RunResult cut = rewrite({});
    ASSERT_EQ(cut.status, 0) << cut.err;
    // The plain run must change the text, or the keep-words check below would pass trivially.
    EXPECT_NE(cut.out, text) << "the shipped pairs cut words of this text";
    const RunResult whole = rewrite({"--keep-words"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, text);

    std::filesystem::create_directory(dir.File("articles"));
    testing::WriteFile(dir.File("articles/a.txt"), text);
    const RunResult folder = RunCli({"--db", VERDANE_SHIPPED_DB, "rewrite", "--mode", "2",
                                     "--keep-words", dir.File("articles"), "-o", dir.File("out")});
    ASSERT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(testing::ReadFile(dir.File("out/a.txt")), text);

    testing::WriteFile(dir.File("lines.jsonl"), "{\"text\":\"" + text + "\"}\n");
    const RunResult lines = RunCli({"--db", VERDANE_SHIPPED_DB, "rewrite", "--mode", "2",
                                    "--keep-words", "--jsonl"},
                                   dir.File("lines.jsonl"));
    ASSERT_EQ(lines.status, 0) << lines.err;
    // rfind at position 0 is a prefix test: the line must start with the unchanged text and a
    // count of 0.
    EXPECT_EQ(lines.out.rfind("{\"text\":\"" + text + "\",\"count\":0", 0), 0u) << lines.out;
}

}  // namespace
}  // namespace verdane
