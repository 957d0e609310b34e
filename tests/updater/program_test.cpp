// The update program itself, started as a real process from a copy of the program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "updater/message_box.h"
#include "updater/profile.h"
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

// The full path of an installed program, or empty.
std::string Which(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((dir + program).c_str(), X_OK) == 0) return dir + program;
    return {};
}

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

    // A release of two files: main.bin and skin.zip.
    void PublishTwoFiles() {
        WriteFile(prog_ + "/skin.zip", "old skin");
        WriteFile(root_.File("upd/skin.zip"), "new skin");
        WriteFile(root_.File("update.ini"),
                  "[update]\nVERSION=1.5\n[1.0]\nFILE1=/upd/main.bin\nFILE2=/upd/skin.zip\n");
    }

    // Puts the self-driving updater into the program folder; its path.
    std::string InstallSelfDriving() {
        const std::string exe = prog_ + "/self-update";
        std::filesystem::copy_file(VERDANE_SELF_DRIVING_UPDATE, exe,
                                   std::filesystem::copy_options::overwrite_existing);
        return exe;
    }

    // Runs the self-driving updater from the program folder, under prefix (a tracer) when
    // given; its wait status.
    int RunSelfDriving(const std::vector<std::string>& env, std::vector<std::string> prefix = {}) {
        const std::string exe = InstallSelfDriving();
        prefix.push_back(exe);
        std::vector<std::string> all_env = env;
        all_env.push_back("QT_QPA_PLATFORM=offscreen");
        ScopedChild child(testing::Spawn(prefix, all_env));
        int status = -1;
        EXPECT_TRUE(child.Wait(60s, &status));
        return status;
    }

    // Kills the self-driving updater right after the first of two renames.
    void CrashAfterFirstRename() {
        PublishTwoFiles();
        const int status = RunSelfDriving({"VERDANE_KILL_AFTER_RENAME=1"});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // A new program beside the old skin, the journal naming the rest.
        ASSERT_EQ(ReadFile(prog_ + "/main.bin"), "new");
        ASSERT_EQ(ReadFile(prog_ + "/skin.zip"), "old skin");
        ASSERT_TRUE(std::filesystem::exists(prog_ + "/update.journal"));
        ASSERT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.0");
    }

    // As RunSelfDriving; the texts of the message boxes it showed go into messages.
    int RunSelfDrivingMessages(const std::vector<std::string>& env,
                               const std::vector<std::string>& prefix,
                               std::vector<ByteString>& messages) {
        TempDir out;
        const std::string file = out.File("messages");
        std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$@\" > " + file, "sh"};
        wrapped.insert(wrapped.end(), prefix.begin(), prefix.end());
        const int status = RunSelfDriving(env, wrapped);
        std::istringstream in(ReadFile(file));
        for (std::string line; std::getline(in, line);) {
            for (size_t at; (at = line.find("\\n")) != std::string::npos;)
                line.replace(at, 2, "\n");
            messages.push_back(line);
        }
        return status;
    }

    // A start of the updater in this process, message boxes recorded; the boxes shown.
    std::vector<ShownMessage> StartInProcess() {
        testing::EnsureQtApplication();
        ScriptMessageAnswers({});
        TakeShownMessages();
        CUpdateApp(prog_).InitInstance();
        std::vector<ShownMessage> shown = TakeShownMessages();
        StopScriptingMessages();
        return shown;
    }

    // Names of the updater's working files left in the program folder and below it.
    std::vector<std::string> WorkingFiles() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(prog_)) {
            const std::string name = e.path().filename().string();
            if (name.find(".upg") != std::string::npos || name.find(".old") != std::string::npos ||
                name.find("journal") != std::string::npos)
                found.push_back(name);
        }
        return found;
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

    // While it runs, a second one for the same installation ends at once without a request,
    // even with temporary and runtime folders of its own.
    TempDir other_tmp, other_runtime;
    ScopedChild second(testing::Spawn(
        {prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + other_tmp.path().string(),
                              "XDG_RUNTIME_DIR=" + other_runtime.path().string()}));
    ASSERT_GT(second.pid(), 0);
    int status = -1;
    EXPECT_TRUE(second.Wait(15s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server_->Requests().size(), 1u);
    first.reset();

    // The lock goes with the process that held it.
    EXPECT_GE(AcquireInstanceLock(prog_), 0);
}

