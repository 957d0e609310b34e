// Nothing lost: runs that could write over what they read, output targets that are not files,
// JSON Lines that must come out as they went in, writes into a damaged dictionary, changes
// stored while their summary fails, empty words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "base/codepage.h"
#include "cli/cli.h"
#include "cli_runner.h"
#include "support/test_support.h"

namespace verdane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class NothingLostTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    RunResult InProcess(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--db", db_});
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = CommandLineMain(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    RunResult Jsonl(const std::string& input) {
        return InProcess({"rewrite", "--mode", "2", "--jsonl"}, input);
    }

    TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

// An input folder and an output folder that overlap, in either direction and however spelled,
// are refused before anything is read or written.
TEST_F(NothingLostTest, FoldersThatOverlapAreRefused) {
    const std::string p = dir_.File("p");
    fs::create_directories(p + "/a/a");
    fs::create_directories(dir_.File("elsewhere"));
    fs::create_directory_symlink(p, dir_.File("link"));
    fs::create_directory_symlink(p + "/a", dir_.File("link_a"));
    const std::string cwd = fs::current_path();
    struct Case {
        const char* name;
        std::string input, output;
    } cases[] = {
        {"input inside the output", p + "/a", p},
        {"the same folder, a trailing slash", p + "/a", p + "/a/"},
        {"the same folder through ..", p + "/a", p + "/a/a/.."},
        {"the same folder through a link", p + "/a", dir_.File("link_a")},
        {"input inside the output through a link", p + "/a", dir_.File("link")},
        {"input inside the output, double slashes", p + "//a//", p + "/"},
        {"output inside the input", p, p + "/a/new"},
        {"output inside the input through .. of a missing folder", p + "/a",
         p + "/a/missing/../out"},
        {"output inside the input through a link", p, dir_.File("link") + "/a/out"},
        {"relative spelling", fs::relative(p + "/a", cwd).string(), p},
    };
    for (const Case& c : cases) {
        WriteFile(p + "/a/x.txt", "美丽甲");
        WriteFile(p + "/a/a/x.txt", "美丽乙");
        const RunResult r =
            InProcess({"rewrite", "--mode", "2", c.input, "-o", c.output, "-j", "1"});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find("输出文件夹不能是输入文件夹，也不能在它里面或包含它"),
                  std::string::npos)
            << c.name << r.err;
        EXPECT_EQ(ReadFile(p + "/a/x.txt"), "美丽甲") << c.name;
        EXPECT_EQ(ReadFile(p + "/a/a/x.txt"), "美丽乙") << c.name;
        EXPECT_FALSE(fs::exists(p + "/a/new")) << c.name;
        EXPECT_FALSE(fs::exists(p + "/a/out")) << c.name;
    }
    // Folders side by side are fine, also when one name begins with the other.
    fs::create_directories(dir_.File("p2"));
    EXPECT_EQ(InProcess({"rewrite", "--mode", "2", p, "-o", dir_.File("p2")}).status, 0);
    EXPECT_EQ(InProcess({"rewrite", "--mode", "2", p, "-o", dir_.File("elsewhere")}).status, 0);
    EXPECT_EQ(ReadFile(dir_.File("elsewhere") + "/a/a/x.txt"), "漂亮乙");
}

// -o and --report into things that are not regular files write into them; none of them
// becomes a file.
TEST_F(NothingLostTest, OutputTargetsThatAreNotFilesAreWrittenInPlace) {
    WriteFile(dir_.File("in.txt"), "美丽");
    // A pipe with a reader.
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* option : {"-o", "--report"}) {
        std::string read;
        std::thread reader([&] { read = ReadFile(fifo); });
        std::vector<std::string> args = {"--db", db_,    "rewrite", "--mode",
                                         "2",    option, fifo,      dir_.File("in.txt")};
        if (std::string(option) == "--report") args.insert(args.end(), {"-o", dir_.File("o")});
        const RunResult r = RunCli(args);
        reader.join();
        EXPECT_EQ(r.status, 0) << option << r.err;
        EXPECT_EQ(read, std::string(option) == "-o"
                            ? "漂亮"
                            : R"({"changes":[{"source":[0,2],"result":[0,2],"from":"美丽",)"
                              R"("to":"漂亮"}],"count":1,"rate":1.0})"
                              "\n")
            << option;
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << option;
    }
    // /dev/null stays the device it was (the same file, written in place).
    struct stat null_before {};
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    EXPECT_EQ(RunCli({"--db", db_, "rewrite", "--mode", "2", dir_.File("in.txt"), "-o", "/dev/null",
                      "--report", dir_.File("r.json")})
                  .status,
              0);
    EXPECT_EQ(RunCli({"--db", db_, "rewrite", "--mode", "2", dir_.File("in.txt"), "-o",
                      dir_.File("o"), "--report", "/dev/null"})
                  .status,
              0);
    struct stat null_st {};
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    EXPECT_EQ(null_st.st_ino, null_before.st_ino);
    EXPECT_EQ(null_st.st_mode, null_before.st_mode);
    // A device node of the user's own (root only: mknod).
    const std::string node = dir_.File("null_node");
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(
            RunCli({"--db", db_, "rewrite", "--mode", "2", dir_.File("in.txt"), "-o", node}).status,
            0);
        struct stat st {};
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // /dev/stdout on a file the shell opened for appending: written at its end, through the
    // descriptor, not by putting a new file in the old one's place.
    const std::string log = dir_.File("log.txt");
    WriteFile(log, "前言\n");
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CliSetup setup;
    setup.stdin_file = dir_.File("in.txt");
    setup.stdout_fd = fd;
    const RunResult r =
        RunCliWith({"--db", db_, "rewrite", "--mode", "2", "-o", "/dev/stdout"}, setup);
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(log), "前言\n漂亮");
}

