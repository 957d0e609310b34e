// Messages between code and windows: SendMessage handles a message at once (on the UI thread,
// the caller of another thread waiting), PostMessage queues it to the window, and
// PostQuitMessage ends the message loop.
#include <QCoreApplication>
#include <QThread>

#include "toolkit/window_host.h"

namespace verdane {
namespace {

constexpr QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x100);

struct PostedMessage : QEvent {
    PostedMessage(UINT m, WPARAM w, LPARAM l) : QEvent(kPostedMessage), msg(m), wp(w), lp(l) {}
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

}  // namespace

bool WindowHost::event(QEvent* e) {
    if (e->type() == kPostedMessage) {
        auto* pm = static_cast<PostedMessage*>(e);
        // The code of the close request that ends a modal loop.
        if (pm->msg == WM_CLOSE && modal) modal->result = static_cast<UINT>(pm->wp);
        Dispatch(pm->msg, pm->wp, pm->lp);
        return true;
    }
    return QWidget::event(e);
}

LRESULT SendMessage(HWND h, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!qApp) return 0;
    if (OnUiThread()) return IsWindow(h) ? h->Dispatch(uMsg, wParam, lParam) : 0;
    // From another thread: the handle is looked at and the message handled on the UI thread,
    // and the caller waits for the answer.
    LRESULT result = 0;
    QMetaObject::invokeMethod(
        qApp, [&] { result = IsWindow(h) ? h->Dispatch(uMsg, wParam, lParam) : 0; },
        Qt::BlockingQueuedConnection);
    return result;
}

bool PostMessage(HWND h, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!qApp) return false;
    if (!OnUiThread()) {
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (IsWindow(h))
                    QCoreApplication::postEvent(h, new PostedMessage(uMsg, wParam, lParam));
            },
            Qt::QueuedConnection);
        return true;
    }
    if (!IsWindow(h)) return false;
    QCoreApplication::postEvent(h, new PostedMessage(uMsg, wParam, lParam));
    return true;
}

void PostQuitMessage(int nExitCode) {
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp, [nExitCode] { QCoreApplication::exit(nExitCode); }, Qt::QueuedConnection);
}

}  // namespace verdane
