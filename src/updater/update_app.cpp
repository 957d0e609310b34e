#include "updater/update_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/temp_folder.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"

namespace verdane {

int AcquireInstanceLock(bool* no_lock) {
    if (no_lock) *no_lock = false;
    const std::string folder = PrivateTempFolder();
    int fd = folder.empty() ? -1 : OpenNoFollow(folder + "KRUPDATE", O_RDWR | O_CREAT);
    if (fd < 0) {
        if (no_lock) *no_lock = true;
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool CUpdateApp::InitInstance() {
    bool no_lock = false;
    const int lock = AcquireInstanceLock(&no_lock);
    // Without a private folder the version check cannot store update.ini and ends the program
    // silently; with a lock held by another updater, this one ends at once.
    if (lock < 0 && !no_lock) return false;

    {
        CUpdateDlg dlg(m_strAppPath);
        const InstallSettings settings = ReadInstallSettings(m_strAppPath + "/app.ini");
        if (dlg.CheckAddress(settings.url)) {
            dlg.InitUpdate();
            if (dlg.CheckVersion() == -1) {
                dlg.CloseConnection();
            } else {
                dlg.exec();
            }
        }
    }
    if (lock >= 0) {
        flock(lock, LOCK_UN);
        close(lock);
    }
    return false;
}

}  // namespace verdane
