// Whole update runs through the dialog against a real HTTP server, message boxes answered in
// advance.
#include "updater/update_dlg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <cstring>
#include <filesystem>

#include "updater/message_box.h"
#include "updater/process_control.h"
#include "updater/profile.h"
#include "updater/signature.h"
#include "updater/update_app.h"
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

std::string Sha256Of(const std::string& bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.HexDigest();
}

class UpdateRunTest : public ::testing::Test {
  protected:
    // Each test gets its own private folder, an empty answer script and a drained message list, so
    // it sees only its own messages. s_openDocument is static, so every SetUp points it at this
    // fixture's opened_ instead of opening anything.
    void SetUp() override {
        testing::EnsureQtApplication();
        private_ = testing::IsolatePrivateFolder(tmp_);
        ASSERT_FALSE(private_.empty());
        ScriptMessageAnswers({});
        TakeShownMessages();
        opened_.clear();
        CUpdateDlg::s_openDocument = [this](const std::string& path) { opened_.push_back(path); };
        // The pid makes the client name unique, so FindProcessesByName cannot match another run's
        // process.
        client_ = "vdclient" + std::to_string(getpid());
        prog_ = outer_.File("prog");
        std::filesystem::create_directory(prog_);
        std::filesystem::create_directory(root_.File("upd"));
        // The server must exist before WriteApp, because app.ini holds its URL.
        server_ = std::make_unique<TestHttpServer>(root_.path().string());
        WriteApp("1.0");
        // The installed files.
        WriteFile(prog_ + "/main.bin", "old main");
        // This mode is checked after the swap to show an executable keeps it.
        chmod((prog_ + "/main.bin").c_str(), 0755);
        std::filesystem::create_directory(prog_ + "/data");
        WriteFile(prog_ + "/data/data.db", "old data");
        WriteFile(prog_ + "/readme.txt", "notes");
        // The published files.
        Publish("upd/main.bin", "new main, version 1.10");
        Publish("upd/data.db", "new data");
        Publish("upd/c.txt", "third");
    }

    void TearDown() override { StopScriptingMessages(); }

    // This installation's local copy of the listing.
    std::string LocalCopy() const { return LocalListingPath(private_, prog_); }

    // app_ini_ keeps the exact bytes written, so later checks can prove app.ini is unchanged.
    // extra lands inside the same config section because no header follows url.
    void WriteApp(const ByteString& version, const ByteString& extra = "") {
        app_ini_ = std::string("[") + kConfigSection + "]\nname=" + client_ +
                   "\nVERSION=" + version + "\nurl=" + server_->Url("/update.ini") + "\n" + extra;
        WriteFile(prog_ + "/app.ini", app_ini_);
    }

    void Publish(const std::string& path, const std::string& bytes) {
        WriteFile(root_.File(path), bytes);
    }

    // A dialog that has found the published update, shown.
    std::unique_ptr<CUpdateDlg> Offer() {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void. A unique_ptr lets a test destroy the dialog at a moment it chooses.
        auto dlg = std::make_unique<CUpdateDlg>(prog_);
        EXPECT_TRUE(dlg->CheckAddress(server_->Url("/update.ini")));
        EXPECT_EQ(dlg->InitUpdate(), 0);
        EXPECT_EQ(dlg->CheckVersion(), 0);
        dlg->show();
        return dlg;
    }

    // Presses the update button and waits for the run to end.
    void Run(CUpdateDlg& dlg) {
        // The click goes through the button's own handler. The download and swap then run until
        // IsRunning turns false.
        dlg.m_btnNext->click();
        EXPECT_TRUE(WaitUntil([&] { return !dlg.IsRunning(); }));
    }

    // Takes the messages out, so a second call returns only those shown since.
    std::vector<ByteString> MessageTexts() {
        std::vector<ByteString> texts;
        for (const ShownMessage& m : TakeShownMessages()) texts.push_back(m.text);
        return texts;
    }

    // The run failed: buttons enabled again, still offering the update, nothing swapped.
    void ExpectFailedNothingSwapped(CUpdateDlg& dlg) {
        // The local listing copy must still exist after a failure, whereas a completed run removes
        // it.
        EXPECT_TRUE(dlg.m_btnNext->isEnabled());
        EXPECT_TRUE(dlg.m_btnExit->isEnabled());
        EXPECT_EQ(dlg.m_btnNext->text(), QStringLiteral("更新(&U)"));
        EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old main");
        EXPECT_EQ(ReadFile(prog_ + "/data/data.db"), "old data");
        EXPECT_EQ(ReadFile(prog_ + "/app.ini"), app_ini_);
        EXPECT_EQ(access(LocalCopy().c_str(), F_OK), 0);
    }

    // Files the updater works with (".upg" copies, moved-aside old files, the journal) that
    // are still in the program folder.
    std::vector<std::string> WorkingFiles() {
        // Walks prog_ recursively and matches by suffix; a name must be longer than its suffix, so
        // a bare ".upg" is not counted.
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(prog_)) {
            const std::string name = e.path().filename().string();
            for (const char* end : {".upg", ".old", ".journal", ".new"})
                if (name.size() > strlen(end) && name.rfind(end) == name.size() - strlen(end))
                    found.push_back(name);
        }
        return found;
    }

    // Matches the exact request target, including prefixes such as "/trickle".
    bool Requested(const std::string& target) {
        for (const std::string& r : server_->Requests())
            if (r == target) return true;
        return false;
    }

    // tmp_ backs the private folder and root_ is the server's document root. outer_ holds prog and
    // nothing else, so tests can count what appears beside the program folder.
    TempDir tmp_, root_, outer_;
    std::string private_, prog_, client_;
    ByteString app_ini_;
    std::unique_ptr<TestHttpServer> server_;
    std::vector<std::string> opened_;
};

