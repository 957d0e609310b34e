/*
 * Tests the file helpers: bounded reads of streams and files, replacing a file by path or by name
 * in an open folder, checking whether two folders overlap, reading lines with a length cap,
 * two-step replacements whose content is prepared before it is committed, spooling, and the
 * message texts. Each test makes its own TempDir, and several count the folder's entries
 * afterwards to prove that no temporary file is left. Most cases sit in tables of inputs and
 * expected outcomes that a loop checks, with the input printed when a check fails. The messages
 * test sets LC_ALL for its locale cases and restores it afterwards.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

TEST(FileIoTest, ReadingStopsAtTheLimitAndAtAZeroByte) {
    // Each row gives an input, a byte limit, the expected outcome and the expected bytes. Going
    // over the limit still hands back what was read, four bytes for a limit of three, with
    // TooLarge. A zero byte ends the content but is kept, so "ab\0cd" gives the three bytes
    // "ab\0".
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
        // The output starts as "stale", so each case proves that ReadStream replaces it rather
        // than appending; the empty case expects "" back.
        std::string bytes = "stale";
        const ReadOutcome r = ReadStream(in, bytes, c.limit);
        EXPECT_EQ(r.kind, c.kind) << c.input;
        EXPECT_EQ(bytes, c.bytes) << c.input;
    }
    TempDir dir;
    std::string bytes;
    // A missing file reports ENOENT through the outcome's error field.
    EXPECT_EQ(ReadFileBytes(dir.File("missing"), bytes).error, ENOENT);
    // A folder gives Failed with EISDIR, not an empty success.
    const ReadOutcome folder = ReadFileBytes(dir.path().string(), bytes);
    EXPECT_EQ(folder.kind, ReadOutcome::Failed);
    EXPECT_EQ(folder.error, EISDIR);
    // /dev/zero never ends, so this read succeeds only because reading stops at the first zero
    // byte, which is kept as the single byte of the result.
    EXPECT_EQ(ReadFileBytes("/dev/zero", bytes).kind, ReadOutcome::Ok);
    EXPECT_EQ(bytes, std::string(1, '\0'));
}

TEST(FileIoTest, ReplacingAFileKeepsItsModeAndLeavesNothingBehind) {
    // By path, and by name in an open folder (as a folder run writes).
    for (const bool in_folder : {false, true}) {
        TempDir dir;
        const std::string folder = dir.path().string();
        // The folder descriptor serves ReplaceFileAt and ReadFileBytesAt; it stays open for the
        // whole iteration and is closed at its end.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Picks one of the two ways of replacing, so the same checks run against both.
        const auto replace = [&](const std::string& bytes) {
            return in_folder ? ReplaceFileAt(fd, folder, "out.txt", bytes)
                             : ReplaceFile(dir.File("out.txt"), bytes);
        };
        const std::string target = dir.File("out.txt");
        // A umask of 022 makes a newly created file's mode predictable (0644); the old mask is
        // restored once the mode checks are done.
        const mode_t old_mask = umask(022);
        EXPECT_EQ(replace("new"), 0);
        EXPECT_EQ(testing::ReadFile(target), "new");
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0644));
        // Once the mode is narrowed, a replacement must keep 0600 rather than take the umask's
        // mode as a fresh file would.
        chmod(target.c_str(), 0600);
        EXPECT_EQ(replace("newer"), 0);
        EXPECT_EQ(testing::ReadFile(target), "newer");
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
        umask(old_mask);
        std::string bytes;
        EXPECT_EQ(ReadFileBytesAt(fd, "out.txt", bytes).kind, ReadOutcome::Ok);
        EXPECT_EQ(bytes, "newer");
        EXPECT_EQ(ReadFileBytesAt(fd, "missing.txt", bytes).error, ENOENT);

        // A missing parent folder fails with ENOENT, and a target that is itself a folder fails
        // with EISDIR.
        EXPECT_EQ(ReplaceFile(dir.File("no-folder/out.txt"), "x"), ENOENT);
        EXPECT_EQ(ReplaceFile(folder, "x"), EISDIR);
        // Only out.txt may remain: neither the successful replacements nor the failed ones may
        // leave a temporary file in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
        close(fd);
    }
}

TEST(FileIoTest, FoldersOverlapHoweverTheyAreSpelled) {
    TempDir dir;
    const std::string p = dir.File("p");
    std::filesystem::create_directories(p + "/a/b");
    std::filesystem::create_directories(dir.File("pa"));
    // link points at p/a, so it names the same folder under another spelling.
    std::filesystem::create_directory_symlink(p + "/a", dir.File("link"));
    // Each pair is checked both ways round, since overlap must not depend on order. The rows cover
    // trailing and doubled slashes, nesting, "..", links, tails that do not exist yet, and names
    // that only share a prefix, such as p and pa.
    struct Case {
        std::string a, b;
        bool overlap;
    } cases[] = {
        {p, p, true},
        {p + "/", p + "//", true},
        {p + "/a", p, true},  // inside, either way round
        {p, p + "/a/b", true},
        {p + "/a/b/..", p + "/a", true},             // ".."
        {dir.File("link"), p + "/a", true},          // a link
        {dir.File("link") + "/..", p + "/a", true},  // ".." after a link goes up from its target
        {p + "/a/new/deeper", p, true},              // not there yet
        {p + "/new/../a", p + "/a/b", true},
        {p, dir.File("pa"), false},  // one name begins with the other
        {p + "/a", dir.File("pa"), false},
        {p + "/a/new", p + "/a/other", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoldersOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
        EXPECT_EQ(FoldersOverlap(c.b, c.a), c.overlap) << c.b << " " << c.a;
    }
    // The link is followed before ".." is applied, so link/x/../y resolves to p/a/y.
    EXPECT_EQ(ResolvedPath(dir.File("link") + "/x/../y"), p + "/a/y");
}

TEST(FileIoTest, LinesAreKeptUpToTheLimitAndAZeroByte) {
    // With a limit of 3, "abcdef" keeps "abc" with the flag set, and reading goes on at "xy". A
    // line of exactly the limit, "abc", is not too long. A final line end adds no empty line, so
    // "ab\n\n" gives two lines. A zero byte ends the kept text but stays in it, giving "a\0", and
    // the rest of that line is dropped.
    struct Case {
        std::string input;
        size_t limit;
        std::vector<std::pair<std::string, bool>> lines;  // kept, too long
    } cases[] = {
        {"ab\ncd", 10, {{"ab", false}, {"cd", false}}},
        {"ab\n\n", 10, {{"ab", false}, {"", false}}},
        {"abcdef\nxy\n", 3, {{"abc", true}, {"xy", false}}},
        {"abc\n", 3, {{"abc", false}}},
        {std::string("a\0bc\nd", 6), 10, {{std::string("a\0", 2), false}, {"d", false}}},
        {std::string(200000, 'x') + "\nend",
         100000,
         {{std::string(100000, 'x'), true}, {"end", false}}},
        {std::string(200000, 'x') + "\nend",
         300000,
         {{std::string(200000, 'x'), false}, {"end", false}}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::string line;
        bool too_long = false;
        std::vector<std::pair<std::string, bool>> lines;
        while (ReadLine(in, line, c.limit, &too_long)) lines.emplace_back(line, too_long);
        EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20);
        // Skipping over an overlong line must not leave the stream bad.
        EXPECT_FALSE(in.bad());
    }
}

// Several replacements are all prepared before any is committed; one that cannot be prepared
// leaves every target as it was and nothing behind.
TEST(FileIoTest, ReplacementsInTwoSteps) {
    TempDir dir;
    testing::WriteFile(dir.File("a"), "old a");
    {
        FileReplacement a, b;
        ASSERT_EQ(a.Prepare(dir.File("a"), "new a"), 0);
        ASSERT_EQ(b.Prepare(dir.File("b"), "new b"), 0);
        // Prepare alone changes nothing visible: a keeps its old content and b does not exist
        // until its Commit.
        EXPECT_EQ(testing::ReadFile(dir.File("a")), "old a");
        EXPECT_FALSE(std::filesystem::exists(dir.File("b")));
        EXPECT_EQ(a.Commit(), 0);
        EXPECT_EQ(b.Commit(), 0);
    }
    EXPECT_EQ(testing::ReadFile(dir.File("a")), "new a");
    EXPECT_EQ(testing::ReadFile(dir.File("b")), "new b");
    {
        FileReplacement a, c;
        ASSERT_EQ(a.Prepare(dir.File("a"), "newer a"), 0);
        // This Prepare fails because the folder "no" is missing; both objects then go out of scope
        // without a Commit.
        EXPECT_EQ(c.Prepare(dir.File("no/c"), "c"), ENOENT);
    }  // neither committed
    EXPECT_EQ(testing::ReadFile(dir.File("a")), "new a");
    // Only a and b remain, so destroying uncommitted replacements removes whatever Prepare had
    // staged.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

// Content of a few MiB made in pieces of odd sizes, so that copies of it cross their chunks.
std::string MadeContent() {
    std::string content;
    // Numbers are joined by commas, with a line end after each multiple of 7, until the content
    // passes 3 MiB plus 12345 bytes.
    for (size_t i = 0; content.size() < (size_t{3} << 20) + 12345; ++i)
        content += std::to_string(i) + (i % 7 ? "," : "\n");
    return content;
}

ContentProducer Producing(const std::string& content, int* calls) {
    // The producer counts its calls and hands the content to the sink in pieces of 70001 bytes,
    // stopping as soon as the sink returns false. It holds content by reference, so content must
    // outlive it.
    return [&content, calls](const ContentSink& put) {
        ++*calls;
        for (size_t at = 0; at < content.size(); at += 70001) {
            if (!put(std::string_view(content).substr(at, 70001))) return;
        }
    };
}

TEST(FileIoTest, MadeContentIsWrittenOnceAndWhereverItGoes) {
    const std::string content = MadeContent();
    TempDir dir;
    testing::WriteFile(dir.File("old"), "old");
    const std::string held = dir.File("held");  // a file the program holds open, by descriptor
    const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The path to prepare and the file to check differ only for the descriptor case, where the
    // path goes through /proc/self/fd to the held file.
    const struct {
        const char* name;
        std::string path, check;
        bool taken_meanwhile;  // another program makes the file between the two steps
    } cases[] = {
        {"a new file", dir.File("new"), dir.File("new"), false},
        {"an existing file", dir.File("old"), dir.File("old"), false},
        {"a new file whose name is taken meanwhile", dir.File("late"), dir.File("late"), true},
        {"a descriptor, written on commit", "/proc/self/fd/" + std::to_string(fd), held, false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        const ContentProducer produce = Producing(content, &calls);
        FileReplacement replacement;
        ASSERT_EQ(replacement.Prepare(c.path, produce), 0) << c.name;
        // Prepare draws the content exactly once, and the check after Commit confirms that Commit
        // does not call the producer again.
        EXPECT_EQ(calls, 1) << c.name;
        // Before Commit the checked file must not hold the content yet.
        EXPECT_NE(testing::ReadFile(c.check), content) << c.name;
        // A file created by someone else between the two steps must not make Commit fail; the
        // prepared content replaces it.
        if (c.taken_meanwhile) testing::WriteFile(c.path, "theirs");
        EXPECT_EQ(replacement.Commit(), 0) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        // Comparing with == inside EXPECT_TRUE keeps a failing check from printing several MiB of
        // content.
        EXPECT_TRUE(testing::ReadFile(c.check) == content) << c.name;
    }
    close(fd);
    // Only the files themselves are left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              4);

    // A full device takes nothing: the failure shows on commit.
    int calls = 0;
    const ContentProducer produce = Producing(content, &calls);
    FileReplacement full;
    ASSERT_EQ(full.Prepare("/dev/full", produce), 0);
    EXPECT_EQ(full.Commit(), ENOSPC);
}

TEST(FileIoTest, SpoolFileGivesBackWhatWasWritten) {
    const std::string content = MadeContent();
    int calls = 0;
    SpoolFile spool;
    std::string back;
    EXPECT_EQ(spool.ReadBack([&back](std::string_view) { return true; }), EBADF);  // not filled
    ASSERT_EQ(spool.Fill(Producing(content, &calls)), 0);
    const ContentSink keep = [&back](std::string_view piece) {
        back += piece;
        return true;
    };
    // The spool can be read back more than once: a full read here, then a second one stopped
    // early.
    ASSERT_EQ(spool.ReadBack(keep), 0);
    EXPECT_TRUE(back == content);
    // A reader that wants no more stops the reading.
    size_t pieces = 0;
    // The reader returns false on its second piece, so exactly two pieces are delivered and
    // ReadBack still returns 0: stopping early is not an error.
    EXPECT_EQ(spool.ReadBack([&pieces](std::string_view) { return ++pieces < 2; }), 0);
    EXPECT_EQ(pieces, 2u);
}

TEST(MessagesTest, PositionsCausesAndLocales) {
    EXPECT_EQ(LocalToUtf8(TextPosition("ab\ncd", 4)), "第 2 行第 2 个字节");
    EXPECT_EQ(LocalToUtf8(TextPosition("ab", 0)), "第 1 行第 1 个字节");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(ENOENT)), "文件不存在");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(ENOSPC)), "磁盘空间不足");
    EXPECT_EQ(LocalToUtf8(SystemErrorText(EROFS)), "文件系统是只读的");
    // A number with no text of its own falls back to a generic text that carries the number, 7 for
    // E2BIG.
    EXPECT_EQ(LocalToUtf8(SystemErrorText(E2BIG)), "系统错误（错误号 7）");
    // Never the system's English.
    for (int errnum : {ELOOP, ENAMETOOLONG, ENOMEM, EAGAIN, ENOTDIR, EMFILE, ENXIO, EXDEV, E2BIG,
                       ECONNREFUSED, 4095}) {
        const std::string text = LocalToUtf8(SystemErrorText(errnum));
        // No text may contain an ASCII letter, including the one for 4095.
        EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return std::isalpha(c); }),
                  0)
            << text;
    }

    // LocaleIsGb18030 follows LC_ALL as it is set when it is called. GBK and gb2312 locales count
    // as GB18030; the UTF-8 and C locales do not.
    struct Case {
        const char* lc_all;
        bool gb18030;
    } cases[] = {
        {"zh_CN.GB18030", true}, {"zh_CN.GBK", true},    {"zh_CN.gb2312", true},
        {"C.UTF-8", false},      {"en_US.UTF-8", false}, {"C", false},
    };
    // The old value is copied before setenv can overwrite it. Afterwards LC_ALL is set back, or
    // removed if it was unset, so later tests see the locale they started with.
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
