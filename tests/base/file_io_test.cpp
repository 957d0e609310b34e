#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/messages.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

TEST(FileIoTest, ReadingStopsAtTheLimitAndAtAZeroByte) {
    struct Case {
        std::string input;
        size_t limit;
        ReadOutcome::Kind kind;
        std::string bytes;
    } cases[] = {
        {"abc", 3, ReadOutcome::Ok, "abc"},
        {"abcd", 3, ReadOutcome::TooLarge, "abcd"},
        {std::string("ab\0cd", 5), 100, ReadOutcome::Ok, std::string("ab\0", 3)},
        {"", 0, ReadOutcome::Ok, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::string bytes = "stale";
        const ReadOutcome r = ReadStream(in, bytes, c.limit);
        EXPECT_EQ(r.kind, c.kind) << c.input;
        EXPECT_EQ(bytes, c.bytes) << c.input;
    }
    TempDir dir;
    std::string bytes;
    EXPECT_EQ(ReadFileBytes(dir.File("missing"), bytes).error, ENOENT);
    const ReadOutcome folder = ReadFileBytes(dir.path().string(), bytes);
    EXPECT_EQ(folder.kind, ReadOutcome::Failed);
    EXPECT_EQ(folder.error, EISDIR);
    EXPECT_EQ(ReadFileBytes("/dev/zero", bytes).kind, ReadOutcome::Ok);
    EXPECT_EQ(bytes, std::string(1, '\0'));
}

TEST(FileIoTest, ReplacingAFileKeepsItsModeAndLeavesNothingBehind) {
    // By path, and by name in an open folder (as a folder run writes).
    for (const bool in_folder : {false, true}) {
        TempDir dir;
        const std::string folder = dir.path().string();
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto replace = [&](const std::string& bytes) {
            return in_folder ? ReplaceFileAt(fd, folder, "out.txt", bytes)
                             : ReplaceFile(dir.File("out.txt"), bytes);
        };
        const std::string target = dir.File("out.txt");
        const mode_t old_mask = umask(022);
        EXPECT_EQ(replace("new"), 0);
        EXPECT_EQ(testing::ReadFile(target), "new");
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0644));
        chmod(target.c_str(), 0600);
        EXPECT_EQ(replace("newer"), 0);
        EXPECT_EQ(testing::ReadFile(target), "newer");
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
        umask(old_mask);
        std::string bytes;
        EXPECT_EQ(ReadFileBytesAt(fd, "out.txt", bytes).kind, ReadOutcome::Ok);
        EXPECT_EQ(bytes, "newer");
        EXPECT_EQ(ReadFileBytesAt(fd, "missing.txt", bytes).error, ENOENT);

        EXPECT_EQ(ReplaceFile(dir.File("no-folder/out.txt"), "x"), ENOENT);
        EXPECT_EQ(ReplaceFile(folder, "x"), EISDIR);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
        close(fd);
    }
}

TEST(MessagesTest, PositionsCausesAndLocales) {
    EXPECT_EQ(LocalToUtf8(TextPosition("ab\ncd", 4)), "第 2 行第 2 个字节");
    EXPECT_EQ(LocalToUtf8(TextPosition("ab", 0)), "第 1 行第 1 个字节");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(ENOENT)), "文件不存在");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(ENOSPC)), "磁盘空间不足");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(EROFS)), "文件系统是只读的");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(E2BIG)).rfind("系统错误（", 0), 0u);

    struct Case {
        const char* lc_all;
        bool gb18030;
    } cases[] = {
        {"zh_CN.GB18030", true}, {"zh_CN.GBK", true},    {"zh_CN.gb2312", true},
        {"C.UTF-8", false},      {"en_US.UTF-8", false}, {"C", false},
    };
    const char* old = getenv("LC_ALL");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        setenv("LC_ALL", c.lc_all, 1);
        EXPECT_EQ(LocaleIsGb18030(), c.gb18030) << c.lc_all;
    }
    if (old) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

}  // namespace
}  // namespace verdane
