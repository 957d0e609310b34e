#include "cli/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "base/codepage.h"
#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

struct Outcome {
    int status;
    std::string out, err;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    Outcome Run(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = CommandLineMain(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    // Runs with --db pointing at the test dictionary.
    Outcome RunDb(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--db", db_});
        return Run(args, input);
    }

    TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

TEST_F(CliTest, RewritesStandardInputAndFiles) {
    EXPECT_EQ(RunDb({"rewrite", "--mode", "2"}, "美丽的城市").out, "漂亮的城市");
    testing::WriteFile(dir_.File("in.txt"), "自强不息");
    EXPECT_EQ(RunDb({"rewrite", "--mode=4", dir_.File("in.txt")}).out, "发奋图强");
    Outcome o = RunDb({"rewrite", "-m", "custom", "-o", dir_.File("out.txt"), "-"}, "好");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(testing::ReadFile(dir_.File("out.txt")), "佳");
}

// --encoding applies to the text read and written; messages follow the terminal's locale.
TEST_F(CliTest, Gb18030InAndOut) {
    const ByteString gbk_in = Utf8ToLocal("美丽的城市");
    Outcome o = RunDb({"--encoding", "gbk", "rewrite", "--mode", "2"}, gbk_in);
    EXPECT_EQ(o.out, Utf8ToLocal("漂亮的城市"));
    o = RunDb({"--encoding", "GB18030", "query", Utf8ToLocal("说")});
    EXPECT_EQ(o.out, Utf8ToLocal("小说=长篇\n"));
    EXPECT_EQ(o.err, "总数：1\n");
}

TEST_F(CliTest, MessagesFollowTheLocale) {
    struct Case {
        const char* locale;
        bool gb18030;
    } cases[] = {{"zh_CN.GB18030", true}, {"zh_CN.gbk", true}, {"C.UTF-8", false}, {"C", false}};
    for (const Case& c : cases) {
        for (const char* encoding : {"utf-8", "gbk"}) {
            CliSetup setup;
            setup.env = {std::string("LC_ALL=") + c.locale};
            const RunResult r = RunCliWith({"--encoding", encoding, "--db", db_, "query"}, setup);
            EXPECT_EQ(r.err, c.gb18030 ? Utf8ToLocal("总数：7\n") : "总数：7\n")
                << c.locale << " " << encoding;
        }
    }
}

TEST_F(CliTest, QueryListsPairsWithBothPartsAndCountsThem) {
    Outcome o = RunDb({"query"});
    EXPECT_EQ(o.status, 0);
    // The NULL head word and the empty replacement are left out.
    EXPECT_EQ(o.out, "面对现实=面对\n好=佳\nIt's=它是\n小说=长篇\n说明=解释\nABC=甲乙\na%b=百分\n");
    EXPECT_EQ(o.err, "总数：7\n");
    o = RunDb({"query", "说"});
    EXPECT_EQ(o.out, "小说=长篇\n");
    EXPECT_EQ(o.err, "总数：1\n");
}

TEST_F(CliTest, AddThenFindAndRefuseDuplicates) {
    EXPECT_EQ(RunDb({"add", "温暖", "暖和"}).status, 0);
    EXPECT_EQ(RunDb({"query", "暖"}).out, "温暖=暖和\n");
    EXPECT_EQ(RunDb({"rewrite", "--mode", "custom"}, "温暖").out, "暖和");
    Outcome o = RunDb({"add", "温暖", "和暖"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "verdane-cli: 数据库中已有本词的近义词，不能再添加了！\n");
}

TEST_F(CliTest, RemoveTakesOutTheUsersPairOnly) {
    EXPECT_EQ(RunDb({"remove", "小说"}).status, 0);
    EXPECT_EQ(RunDb({"query", "说"}).err, "总数：0\n");
    EXPECT_EQ(RunDb({"rewrite", "--mode", "custom"}, "小说").out, "小说");
    Outcome o = RunDb({"remove", "小说"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "verdane-cli: 没有本词为“小说”的自定义词对\n");
    // A shipped pair is not the user's to remove.
    EXPECT_EQ(RunDb({"remove", "美丽"}).status, 1);
    EXPECT_EQ(RunDb({"rewrite", "--mode", "2"}, "美丽").out, "漂亮");
    EXPECT_EQ(RunDb({"remove"}).status, 2);
    EXPECT_EQ(RunDb({"remove", "a", "b"}).status, 2);
}

TEST_F(CliTest, ImportReportsAddedSkippedAndRefused) {
    const std::string list = VERDANE_FIXTURES_DIR "/word_list_gbk.txt";
    Outcome o = RunDb({"import", list});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, list + "（格式：本词=近义词）：已添加 3 对，跳过 3 行，词库已有本词 2 对，"
                            "拒绝 2 行\n");
    EXPECT_EQ(RunDb({"query", "会"}).out, "都会=都市\n");

    // A UTF-8 list from standard input and a second run of the same list.
    o = RunDb({"import", "-", list}, "\xEF\xBB\xBF春风=和风\n");
    EXPECT_EQ(o.out, "标准输入（格式：本词=近义词）：已添加 1 对，跳过 0 行，词库已有本词 0 对，"
                     "拒绝 0 行\n" +
                         list + "（格式：本词=近义词）：已添加 0 对，跳过 3 行，词库已有本词 5 对，"
                                "拒绝 2 行\n");
}

// Each list's format is found on its own and named in its summary line; the pairs of a group
// are what a custom rewrite then uses.
TEST_F(CliTest, ImportSaysEachListsFormat) {
    testing::WriteFile(dir_.File("groups.txt"), "温暖 暖和 和煦\n");
    testing::WriteFile(dir_.File("arrows.txt"), "寒冷→严寒\n酷热->炎热\n");
    Outcome o = RunDb({"import", dir_.File("groups.txt"), dir_.File("arrows.txt"), "-"},
                      "本词\t近义词\n清晨\t早晨\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              dir_.File("groups.txt") +
                  "（格式：同义词组）：已添加 3 对，跳过 0 行，词库已有本词 0 对，拒绝 0 行\n" +
                  dir_.File("arrows.txt") +
                  "（格式：本词→近义词）：已添加 2 对，跳过 0 行，词库已有本词 0 对，拒绝 0 行\n"
                  "标准输入（格式：TSV）：已添加 1 对，跳过 1 行，词库已有本词 0 对，拒绝 0 行\n");
    EXPECT_EQ(RunDb({"rewrite", "--mode", "custom"}, "温暖，暖和，和煦的清晨").out,
              "暖和，和煦，温暖的早晨");
}

TEST_F(CliTest, WrongUsageGivesStatusTwoWithUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"rewrite"},
        {"rewrite", "--mode", "5"},
        {"rewrite", "--mode"},
        {"rewrite", "--mode", "4", "a", "b"},
        {"--frobnicate", "query"},
        {"query", "a", "b"},
        {"add", "only-one"},
        {"import"},
        {"translate"},
        {"--encoding", "latin1", "query"},
    };
    for (const auto& args : cases) {
        Outcome o = RunDb(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(o.status, 2) << joined;
        EXPECT_EQ(o.out, "") << joined;
        EXPECT_NE(o.err.find("用法：verdane-cli"), std::string::npos) << joined;
    }
    EXPECT_NE(RunDb({"rewrite", "--mode", "5"}).err.find("未知模式：5"), std::string::npos);
}

TEST_F(CliTest, BadInputIsReportedAndNothingWritten) {
    const std::string out = dir_.File("never.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* message;
    } cases[] = {
        {"invalid UTF-8",
         {"rewrite", "--mode", "2", "-o", out},
         "好\n好\xFF",
         "标准输入不是有效的 UTF-8 文本（第 2 行第 4 个字节）"},
        {"invalid GB18030",
         {"--encoding", "gbk", "rewrite", "--mode", "2", "-o", out},
         "ab\xD6",
         "标准输入不是有效的 GB18030 文本（第 1 行第 3 个字节）"},
        {"zero byte",
         {"rewrite", "--mode", "2", "-o", out},
         std::string("a\0b", 3),
         "标准输入含有空字节（第 1 行第 2 个字节）"},
        {"missing file",
         {"rewrite", "--mode", "2", "-o", out, dir_.File("nope.txt")},
         "",
         "nope.txt”：文件不存在"},
        // (A folder given to rewrite is the folder form, see batch_test.cpp.)
        {"folder as file", {"import", dir_.path().string()}, "", "这是一个文件夹"},
        {"invalid argument", {"add", "a\xFF", "b"}, "", "本词不是有效的 UTF-8 文本"},
        {"missing word list", {"import", dir_.File("nope.txt")}, "", "：文件不存在"},
        {"broken word list",
         {"import", "-"},
         "古城=故城\n美丽=漂亮\xB5\n",
         "词库文件 “标准输入” 第 2 行第 14 个字节（0xB5）不是有效的 UTF-8 文本，未导入任何词"},
    };
    for (const Case& c : cases) {
        Outcome o = RunDb(c.args, c.input);
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_EQ(o.out, "") << c.name;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.name << ": " << o.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

TEST_F(CliTest, UnusableDictionariesAreNamed) {
    testing::WriteFile(dir_.File("junk.db"), std::string(4096, 'x'));
    testing::MakeDatabase(dir_.File("other.db"), "create table other(x)");
    struct Case {
        std::string db;
        std::string message;
    } cases[] = {
        {dir_.File("absent.db"), "无法使用词库 “" + dir_.File("absent.db") + "”：文件不存在"},
        {dir_.File("junk.db"), "”：词库文件已损坏或不是词库"},
        {dir_.File("other.db"), "”：词库文件已损坏或不是词库"},
        {dir_.path().string(), "”：这不是一个文件"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"rewrite", "--mode", "4"}, {"query"}, {"add", "a", "bb"}}) {
            std::vector<std::string> full = {"--db", c.db};
            full.insert(full.end(), args.begin(), args.end());
            Outcome o = Run(full, "text");
            EXPECT_EQ(o.status, 1) << c.db << " " << args[0];
            EXPECT_EQ(o.out, "");
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
    }
    // Never created by accident.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("absent.db")));
}

// Root writes to read-only files, so this case runs the binary as an unprivileged user.
TEST_F(CliTest, ReadOnlyDictionaryRefusesAddAndImportWithTheirOwnMessage) {
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not available";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // The build folder may be closed to that user: run a copy from the open test folder.
    const std::string program = dir_.File("verdane-cli");
    std::filesystem::copy_file(VERDANE_CLI, program);
    chmod(program.c_str(), 0755);
    chmod(dir_.path().c_str(), 0755);
    chmod(db_.c_str(), 0444);
    const RunResult r = RunCli({"--db", db_, "add", "只读", "不可写"}, "", prefix, program);
    if (!prefix.empty() && (r.status < 0 || r.status >= 126)) {
        GTEST_SKIP() << "cannot run as an unprivileged user here: " << r.err;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "verdane-cli: 无法添加：词库文件不可写入（只读文件或没有权限）\n");

    const std::string list = dir_.File("list.txt");
    testing::WriteFile(list, "只读=不可写\n美丽=漂亮\n");
    chmod(list.c_str(), 0644);
    const RunResult i = RunCli({"--db", db_, "import", list}, "", prefix, program);
    EXPECT_EQ(i.status, 1) << i.err;
    EXPECT_EQ(i.out, "");
    EXPECT_EQ(i.err,
              "verdane-cli: 导入词库文件 “" + list +
                  "” 的第 1 行时失败，词库未作任何改动：词库文件不可写入（只读文件或没有权限）\n");
    chmod(db_.c_str(), 0644);
    EXPECT_EQ(RunDb({"query", "读"}).out, "");
}

TEST_F(CliTest, HelpAndVersion) {
    Outcome o = Run({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("rewrite --mode 4|3|2|custom"), std::string::npos);
    o = Run({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("verdane-cli ", 0), 0u);
}

}  // namespace
}  // namespace verdane