// Version 1.10 with two entries under the installed "1.0"; the second goes to the data subfolder.
const char kTwoFiles[] =
    "[update]\nVERSION=1.10\n"
    "[1.0]\nFILE1=/upd/main.bin\nfilepath1=\\\nFILE2=/upd/data.db\nfilepath2=\\data\\\n";

// 1.10 reads as 1.1, which is above 1.0, so an update is offered. The list shows the client name
// and version before the run and after it.
TEST_F(UpdateRunTest, SuccessfulRunFrom1_0To1_10) {
    Publish("update.ini", kTwoFiles);
    auto dlg = Offer();
    ASSERT_EQ(dlg->m_list->count(), 1);
    EXPECT_EQ(dlg->m_list->item(0)->text().toStdString(), client_ + " 1.0");
    EXPECT_EQ(dlg->m_strStatus, L("发现新的版本:") + client_ + " 1.10");
    EXPECT_EQ(dlg->m_btnNext->text(), QStringLiteral("更新(&U)"));

    Run(*dlg);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new main, version 1.10");
    EXPECT_EQ(ReadFile(prog_ + "/data/data.db"), "new data");
    struct stat st;
    ASSERT_EQ(stat((prog_ + "/main.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);  // an executable stays executable
    EXPECT_NE(access((prog_ + "/main.bin.upg").c_str(), F_OK), 0);
    EXPECT_NE(access((prog_ + "/data/data.db.upg").c_str(), F_OK), 0);

    EXPECT_EQ(dlg->m_strStatus, L("完成更新！"));
    EXPECT_EQ(dlg->m_btnNext->text(), QStringLiteral("完成(&O)"));
    EXPECT_TRUE(dlg->m_btnNext->isEnabled());
    EXPECT_FALSE(dlg->m_btnExit->isEnabled());
    ASSERT_EQ(dlg->m_list->count(), 1);
    EXPECT_EQ(dlg->m_list->item(0)->text().toStdString(), client_ + " 1.10");
    EXPECT_EQ(dlg->m_progress->value(), 100);

    // app.ini holds "1.10" exactly, every other line as it was; the local update.ini is gone.
    EXPECT_EQ(ReadFile(prog_ + "/app.ini"),
              std::string("[") + kConfigSection + "]\nname=" + client_ +
                  "\nVERSION=1.10\nurl=" + server_->Url("/update.ini") + "\n");
    // A completed run deletes this installation's local listing copy.
    EXPECT_NE(access(LocalCopy().c_str(), F_OK), 0);

    // "完成(&O)" opens readme.txt and ends the dialog.
    dlg->m_btnNext->click();
    EXPECT_EQ(opened_, std::vector<std::string>{prog_ + "/readme.txt"});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
}

// Each case must give -1 and leave app.ini untouched: an equal version, 1.10 (1.1) against 1.9, a
// non-numeric version, and a body with no [update] section, which falls back to 1.0.
TEST_F(UpdateRunTest, NothingNewerEndsQuietly) {
    struct Case {
        const char* installed;
        const char* update_ini;
    } cases[] = {
        {"1.0", "[update]\nVERSION=1.0\n"},
        {"1.9", "[update]\nVERSION=1.10\n"},
        {"1.0", "[update]\nVERSION=beta\n"},
        {"1.0", "<html>not an ini file</html>"},
    };
    for (const Case& c : cases) {
        WriteApp(c.installed);
        Publish("update.ini", c.update_ini);
        CUpdateDlg dlg(prog_);
        ASSERT_TRUE(dlg.CheckAddress(server_->Url("/update.ini")));
        dlg.InitUpdate();
        EXPECT_EQ(dlg.CheckVersion(), -1) << c.update_ini;
        EXPECT_EQ(ReadFile(prog_ + "/app.ini"), app_ini_);
    }
    // An update.ini larger than 1 MiB is not taken, whatever it says.
    WriteApp("1.0");
    // 1<<20 semicolons plus the header exceed 1 MiB, so VERSION=9 is never looked at.
    Publish("update.ini", "[update]\nVERSION=9\n" + std::string(1 << 20, ';'));
    {
        CUpdateDlg dlg(prog_);
        ASSERT_TRUE(dlg.CheckAddress(server_->Url("/update.ini")));
        dlg.InitUpdate();
        EXPECT_EQ(dlg.CheckVersion(), -1);
    }
    // 1.6.6.8 counts as 1.6: 2.0 is newer.
    WriteApp("1.6.6.8");
    Publish("update.ini", "[update]\nVERSION=2.0\n");
    auto dlg = Offer();
    EXPECT_EQ(dlg->m_strNewVersion, "2.0");
    EXPECT_TRUE(MessageTexts().empty());
}

// Files are fetched in list order and the run stops at the first failure. c.txt is never
// requested, and the copy already downloaded for main.bin is removed.
TEST_F(UpdateRunTest, SecondOfThreeFilesMissing) {
    Publish("update.ini",
            "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\nFILE2=/upd/gone.bin\n"
            "FILE3=/upd/c.txt\n");
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_EQ(MessageTexts(), std::vector<ByteString>{L("升级失败！文件在服务器上找不到。")});
    EXPECT_EQ(dlg->m_strStatus, "/upd/gone.bin" + L("不存在！"));
    EXPECT_TRUE(Requested("/upd/main.bin"));
    EXPECT_TRUE(WorkingFiles().empty());  // the first file's copy is not left behind
    EXPECT_FALSE(Requested("/upd/c.txt"));
    ExpectFailedNothingSwapped(*dlg);

    // Published now: the whole run starts again and completes.
    Publish("upd/gone.bin", "back");
    // The same dialog runs again from the first entry, without another Offer.
    Run(*dlg);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(prog_ + "/gone.bin"), "back");
    EXPECT_EQ(ReadFile(prog_ + "/c.txt"), "third");
    EXPECT_EQ(ReadInstallSettings(prog_ + "/app.ini").version, "1.2");
    EXPECT_TRUE(WorkingFiles().empty());
}

// No folder is created for a missing target folder. The failure gives a stop-icon write error
// naming the full target path, then a second, general message.
TEST_F(UpdateRunTest, MissingTargetFolderGivesTwoMessages) {
    Publish("update.ini",
            "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\nFILE2=/upd/data.db\n"
            "filepath2=\\nofolder\\\n");
    auto dlg = Offer();
    Run(*dlg);
    std::vector<ShownMessage> shown = TakeShownMessages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L("写文件") + prog_ + "/nofolder/data.db" +
                                 L("错误！\n文件正在使用中，请先关闭程序！"));
    EXPECT_EQ(shown[0].icon, MessageIcon::kStop);
    EXPECT_EQ(shown[1].text, L("文件正在使用中！请先关闭Oristel。"));
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/nofolder"));  // no folder is made
    ExpectFailedNothingSwapped(*dlg);
}

// "[1.00]" does not match the installed "1.0" as text, so the run stops after update.ini alone
// with an information message.
TEST_F(UpdateRunTest, NoSectionForTheInstalledVersion) {
    Publish("update.ini", "[update]\nVERSION=1.2\n[1.00]\nFILE1=/upd/main.bin\n");
    auto dlg = Offer();
    Run(*dlg);
    std::vector<ShownMessage> shown = TakeShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L("没有此版本可用的更新。\n可能是版本过老或者配置文件有问题。\n"
                               "请索取并安装最新程序。"));
    EXPECT_EQ(shown[0].caption, L("提示"));
    EXPECT_EQ(shown[0].icon, MessageIcon::kInformation);
    EXPECT_TRUE(server_->Requests().size() == 1u);  // only update.ini
    ExpectFailedNothingSwapped(*dlg);
}