TEST_F(ProgramTest, CrashBetweenTwoRenamesIsFinishedAtTheNextStart) {
    CrashAfterFirstRename();
    // The next start, with the server down, carries the journal to its end.
    server_.reset();
    ScopedChild next(testing::Spawn({prog_ + "/update"}, {"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_TRUE(next.Wait(30s));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new");
    EXPECT_EQ(ReadFile(prog_ + "/skin.zip"), "new skin");
    EXPECT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.5");
    EXPECT_TRUE(WorkingFiles().empty()) << WorkingFiles().front();
}

TEST_F(ProgramTest, CrashedSwapThatCannotBeFinishedPutsTheOldFilesBack) {
    CrashAfterFirstRename();
    // The skin's waiting copy is damaged before the next start.
    for (const std::string& name : WorkingFiles())
        if (name.rfind("skin.zip.", 0) == 0 && name.find(".upg") != std::string::npos)
            WriteFile(prog_ + "/" + name, "damaged");
    server_.reset();
    std::vector<ShownMessage> shown = StartInProcess();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, Utf8ToLocal("上次的更新没有完成：文件") + prog_ + "/skin.zip" +
                                 Utf8ToLocal("无法替换。\n原来的文件都已恢复。"));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
    EXPECT_EQ(ReadFile(prog_ + "/skin.zip"), "old skin");
    EXPECT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.0");
    EXPECT_TRUE(WorkingFiles().empty());
}

TEST_F(ProgramTest, LeftoversOfACrashAreRemovedAtTheNextStart) {
    // Killed during a download: the first file's copy is complete, the second's (into a folder
    // below) unfinished.
    std::filesystem::create_directory(prog_ + "/data");
    WriteFile(prog_ + "/data/skin.zip", "old data skin");
    WriteFile(root_.File("upd/skin.zip"), std::string(100, 'k'));  // 20 s at the trickle's pace
    WriteFile(root_.File("update.ini"),
              "[update]\nVERSION=1.5\n[1.0]\nFILE1=/upd/main.bin\n"
              "FILE2=/trickle/upd/skin.zip\nfilepath2=\\data\\\n");
    {
        ScopedChild child(testing::Spawn({InstallSelfDriving()}, {"QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(WaitUntil([&] { return WorkingFiles().size() == 2; }, 60s));
        kill(child.pid(), SIGKILL);
        ASSERT_TRUE(child.Wait(15s));
    }
    // Killed while the journal is written: the copies of two files and the unfinished journal.
    PublishTwoFiles();
    const int status = RunSelfDriving({"VERDANE_KILL_BEFORE_JOURNAL_RENAME=1"});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> left = WorkingFiles();
    EXPECT_EQ(left.size(), 5u);
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& name) {
                                return name.rfind("update.journal.", 0) == 0 && name.size() > 4 &&
                                       name.substr(name.size() - 4) == ".new";
                            }),
              1);
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/update.journal"));

    // The next start, with the server gone, removes them and changes nothing else.
    server_.reset();
    EXPECT_TRUE(StartInProcess().empty());
    EXPECT_TRUE(WorkingFiles().empty()) << WorkingFiles().front();
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
    EXPECT_EQ(ReadFile(prog_ + "/skin.zip"), "old skin");
    EXPECT_EQ(ReadFile(prog_ + "/data/skin.zip"), "old data skin");
    EXPECT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.0");
}

TEST_F(ProgramTest, ReadOnlyProgramFolderIsSaidSo) {
    // An installation this user may not change: as root the updater runs as "nobody" in a
    // folder of root's, otherwise the folder is closed to writes.
    const std::string exe = InstallSelfDriving();
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        const std::string setpriv = Which("setpriv");
        ASSERT_FALSE(setpriv.empty()) << "setpriv is not installed";
        prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        chmod(prog_.c_str(), 0755);
        chmod(tmp_.path().c_str(), 01777);  // where that user makes a private folder
    } else {
        chmod(prog_.c_str(), 0555);
    }
    std::vector<ByteString> messages;
    const int status = RunSelfDrivingMessages({}, prefix, messages);
    chmod(prog_.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(messages, std::vector<ByteString>{Utf8ToLocal("写文件") + prog_ + "/main.bin" +
                                                Utf8ToLocal("错误！\n文件夹") + prog_ +
                                                Utf8ToLocal("是只读的，没有写入权限。\n请用有写入"
                                                            "权限的帐户运行更新。")});
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
    EXPECT_TRUE(WorkingFiles().empty());
}

TEST_F(ProgramTest, WriteFailureNamesTheRealCopy) {
    // A limit on file sizes stands in for a full disk: the copy cannot grow past 1 KiB.
    WriteFile(root_.File("upd/main.bin"), std::string(8192, 'n'));
    const std::string prlimit = Which("prlimit");
    ASSERT_FALSE(prlimit.empty()) << "prlimit is not installed";
    std::vector<ByteString> messages;
    const int status = RunSelfDrivingMessages({}, {prlimit, "--fsize=1024"}, messages);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(messages.size(), 1u);
    const ByteString head = Utf8ToLocal("升级失败！写文件") + prog_ + "/main.bin.";
    const ByteString tail = ".upg" + Utf8ToLocal("时出错：文件超出了系统允许的大小。");
    const ByteString& text = messages[0];
    ASSERT_EQ(text.size(), head.size() + 8 + tail.size()) << LocalToUtf8(text);
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size() + 8), tail);
    EXPECT_TRUE(std::all_of(text.begin() + head.size(), text.begin() + head.size() + 8,
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old");
    EXPECT_TRUE(WorkingFiles().empty());
}

TEST_F(ProgramTest, CopiesAreSyncedBeforeTheirRenameAndTheFolderAfter) {
    const std::string strace = Which("strace");
    ASSERT_FALSE(strace.empty()) << "strace is not installed";
    PublishTwoFiles();
    TempDir trace_dir;
    const std::string log = trace_dir.File("trace");
    const int status = RunSelfDriving(
        {}, {strace, "-f", "-qq", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o", log});
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(ReadFile(prog_ + "/skin.zip"), "new skin");

    // Calls of all threads in order; a call split by another thread's is joined again.
    struct Opened {
        std::string name;
        bool folder = false;
    };
    std::map<int, Opened> fds;
    std::map<std::string, std::string> pending;  // by thread: the first half of a split call
    std::set<std::string> synced;
    int upg_renames = 0;
    bool folder_synced_after_rename = false;
    const std::regex call(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+))");
    const std::regex quoted("\"([^\"]*)\"");
    std::istringstream in(ReadFile(log));
    for (std::string line; std::getline(in, line);) {
        // "<pid> <call>", the pid padded with spaces.
        const size_t space = line.find(' ');
        const std::string pid = line.substr(0, space);
        std::string text = line.substr(std::min(line.find_first_not_of(' ', space), line.size()));
        const size_t unfinished = text.find(" <unfinished ...>");
        if (unfinished != std::string::npos) {
            pending[pid] = text.substr(0, unfinished);
            continue;
        }
        if (text.rfind("<... ", 0) == 0) {
            text = pending[pid] + text.substr(text.find("resumed>") + 8);
        }
        std::smatch m;
        if (!std::regex_search(text, m, call)) continue;
        const std::string name = m[1], args = m[2];
        const int result = std::stoi(m[3]);
        std::smatch q;
        const bool has_path = std::regex_search(args, q, quoted);
        const std::string path = has_path ? q[1].str() : "";
        if (name == "openat" && result >= 0) {
            fds[result] = {path.substr(path.rfind('/') + 1),
                           args.find("O_DIRECTORY") != std::string::npos};
        } else if (name == "fsync" && result == 0) {
            const Opened& o = fds[std::stoi(args)];
            synced.insert(o.name);
            if (o.folder && upg_renames > 0) folder_synced_after_rename = true;
        } else if (name.rfind("rename", 0) == 0 && result == 0 && path.size() > 4 &&
                   path.compare(path.size() - 4, 4, ".upg") == 0) {
            EXPECT_EQ(synced.count(path), 1u) << path << " renamed before it was synced";
            ++upg_renames;
            folder_synced_after_rename = false;
        }
    }
    EXPECT_EQ(upg_renames, 2) << ReadFile(log);
    EXPECT_TRUE(folder_synced_after_rename);
}

TEST_F(ProgramTest, ShippedAppIniLeavesUpdatesOffQuietly) {
    const InstallSettings shipped = ReadInstallSettings(VERDANE_SHIPPED_APP_INI);
    EXPECT_TRUE(shipped.has_url);
    EXPECT_EQ(shipped.url, "");
    std::filesystem::copy_file(VERDANE_SHIPPED_APP_INI, prog_ + "/app.ini",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(StartInProcess().empty());
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ProgramTest, RefusedTemporaryFolderIsReported) {
    // Another user's folder (or, for a user who cannot make one, a link) where this user's
    // private folder would go.
    TempDir other;
    const std::string planted = other.File("verdane-" + std::to_string(geteuid()));
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(symlink(other.path().c_str(), planted.c_str()), 0);
    }
    setenv("TMPDIR", other.path().c_str(), 1);
    std::vector<ShownMessage> shown = StartInProcess();
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0].text,
        Utf8ToLocal("无法使用临时文件夹") + planted +
            Utf8ToLocal("：它不属于当前用户，或是一个链接。\n请删除它，或设置TMPDIR后重新启动。"));
    EXPECT_TRUE(server_->Requests().empty());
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
    // Signed for 7 days unless told otherwise, for at most 90.
    auto days_left = [&] {
        int64_t expires = 0;
        const ByteString text =
            ProfileGetString(ReadFile(root_.File("update.ini")), "update", kExpiresKey, "", 64);
        return ParseExpiry(text, expires) ? (expires - time(nullptr) + 600) / 86400 : -1;
    };
    EXPECT_EQ(days_left(), 7);
    ASSERT_FALSE(
        RunTool({publish, "sign", "--days", "90", root_.path().string(), secret}, keys).empty());
    EXPECT_EQ(days_left(), 90);
    ASSERT_FALSE(
        RunTool({publish, "sign", "--days", "2", root_.path().string(), secret}, keys).empty());
    EXPECT_EQ(days_left(), 2);
    for (const char* refused : {"0", "91", "3650"})
        EXPECT_TRUE(
            RunTool({publish, "sign", "--days", refused, root_.path().string(), secret}, keys)
                .empty())
            << refused;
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

  private:
    pid_t xvfb_ = -1, wm_ = -1;
    std::string name_;
};

TEST_F(ProgramTest, EndToEndWithRealKeyPresses) {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"})
        ASSERT_FALSE(Which(tool).empty()) << tool << " is not installed";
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
