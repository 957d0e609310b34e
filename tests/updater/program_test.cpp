// The update program itself, started as a real process from a copy of the program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/message_box.h"
#include "updater/update_app.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"
#include "updater_test_support.h"

namespace verdane {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::ScopedChild;
using testing::TempDir;
using testing::TestHttpServer;
using testing::WaitUntil;
using testing::WriteFile;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        private_ = testing::IsolatePrivateFolder(tmp_);
        prog_ = prog_dir_.path().string();
        std::filesystem::copy_file(VERDANE_DIST_DIR "/update", prog_ + "/update");
        chmod((prog_ + "/update").c_str(), 0755);
        WriteFile(prog_ + "/readme.txt", "notes");
        WriteFile(prog_ + "/main.bin", "old");
        std::filesystem::create_directory(root_.File("upd"));
        WriteFile(root_.File("upd/main.bin"), "new");
        WriteFile(root_.File("update.ini"),
                  "[update]\nVERSION=1.5\n[1.0]\nFILE1=/upd/main.bin\nfilepath1=\\\n");
        server_ = std::make_unique<TestHttpServer>(root_.path().string());
        WriteFile(prog_ + "/app.ini",
                  std::string("[") + kConfigSection +
                      "]\nname=vdnoclient\nVERSION=1.0\nurl=" + server_->Url("/update.ini") + "\n");
    }

    TempDir tmp_, prog_dir_, root_;
    std::string private_, prog_;
    std::unique_ptr<TestHttpServer> server_;
};