// Answers that must never replace an installed file: each gives one message and swaps nothing.
TEST_F(UpdateRunTest, BadAnswersSwapNothing) {
    const std::string good = Sha256Of("new data");
    struct Case {
        const char* name;
        std::string entry;  // the second file's keys
        const char* message;
    } cases[] = {
        {"server error", "FILE2=/status/500/data.db\n", "升级失败！服务器没有给出文件"},
        {"truncated body", "FILE2=/truncate/upd/data.db\n", "没有完整下载"},
        {"partial content", "FILE2=/partial/upd/data.db\n", "升级失败！服务器没有给出文件"},
        {"no content", "FILE2=/status/204/data.db\n", "升级失败！服务器没有给出文件"},
        {"endless body, size 0", "FILE2=/endless\nsize2=0\n", "比更新信息给出的大小更大"},
        {"longer than declared", "FILE2=/upd/data.db\nsize2=3\n", "比更新信息给出的大小更大"},
        {"shorter than declared", "FILE2=/upd/data.db\nsize2=99\n", "的大小与更新信息不符"},
        {"wrong hash", "FILE2=/upd/data.db\nsha2562=" + std::string(64, 'a') + "\n",
         "的校验值与更新信息不符"},
    };
    // The server paths pick each bad answer. Only the distinguishing fragment of each message is
    // searched for. size2=0 is still enforced as a limit, so an endless body fails as too large.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish("update.ini", "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\n" + c.entry +
                                  "filepath2=\\data\\\n");
        auto dlg = Offer();
        Run(*dlg);
        std::vector<ByteString> texts = MessageTexts();
        ASSERT_EQ(texts.size(), 1u);
        // LocalToUtf8 makes the failing text readable in the test output.
        EXPECT_NE(texts[0].find(L(c.message)), ByteString::npos) << LocalToUtf8(texts[0]);
        EXPECT_TRUE(WorkingFiles().empty());
        ExpectFailedNothingSwapped(*dlg);
    }
    // The right hash and size pass.
    Publish("update.ini",
            "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/data.db\nfilepath1=\\data\\\n"
            "size1=8\nsha2561=" +
                good + "\n");
    // "new data" is 8 bytes, matching size1=8, and its hash is computed the same way, so this
    // listing passes.
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(prog_ + "/data/data.db"), "new data");
}

// Each location must be refused before anything is requested, with a message that starts with the
// unsafe-location text.
TEST_F(UpdateRunTest, NamesLeavingTheProgramFolderAreRefused) {
    struct Case {
        const char* file;
        const char* folder;
    } cases[] = {
        {"/upd/main.bin", "\\..\\"},
        {"/upd/main.bin", "..\\..\\"},
        {"/upd/main.bin", "\\data\\..\\..\\"},
        {"/upd/..\\..\\main.bin", "\\"},
        {"/upd/", "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.folder);
        Publish("update.ini", std::string("[update]\nVERSION=1.2\n[1.0]\nFILE1=") + c.file +
                                  "\nfilepath1=" + c.folder + "\n");
        auto dlg = Offer();
        Run(*dlg);
        std::vector<ByteString> texts = MessageTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind(L("更新信息中的文件位置不安全"), 0), 0u);
        EXPECT_FALSE(Requested(c.file));
        ExpectFailedNothingSwapped(*dlg);
    }
    // Nothing appeared beside the program folder.
    size_t entries = 0;
    // Only "prog" may exist in outer_, so nothing was written beside the program folder.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(outer_.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A symlink already sits at main.bin's working-copy name. The run must still succeed and leave the
// link's target untouched.
TEST_F(UpdateRunTest, PlantedLinkAtTheUpgNameIsNotFollowed) {
    WriteFile(outer_.File("victim"), "keep");
    ASSERT_EQ(symlink(outer_.File("victim").c_str(), (prog_ + "/main.bin.upg").c_str()), 0);
    Publish("update.ini", "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\n");
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(outer_.File("victim")), "keep");
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new main, version 1.10");
}

