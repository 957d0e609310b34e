// The command line under real faults: other programs holding the dictionary, a damaged
// dictionary, a full disk, closed or vanished standard streams.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "base/codepage.h"
#include "cli/cli.h"
#include "cli_runner.h"
#include "customwords/word_list.h"
#include "store/connection.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

// A word list of count pairs whose head words start with prefix.
std::string WordList(const std::string& prefix, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += prefix + std::to_string(i) + "=替换" + std::to_string(i) + "\n";
    }
    return list;
}

// How many custom pairs of the dictionary have a head word starting with prefix.
int CountPairs(const std::string& db, const std::string& prefix) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(raw, 10000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select count(*) from jinyici where bzdy=1 and benci like ? || '%'", -1,
                       &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
    const int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return count;
}

// Another program's connection holding the dictionary's exclusive lock while it lives.
class HeldLock {
  public:
    explicit HeldLock(const std::string& db) {
        sqlite3_open(db.c_str(), &raw_);
        EXPECT_EQ(sqlite3_exec(raw_, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~HeldLock() {
        sqlite3_exec(raw_, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(raw_);
    }

  private:
    sqlite3* raw_ = nullptr;
};

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

// Both imports end with all their pairs stored, or one fails with status 1 and stores nothing.
TEST_F(FaultTest, TwoImportsAtOnceLoseNothing) {
    testing::WriteFile(dir_.File("a.txt"), WordList("甲", 6000));
    testing::WriteFile(dir_.File("b.txt"), WordList("乙", 6000));
    RunResult a, b;
    std::thread ta([&] { a = RunCli({"--db", db_, "import", dir_.File("a.txt")}); });
    std::thread tb([&] { b = RunCli({"--db", db_, "import", dir_.File("b.txt")}); });
    ta.join();
    tb.join();
    for (auto [r, prefix] : {std::pair{&a, "甲"}, std::pair{&b, "乙"}}) {
        if (r->status == 0) {
            EXPECT_EQ(CountPairs(db_, prefix), 6000) << r->out;
            EXPECT_NE(r->out.find("已添加 6000 对"), std::string::npos) << r->out;
        } else {
            EXPECT_EQ(r->status, 1);
            EXPECT_NE(r->err.find("正被其他程序使用"), std::string::npos) << r->err;
            EXPECT_EQ(CountPairs(db_, prefix), 0);
        }
    }
}

// A lock that another program keeps past the busy timeout fails the import; nothing is kept.
TEST_F(FaultTest, ImportUnderAHeldLockFailsAndStoresNothing) {
    testing::WriteFile(dir_.File("a.txt"), WordList("甲", 10));
    RunResult r;
    {
        HeldLock lock(db_);
        r = RunCli({"--db", db_, "import", dir_.File("a.txt")});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("：词库文件正被其他程序使用，请稍后再试\n"), std::string::npos) << r.err;
    EXPECT_EQ(CountPairs(db_, "甲"), 0);

    // The library's import on its own, with the lock taken after the dictionary was checked.
    SetBusyTimeoutMs(100);
    ImportResult result;
    {
        HeldLock lock(db_);
        result = ImportWordLists(db_, {{"a", WordList("甲", 10)}});
    }
    SetBusyTimeoutMs(5000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(LocalToUtf8(result.message),
              "导入失败，词库未作任何改动：词库文件正被其他程序使用，请稍后再试");
    EXPECT_EQ(CountPairs(db_, "甲"), 0);
}

// Reads wait for a writer that takes and releases the lock instead of failing at once.
TEST_F(FaultTest, RewritesWaitForAWriterThatComesAndGoes) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        sqlite3* raw = nullptr;
        sqlite3_open(db_.c_str(), &raw);
        sqlite3_busy_timeout(raw, 10000);
        while (!stop) {
            sqlite3_exec(raw, "begin exclusive", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sqlite3_close(raw);
    });
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
        std::istringstream in("美丽的城市");
        std::ostringstream out, err;
        const int status = CommandLineMain({"--db", db_, "rewrite", "--mode", "2"}, in, out, err);
        if (status != 0 || out.str() != "漂亮的城市") ++failures;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failures, 0);

    // One held past the busy timeout is reported, not taken for "no pairs".
    SetBusyTimeoutMs(100);
    HeldLock lock(db_);
    std::istringstream in("美丽的城市");
    std::ostringstream out, err;
    EXPECT_EQ(CommandLineMain({"--db", db_, "rewrite", "--mode", "2"}, in, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("词库文件正被其他程序使用"), std::string::npos) << err.str();
    SetBusyTimeoutMs(5000);
}

// Pages of the dictionary overwritten with random bytes: every mode fails with the cause.
TEST_F(FaultTest, DamagedDictionaryIsReportedInEveryMode) {
    const std::string damaged = dir_.File("damaged.db");
    std::filesystem::copy_file(VERDANE_SHIPPED_DB, damaged);
    std::string bytes = testing::ReadFile(damaged);
    ASSERT_GT(bytes.size(), 3u * 4096);
    std::mt19937 random(8);
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
    testing::WriteFile(damaged, bytes);
    testing::WriteFile(dir_.File("in.txt"), "我们兴致勃勃地走访了古城，可谓美轮美奂。");
    for (const char* mode : {"2", "4", "custom"}) {
        const RunResult r =
            RunCli({"--db", damaged, "rewrite", "--mode", mode, dir_.File("in.txt")});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_NE(r.err.find("词库文件已损坏或不是词库"), std::string::npos) << mode << r.err;
    }
}

// Writing onto a full file system: the target keeps its old content and no temporary file
// stays behind; the same for an import into a dictionary on it.
TEST_F(FaultTest, FullDiskLeavesTheTargetAndTheDictionaryAsTheyWere) {
    TempDir mount_point;
    if (mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=96k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point.path().string()};

    const std::string input = mount_point.File("article.txt");
    std::string article;
    while (article.size() < 60000) article += "美丽的城市。\n";
    testing::WriteFile(input, article);
    // The rewritten text needs more room than is left beside the input.
    const RunResult r =
        RunCli({"--db", db_, "rewrite", "--mode", "2", input, "-o", input, "--encoding", "utf-8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("（原文件未改动）：磁盘空间不足"), std::string::npos) << r.err;
    EXPECT_TRUE(testing::ReadFile(input) == article);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount_point.path()),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove(input);

    const std::string db = mount_point.File("dzall.db");
    std::filesystem::copy_file(db_, db);
    const std::string before = testing::ReadFile(db);
    testing::WriteFile(dir_.File("big.txt"), WordList("甲", 20000));
    const RunResult i = RunCli({"--db", db, "import", dir_.File("big.txt")});
    EXPECT_EQ(i.status, 1);
    EXPECT_NE(i.err.find("词库未作任何改动：磁盘空间不足"), std::string::npos) << i.err;
    EXPECT_TRUE(testing::ReadFile(db) == before);
    EXPECT_EQ(RunCli({"--db", db, "query"}).status, 0);
}

TEST_F(FaultTest, StandardStreamsThatFail) {
    testing::WriteFile(dir_.File("in.txt"), "美丽的城市");
    struct Case {
        const char* name;
        std::string stdin_file;   // empty: closed
        std::string stdout_file;  // empty: closed; "captured": a file of the runner's
        const char* argument;     // the input file, if any
        const char* message;
    } cases[] = {
        {"full disk", dir_.File("in.txt"), "/dev/full", nullptr, "无法写入标准输出：磁盘空间不足"},
        {"closed output", dir_.File("in.txt"), "", nullptr, "无法写入标准输出：未打开或已关闭"},
        {"closed input", "", "captured", nullptr, "无法读取标准输入：未打开或已关闭"},
        {"folder as input", dir_.path().string(), "captured", nullptr,
         "无法读取标准输入：这是一个文件夹"},
        {"endless zeros", dir_.File("in.txt"), "captured", "/dev/zero",
         "文件 “/dev/zero”含有空字节（第 1 行第 1 个字节）"},
    };
    for (const Case& c : cases) {
        CliSetup setup;
        setup.stdin_file = c.stdin_file;
        setup.close_stdin = c.stdin_file.empty();
        setup.close_stdout = c.stdout_file.empty();
        if (c.stdout_file != "captured") setup.stdout_file = c.stdout_file;
        std::vector<std::string> args = {"--db", db_, "rewrite", "--mode", "2"};
        if (c.argument) args.push_back(c.argument);
        const RunResult r = RunCliWith(args, setup);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, std::string("verdane-cli: ") + c.message + "\n") << c.name;
    }
}

// A reader that has gone (with SIGPIPE ignored) ends the program quietly with status 1.
TEST_F(FaultTest, VanishedReaderEndsQuietly) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::string article;
    while (article.size() < 200000) article += "美丽的城市。\n";
    testing::WriteFile(dir_.File("in.txt"), article);
    CliSetup setup;
    setup.stdin_file = dir_.File("in.txt");
    setup.stdout_fd = fds[1];
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const RunResult r = RunCliWith({"--db", db_, "rewrite", "--mode", "2"}, setup);
    sigaction(SIGPIPE, &old, nullptr);
    close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

TEST_F(FaultTest, OutputGoesThroughATemporaryFileOrToStandardOutput) {
    const std::string target = dir_.File("out.txt");
    testing::WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, dir_.File("link.txt"));
    std::istringstream in("美丽");
    std::ostringstream out, err;
    ASSERT_EQ(CommandLineMain({"--db", db_, "rewrite", "--mode", "2", "-o", dir_.File("link.txt")},
                              in, out, err),
              0)
        << err.str();
    EXPECT_EQ(testing::ReadFile(target), "漂亮");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("link.txt")));
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              3);  // dzall.db, out.txt, link.txt

    std::istringstream in2("美丽");
    std::ostringstream out2, err2;
    EXPECT_EQ(CommandLineMain({"--db", db_, "rewrite", "--mode", "2", "-o", "-"}, in2, out2, err2),
              0);
    EXPECT_EQ(out2.str(), "漂亮");
}

// The dictionary path is used exactly as given, whatever its bytes, and never created.
TEST_F(FaultTest, DictionaryPathIsUsedExactly) {
    const std::string odd = dir_.File("词库\xFF.db");
    std::filesystem::copy_file(db_, odd);
    std::istringstream in("美丽");
    std::ostringstream out, err;
    EXPECT_EQ(CommandLineMain({"--db", odd, "rewrite", "--mode", "2"}, in, out, err), 0)
        << err.str();
    EXPECT_EQ(out.str(), "漂亮");
    std::filesystem::remove(odd);
    std::istringstream in2("美丽");
    std::ostringstream out2, err2;
    EXPECT_EQ(CommandLineMain({"--db", odd, "rewrite", "--mode", "2"}, in2, out2, err2), 1);
    EXPECT_NE(err2.str().find("：文件不存在"), std::string::npos) << err2.str();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace verdane
