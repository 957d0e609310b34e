#include "qt_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include "base/codepage.h"
#include "toolkit/paint_manager.h"

namespace verdane::testing {

void EnsureApplication() {
    if (qApp) return;
    static int argc = 1;
    static char name[] = "verdane-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void ProcessEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

int RunMessageLoop(std::chrono::milliseconds timeout) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(static_cast<int>(timeout.count()));
    return CPaintManagerUI::MessageLoop();
}

std::string Local(const char* utf8) { return Utf8ToLocal(utf8); }

}  // namespace verdane::testing