// c.txt is never requested, so the check that busy.bin is a regular file stops the run while the
// entries are still being fetched, before main.bin is swapped.
TEST_F(UpdateRunTest, TargetThatIsNoFileIsRefusedBeforeAnySwap) {
    // The second target is a folder: it is refused before the first file is replaced.
    std::filesystem::create_directory(prog_ + "/busy.bin");
    WriteFile(prog_ + "/busy.bin/x", "x");
    Publish("upd/busy.bin", "b");
    Publish("update.ini",
            "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\n"
            "FILE2=/upd/busy.bin\nFILE3=/upd/c.txt\n");
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_EQ(MessageTexts(), std::vector<ByteString>{L("无法替换") + prog_ + "/busy.bin" +
                                                      L("：它不是普通文件。")});
    EXPECT_FALSE(Requested("/upd/c.txt"));
    EXPECT_EQ(ReadFile(prog_ + "/busy.bin/x"), "x");
    EXPECT_TRUE(WorkingFiles().empty());
    ExpectFailedNothingSwapped(*dlg);
}

// Set by a test: the path that the swap hook turns into a folder after the first rename.
std::string g_blockAfterFirstRename;

// After the first rename, data.db is replaced by a folder, so the second swap fails. Every file
// already swapped is put back with its mode, and app.ini keeps the old version.
TEST_F(UpdateRunTest, TargetThatCannotBeReplacedRollsBackTheOthers) {
    Publish("update.ini", kTwoFiles);
    auto dlg = Offer();
    // Once the first file is in, the second target turns into a folder.
    g_blockAfterFirstRename = prog_ + "/data/data.db";
    g_afterSwapRename = [](size_t index) {
        if (index != 0) return;
        std::filesystem::remove(g_blockAfterFirstRename);
        std::filesystem::create_directory(g_blockAfterFirstRename);
    };
    Run(*dlg);
    // The hook is global, so it is cleared before later tests run.
    g_afterSwapRename = nullptr;
    const std::vector<ByteString> texts = MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], L("替换文件") + prog_ + "/data/data.db" +
                            L("失败！\n原来的文件都已恢复，更新没有完成，请重新运行更新。"));
    // The first file has its old content again; the version stays.
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old main");
    struct stat st;
    ASSERT_EQ(stat((prog_ + "/main.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadFile(prog_ + "/app.ini"), app_ini_);
    EXPECT_TRUE(WorkingFiles().empty());
    EXPECT_TRUE(dlg->m_btnNext->isEnabled());
}

// "plugins" links outside the program folder. The entry is refused and nothing is written into the
// link's target.
TEST_F(UpdateRunTest, LinkedFolderIsNotFollowed) {
    // "plugins" in the program folder leads outside it.
    const std::string outside = outer_.File("outside");
    std::filesystem::create_directory(outside);
    ASSERT_EQ(symlink(outside.c_str(), (prog_ + "/plugins").c_str()), 0);
    Publish("update.ini",
            "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\nFILE2=/upd/c.txt\n"
            "filepath2=\\plugins\\\n");
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_EQ(MessageTexts(),
              std::vector<ByteString>{L("更新信息中的文件夹经过链接或不是文件夹，已拒绝：\n") +
                                      prog_ + "/plugins/c.txt"});
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_TRUE(WorkingFiles().empty());
    ExpectFailedNothingSwapped(*dlg);
}

// 200 bytes at the trickle pace of 5 bytes a second take 40 s. Exit must reject the dialog at
// once, and destroying it, which waits for the worker, must finish well within 10 s.
TEST_F(UpdateRunTest, ExitDuringADownloadEndsPromptly) {
    Publish("upd/slow.bin", std::string(200, 's'));  // 40 s at the server's pace
    Publish("update.ini", "[update]\nVERSION=1.2\n[1.0]\nFILE1=/trickle/upd/slow.bin\n");
    auto dlg = Offer();
    dlg->m_btnNext->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg->m_strStatus.find(L("正在下载文件：")) == 0; }));
    const auto start = std::chrono::steady_clock::now();
    dlg->m_btnExit->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    // Destroying the dialog waits for the worker, so the timing also covers its end.
    dlg.reset();  // waits for the worker
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(ReadFile(prog_ + "/app.ini"), app_ini_);
    EXPECT_EQ(access(LocalCopy().c_str(), F_OK), 0);
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/slow.bin"));
}

// A fresh key pair is made for each test and its public half goes into app.ini. PublishSigned
// serves the signature at update.ini.sig, ending in a newline.
class SignedUpdateTest : public UpdateRunTest {
  protected:
    void SetUp() override {
        UpdateRunTest::SetUp();
        ASSERT_TRUE(MakeKeyPair(pubkey_, secret_));
        WriteApp("1.0", "pubkey=" + pubkey_ + "\n");
    }
    void PublishSigned(const std::string& ini, const ByteString& secret) {
        Publish("update.ini", ini);
        Publish("update.ini.sig", SignMessage(ini, secret) + "\n");
    }
    // A listing valid for another day unless expires says otherwise ("" for none).
    std::string Listing(const std::string& hash,
                        const std::string& expires = FormatExpiry(time(nullptr) + 86400)) {
        // The EXPIRES line is written only when expires is non-empty; the default is one day
        // (86400 s) ahead.
        return "[update]\nVERSION=1.2\n" + (expires.empty() ? "" : "EXPIRES=" + expires + "\n") +
               "[1.0]\nFILE1=/upd/main.bin\nsha2561=" + hash + "\n";
    }
    // Checks for an update once; the messages shown.
    std::vector<ByteString> Check(int expect) {
        // Destroying the dialog at scope end is part of each check; the messages are drained and
        // returned.
        CUpdateDlg dlg(prog_);
        EXPECT_TRUE(dlg.CheckAddress(server_->Url("/update.ini")));
        dlg.InitUpdate();
        EXPECT_EQ(dlg.CheckVersion(), expect);
        return MessageTexts();
    }
    ByteString pubkey_, secret_;
};

