// Monitors: each screen is a monitor, with its work area (the screen less its panels).
#include <QGuiApplication>
#include <QScreen>

#include "toolkit/window_host.h"

namespace verdane {

// Looks up the screen under the centre of the window's frame. If none, MONITOR_DEFAULTTONEAREST
// falls back to the window's own screen, then any flag except MONITOR_DEFAULTTONULL falls back to
// the primary screen.
QScreen* ScreenOf(WindowHost* h, DWORD flags) {
    QScreen* s = QGuiApplication::screenAt(h->frameGeometry().center());
    if (!s && flags == MONITOR_DEFAULTTONEAREST) s = h->screen();
    if (!s && flags != MONITOR_DEFAULTTONULL) s = QGuiApplication::primaryScreen();
    return s;
}

// An HMONITOR is the QScreen pointer itself, which GetMonitorInfo casts back.
HMONITOR MonitorFromWindow(HWND h, DWORD dwFlags) {
    if (!IsWindow(h)) {
        return dwFlags == MONITOR_DEFAULTTONULL ? nullptr : QGuiApplication::primaryScreen();
    }
    return ScreenOf(h, dwFlags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
    QScreen* s = QGuiApplication::screenAt(QPoint(pt.x, pt.y));
    if (!s && dwFlags != MONITOR_DEFAULTTONULL) s = QGuiApplication::primaryScreen();
    return s;
}

// Null screen or info fails; dwFlags is 1 only for the primary screen.
bool GetMonitorInfo(HMONITOR hMonitor, MONITORINFO* info) {
    auto* s = static_cast<QScreen*>(hMonitor);
    if (!s || !info) return false;
    info->rcMonitor = ToRect(s->geometry());
    info->rcWork = ToRect(s->availableGeometry());
    info->dwFlags = s == QGuiApplication::primaryScreen() ? 1 : 0;
    return true;
}

}  // namespace verdane
