#include "app/session_windows.h"

#include <QCoreApplication>
#include <QThread>
#include <memory>

#include "app/messagebox.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

// Runs work on the UI thread and waits until it has run or stop is signalled, whichever comes
// first. Work the UI thread has not taken up by a stop is called off; work under way runs on to
// its end unwaited, so it holds (by value) everything it uses.
template <class Work>
void CallOnUiThread(Work work, const Event& stop) {
    if (!qApp) return;
    if (QThread::currentThread() == qApp->thread()) {
        work();
        return;
    }
    enum State { kWaiting, kRunning, kCalledOff };
    struct Call {
        std::atomic<int> state{kWaiting};
        Event done;
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        qApp,
        [call, work = std::move(work)] {
            int expected = kWaiting;
            if (!call->state.compare_exchange_strong(expected, kRunning)) return;
            work();
            call->done.Set();
        },
        Qt::QueuedConnection);
    if (WaitForAny({call->done.Descriptor(), stop.Descriptor()}) == 1) {
        int expected = kWaiting;
        call->state.compare_exchange_strong(expected, kCalledOff);
    }
}

}  // namespace

SessionCallbacks SessionWindows::Callbacks() {
    SessionCallbacks callbacks;
    callbacks.login_succeeded = [this](const Event& stop) {
        const HWND owner = m_owner;
        CallOnUiThread([owner] { SendMessage(owner, WM_LOGIN_SUCCEEDED, 0, 0); }, stop);
    };
    callbacks.login_failed = [this](const ByteString& text, const ByteString& caption,
                                    const Event& stop) {
        const HWND owner = m_owner;
        CallOnUiThread([owner, text, caption] { ShowMessagebox(owner, text, caption); }, stop);
    };
    callbacks.reply = [this](const msgpack::object_array& elements,
                             std::shared_ptr<const void> keep, const Event& stop) {
        const HWND reply = m_reply;
        const auto* first = elements.ptr;
        CallOnUiThread(
            [reply, first, keep = std::move(keep)] {
                SendMessage(reply, WM_SESSION_REPLY, 0, reinterpret_cast<LPARAM>(first));
            },
            stop);
    };
    return callbacks;
}

namespace {

// The windows are made first and go last: the session's callbacks refer to them.
struct ProgramSessionParts {
    SessionWindows windows;
    CSocketBussiness session{windows.Callbacks()};
};
ProgramSessionParts g_program;

}  // namespace

CSocketBussiness& ProgramSession() { return g_program.session; }
SessionWindows& ProgramSessionWindows() { return g_program.windows; }

}  // namespace verdane