TEST_F(SignedUpdateTest, SignedListingWithHashesUpdates) {
    PublishSigned(Listing(Sha256Of("new main, version 1.10")), secret_);
    auto dlg = Offer();
    Run(*dlg);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new main, version 1.10");
}

// A listing signed with a different key gives -1, one message, and no local copy. With the
// signature file gone, the check still fails with one message.
TEST_F(SignedUpdateTest, BadOrMissingSignatureOffersNothing) {
    ByteString other_pub, other_secret;
    ASSERT_TRUE(MakeKeyPair(other_pub, other_secret));
    PublishSigned(Listing(Sha256Of("new main, version 1.10")), other_secret);
    CUpdateDlg dlg(prog_);
    ASSERT_TRUE(dlg.CheckAddress(server_->Url("/update.ini")));
    dlg.InitUpdate();
    EXPECT_EQ(dlg.CheckVersion(), -1);
    EXPECT_EQ(MessageTexts(),
              std::vector<ByteString>{L("服务器上的更新信息签名无效，已放弃更新。")});
    EXPECT_NE(access(LocalCopy().c_str(), F_OK), 0);  // nothing unverified stored

    std::filesystem::remove(root_.File("update.ini.sig"));
    EXPECT_EQ(dlg.CheckVersion(), -1);
    EXPECT_EQ(MessageTexts().size(), 1u);
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old main");
}

TEST_F(SignedUpdateTest, BlankKeyRefusesTheUpdate) {
    // An unsigned listing, and app.ini with a key entry that holds no key.
    Publish("update.ini", Listing(Sha256Of("new main, version 1.10")));
    // Every variant is empty once the reader drops spaces and quotes, and the key name matches in
    // any case. Each is refused before any request.
    for (const char* line : {"pubkey=\n", "pubkey=   \n", "pubkey=\"\"\n", "PUBKEY=''\n"}) {
        SCOPED_TRACE(line);
        WriteApp("1.0", line);
        EXPECT_EQ(Check(-1), std::vector<ByteString>{
                                 L("app.ini中的公钥无效，无法检查更新。\n请重新安装客户端。")});
        EXPECT_NE(access(LocalCopy().c_str(), F_OK), 0);
    }
    EXPECT_TRUE(server_->Requests().empty());  // refused before anything is fetched
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "old main");
}

TEST_F(SignedUpdateTest, ExpiredOrUndatedListingIsRefused) {
    const std::string hash = Sha256Of("new main, version 1.10");
    const std::string past = FormatExpiry(time(nullptr) - 60);
    PublishSigned(Listing(hash, past), secret_);
    EXPECT_EQ(Check(-1),
              std::vector<ByteString>{
                  L("服务器上的更新信息已于") + past +
                  L("过期，已放弃更新。\n更新服务器可能已停止发布或被人替换，请联系发布者。")});
    // Both a missing EXPIRES and one that does not parse as a date give the no-validity message.
    for (const std::string& expires : {std::string(), std::string("next week")}) {
        PublishSigned(Listing(hash, expires), secret_);
        EXPECT_EQ(Check(-1),
                  std::vector<ByteString>{L("服务器上的更新信息没有有效期，已放弃更新。")});
    }
    EXPECT_NE(access(LocalCopy().c_str(), F_OK), 0);
    // Still valid: offered.
    PublishSigned(Listing(hash), secret_);
    EXPECT_TRUE(Check(0).empty());
}

TEST_F(SignedUpdateTest, WrongOrMissingHashSwapsNothing) {
    // With a key set, an entry whose sha256 is wrong or empty is refused, so nothing is swapped.
    for (const std::string& hash : {Sha256Of("something else"), std::string()}) {
        PublishSigned(Listing(hash), secret_);
        auto dlg = Offer();
        Run(*dlg);
        EXPECT_EQ(MessageTexts().size(), 1u);
        ExpectFailedNothingSwapped(*dlg);
    }
}

TEST_F(SignedUpdateTest, LocalCopyChangedAfterTheCheckIsNotRead) {
    PublishSigned(Listing(Sha256Of("new main, version 1.10")), secret_);
    auto dlg = Offer();
    // The local copy is overwritten after the check, adding a FILE2. The run must neither request
    // nor write that entry.
    WriteFile(LocalCopy(), Listing(Sha256Of("new main, version 1.10")) + "FILE2=/x\n");
    Run(*dlg);
    // The run takes what was verified, nothing of the changed copy.
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_FALSE(Requested("/x"));
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new main, version 1.10");
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/x"));
}

