#include "net/session_windows.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>

#include "app/messagebox.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

// Runs work on the UI thread and waits for it. Work that the UI thread has not taken up when stop
// is signalled is called off (result: a default value); work it has begun is waited for.
template <class Result, class Work>
Result CallOnUiThread(Work work, const Event& stop) {
    if (!qApp) return Result{};
    if (QThread::currentThread() == qApp->thread()) return work();
    enum State { kWaiting, kRunning, kDone, kCalledOff };
    struct Call {
        std::atomic<int> state{kWaiting};
        Event done;
        Result result{};
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        qApp,
        [call, work] {
            int expected = kWaiting;
            if (!call->state.compare_exchange_strong(expected, kRunning)) return;
            call->result = work();
            call->state.store(kDone, std::memory_order_release);  // publishes the result
            call->done.Set();
        },
        Qt::QueuedConnection);
    if (WaitForAny({call->done.Descriptor(), stop.Descriptor()}) == 1) {
        int expected = kWaiting;
        if (call->state.compare_exchange_strong(expected, kCalledOff)) return Result{};
    }
    // The UI thread has taken the work up: its end is waited for.
    while (call->state.load(std::memory_order_acquire) != kDone) call->done.Wait();
    return call->result;
}

}  // namespace

WindowBridge UiThreadWindows() {
    WindowBridge bridge;
    bridge.send_message = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             const Event& stop) {
        return CallOnUiThread<LRESULT>([=] { return SendMessage(window, message, wParam, lParam); },
                                       stop);
    };
    bridge.message_box = [](HWND owner, ByteString text, ByteString caption, const Event& stop) {
        return CallOnUiThread<UINT>([=] { return ShowMessagebox(owner, text, caption); }, stop);
    };
    return bridge;
}

namespace {
CSocketBussiness g_programSession(UiThreadWindows());
}  // namespace

CSocketBussiness& ProgramSession() { return g_programSession; }

}  // namespace verdane