// A report is written only together with the result: a failed run leaves no report, and the
// two may not be one file.
TEST_F(NothingLostTest, ReportAndResultAreWrittenTogether) {
    WriteFile(dir_.File("in.txt"), "美丽");
    const std::string report = dir_.File("r.json");
    RunResult r = InProcess({"rewrite", "--mode", "2", dir_.File("in.txt"), "--report", report,
                             "-o", dir_.File("nodir/out.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(report));
    WriteFile(report, "old");
    r = InProcess({"rewrite", "--mode", "2", dir_.File("in.txt"), "--report", report, "-o",
                   dir_.File("nodir/out.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(report), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);

    fs::create_symlink(report, dir_.File("r_link.json"));
    for (const std::string& out : {report, dir_.File("r_link.json"), dir_.File("./r.json")}) {
        r = InProcess(
            {"rewrite", "--mode", "2", dir_.File("in.txt"), "--report", report, "-o", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(r.err.rfind("verdane-cli: 改写结果和 --report 报告不能写到同一个文件", 0), 0u)
            << r.err;
        EXPECT_EQ(ReadFile(report), "old");
    }
    r = InProcess({"rewrite", "--mode", "2", dir_.File("in.txt"), "--report", report, "-o",
                   dir_.File("out.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_.File("out.txt")), "漂亮");
    EXPECT_NE(ReadFile(report).find("\"count\":1"), std::string::npos);
}

// One deeply nested line is copied like any other, and the lines after it are rewritten.
TEST_F(NothingLostTest, DeepJsonLineDoesNotEndTheStream) {
    constexpr int kDepth = 200000;
    const std::string deep =
        "{\"text\":\"美丽\",\"x\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    const std::string unclosed = "{\"text\":\"美丽\",\"x\":" + std::string(kDepth, '[') + "}";
    WriteFile(dir_.File("in.jsonl"), deep + "\n" + unclosed + "\n{\"text\":\"美丽\"}\n");
    const RunResult r =
        RunCli({"--db", db_, "rewrite", "--mode", "2", "--jsonl"}, dir_.File("in.jsonl"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string figures = ",\"count\":1,\"rate\":1.0,\"replacements\":1}\n";
    EXPECT_EQ(r.out, "{\"text\":\"漂亮\",\"x\":" + std::string(kDepth, '[') +
                         std::string(kDepth, ']') + figures +
                         "{\"verdane_error\":\"第 2 行不是有效的 JSON\"}\n{\"text\":\"漂亮\"" +
                         figures);
}

// Every field but text comes out byte for byte as it went in; the program's own fields are
// added at the end of the object, its error under a name of its own.
TEST_F(NothingLostTest, JsonLinesKeepEveryOtherFieldAsWritten) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"({"n":123456789012345678901234567890,"e":1E2,"z":-0,"f":1.50,"text":"美丽"})",
         R"({"n":123456789012345678901234567890,"e":1E2,"z":-0,"f":1.50,"text":"漂亮","count":1,"rate":1.0,"replacements":1})"},
        {R"({"id":1e400,"text":"美丽"})",
         R"({"id":1e400,"text":"漂亮","count":1,"rate":1.0,"replacements":1})"},
        {R"({"id":1,"id":2,"text":"美丽"})",
         R"({"id":1,"id":2,"text":"漂亮","count":1,"rate":1.0,"replacements":1})"},
        {R"({ "a" : [ 1 , { "b" : "\u00e9\/" } ] , "text" : "美丽" } )",
         R"({ "a" : [ 1 , { "b" : "\u00e9\/" } ] , "text" : "漂亮" ,"count":1,"rate":1.0,"replacements":1} )"},
        {"{\"text\":\"美丽\"}\r",
         "{\"text\":\"漂亮\",\"count\":1,\"rate\":1.0,\"replacements\":1}\r"},
        {R"({"text":"\u7f8e\u4e3d\ud83d\ude00"})",
         "{\"text\":\"漂亮\xF0\x9F\x98\x80\",\"count\":1,\"rate\":0.6667,\"replacements\":1}"},
        // A user's own error field is kept; the program's error has its own name.
        {R"({"text":"美丽","error":"mine"})",
         R"({"text":"漂亮","error":"mine","count":1,"rate":1.0,"replacements":1})"},
        {R"({"error":"mine"})", R"({"error":"mine","verdane_error":"第 1 行缺少字符串字段 text"})"},
        {R"({})", R"({"verdane_error":"第 1 行缺少字符串字段 text"})"},
        {R"({"text":"a","text":"b"})",
         R"({"text":"a","text":"b","verdane_error":"第 1 行有不止一个 text 字段"})"},
        {R"({"text":"\ud83d"})",
         R"({"text":"\ud83d","verdane_error":"第 1 行的 text 含有不成对的 \\u 代理项"})"},
        // Bytes after a zero byte make the line an error, not a lost tail.
        {std::string("{\"text\":\"美丽\"}\0{\"x\":1}", 24),
         R"({"verdane_error":"第 1 行不是有效的 JSON"})"},
        {R"({"text":"美丽",})", R"({"verdane_error":"第 1 行不是有效的 JSON"})"},
        {R"({"a":[1,]})", R"({"verdane_error":"第 1 行不是有效的 JSON"})"},
        {R"({"a":01,"text":"x"})", R"({"verdane_error":"第 1 行不是有效的 JSON"})"},
        {R"({"a":"\x"})", R"({"verdane_error":"第 1 行不是有效的 JSON"})"},
        {R"([{"text":"美丽"}])", R"({"verdane_error":"第 1 行不是 JSON 对象"})"},
        {"{\"text\":\"\xFF\"}",
         R"({"verdane_error":"第 1 行不是有效的 UTF-8 文本（第 1 行第 10 个字节）"})"},
    };
    for (const Case& c : cases) {
        const RunResult r = Jsonl(c.in + "\n");
        EXPECT_EQ(r.status, 0) << c.in;
        EXPECT_EQ(r.out, c.out + "\n") << c.in;
    }
}

// JSON Lines give the figures of the change report under its names, and the number of head
// words replaced: two replacements side by side are one change.
TEST_F(NothingLostTest, JsonLinesFiguresAreTheReportsFigures) {
    const std::string text = "美丽美丽的城市，美丽";
    const RunResult report =
        InProcess({"rewrite", "--mode", "2", "--report", "-", "-o", dir_.File("out.txt")}, text);
    ASSERT_EQ(report.status, 0) << report.err;
    const RunResult line = Jsonl("{\"text\":\"" + text + "\"}\n");
    EXPECT_NE(report.out.find("\"count\":2,\"rate\":0.6"), std::string::npos) << report.out;
    EXPECT_NE(line.out.find("\"count\":2,\"rate\":0.6"), std::string::npos) << line.out;
    EXPECT_NE(line.out.find("\"replacements\":3}"), std::string::npos) << line.out;
}

// A line is held only up to 1 GiB while it is read: a longer one (here 1.2 GiB of a sparse
// file, read under a 600 MiB address space limit) is answered with an error, and the stream
// goes on.
TEST_F(NothingLostTest, JsonLinesLimitHoldsWhileALineIsRead) {
    const std::string big = dir_.File("big.jsonl");
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string start = "{\"text\":\"";
        ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
        const off_t end = (off_t{6} << 28) - 1;  // 1.5 GiB of zero bytes
        const std::string rest = "\n{\"text\":\"美丽\"}\n";
        ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), end), static_cast<ssize_t>(rest.size()));
        close(fd);
    }
    const RunResult r = RunCli({"--db", db_, "rewrite", "--mode", "2", "--jsonl"}, big,
                               {"prlimit", "--as=629145600", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"verdane_error\":\"第 1 行超过 1 GiB，不予处理\"}\n"
              "{\"text\":\"漂亮\",\"count\":1,\"rate\":1.0,\"replacements\":1}\n");
}

// Writing into a damaged dictionary fails with the cause and leaves the file as it was, also
// where the write itself would not have come across the damage.
TEST_F(NothingLostTest, WritesIntoADamagedDictionaryFailAndKeepNothing) {
    std::string list;
    for (int i = 0; i < 200; ++i)
        list += "导入" + std::to_string(i) + "=替换" + std::to_string(i) + "\n";
    WriteFile(dir_.File("list.txt"), list);
    const std::string damaged = dir_.File("damaged.db");
    // One page overwritten in the latter half of the file: the table's older rows, which no
    // insert walks through, so only a check of the whole file finds the damage.
    for (const int percent : {50, 60, 70, 80, 90}) {
        fs::copy_file(VERDANE_SHIPPED_DB, damaged, fs::copy_options::overwrite_existing);
        std::string bytes = ReadFile(damaged);
        const size_t page_size =
            (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
        ASSERT_GE(bytes.size(), 20 * page_size);
        const size_t page = bytes.size() / page_size * percent / 100;
        std::mt19937 random(percent);
        for (size_t i = page * page_size; i < (page + 1) * page_size; ++i)
            bytes[i] = static_cast<char>(random());
        WriteFile(damaged, bytes);
        const std::vector<std::string> commands[] = {
            {"import", dir_.File("list.txt")},
            {"add", "古城", "故城"},
            {"protect", "add", "古城"},
        };
        for (const auto& command : commands) {
            std::vector<std::string> args = {"--db", damaged};
            args.insert(args.end(), command.begin(), command.end());
            const RunResult r = RunCli(args);
            EXPECT_EQ(r.status, 1) << percent << "% " << command[0];
            EXPECT_NE(r.err.find("词库文件已损坏或不是词库"), std::string::npos)
                << percent << "% " << command[0] << r.err;
            EXPECT_EQ(ReadFile(damaged), bytes) << percent << "% " << command[0];
        }
    }
}

// A change that is stored says so when its summary cannot be written.
TEST_F(NothingLostTest, StoredChangesSaySoWhenTheSummaryCannotBeWritten) {
    WriteFile(dir_.File("list.txt"), "古城=故城\n");
    CliSetup setup;
    setup.stdout_file = "/dev/full";
    RunResult r = RunCliWith({"--db", db_, "import", dir_.File("list.txt")}, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "verdane-cli: 导入的词已保存，但无法写入标准输出：磁盘空间不足\n");
    r = RunCliWith({"--db", db_, "protect", "add", "走访"}, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "verdane-cli: 保护词已保存，但无法写入标准输出：磁盘空间不足\n");
    EXPECT_EQ(InProcess({"query", "城"}).out, "古城=故城\n");
    EXPECT_EQ(InProcess({"protect", "list"}).out, "走访\n");
}

// Empty words are refused everywhere, and blanks around words are dropped, so that nothing is
// stored that is never listed or used and blocks its head word.
TEST_F(NothingLostTest, EmptyWordsAreRefusedAndBlanksDropped) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{"add", "城墙", ""}, "无法添加：本词和近义词都不能为空，也不能含有换行"},
        {{"add", "", "城门"}, "无法添加：本词和近义词都不能为空，也不能含有换行"},
        {{"add", " \t", "城门"}, "无法添加：本词和近义词都不能为空，也不能含有换行"},
        {{"add", "城\n墙", "城门"}, "无法添加：本词和近义词都不能为空，也不能含有换行"},
        {{"protect", "add", "  "}, "保护词不能为空，也不能含有换行：“  ”"},
        {{"protect", "add", "走\n访"}, "保护词不能为空，也不能含有换行：“走\n访”"},
    };
    for (const Case& c : refused) {
        const RunResult r = InProcess(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, std::string("verdane-cli: ") + c.message + "\n");
    }
    // Two lists joined end to end, with blanks around the words and an empty replacement.
    const std::string bom = "\xEF\xBB\xBF";
    WriteFile(dir_.File("list.txt"), bom + "古城=\n辰巳 = 龙蛇 \n" + bom + "春风=和风\n=空\n");
    RunResult r = InProcess({"import", dir_.File("list.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir_.File("list.txt") +
                         "（格式：本词=近义词）：已添加 2 对，跳过 0 行，词库已有本词 0 对，拒绝 2 行\n");
    EXPECT_EQ(InProcess({"add", " 古城 ", "\t故城"}).status, 0);
    EXPECT_EQ(InProcess({"query"}).out.find("辰巳=龙蛇\n") != std::string::npos, true);
    EXPECT_EQ(InProcess({"query", "风"}).out, "春风=和风\n");
    EXPECT_EQ(InProcess({"query", "城"}).out, "古城=故城\n");
    EXPECT_EQ(InProcess({"protect", "add", " 走访 "}).status, 0);
    EXPECT_EQ(InProcess({"protect", "list"}).out, "走访\n");
}

// Usage that would silently touch the wrong dictionary or state nothing.
TEST_F(NothingLostTest, EmptyDictionaryPathIsWrongUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--db", "", "add", "古城", "故城"},
          std::vector<std::string>{"--db=", "add", "古城", "故城"},
          std::vector<std::string>{"--db=", "query"}}) {
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(CommandLineMain(args, in, out, err), 2) << args[0];
        EXPECT_EQ(err.str().rfind("verdane-cli: --db 需要词库文件的路径，不能为空\n", 0), 0u)
            << err.str();
    }
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(CommandLineMain({"--help"}, in, out, err), 0);
    EXPECT_NE(out.str().find("原文中的“@@”会从结果中去掉"), std::string::npos);
    EXPECT_NE(out.str().find("verdane_error"), std::string::npos);
}

// Causes are worded in Chinese, never in the system's or SQLite's English alone.
TEST_F(NothingLostTest, CausesAreWordedInChinese) {
    fs::create_symlink(dir_.File("loop_b"), dir_.File("loop_a"));
    fs::create_symlink(dir_.File("loop_a"), dir_.File("loop_b"));
    WriteFile(dir_.File("in.txt"), "美丽");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"rewrite", "--mode", "2", dir_.File("loop_a")},
         "无法读取文件 “LOOP”：符号链接太多层（可能绕成了圈）"},
        {{"rewrite", "--mode", "2", dir_.File(std::string(300, 'x'))},
         "无法读取文件 “LONG”：文件名太长"},
        {{"rewrite", "--mode", "2", dir_.File("in.txt"), "--report", "/proc/version", "-o",
          dir_.File("out.txt")},
         "无法写入报告 “/proc/version”（原文件未改动）：没有权限"},
    };
    for (Case& c : cases) {
        std::string expected = c.message;
        if (expected.find("LOOP") != std::string::npos)
            expected.replace(expected.find("LOOP"), 4, dir_.File("loop_a"));
        if (expected.find("LONG") != std::string::npos)
            expected.replace(expected.find("LONG"), 4, dir_.File(std::string(300, 'x')));
        const RunResult r = InProcess(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "verdane-cli: " + expected + "\n");
    }
    // A dictionary whose table is a view: SQLite's text only after a Chinese cause.
    const std::string view_db = dir_.File("view.db");
    testing::MakeDatabase(view_db,
                          "create table t(benci text, jinyici text, bzdy integer);"
                          "create view jinyici as select * from t;");
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(CommandLineMain({"--db", view_db, "add", "古城", "故城"}, in, out, err), 1);
    EXPECT_EQ(err.str(),
              "verdane-cli: 无法添加：词库不能完成这项操作（SQLite：cannot modify jinyici because "
              "it is a view）\n");
}

// Where the system gives fewer threads than asked for, the run goes on with fewer, writes every
// file and ends with its summary.
TEST_F(NothingLostTest, FolderRunGoesOnWithTheThreadsItGets) {
    // Under an emulator the address-space limit bounds the emulator's own memory (its code
    // cache too), not the program's threads alone.
    if (VERDANE_CLI_EMULATED) GTEST_SKIP() << "the program runs under an emulator";
    const std::string in = dir_.File("in"), out = dir_.File("out");
    fs::create_directories(in);
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i) WriteFile(in + "/" + std::to_string(i) + ".txt", "美丽");
    // Each thread's stack takes 8 MiB of address space: 200 of them do not fit in 300 MiB. One
    // malloc arena, so that whether memory is left does not hang on how many arenas threads made.
    const RunResult r = RunCli({"--db", db_, "rewrite", "--mode", "2", in, "-o", out, "-j", "1000"},
                               "", {"env", "MALLOC_ARENA_MAX=1", "prlimit", "--as=314572800", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("verdane-cli: 无法创建更多工作线程（"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("共 200 篇：改写 200 篇"), std::string::npos) << r.err;
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(ReadFile(out + "/" + std::to_string(i) + ".txt"), "漂亮");
}

}  // namespace
}  // namespace verdane