TEST_F(SignedUpdateTest, AnotherInstallationsListingIsNeverTaken) {
    // This installation (with a key): two files, the first slow enough for another
    // installation of the same user to check for updates meanwhile.
    const std::string slow(15, 's');  // 3 s at the server's pace
    Publish("upd/slow.bin", slow);
    PublishSigned("[update]\nVERSION=1.2\nEXPIRES=" + FormatExpiry(time(nullptr) + 86400) +
                      "\n[1.0]\nFILE1=/trickle/upd/slow.bin\nsha2561=" + Sha256Of(slow) +
                      "\nFILE2=/upd/main.bin\nsha2562=" + Sha256Of("new main, version 1.10") + "\n",
                  secret_);
    // The other installation: no key, its listing from elsewhere, with a file of its own.
    const std::string other = outer_.File("other");
    std::filesystem::create_directory(other);
    const std::string other_listing =
        "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/c.txt\n"
        "FILE2=/upd/planted.bin\nsha2562=" +
        Sha256Of("planted") + "\n";
    std::filesystem::create_directory(root_.File("other"));
    Publish("other/update.ini", other_listing);
    Publish("upd/planted.bin", "planted");
    WriteFile(other + "/app.ini", std::string("[") + kConfigSection + "]\nname=" + client_ +
                                      "\nVERSION=1.0\nurl=" + server_->Url("/other/update.ini") +
                                      "\n");

    auto dlg = Offer();
    dlg->m_btnNext->click();
    ASSERT_TRUE(WaitUntil([&] { return dlg->m_strStatus.find(L("正在下载文件：")) == 0; }));
    {
        // The other installation shares the same private folder but has its own listing path, so
        // its check succeeds without touching this run's listing.
        CUpdateDlg other_dlg(other);
        ASSERT_TRUE(other_dlg.CheckAddress(server_->Url("/other/update.ini")));
        other_dlg.InitUpdate();
        EXPECT_EQ(other_dlg.CheckVersion(), 0);
    }
    // The slow file needs about 3 s, so the wait is widened to 60 s.
    ASSERT_TRUE(WaitUntil([&] { return !dlg->IsRunning(); }, 60s));
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(ReadFile(prog_ + "/slow.bin"), slow);
    EXPECT_EQ(ReadFile(prog_ + "/main.bin"), "new main, version 1.10");
    EXPECT_FALSE(Requested("/upd/planted.bin"));
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/planted.bin"));
    // Each installation keeps its own local copy: the other one's is still there.
    EXPECT_NE(LocalListingPath(private_, other), LocalCopy());
    EXPECT_EQ(ReadFile(LocalListingPath(private_, other)), other_listing);
}

// Only http and https addresses are accepted. Each refusal shows one stop-icon message captioned
// with AppTitle.
TEST_F(UpdateRunTest, AddressCheck) {
    for (const char* url : {"", "ftp://h/u.ini", "file:///etc/u.ini", "h/u.ini"}) {
        CUpdateDlg dlg(prog_);
        EXPECT_FALSE(dlg.CheckAddress(url)) << url;
        std::vector<ShownMessage> shown = TakeShownMessages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, L("升级地址URL应以http://开头!\n请重新安装客户端。"));
        EXPECT_EQ(shown[0].icon, MessageIcon::kStop);
        EXPECT_EQ(shown[0].caption, AppTitle());
    }
    CUpdateDlg dlg(prog_);
    // A port in the address is parsed into m_nPort, and the host and path go to m_strServer and
    // m_strObject.
    EXPECT_TRUE(dlg.CheckAddress("https://example.com:8443/u.ini"));
    EXPECT_EQ(dlg.m_strServer, "example.com");
    EXPECT_EQ(dlg.m_strObject, "/u.ini");
    EXPECT_EQ(dlg.m_nPort, 8443);
}

TEST_F(UpdateRunTest, StartUpEndsWithTheAddressMessageOrQuietly) {
    // Without app.ini the message says so (the address is not the trouble).
    std::filesystem::remove(prog_ + "/app.ini");
    // A missing app.ini gives its own message instead of the address message, and nothing is
    // requested.
    EXPECT_FALSE(CUpdateApp(prog_).InitInstance());
    EXPECT_EQ(MessageTexts(), std::vector<ByteString>{L("找不到配置文件") + prog_ + "/app.ini" +
                                                      L("，无法检查更新。\n请重新安装客户端。")});
    EXPECT_TRUE(server_->Requests().empty());
    // A bad address still gets the address message.
    WriteFile(prog_ + "/app.ini", std::string("[") + kConfigSection + "]\nurl=ftp://h/u.ini\n");
    EXPECT_FALSE(CUpdateApp(prog_).InitInstance());
    EXPECT_EQ(MessageTexts(),
              std::vector<ByteString>{L("升级地址URL应以http://开头!\n请重新安装客户端。")});

    WriteApp("1.0");
    Publish("update.ini", "[update]\nVERSION=1.0\n");
    // When nothing is newer, InitInstance still returns false, shows nothing, and only the listing
    // is requested.
    EXPECT_FALSE(CUpdateApp(prog_).InitInstance());
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(UpdateRunTest, MisplacedKeyStopsBeforeAnyRequest) {
    ByteString pub, secret;
    ASSERT_TRUE(MakeKeyPair(pub, secret));
    Publish("update.ini", "[update]\nVERSION=1.0\n");
    const std::string config = std::string("[") + kConfigSection + "]";
    const ByteString named_twice =
        L("app.ini中有不止一个") + config +
        L("节，无法确定用哪一节的设置，无法检查更新。\n请把它们合并为一节。");
    // Builds the message naming where a stray pubkey line was found.
    auto misplaced = [&](const ByteString& where) {
        return L("app.ini中的公钥pubkey写在了") + where + L("，不在") + config +
               L("节中，无法检查更新。\n请把pubkey=这一行移到") + config + L("节中。");
    };
    struct Case {
        const char* name;
        std::string before, after;  // around the usual section
        ByteString message;
    } cases[] = {
        {"appended after another section", "", "[notes]\nx=1\npubkey=" + pub + "\n",
         misplaced("[notes]" + L("节中"))},
        {"before any section", "PubKey=" + pub + "\n", "", misplaced(L("文件开头（任何节之前）"))},
        {"in the section and again elsewhere", "",
         "pubkey=" + pub + "\n[other]\npubkey=" + pub + "\n", misplaced("[other]" + L("节中"))},
        {"the section twice", "", config + "\npubkey=" + pub + "\n", named_twice},
        {"the section twice, no key", "", config + "\nname=x\n", named_twice},
    };
    // Every layout is rejected from app.ini alone, before any request. A second config section is
    // refused even when it holds no key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(prog_ + "/app.ini", c.before + config + "\nname=" + client_ +
                                          "\nVERSION=1.0\nurl=" + server_->Url("/update.ini") +
                                          "\n" + c.after);
        EXPECT_FALSE(CUpdateApp(prog_).InitInstance());
        EXPECT_EQ(MessageTexts(), std::vector<ByteString>{c.message});
        EXPECT_TRUE(server_->Requests().empty());
    }
    // The key in its section alone is taken: a check is made.
    WriteApp("1.0", "pubkey=" + pub + "\n");
    EXPECT_FALSE(CUpdateApp(prog_).InitInstance());
    // With a key, both update.ini and its signature are requested.
    EXPECT_EQ(server_->Requests().size(), 2u);  // update.ini and its signature
}

