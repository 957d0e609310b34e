// Timers: WM_TIMER to a window at intervals.
#include <QPointer>
#include <QTimer>

#include "toolkit/window_host.h"

namespace verdane {

UINT SetTimer(HWND h, UINT nIDEvent, UINT uElapse) {
    if (!IsWindow(h)) return 0;
    // Reusing an id restarts the same timer with the new interval instead of adding another one.
    QTimer*& t = h->timers[nIDEvent];
    if (!t) {
        t = new QTimer(h);
        QPointer<WindowHost> target(h);
        // QPointer and IsWindow drop a timeout that fires after the host is gone or being
        // destroyed.
        QObject::connect(t, &QTimer::timeout, h, [target, nIDEvent] {
            if (target && IsWindow(target)) target->Dispatch(WM_TIMER, nIDEvent, 0);
        });
    }
    t->start(static_cast<int>(uElapse));
    return nIDEvent;
}

bool KillTimer(HWND h, UINT nIDEvent) {
    if (!IsWindow(h)) return false;
    auto it = h->timers.find(nIDEvent);
    if (it == h->timers.end()) return false;
    // The timer is stopped, not removed; it stays in the map for SetTimer to restart.
    it->second->stop();
    return true;
}

}  // namespace verdane
