/*
 * Tests the program's start: StartUpdater running the "update" script of a given folder,
 * SkinProblem naming skin.zip and its cause, RunProgram returning 1 after one error box when the
 * skin is missing, and the real program, copied into a temporary folder, starting its own updater.
 * The planted updater appends its working directory to "ran", so the line count gives the number
 * of starts and the lines give the folder each ran in.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "page_test_support.h"
#include "qt_test_support.h"
#include "support/test_support.h"
#include "toolkit/dialogs.h"
#include "toolkit/skin_archive.h"

namespace verdane {
namespace {

namespace fs = std::filesystem;

// An updater that records each of its starts, and the folder it was started in, in "ran".
void PlantRecordingUpdater(const testing::TempDir& dir) {
    const std::string path = dir.File("update");
    // "ran" is written beside the script via dirname "$0", so its place never depends on the
    // working directory that pwd records.
    testing::WriteFile(path, "#!/bin/sh\npwd >> \"$(dirname \"$0\")/ran\"\n");
    // Without the execute bits the script could not be started.
    chmod(path.c_str(), 0755);
}

size_t LineCount(const std::string& path) {
    const std::string text = testing::ReadFile(path);
    // Each start appends one newline-ended line, so this counts starts.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(StartupTest, EveryStartStartsTheUpdaterBesideTheProgram) {
    testing::EnsureApplication();
    testing::TempDir dir;
    PlantRecordingUpdater(dir);
    EXPECT_TRUE(StartUpdater(dir.path().string()));
    EXPECT_TRUE(StartUpdater(dir.path().string()));
    // The updater runs apart from the test, so the test waits for both lines instead of reading at
    // once.
    EXPECT_TRUE(testing::WaitUntil([&] { return LineCount(dir.File("ran")) == 2; }));
    // Both lines equal the folder: each start ran with the program's folder as working directory.
    EXPECT_EQ(testing::ReadFile(dir.File("ran")),
              dir.path().string() + "\n" + dir.path().string() + "\n");

    testing::TempDir empty;
    EXPECT_FALSE(StartUpdater(empty.path().string()));  // missing: nothing else happens
}

TEST(StartupTest, SkinProblemsNameTheFileAndTheCause) {
    testing::TempDir dir;
    const std::string zip = dir.File("skin.zip");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"missing", [] {}, "文件不存在"},
        {"not an archive", [&] { testing::WriteFile(zip, "not a zip"); }, "不是有效的界面包"},
        {"a folder", [&] { fs::create_directory(zip); }, "不是一个文件"},
        {"no main layout",
         [&] {
             ASSERT_TRUE(WriteArchive(zip, {{"menu.xml", "<Window/>", false}}));
         },
         "缺少主页.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file or folder the previous case left, so each case starts from nothing.
        fs::remove_all(zip);
        c.make();
        const std::string message = LocalToUtf8(SkinProblem(dir.path().string()));
        EXPECT_NE(message.find(zip), std::string::npos) << message;
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
    // An empty message means the built skin has no problem.
    EXPECT_EQ(SkinProblem(VERDANE_DIST_DIR), "");
}

TEST(StartupTest, WithoutTheSkinTheUserIsToldAndTheStatusIsOne) {
    testing::EnsureApplication();
    testing::TempDir dir;
    std::vector<testing::SystemBoxRecord> boxes;
    testing::RecordSystemMessageBoxes(&boxes);
    EXPECT_EQ(RunProgram(dir.path().string()), 1);
    testing::RecordSystemMessageBoxes(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(LocalToUtf8(boxes[0].text).find("skin.zip"), std::string::npos);
    // Masking keeps only the icon bits, so button flags do not affect the check.
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);  // an error, shown as one
    EXPECT_TRUE(testing::LiveWindows("UIMainFrame").empty());
}

// The real program, copied into a folder of its own with a recording updater: each start runs
// the updater of that folder, whatever the current directory.
TEST(StartupTest, TheProgramStartsItsOwnUpdaterAtEachStart) {
    testing::TempDir dir;
    for (const char* name : {"verdane", "skin.zip", "dzall.db"}) {
        fs::copy_file(fs::path(VERDANE_DIST_DIR) / name, dir.path() / name);
    }
    PlantRecordingUpdater(dir);
    for (int start = 1; start <= 2; ++start) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Starting from "/" proves the updater is found beside the program, not through the
            // current directory; 126 and 127 mark a failed chdir or exec.
            if (chdir("/") != 0) _exit(126);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            const std::string program = dir.File("verdane");
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Polls up to 100 × 50 ms, five seconds, for this start's line.
        for (int i = 0; i < 100 && LineCount(dir.File("ran")) < static_cast<size_t>(start); ++i)
            usleep(50 * 1000);
        int status = 0;
        // WNOHANG gives 0 while the child still runs; it is then stopped with SIGTERM and reaped.
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended by itself";
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        // Exactly one line per start: no start ran the updater twice.
        EXPECT_EQ(LineCount(dir.File("ran")), static_cast<size_t>(start));
    }
}

}  // namespace
}  // namespace verdane