TEST_F(UpdateRunTest, SlowServerMeetsADeadline) {
    // A listing trickled at 5 bytes a second: never long enough below the stall limit to be
    // dropped for it, far too slow for its deadline.
    std::filesystem::create_directory(root_.File("slow"));
    Publish("slow/update.ini", "[update]\nVERSION=1.2\n[1.0]\nFILE1=/upd/main.bin\n");
    {
        CUpdateDlg dlg(prog_);
        // A 1000 ms deadline for the listing. The trickle never stalls long enough to be dropped
        // for stalling, yet it misses the deadline.
        dlg.Session().SetOption(CInternetSession::kListingDeadlineMs, 1000);
        ASSERT_TRUE(dlg.CheckAddress(server_->Url("/trickle/slow/update.ini")));
        dlg.InitUpdate();
        EXPECT_EQ(dlg.CheckVersion(), -1);  // as for a server that cannot be reached
        EXPECT_TRUE(MessageTexts().empty());
        EXPECT_FALSE(std::filesystem::exists(LocalCopy()));
    }
    // A file: its floor and its size's share, 1 s here, for 200 bytes trickled over 40 s.
    Publish("upd/slow.bin", std::string(200, 's'));
    Publish("update.ini", "[update]\nVERSION=1.2\n[1.0]\nFILE1=/trickle/upd/slow.bin\nsize1=200\n");
    auto dlg = Offer();
    dlg->Session().SetOption(CInternetSession::kFileDeadlineFloorMs, 500);
    // The file deadline is the 500 ms floor plus 200 bytes at 400 bytes a second (500 ms), which
    // is 1 s against a 40 s trickle, so the message names 1 second.
    dlg->Session().SetOption(CInternetSession::kFileDeadlineBytesPerSec, 400);
    Run(*dlg);
    EXPECT_EQ(MessageTexts(),
              std::vector<ByteString>{L("升级失败！服务器太慢：文件") + "/trickle/upd/slow.bin" +
                                      L("没能在1秒内下载完。")});
    EXPECT_FALSE(std::filesystem::exists(prog_ + "/slow.bin"));
    EXPECT_TRUE(WorkingFiles().empty());
    ExpectFailedNothingSwapped(*dlg);
}

// Failures that once all read as a busy file or a file missing on the server: each names its
// own cause in one message, and nothing is fetched into place.
TEST_F(UpdateRunTest, EachFailureSaysItsCause) {
    // The 250-byte name itself can be stored under root_; only the suffix added for the working
    // copy pushes it past the file system's name limit.
    const std::string long_name(250, 'n');  // its working copy's name is too long
    Publish("upd/" + long_name, "x");
    struct Case {
        const char* name;
        std::string file, folder;
        ByteString message;
    } cases[] = {
        {"absolute folder", "/upd/main.bin", "/etc/",
         L("更新信息中的文件夹/etc/"
           "不是程序文件夹下已有的文件夹，已拒绝。\n文件夹应写成程序文件夹下的"
           "位置，以\\开头；不接受绝对路径。")},
        {"network folder", "/upd/main.bin", "\\\\host\\share\\",
         L("更新信息中的文件夹\\\\host\\share\\不是程序文件夹下已有的文件夹，已拒绝。\n文件夹应写成"
           "程序文件夹下的位置，以\\开头；不接受绝对路径。")},
        {"encoded ../ in the name", "/upd/..%2f..%2fmain.bin", "\\",
         L("更新信息中的文件位置含有编码过的“../”（如%2e%2e%2f），已拒绝：\n") +
             "/upd/..%2f..%2fmain.bin \\"},
        {"encoded .. in the folder", "/upd/main.bin", "\\%2E%2e\\",
         L("更新信息中的文件位置含有编码过的“../”（如%2e%2e%2f），已拒绝：\n") +
             "/upd/main.bin \\%2E%2e\\"},
        {"name too long", "/upd/" + long_name, "\\",
         L("写文件") + prog_ + "/" + long_name + L("错误！\n文件名太长，超出了文件系统的限制。")},
        {"no status line", "/nostatus", "\\",
         L("升级失败！服务器对文件/nostatus的回答不是HTTP响应（没有状态行）。")},
    };
    // Each failure must give exactly its own message, leave no working files and swap nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish("update.ini",
                "[update]\nVERSION=1.2\n[1.0]\nFILE1=" + c.file + "\nfilepath1=" + c.folder + "\n");
        auto dlg = Offer();
        Run(*dlg);
        EXPECT_EQ(MessageTexts(), std::vector<ByteString>{c.message});
        EXPECT_TRUE(WorkingFiles().empty());
        ExpectFailedNothingSwapped(*dlg);
    }
}

TEST_F(UpdateRunTest, UnreachableServerEndsQuietly) {
    const std::string url = server_->Url("/update.ini");
    // Destroying the server leaves the address with nothing answering. The check fails silently,
    // as with an unreachable server.
    server_.reset();
    CUpdateDlg dlg(prog_);
    ASSERT_TRUE(dlg.CheckAddress(url));
    dlg.InitUpdate();
    EXPECT_EQ(dlg.CheckVersion(), -1);
    EXPECT_TRUE(MessageTexts().empty());
}