TEST_F(ProgramTest, SecondUpdaterEndsAtOnceAndSilently) {
    // Alone, the updater checks the address and stays up with its dialog.
    auto first = std::make_unique<ScopedChild>(
        testing::Spawn({prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_GT(first->pid(), 0);
    ASSERT_TRUE(WaitUntil([&] { return server_->Requests().size() == 1; }));
    EXPECT_FALSE(first->Wait(300ms));

    // While it runs, a second one ends at once without a request.
    ScopedChild second(testing::Spawn({prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_GT(second.pid(), 0);
    int status = -1;
    EXPECT_TRUE(second.Wait(15s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server_->Requests().size(), 1u);
    first.reset();

    // The lock goes with the process that held it.
    EXPECT_GE(AcquireInstanceLock(prog_), 0);
}

TEST_F(ProgramTest, NothingNewerOrNoServerEndsWithoutAWindow) {
    WriteFile(root_.File("update.ini"), "[update]\nVERSION=1.0\n");
    ScopedChild quiet(testing::Spawn({prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_TRUE(quiet.Wait(15s));
    EXPECT_EQ(server_->Requests().size(), 1u);
    server_.reset();
    ScopedChild unreachable(testing::Spawn({prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_TRUE(unreachable.Wait(15s));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
}

// Runs a command with its output into a file; the output, or nothing when it failed.
std::string RunTool(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\" > " + dir.File("out"), "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    ScopedChild tool(testing::Spawn(argv));
    int status = -1;
    if (!tool.Wait(30s, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return ReadFile(dir.File("out"));
}

TEST_F(ProgramTest, ReleaseSignedWithUpdatePublish) {
    const std::string publish = VERDANE_DIST_DIR "/update-publish";
    TempDir keys;
    const std::string secret = keys.File("release.key");
    const std::string keygen = RunTool({publish, "keygen", secret}, keys);
    ASSERT_EQ(keygen.rfind("pubkey=", 0), 0u) << keygen;
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(RunTool({publish, "keygen", secret}, keys).empty());  // never overwritten
    ASSERT_FALSE(RunTool({publish, "sign", root_.path().string(), secret}, keys).empty());
    const std::string published = ReadFile(root_.File("update.ini"));
    EXPECT_NE(published.find("size1=3"), std::string::npos) << published;
    EXPECT_NE(published.find("sha2561="), std::string::npos) << published;
    WriteFile(prog_ + "/app.ini", ReadFile(prog_ + "/app.ini") + keygen);

    testing::EnsureQtApplication();
    ScriptMessageAnswers({});
    TakeShownMessages();
    auto run = [&] {
        CUpdateDlg dlg(prog_);
        EXPECT_TRUE(dlg.CheckAddress(server_->Url("/update.ini")));
        dlg.InitUpdate();
        if (dlg.CheckVersion() != 0) return false;
        dlg.show();
        dlg.m_btnNext->click();
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsRunning(); }));
        return true;
    };
    // A file changed after signing is refused.
    WriteFile(root_.File("upd/main.bin"), "bad");
    ASSERT_TRUE(run());
    EXPECT_EQ(TakeShownMessages().size(), 1u);
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
    // The signed release goes in.
    WriteFile(root_.File("upd/main.bin"), "new");
    ASSERT_TRUE(run());
    EXPECT_TRUE(TakeShownMessages().empty());
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new");
    EXPECT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.5");
    StopScriptingMessages();
}

// A display of the test's own: Xvfb with openbox, both ended with the object.
class Display {
  public:
    Display() {
        int fds[2];
        if (pipe(fds) != 0) return;
        xvfb_ = testing::Spawn({Which("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "1024x768x24", "-nolisten", "tcp"});
        close(fds[1]);
        const std::string number = testing::ReadFirstLine(fds[0], 15s);
        close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        wm_ = testing::Spawn({Which("openbox")}, {"DISPLAY=" + name_});
    }
    ~Display() {
        if (wm_ > 0) testing::KillChild(wm_);
        if (xvfb_ > 0) testing::KillChild(xvfb_);
    }
    const std::string& name() const { return name_; }

    // Runs xdotool on this display; its output, or nothing when it failed.
    std::string XDo(const std::vector<std::string>& args) const {
        TempDir out;
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > " + out.File("o"), "sh",
                                         Which("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        // xdotool turns window names into the locale's encoding: a UTF-8 one keeps Chinese.
        ScopedChild xdo(testing::Spawn(argv, {"DISPLAY=" + name_, "LC_ALL=C.UTF-8"}));
        int status = -1;
        if (!xdo.Wait(30s, &status)) return {};
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
        std::string text = ReadFile(out.File("o"));
        return text.empty() ? std::string("ok") : text;
    }

    static std::string Which(const std::string& program) {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
            if (access((dir + program).c_str(), X_OK) == 0) return dir + program;
        return {};
    }

  private:
    pid_t xvfb_ = -1, wm_ = -1;
    std::string name_;
};

TEST_F(ProgramTest, EndToEndWithRealKeyPresses) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        ASSERT_FALSE(Display::Which(tool).empty()) << tool << " is not installed";
    Display display;
    ASSERT_FALSE(display.name().empty());
    // The window manager is up once it has published its desktops; a window mapped while it
    // is still starting may never be shown.
    ASSERT_TRUE(WaitUntil([&] { return !display.XDo({"get_num_desktops"}).empty(); }, 60s));

    // xdg-open, as the desktop would run it for readme.txt, leaves a trace.
    TempDir bin;
    WriteFile(bin.File("xdg-open"), "#!/bin/sh\necho \"$1\" > " + bin.File("opened") + "\n");
    chmod(bin.File("xdg-open").c_str(), 0755);
    const std::string path = bin.path().string() + ":" + getenv("PATH");
    ScopedChild update(testing::Spawn(
        {prog_ + "/update"}, {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "PATH=" + path}));
    ASSERT_GT(update.pid(), 0);
    std::string window = display.XDo({"search", "--sync", "--onlyvisible", "--name", "在线更新"});
    ASSERT_FALSE(window.empty()) << "no updater window";
    window = window.substr(0, window.find('\n'));
    // The window takes the keyboard, then Return presses the default button "更新(&U)".
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !display.XDo({"windowfocus", "--sync", window}).empty() &&
                   display.XDo({"getwindowfocus"}).find(window) == 0;
        },
        90s));
    ASSERT_FALSE(display.XDo({"key", "Return"}).empty());
    ASSERT_TRUE(
        WaitUntil([&] { return ReadInstallSettings(prog_ + "/app.ini").version == "1.5"; }));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new");
    // Return again: "完成(&O)" opens readme.txt and ends the program.
    ASSERT_FALSE(display.XDo({"key", "Return"}).empty());
    EXPECT_TRUE(update.Wait(15s));
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(bin.File("opened")); }));
    EXPECT_NE(ReadFile(bin.File("opened")).find(prog_ + "/readme.txt"), std::string::npos);
}

}  // namespace
}  // namespace verdane
