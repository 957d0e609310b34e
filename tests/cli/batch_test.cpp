// Many articles in one run: a folder tree over worker threads, and JSON Lines streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

// Each test gets a fresh TempDir with a small dictionary at db_. The in_ and out_ paths are only
// named here, and the tests create them as they need.
class BatchTest : public ::testing::Test {
  protected:
    // The dictionary is built before every test, so each run has a database to load.
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    // Puts the database and the mode 2 rewrite options before the test's own arguments and runs
    // them through RunCli.
    RunResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db_, "rewrite", "--mode", "2"});
        return RunCli(args);
    }
    // In-process, for outcomes that need no files of their own.
    RunResult InProcess(std::vector<std::string> args, const std::string& input = "") {
        // Uses the same prefix as Cli, but calls CommandLineMain directly with string streams for
        // input, output and errors, and returns the status with both texts.
        args.insert(args.begin(), {"--db", db_, "rewrite", "--mode", "2"});
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = CommandLineMain(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    // Every entry below folder, as paths relative to it.
    static std::set<std::string> Entries(const std::string& folder) {
        std::set<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            // Paths are relative to the folder, and folders are listed as well, such as sub and
            // sub/deep.
            entries.insert(fs::relative(e.path(), folder).string());
        }
        return entries;
    }

    TempDir dir_;
    // Members are initialised in declaration order, so dir_ already exists when these paths are
    // built from it.
    const std::string db_ = dir_.File("dzall.db");
    const std::string in_ = dir_.File("in"), out_ = dir_.File("out");
};