// A real process named like the client: a copy of sleep called <NAME>.EXE in upper case.
class ClientProcessTest : public UpdateRunTest {
  protected:
    // sleep is copied under the upper-case name with ".EXE", so FindProcessesByName has to ignore
    // case and the extension. The wait ensures the process is visible before any test looks for
    // it.
    void SetUp() override {
        UpdateRunTest::SetUp();
        std::string upper;
        for (char c : client_)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string exe = outer_.File(upper + ".EXE");
        std::filesystem::copy_file("/bin/sleep", exe);
        chmod(exe.c_str(), 0755);
        child_ = testing::Spawn({exe, "300"});
        ASSERT_GT(child_, 0);
        ASSERT_TRUE(WaitUntil([&] { return !FindProcessesByName(client_).empty(); }));
        Publish("update.ini", kTwoFiles);
    }
    // child_ is still set only if no test reaped the process.
    void TearDown() override {
        if (child_ > 0) testing::KillChild(child_);
        UpdateRunTest::TearDown();
    }
    // A 0 ms wait only polls. A reaped pid is cleared so TearDown does not kill it again.
    bool ChildEnded() {
        int status = 0;
        if (!testing::WaitChild(child_, 0ms, &status)) return false;
        child_ = -1;
        return true;
    }
    pid_t child_ = -1;
};

TEST_F(ClientProcessTest, CancelLeavesTheClientRunning) {
    auto dlg = Offer();
    EXPECT_EQ(dlg->FindClientProcess(), child_);
    // Cancel must leave the process alone, start no run, and add no request after the listing
    // fetched by Offer.
    ScriptMessageAnswers({kAnswerCancel});
    dlg->m_btnNext->click();
    std::vector<ShownMessage> shown = TakeShownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              client_ + L("已在运行！\n请先关闭程序才能进行更新！\n如果选择确定将强行关闭程序！"));
    EXPECT_EQ(shown[0].caption, L("提示"));
    EXPECT_EQ(shown[0].icon, MessageIcon::kExclamation);
    EXPECT_EQ(shown[0].buttons, MessageButtons::kOkCancel);
    EXPECT_FALSE(dlg->IsRunning());
    EXPECT_TRUE(dlg->m_btnNext->isEnabled());
    EXPECT_TRUE(dlg->m_btnExit->isEnabled());
    EXPECT_EQ(dlg->m_btnNext->text(), QStringLiteral("更新(&U)"));
    EXPECT_FALSE(ChildEnded());
    EXPECT_EQ(server_->Requests(), std::vector<std::string>{"/update.ini"});
}

// The click already ended the process by the time it returned, before the worker sends any
// request.
TEST_F(ClientProcessTest, OkEndsTheClientBeforeTheFirstRequest) {
    auto dlg = Offer();
    ScriptMessageAnswers({kAnswerOk});
    dlg->m_btnNext->click();
    // The click ends the client on the UI thread; the worker that sends the requests starts
    // only after that.
    EXPECT_TRUE(ChildEnded());
    EXPECT_TRUE(WaitUntil([&] { return !dlg->IsRunning(); }));
    EXPECT_EQ(TakeShownMessages().size(), 1u);
    EXPECT_EQ(dlg->m_strStatus, L("完成更新！"));
}

// A name matches if it equals the client name, ignoring case, with or without ".exe"; any other
// suffix or prefix fails, and an empty name never matches.
TEST(ProcessControlTest, FileNamesMatchIgnoringCaseWithOrWithoutExe) {
    struct Case {
        const char* file;
        const char* name;
        bool match;
    } cases[] = {
        {"krclient", "krclient", true},
        {"KRCLIENT.EXE", "krclient", true},
        {"krclient.exe", "KRClient", true},
        {"krclient.exe.old", "krclient", false},
        {"krclient2", "krclient", false},
        {"update", "krclient", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClientFileName(c.file, c.name), c.match) << c.file << " / " << c.name;
}

TEST(ProcessControlTest, AProcessIgnoringTermIsKilled) {
    TempDir dir;
    const std::string name = "vdstubborn" + std::to_string(getpid());
    const std::string exe = dir.File(name);
    std::filesystem::copy_file("/bin/sh", exe);
    chmod(exe.c_str(), 0755);
    const std::string ready = dir.File("ready");
    // The shell waits on a pipe that nobody opens for writing: it never forks, so no copy of it
    // under the same name shows up between a fork and an exec.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The ready file is written after the trap is set, so waiting for it ensures TERM is already
    // ignored when EndProcess runs.
    pid_t child = testing::Spawn({exe, "-c", "trap '' TERM; : > " + ready + "; read x < " + fifo});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }));
    EXPECT_EQ(FindProcessesByName(name), std::vector<pid_t>{child});
    // TERM is ignored, so ending the process needs SIGKILL, as the wait status below confirms.
    EXPECT_EQ(EndProcess(child, 200ms, 5000ms), EndResult::kEnded);
    // The child is not reaped yet at this point, so a zombie must not be listed.
    EXPECT_TRUE(FindProcessesByName(name).empty());  // a zombie no longer counts
    int status = 0;
    ASSERT_TRUE(testing::WaitChild(child, 5000ms, &status));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessControlTest, AnotherUsersProcessIsNotPermitted) {
    // As a normal user, pid 1 belongs to another user, so ending it is not permitted.
    if (geteuid() != 0) {
        EXPECT_EQ(EndProcess(1, 100ms, 100ms), EndResult::kNotPermitted);
        return;
    }
    // As root: a child that has dropped to "nobody" tries to end a process of root's.
    ScopedChild target(testing::Spawn({"/bin/sleep", "300"}));
    pid_t prober = fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
        // setgid must come before setuid, since the gid cannot be changed once root is given up.
        // Exit code 2 marks a failed drop.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(EndProcess(target.pid(), 100ms, 100ms) == EndResult::kNotPermitted ? 0 : 1);
    }
    int status = -1;
    ASSERT_TRUE(testing::WaitChild(prober, 15s, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The target must still be running after the refused attempt.
    EXPECT_FALSE(target.Wait(0ms));  // still running
}

}  // namespace
}  // namespace verdane
