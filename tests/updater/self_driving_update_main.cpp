// An update program for tests: it runs like `update` from its own folder, presses the update
// button itself, and, when VERDANE_KILL_AFTER_RENAME=n is set, kills itself (SIGKILL) right
// after the n-th file (from 1) of the swap has been renamed into place, as a crash would stop
// it. Exit code 0 when the run ended by itself, 2 when no update was offered.
#include <signal.h>

#include <QApplication>
#include <QThread>
#include <cstdlib>

#include "base/program_folder.h"
#include "updater/install_files.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"

namespace {
size_t g_killAfter = 0;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* n = std::getenv("VERDANE_KILL_AFTER_RENAME");
    g_killAfter = n ? std::strtoul(n, nullptr, 10) : 0;
    verdane::g_afterSwapRename = [](size_t index) {
        if (index + 1 == g_killAfter) raise(SIGKILL);
    };
    const std::string folder = verdane::ExecutableDirectory();
    verdane::CUpdateDlg dlg(folder);
    if (!dlg.CheckAddress(verdane::ReadInstallSettings(folder + "/app.ini").url)) return 2;
    dlg.InitUpdate();
    if (dlg.CheckVersion() != 0) return 2;
    dlg.show();
    dlg.OnOK();
    while (dlg.IsRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return 0;
}