TEST_F(BatchTest, FolderRewritesEveryArticleAsTheSingleFileRewriteAndReportsFailures) {
    const std::map<std::string, std::string> good = {
        {"a.txt", "美丽的城市\n"},
        {"empty.txt", ""},
        {"sub/b.txt", "自强不息，美丽又漂亮。"},
        {"sub/deep/C.TXT", "美丽美丽"},
    };
    fs::create_directories(in_ + "/sub/deep");
    for (const auto& [name, text] : good) WriteFile(in_ + "/" + name, text);
    // Only .txt files count as articles, whatever the case of the extension: C.TXT is rewritten
    // and notes.md is neither rewritten nor counted.
    WriteFile(in_ + "/notes.md", "美丽");           // not an article
    WriteFile(in_ + "/sub/bad.txt", "美丽\n\xFF");  // not UTF-8
    // Reading this one fails (with an I/O error), whoever runs the test.
    fs::create_symlink("/proc/self/mem", in_ + "/unreadable.txt");

    // The run uses two workers. Any failure makes the status 1, and a folder run prints nothing on
    // standard output.
    const RunResult r = Cli({in_, "-o", out_, "-j", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("verdane-cli: 文件 “" + in_ +
                         "/sub/bad.txt”不是有效的 UTF-8 文本（第 2 行第 1 个字节），已跳过\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("verdane-cli: 无法读取文件 “" + in_ + "/unreadable.txt”："),
              std::string::npos)
        << r.err;
    // Six articles are counted: four rewritten and two failures, the file that is not UTF-8 and
    // the unreadable one.
    EXPECT_NE(r.err.find("共 6 篇：改写 4 篇，跳过已有 0 篇，失败 2 处；"), std::string::npos)
        << r.err;
    // Each output must equal what a single-file rewrite prints for the same input.
    for (const auto& [name, text] : good) {
        const RunResult single = Cli({in_ + "/" + name});
        EXPECT_EQ(ReadFile(out_ + "/" + name), single.out) << name;
    }
    EXPECT_EQ(ReadFile(out_ + "/a.txt"), "漂亮的城市\n");
    // Only the articles, no temporary files.
    EXPECT_EQ(Entries(out_), (std::set<std::string>{"a.txt", "empty.txt", "sub", "sub/b.txt",
                                                    "sub/deep", "sub/deep/C.TXT"}));
}

TEST_F(BatchTest, FolderInGb18030) {
    fs::create_directories(in_);
    WriteFile(in_ + "/a.txt", Utf8ToLocal("美丽的城市"));
    // The second round writes into an output folder that already exists and must still rewrite the
    // article rather than fail.
    for (int round = 0; round < 2; ++round) {
        const RunResult r = Cli({"--encoding", "gb18030", in_, "-o", out_});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("共 1 篇：改写 1 篇"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("替换词语 1 次"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(out_ + "/a.txt"), Utf8ToLocal("漂亮的城市"));
    }
    // An output folder inside the input folder is refused (see nothing_lost_test.cpp).
    EXPECT_EQ(Cli({"--encoding", "gb18030", in_, "-o", in_ + "/rewritten"}).status, 2);
}

TEST_F(BatchTest, OptionsThatDoNotFitTheFormAreRefused) {
    fs::create_directories(in_);
    // a.txt sits beside the input folder, for the cases that name a single file.
    WriteFile(dir_.File("a.txt"), "美丽");
    // Each set of arguments must be refused with status 2 and an error that begins with the given
    // message. The in_ + "/" case shows that a trailing slash does not hide that output and input
    // are the same folder.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in_}, "改写文件夹需要 -o 输出文件夹"},
        {{in_, "-o", "-"}, "改写文件夹需要 -o 输出文件夹"},
        {{in_, "-o", in_ + "/"}, "输出文件夹不能是输入文件夹，也不能在它里面或包含它"},
        {{in_, "-o", out_, "-j", "0"}, "-j 需要 1 到 1024 之间的整数：0"},
        {{in_, "-o", out_, "-j", "x"}, "-j 需要 1 到 1024 之间的整数：x"},
        {{dir_.File("a.txt"), "-j", "2"}, "-j 和 --skip-existing 只用于改写文件夹"},
        {{"--jsonl", dir_.File("a.txt")}, "--jsonl 从标准输入读取，不接受输入文件"},
        {{"--jsonl", "-o", out_}, "--jsonl 的结果写到标准输出，不接受 -o"},
        {{"--jsonl", "--encoding", "gbk"}, "JSON Lines 总是 UTF-8"},
    };
    for (const Case& c : cases) {
        const RunResult r = InProcess(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // rfind at position 0 checks that the error begins with the message.
        EXPECT_EQ(r.err.rfind("verdane-cli: " + c.message, 0), 0u) << r.err;
    }
    // No refused run may create the output folder.
    EXPECT_FALSE(fs::exists(out_));
}

// A run ended by SIGTERM leaves only whole articles; --skip-existing does the rest.
TEST_F(BatchTest, InterruptedFolderRunIsFinishedWithSkipExisting) {
    // With this many files the run is still going when the tenth output appears.
    constexpr int kFiles = 1500;
    fs::create_directories(in_);
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(in_ + "/" + std::to_string(i) + ".txt", "美丽的城市 " + std::to_string(i));
    }
    const std::string err = dir_.File("err");
    // The child sends its standard error to a file and execs the program directly, leaving the
    // test a pid it can signal; _exit(127) runs only if exec fails.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        execl(VERDANE_CLI, VERDANE_CLI, "--db", db_.c_str(), "rewrite", "--mode", "2", in_.c_str(),
              "-o", out_.c_str(), "-j", "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Stopped once the first articles are there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Checks every millisecond, for up to 30 seconds, whether 10.txt has appeared.
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The error_code overload keeps the check from throwing while the output folder does not
        // exist yet.
        if (fs::exists(out_ + "/10.txt", ec)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::set<std::string> written = Entries(out_);
    // A run that ended on its own was never interrupted, so the test fails. Otherwise the program
    // must have died by SIGTERM after printing its notice that it was interrupted.
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_NE(ReadFile(err).find("已中断"), std::string::npos) << ReadFile(err);
    } else {
        ADD_FAILURE() << "the run ended before it could be interrupted";
    }
    // Every file left must be a whole article, named N.txt and holding exactly its rewritten text,
    // so no partial or temporary file survives the signal.
    for (const std::string& name : written) {
        ASSERT_EQ(name.size() > 4 && name.substr(name.size() - 4) == ".txt", true) << name;
        EXPECT_EQ(ReadFile(out_ + "/" + name), "漂亮的城市 " + name.substr(0, name.size() - 4));
    }

    // The second run skips each article already written and rewrites the rest, so the two counts
    // add up to kFiles.
    const RunResult r = Cli({in_, "-o", out_, "--skip-existing"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("共 " + std::to_string(kFiles) + " 篇：改写 " +
                         std::to_string(kFiles - written.size()) + " 篇，跳过已有 " +
                         std::to_string(written.size()) + " 篇，失败 0 处"),
              std::string::npos)
        << r.err;
    const std::set<std::string> all = Entries(out_);
    ASSERT_EQ(all.size(), static_cast<size_t>(kFiles));
    // Every 97th file is checked, not all 1500.
    for (int i = 0; i < kFiles; i += 97) {
        EXPECT_EQ(ReadFile(out_ + "/" + std::to_string(i) + ".txt"),
                  "漂亮的城市 " + std::to_string(i));
    }
}

TEST_F(BatchTest, JsonLinesKeepOtherFieldsAndGiveBadLinesAnError) {
    // The lines cover a full object with extra fields, an empty text, invalid JSON, an empty line,
    // an array, a missing text field, a text holding a zero byte, and a last line with no line
    // end.
    const std::string input =
        "{\"id\":7,\"text\":\"美丽的城市，美丽的人\",\"tags\":[\"a\",{\"b\":null}],\"score\":1.5}\n"
        "{\"text\":\"\"}\n"
        "not json\n"
        "\n"
        "[1,2]\n"
        "{\"id\":8,\"body\":\"美丽\"}\n"
        "{\"text\":\"a\\u0000b\"}\n"
        "{\"text\":\"\\u7f8e\\u4e3d\",\"changes\":\"old\"}";  // no line end at the end
    const RunResult r = InProcess({"--jsonl"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each input line gets one output line, in order. Good lines keep their fields and gain count,
    // rate and replacements. In these rows, rate is replaced characters over all characters: two
    // words of two characters in a ten-character text give 0.4. A bad line gets verdane_error with
    // its line number, and a bad object keeps its own fields beside the error.
    EXPECT_EQ(
        r.out,
        "{\"id\":7,\"text\":\"漂亮的城市，漂亮的人\",\"tags\":[\"a\",{\"b\":null}],"
        "\"score\":1.5,\"count\":2,\"rate\":0.4,\"replacements\":2}\n"
        "{\"text\":\"\",\"count\":0,\"rate\":0.0,\"replacements\":0}\n"
        "{\"verdane_error\":\"第 3 行不是有效的 JSON\"}\n"
        "{\"verdane_error\":\"第 4 行是空行\"}\n"
        "{\"verdane_error\":\"第 5 行不是 JSON 对象\"}\n"
        "{\"id\":8,\"body\":\"美丽\",\"verdane_error\":\"第 6 行缺少字符串字段 text\"}\n"
        "{\"text\":\"a\\u0000b\",\"verdane_error\":\"第 7 行的 text 含有空字节（第 1 行第 2 "
        "个字节）\"}\n"
        // A field of the line's own that the program also writes is kept as it was.
        "{\"text\":\"漂亮\",\"changes\":\"old\",\"count\":1,\"rate\":1.0,\"replacements\":1}\n");
}

// Workers that write files and create folders at the same time must not see each other's
// umask: every output gets the permissions the user's umask gives.
TEST_F(BatchTest, FolderOutputsGetTheUmasksPermissionsWithManyWorkers) {
    // 40 folders of 50 files give four workers many folders to create and files to write at the
    // same time.
    constexpr int kFolders = 40, kPerFolder = 50;
    for (int f = 0; f < kFolders; ++f) {
        fs::create_directories(in_ + "/" + std::to_string(f));
        for (int i = 0; i < kPerFolder; ++i)
            WriteFile(in_ + "/" + std::to_string(f) + "/" + std::to_string(i) + ".txt", "美丽");
    }
    // The umask is changed only for the run. With 022, no output may be writable by group or
    // others.
    const mode_t old_mask = umask(022);
    const RunResult r = Cli({in_, "-o", out_, "-j", "4"});
    umask(old_mask);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
        const fs::perms p = e.status().permissions();
        EXPECT_EQ(p & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << e.path();
        // Folders have their permissions checked too, but only regular files are counted.
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, static_cast<size_t>(kFolders * kPerFolder));
}

// The rewritten text is written as the JSON library writes strings: quotes, backslashes and
// control characters escaped, everything else (Chinese, DEL, the slash) as it stands. Every
// other field stays as it was written.
TEST_F(BatchTest, JsonLinesEscapeStringsAsTheJsonLibraryDoes) {
    const std::string input = R"({"k\"ey":"a\\b\n\t\u0001\u007f/\b\f\r","n":[1,"\u001f"],)"
                              R"("text":"美丽\"引号\"\\反斜杠\n换行\u001f\u0008\u007f末尾"})";
    // The JSON library itself escapes the expected text, so the output is compared directly with
    // its escaping.
    const std::string text = nlohmann::json("漂亮\"引号\"\\反斜杠\n换行\x1f\b\x7f末尾").dump();
    // Adding 7 skips the seven bytes of "text": , so everything before the value must come out
    // byte for byte as it went in.
    const size_t at = input.find("\"text\":") + 7;
    const RunResult r = InProcess({"--jsonl"}, input + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A rate of 0.1111 is the two replaced characters over the 18 characters of the text.
    EXPECT_EQ(r.out,
              input.substr(0, at) + text + ",\"count\":1,\"rate\":0.1111,\"replacements\":1}\n");
}

// Pipeline engines feed one record and wait for its answer: each line is answered at once.
TEST_F(BatchTest, JsonLinesStreamLineByLine) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reads records from one pipe and answers on the other. Both processes close the
    // ends they do not use, so closing the write end later gives the child end of input.
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        execl(VERDANE_CLI, VERDANE_CLI, "--db", db_.c_str(), "rewrite", "--mode", "2", "--jsonl",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    // Reads one byte at a time up to a line end and waits at most 10 seconds for each byte. A
    // timeout, end of file or error returns whatever was read so far.
    auto read_line = [&] {
        std::string line;
        char c;
        pollfd p{from_child[0], POLLIN, 0};
        while (poll(&p, 1, 10'000) == 1 && read(from_child[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    };
    // Each record is written and its answer read before the next is sent, so an answer that waited
    // for more input or for end of input would time out.
    for (int i = 0; i < 3; ++i) {
        const std::string record = "{\"n\":" + std::to_string(i) + ",\"text\":\"美丽\"}\n";
        ASSERT_EQ(write(to_child[1], record.data(), record.size()),
                  static_cast<ssize_t>(record.size()));
        EXPECT_EQ(read_line(),
                  "{\"n\":" + std::to_string(i) +
                      ",\"text\":\"漂亮\",\"count\":1,\"rate\":1.0,\"replacements\":1}");
    }
    // Closing the child's input must end it with no further output and an exit status of 0.
    close(to_child[1]);
    EXPECT_EQ(read_line(), "");
    close(from_child[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace verdane
