#include "updater/update_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/temp_folder.h"
#include "updater/install_files.h"
#include "updater/message_box.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"

namespace verdane {

int AcquireInstanceLock(const std::string& program_folder) {
    const std::string path = program_folder + "/" + kInstanceLockName;
    // Every user who may change the installation shares the one lock file; one made by another
    // user serves read-only as well.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fd = OpenNoFollow(path, O_RDONLY);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void FinishUnfinishedSwap(const std::string& program_folder) {
    UniqueFd root = OpenProgramFolder(program_folder);
    if (!root.valid()) return;
    SwapJournal journal;
    const JournalState state = ReadJournal(root.get(), journal);
    if (state == JournalState::kNone) return RemoveLeftovers(root.get(), nullptr);
    const ByteString title = AppTitle();
    const ByteString record = program_folder + "/" + kJournalName;
    if (state == JournalState::kDamaged) {
        ShowMessageBox(
            nullptr, L("更新记录") + record + L("已损坏，上次的更新无法完成。\n请重新安装客户端。"),
            title, MessageIcon::kStop, MessageButtons::kOk);
        return;
    }
    const SwapOutcome outcome = CompleteSwap(root.get(), program_folder + "/app.ini", journal);
    // A journal that could not be carried to its end stays, and so do the copies it names.
    RemoveLeftovers(root.get(), outcome.result == SwapResult::kBroken ? &journal : nullptr);
    const ByteString path = program_folder + "/" + outcome.failed;
    if (outcome.result == SwapResult::kCompleted) {
        const std::string temp = PrivateTempFolder();
        if (!temp.empty()) RemoveLocalCopy(LocalListingPath(temp, program_folder));
    } else if (outcome.result == SwapResult::kRolledBack) {
        ShowMessageBox(nullptr,
                       L("上次的更新没有完成：文件") + path + L("无法替换。\n原来的文件都已恢复。"),
                       title, MessageIcon::kExclamation, MessageButtons::kOk);
    } else {
        ShowMessageBox(nullptr,
                       L("上次的更新没有完成：文件") + path +
                           L("无法替换，原来的文件也没能全部恢复。\n请重新安装客户端。"),
                       title, MessageIcon::kStop, MessageButtons::kOk);
    }
}

bool CUpdateApp::InitInstance() {
    // One installation, one updater, whatever the environment: the lock lies in the program
    // folder. Without it (another updater works here, or this user may not change the
    // installation) the program ends at once.
    const int lock = AcquireInstanceLock(m_strAppPath);
    if (lock < 0) return false;

    // An update that a crash interrupted is carried to its end before anything else.
    FinishUnfinishedSwap(m_strAppPath);
    {
        const InstallSettings settings = ReadInstallSettings(m_strAppPath + "/app.ini");
        if (!settings.problem.empty()) {
            // Said before anything is asked of the server, and whether updates are on or not:
            // a misplaced key would otherwise switch checking off unnoticed.
            ShowMessageBox(nullptr, settings.problem, AppTitle(), MessageIcon::kStop,
                           MessageButtons::kOk);
        } else if (!(settings.has_url && settings.url.empty())) {
            // (An address that is present but empty: updates are not configured.)
            CUpdateDlg dlg(m_strAppPath);
            if (dlg.CheckAddress(settings.url)) {
                dlg.InitUpdate();
                if (dlg.CheckVersion() == -1) {
                    dlg.CloseConnection();
                } else {
                    dlg.exec();
                }
            }
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return false;
}

}  // namespace verdane
