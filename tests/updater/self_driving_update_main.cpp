// An update program for tests: it runs like `update` from its own folder, presses the update
// button itself, and kills itself (SIGKILL) where a crash would stop it when told:
// VERDANE_KILL_AFTER_RENAME=n right after the n-th file (from 1) of the swap has been renamed
// into place, VERDANE_KILL_BEFORE_JOURNAL_RENAME=1 once the journal is written but before it
// takes its name. Message boxes are answered OK and their texts printed to standard output,
// one a line ("\n" inside a text written as "\\n"). A limit on file sizes gives a write error,
// not a signal. Exit code 0 when the run ended by itself, 2 when no update was offered.
#include <signal.h>

#include <QApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "base/program_folder.h"
#include "updater/install_files.h"
#include "updater/message_box.h"
#include "updater/update_config.h"
#include "updater/update_dlg.h"

namespace {
size_t g_killAfter = 0;

void PrintMessages() {
    for (const verdane::ShownMessage& m : verdane::TakeShownMessages()) {
        std::string line;
        for (char c : m.text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    signal(SIGXFSZ, SIG_IGN);
    verdane::ScriptMessageAnswers({});
    const char* n = std::getenv("VERDANE_KILL_AFTER_RENAME");
    g_killAfter = n ? std::strtoul(n, nullptr, 10) : 0;
    verdane::g_afterSwapRename = [](size_t index) {
        if (index + 1 == g_killAfter) raise(SIGKILL);
    };
    if (std::getenv("VERDANE_KILL_BEFORE_JOURNAL_RENAME"))
        verdane::g_beforeJournalRename = [] { raise(SIGKILL); };
    const std::string folder = verdane::ExecutableDirectory();
    verdane::CUpdateDlg dlg(folder);
    if (!dlg.CheckAddress(verdane::ReadInstallSettings(folder + "/app.ini").url)) return 2;
    dlg.InitUpdate();
    if (dlg.CheckVersion() != 0) {
        PrintMessages();
        return 2;
    }
    dlg.show();
    dlg.OnOK();
    while (dlg.IsRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    PrintMessages();
    return 0;
}
