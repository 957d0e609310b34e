/*
 * Sets up and drives the Qt event loop for tests. EnsureApplication must run before any widget or
 * window is made. WaitUntil, ProcessEvents and RunMessageLoop then pump events on the calling
 * thread, and the first two also deliver deferred deletes.
 */
#include "qt_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <string>

#include "base/codepage.h"
#include "toolkit/paint_manager.h"

namespace verdane::testing {

void EnsureApplication() {
    if (qApp) return;
    // Static because QApplication keeps referring to argc and argv after it is built. The platform
    // string and config file are static for the same reason, and the file must also still exist
    // when the platform reads it.
    static int argc = 1;
    static char name[] = "verdane-test";
    static char* argv[] = {name, nullptr, nullptr, nullptr};
    // Offscreen, a screen as large as the virtual X server's (1280 x 800) rather than the
    // platform's 800 x 600, which is smaller than the main page.
    static std::string platform;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        static QTemporaryFile config;
        if (config.open()) {
            config.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1280,)"
                         R"( "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96}]})");
            config.flush();
            platform = "offscreen:configfile=" + config.fileName().toStdString();
            static char option[] = "-platform";
            argv[1] = option;
            argv[2] = platform.data();
            argc = 3;
        }
    }
    // Left allocated so that qApp stays set, and every later call returns at once.
    new QApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Deferred deletes are sent explicitly so that objects released with deleteLater are freed
        // while polling.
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
