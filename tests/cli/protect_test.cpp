// Protected words, the change report and the figures, through the real verdane-cli.
#include <gtest/gtest.h>

#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

using ProtectCliTest = SmallDictionaryCliTest;

TEST_F(ProtectCliTest, ListAddRemoveImportAndEveryRewriteKeepsTheWords) {
    RunResult r = Run({"protect", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "总数：0\n");

    EXPECT_EQ(Run({"protect", "add", "美丽", "城市", "美丽"}).out, "已添加 2 个保护词\n");
    EXPECT_EQ(Run({"protect", "add", "美丽"}).out, "已添加 0 个保护词\n");
    r = Run({"protect", "list"});
    EXPECT_EQ(r.out, "美丽\n城市\n");
    EXPECT_EQ(r.err, "总数：2\n");

    // The stored words hold for a single text, a folder and a JSON Lines stream alike.
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽的城市。漂亮").out, "美丽的城市。好看");
    std::filesystem::create_directory(dir_.File("in"));
    testing::WriteFile(dir_.File("in/a.txt"), "美丽，漂亮");
    EXPECT_EQ(Run({"rewrite", "--mode", "2", dir_.File("in"), "-o", dir_.File("out")}).status, 0);
    EXPECT_EQ(testing::ReadFile(dir_.File("out/a.txt")), "美丽，好看");
    EXPECT_EQ(Run({"rewrite", "--mode", "2", "--jsonl"}, "{\"text\":\"美丽\"}\n").out,
              "{\"text\":\"美丽\",\"count\":0,\"rate\":0.0,\"replacements\":0}\n");

    EXPECT_EQ(Run({"protect", "remove", "美丽", "没有的词"}).out, "已删除 1 个保护词\n");
    testing::WriteFile(dir_.File("words.txt"), "  古城\r\n\n漂亮\n城市\n");
    EXPECT_EQ(Run({"protect", "import", dir_.File("words.txt")}).out, "已添加 2 个保护词\n");
    EXPECT_EQ(Run({"protect", "list"}).out, "城市\n古城\n漂亮\n");
    EXPECT_EQ(Run({"rewrite", "--mode", "2"}, "美丽的城市。漂亮").out, "漂亮的城市。漂亮");

    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"protect"},
                                               {"protect", "list", "x"},
                                               {"protect", "add"},
                                               {"protect", "import"},
                                               {"protect", "drop", "x"}}) {
        EXPECT_EQ(Run(wrong).status, 2) << wrong.back();
    }
    r = Run({"protect", "import", dir_.File("missing.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
}

TEST_F(ProtectCliTest, ReportStatsAndAOneOffList) {
    const std::string article = "美丽的城市，漂亮的古城";
    // 美丽 becomes 漂亮 (which its marker keeps from becoming 好看), the source's 漂亮 becomes
    // 好看.
    RunResult r = Run({"rewrite", "--mode", "2", "--stats", "--report", dir_.File("r.json"), "-o",
                       dir_.File("out.txt")},
                      article);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "替换 2 处，改写率 36.4%\n");
    EXPECT_EQ(testing::ReadFile(dir_.File("out.txt")), "漂亮的城市，好看的古城");
    EXPECT_EQ(
        testing::ReadFile(dir_.File("r.json")),
        R"({"changes":[{"source":[0,2],"result":[0,2],"from":"美丽","to":"漂亮"},)"
        R"({"source":[6,8],"result":[6,8],"from":"漂亮","to":"好看"}],"count":2,"rate":0.3636})"
        "\n");

    // --protect adds its words to the stored ones for this run only; the report may go to
    // standard output when the text goes to a file.
    testing::WriteFile(dir_.File("keep.txt"), "漂亮\n");
    r = Run({"rewrite", "--mode", "2", "--protect", dir_.File("keep.txt"), "--stats", "--report",
             "-", "-o", dir_.File("out.txt")},
            article);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::ReadFile(dir_.File("out.txt")), "漂亮的城市，漂亮的古城");
    EXPECT_EQ(
        r.out,
        R"({"changes":[{"source":[0,2],"result":[0,2],"from":"美丽","to":"漂亮"}],"count":1,"rate":0.1818})"
        "\n");
    EXPECT_EQ(r.err, "替换 1 处，改写率 18.2%\n");
    EXPECT_EQ(Run({"protect", "list"}).out, "");

    // Wrong uses: a report of a folder or a stream, both outputs on standard output.
    std::filesystem::create_directory(dir_.File("in"));
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"rewrite", "--mode", "2", dir_.File("in"), "-o", dir_.File("o"), "--report", "x"},
             {"rewrite", "--mode", "2", "--jsonl", "--stats"},
             {"rewrite", "--mode", "2", "--report", "-"},
             {"rewrite", "--mode", "2", "--protect", "-"}}) {
        EXPECT_EQ(Run(wrong, article).status, 2) << wrong.back();
    }
    // A report that cannot be written is a failure that names it.
    r = Run({"rewrite", "--mode", "2", "--report", dir_.File("no/such/r.json")}, article);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("r.json"), std::string::npos) << r.err;
}

// A report of many changes, several times the text, comes out whole the same on standard
// output, into a new file and over an old one.
TEST_F(ProtectCliTest, ALongReportIsTheSameWhereverItGoes) {
    std::string article;
    for (int i = 0; i < 40000; ++i) article += "美丽的城市，漂亮的古城\n";
    RunResult r =
        Run({"rewrite", "--mode", "2", "--report", "-", "-o", dir_.File("out.txt")}, article);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = r.out;
    EXPECT_GT(report.size(), 4 * article.size());
    EXPECT_EQ(report.rfind(R"({"changes":[{"source":[0,2],"result":[0,2],"from":"美丽")", 0), 0u);
    const std::string end = R"(],"count":80000,"rate":0.3333})"
                            "\n";
    EXPECT_EQ(report.substr(report.size() - end.size()), end);
    testing::WriteFile(dir_.File("old.json"), "old");
    for (const char* name : {"new.json", "old.json"}) {
        r = Run({"rewrite", "--mode", "2", "--report", dir_.File(name), "-o", dir_.File("out.txt")},
                article);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testing::ReadFile(dir_.File(name)) == report) << name;
    }
}

}  // namespace
}  // namespace verdane
