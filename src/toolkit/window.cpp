// The host widget of each window and the window operations page code calls: creation,
// destruction, styles, state (minimised, maximised), geometry, visibility, enabling and focus.
// The rest of the window layer lives in the files named in window_host.h.
#include "toolkit/window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <set>
#include <vector>

#include "base/codepage.h"
#include "toolkit/window_host.h"

namespace verdane {

// The registry of every host from construction to destruction, built on first use. IsWindow,
// HostOf and GetFocus consult it, so an HWND missing from it is never dereferenced.
std::set<WindowHost*>& LiveHosts() {
    static std::set<WindowHost*> hosts;
    return hosts;
}

namespace {

// Maximises by setting the geometry itself, not through the window manager's state. zoomed marks
// the state and normal_geometry keeps the rectangle to restore. A window already zoomed is left
// alone.
void Maximize(WindowHost* h) {
    if (h->zoomed) return;
    if (h->isMinimized()) h->showNormal();
    QScreen* screen = ScreenOf(h, MONITOR_DEFAULTTONEAREST);
    if (!screen) return;
    const QRect mon = screen->geometry();
    const QRect work = screen->availableGeometry();
    // The monitor's work area, relative to the monitor, unless the window says otherwise.
    MINMAXINFO mmi;
    mmi.ptMaxPosition = {work.left() - mon.left(), work.top() - mon.top()};
    mmi.ptMaxSize = {work.width(), work.height()};
    mmi.ptMaxTrackSize = {mon.width(), mon.height()};
    // The handler may change mmi. For example, a 1920x1080 monitor at 0,0 with a 40-pixel bar at
    // the bottom gives position 0,0 and size 1920x1040 unless the handler changes them.
    h->Dispatch(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    // The WM_GETMINMAXINFO handler may have destroyed the window.
    if (!IsWindow(h)) return;
    h->normal_geometry = h->geometry();
    h->zoomed = true;
    h->setGeometry(mon.left() + mmi.ptMaxPosition.x, mon.top() + mmi.ptMaxPosition.y,
                   mmi.ptMaxSize.x, mmi.ptMaxSize.y);
}

// A minimised window is only brought back to normal. If it was zoomed before, it stays zoomed,
// with zoomed still true.
void Restore(WindowHost* h) {
    if (h->isMinimized()) {
        h->showNormal();
        return;
    }
    if (!h->zoomed) return;
    h->zoomed = false;
    h->setGeometry(h->normal_geometry);
}

}  // namespace

// ---- WindowHost ----

WindowHost::WindowHost(CWindowWnd* w, WindowHost* o, DWORD s, DWORD ex)
    : QWidget(o, Qt::Window), wnd(w), owner(o), style(s), exstyle(ex) {
    // Registered here and removed in the destructor, so IsWindow holds for the host until
    // DestroyWindow marks it as destroying.
    LiveHosts().insert(this);
    ApplyStyles();
}

WindowHost::~WindowHost() {
    LiveHosts().erase(this);
    ForgetInputHost(this);
}

void WindowHost::ApplyStyles() {
    // The window is frameless unless both caption bits are set and it is no popup.
    Qt::WindowFlags f = (exstyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
    if ((style & WS_CAPTION) != WS_CAPTION || (style & WS_POPUP)) f |= Qt::FramelessWindowHint;
    if (exstyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    const bool layered = (exstyle & WS_EX_LAYERED) != 0;
    // setWindowFlags hides a widget, so a window that was visible is shown again. Flags are set
    // only when they differ, to avoid that hide and show.
    const bool was_visible = isVisible();
    if (windowFlags() != f) setWindowFlags(f);
    setAttribute(Qt::WA_TranslucentBackground, layered);
    setAttribute(Qt::WA_NoSystemBackground, layered);
    if (was_visible && !isVisible()) show();
}

LRESULT WindowHost::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Once DestroyWindow has detached wnd, messages go nowhere and return 0.
    if (!wnd) return 0;
    return wnd->HandleMessage(msg, wParam, lParam);
}

void WindowHost::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Minimised takes precedence over zoomed when choosing the size kind.
    const WPARAM kind = isMinimized() ? SIZE_MINIMIZED : zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
    Dispatch(WM_SIZE, kind, MAKELPARAM(width(), height()));
}

void WindowHost::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    Dispatch(WM_MOVE, 0, MAKELPARAM(geometry().left(), geometry().top()));
}

void WindowHost::closeEvent(QCloseEvent* e) {
    // The window manager asks to close: the window decides through its system command, unless
    // it is disabled.
    e->ignore();
    // The event is ignored so that Qt never closes the window itself. By default SC_CLOSE becomes
    // WM_CLOSE and then DestroyWindow, and a disabled window ignores the request.
    if (!destroying && input_enabled) Dispatch(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowHost::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || destroying) return;
    const Qt::WindowStates st = windowState();
    if (st & Qt::WindowMaximized) {
        // Maximised by the window manager: take it back and maximise the window's own way,
        // through its system command.
        setWindowState(st & ~Qt::WindowMaximized);
        // The system command runs from a zero-delay timer, after this state change has finished.
        // self drops it if the host was deleted, and the zoomed check prevents maximising twice.
        QPointer<WindowHost> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && IsWindow(self) && !self->zoomed)
                self->Dispatch(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        });
    } else if (st & Qt::WindowMinimized) {
        // Minimising reports a WM_SIZE with the current size.
        Dispatch(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(width(), height()));
    }
}

WindowHost* HostOf(QWidget* widget) {
    if (!widget) return nullptr;
    // window() returns the top-level widget of any child widget. Hosts that are being destroyed
    // are not reported.
    auto* h = dynamic_cast<WindowHost*>(widget->window());
    return (h && LiveHosts().count(h) && !h->destroying) ? h : nullptr;
}

// ---- CWindowWnd ----

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // A window object deleted while its window still lives: the window goes with it.
    if (IsWindow(m_hWnd)) {
        // wnd is cleared first, so DestroyWindow sends no messages to this object while it is
        // being destroyed and skips WM_NCDESTROY and OnFinalMessage.
        HWND h = m_hWnd;
        h->wnd = nullptr;
        m_hWnd = nullptr;
        DestroyWindow(h);
    }
}

HWND CWindowWnd::Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle,
                        int x, int y, int cx, int cy, HMENU) {
    // Each object gets at most one window, and there is no window without a Qt application.
    if (m_hWnd || !qApp) return nullptr;
    InstallInputRouter();
    WindowHost* owner = IsWindow(hwndParent) ? hwndParent : nullptr;
    // The host starts hidden: WS_VISIBLE is held back until WM_CREATE, WM_SIZE and WM_MOVE have
    // been handled, and only then is the window shown.
    auto* h = new WindowHost(this, owner, dwStyle & ~WS_VISIBLE, dwExStyle);
    m_hWnd = h;
    if (pstrName) h->setWindowTitle(QString::fromStdU16String(LocalToWide(pstrName)));
    // The default size is 640x480, and a given size is made at least 1x1.
    QRect g(0, 0, 640, 480);
    if (cx != CW_USEDEFAULT && cy != CW_USEDEFAULT)
        g.setSize(QSize(std::max(cx, 1), std::max(cy, 1)));
    h->resize(g.size());
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT) h->move(x, y);

    CREATESTRUCT cs;
    cs.hwndParent = owner;
    cs.lpszName = pstrName;
    cs.style = dwStyle;
    cs.dwExStyle = dwExStyle;
    cs.x = x, cs.y = y, cs.cx = cx, cs.cy = cy;
    // Returning -1 from WM_CREATE cancels creation. Any of these handlers may destroy the window,
    // so IsWindow is checked after each one.
    if (HandleMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    if (!IsWindow(h)) return nullptr;
    HandleMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(h->width(), h->height()));
    if (!IsWindow(h)) return nullptr;
    HandleMessage(WM_MOVE, 0, MAKELPARAM(h->x(), h->y()));
    if (!IsWindow(h)) return nullptr;
    if (dwStyle & WS_VISIBLE) {
        h->style |= WS_VISIBLE;
        h->show();
    }
    return m_hWnd;
}

void CWindowWnd::CenterWindow() {
    HWND h = m_hWnd;
    if (!IsWindow(h)) return;
    QRect area;
    // The window is centred on its owner when the owner is visible and not minimised. Otherwise it
    // is centred on the work area of the screen ScreenOf gives, with the primary screen as the
    // default.
    if (h->owner && h->owner->isVisible() && !h->owner->isMinimized()) {
        area = h->owner->geometry();
    } else if (QScreen* s = ScreenOf(h, MONITOR_DEFAULTTOPRIMARY)) {
        area = s->availableGeometry();
    }
    if (area.isNull()) return;
    // A window larger than its monitor's work area (a large layout on a small or scaled screen)
    // is first made to fit, so that all of it, its caption buttons too, can be reached.
    if (QScreen* s = ScreenOf(h, MONITOR_DEFAULTTOPRIMARY)) {
        const QRect work = s->availableGeometry();
        if (h->width() > work.width() || h->height() > work.height())
            h->resize(std::min(h->width(), work.width()), std::min(h->height(), work.height()));
    }
    QRect g = h->geometry();
    // For example, an area of 0,0 1920x1040 and an 800x600 window give x = 560 and y = 220.
    int nx = area.left() + (area.width() - g.width()) / 2;
    int ny = area.top() + (area.height() - g.height()) / 2;
    // Keep the window on its monitor's work area.
    if (QScreen* s = ScreenOf(h, MONITOR_DEFAULTTOPRIMARY)) {
        const QRect work = s->availableGeometry();
        // work.right() is the last pixel column, hence the +1. If the window still does not fit,
        // max pins it to the left or top edge of the work area.
        nx = std::max(work.left(), std::min(nx, work.right() + 1 - g.width()));
        ny = std::max(work.top(), std::min(ny, work.bottom() + 1 - g.height()));
    }
    h->move(nx, ny);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    verdane::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// nRet travels as the wParam of WM_CLOSE.
void CWindowWnd::Close(UINT nRet) { PostMessage(WM_CLOSE, nRet, 0); }

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return verdane::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return verdane::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

// The default handling: SC_CLOSE, Alt+F4 and WM_CLOSE all end in DestroyWindow, and a caption
// double-click toggles maximise. Every other message returns 0.
LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND h = m_hWnd;
    if (!IsWindow(h)) return 0;
    switch (uMsg) {
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off before matching.
            switch (wParam & 0xFFF0) {
                case SC_MINIMIZE:
                    h->showMinimized();
                    return 0;
                case SC_MAXIMIZE:
                    Maximize(h);
                    return 0;
                case SC_RESTORE:
                    Restore(h);
                    return 0;
                case SC_CLOSE:
                    verdane::SendMessage(h, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    return 0;
            }
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4) verdane::SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_NCLBUTTONDBLCLK:
            if (static_cast<LRESULT>(wParam) == HTCAPTION && (h->style & WS_MAXIMIZEBOX)) {
                verdane::SendMessage(h, WM_SYSCOMMAND, h->zoomed ? SC_RESTORE : SC_MAXIMIZE, 0);
            }
            return 0;
        case WM_NCHITTEST:
            // By default the whole window is client area.
            return HTCLIENT;
        case WM_NCACTIVATE:
            return 1;
        case WM_SETICON: {
            const bool small = wParam == ICON_SMALL;
            HICON& slot = small ? h->small_icon : h->big_icon;
            HICON previous = slot;
            // Returns the icon that was replaced. A null lParam clears the icon of that size.
            slot = reinterpret_cast<HICON>(lParam);
            // The pictures are copied now: the caller may free its icon at any time.
            (small ? h->small_pictures : h->big_pictures) = slot ? slot->icon : QIcon();
            // The big icon is the window's; the small one serves only while there is no big one.
            h->setWindowIcon(h->big_pictures.isNull() ? h->small_pictures : h->big_pictures);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_SMALL ? h->small_icon : h->big_icon);
        default:
            return 0;
    }
}

// DestroyWindow calls this last, after m_hWnd has been cleared. It does nothing by default.
void CWindowWnd::OnFinalMessage(HWND) {}

// ---- window functions ----

CWindowWnd* WindowFromHandle(HWND h) { return IsWindow(h) ? h->wnd : nullptr; }

// A handle counts as valid only while it is registered and not being destroyed, so a stale handle
// answers false.
bool IsWindow(HWND h) { return h && LiveHosts().count(h) && !h->destroying; }

void DestroyWindow(HWND h) {
    // destroy_started stops a second DestroyWindow on the same host, for example one made from a
    // WM_DESTROY handler. destroying is set only after WM_DESTROY, so that handler still sees a
    // live window.
    if (!IsWindow(h) || h->destroy_started) return;
    h->destroy_started = true;
    // Owned windows go first, as their owner's children.
    std::vector<WindowHost*> owned;
    // The owned windows are collected first, because each destruction runs handlers that may
    // change LiveHosts.
    for (WindowHost* o : LiveHosts())
        if (o->owner == h) owned.push_back(o);
    for (WindowHost* o : owned) DestroyWindow(o);
    // A handler of an owned window may have destroyed this one.
    if (!IsWindow(h)) return;

    h->Dispatch(WM_DESTROY, 0, 0);
    h->destroying = true;
    // The timers stop here, so no WM_TIMER arrives after WM_DESTROY.
    for (auto& [id, timer] : h->timers) timer->stop();
    EndModal(h);
    h->hide();
    CWindowWnd* wnd = h->wnd;
    h->wnd = nullptr;
    // With wnd detached, messages sent to h from here on are dropped. The object hears
    // WM_NCDESTROY and OnFinalMessage last, with m_hWnd already null.
    ForgetInputHost(h);
    if (wnd) {
        wnd->HandleMessage(WM_NCDESTROY, 0, 0);
        wnd->m_hWnd = nullptr;
        wnd->OnFinalMessage(h);
    }
    // Qt deletes the host later. Until then it stays in LiveHosts, but IsWindow is false.
    h->deleteLater();
}

LONG GetWindowLong(HWND h, int nIndex) {
    if (!IsWindow(h)) return 0;
    // Visibility is read from the widget, not from the stored style.
    if (nIndex == GWL_STYLE) return static_cast<LONG>(h->style | (h->isVisible() ? WS_VISIBLE : 0));
    if (nIndex == GWL_EXSTYLE) return static_cast<LONG>(h->exstyle);
    return 0;
}

LONG SetWindowLong(HWND h, int nIndex, LONG value) {
    if (!IsWindow(h)) return 0;
    // The old value includes WS_VISIBLE while the window is shown, so storing it back sets that
    // bit in style.
    const LONG old = GetWindowLong(h, nIndex);
    if (nIndex == GWL_STYLE) {
        h->style = static_cast<DWORD>(value);
    } else if (nIndex == GWL_EXSTYLE) {
        h->exstyle = static_cast<DWORD>(value);
    } else {
        return 0;
    }
    // The new flags take effect at once.
    h->ApplyStyles();
    return old;
}

HWND GetParent(HWND h) { return IsWindow(h) ? h->owner : nullptr; }

// This is the widget's geometry, which leaves out any frame the window manager draws.
bool GetWindowRect(HWND h, RECT* rect) {
    if (!IsWindow(h) || !rect) return false;
    *rect = ToRect(h->geometry());
    return true;
}

bool GetClientRect(HWND h, RECT* rect) {
    if (!IsWindow(h) || !rect) return false;
    *rect = {0, 0, h->width(), h->height()};
    return true;
}

bool ScreenToClient(HWND h, POINT* pt) {
    if (!IsWindow(h) || !pt) return false;
    const QPoint g = h->geometry().topLeft();
    pt->x -= g.x();
    pt->y -= g.y();
    return true;
}

bool ClientToScreen(HWND h, POINT* pt) {
    if (!IsWindow(h) || !pt) return false;
    const QPoint g = h->geometry().topLeft();
    pt->x += g.x();
    pt->y += g.y();
    return true;
}

bool IsIconic(HWND h) { return IsWindow(h) && h->isMinimized(); }
bool IsZoomed(HWND h) { return IsWindow(h) && h->zoomed; }
bool IsWindowVisible(HWND h) { return IsWindow(h) && h->isVisible(); }

bool ShowWindow(HWND h, int nCmdShow) {
    if (!IsWindow(h)) return false;
    const bool was = h->isVisible();
    switch (nCmdShow) {
        case SW_HIDE:
            h->hide();
            break;
        case SW_SHOWMINIMIZED:
            h->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            h->show();
            Maximize(h);
            break;
        case SW_RESTORE:
            h->show();
            Restore(h);
            break;
        case SW_SHOWNOACTIVATE:
            // The no-activation attribute is set only around this one show.
            h->setAttribute(Qt::WA_ShowWithoutActivating, true);
            h->show();
            h->setAttribute(Qt::WA_ShowWithoutActivating, false);
            break;
        default:
            h->show();
            h->raise();
            h->activateWindow();
            break;
    }
    // Returns the visibility the window had before the call.
    return was;
}

bool SetWindowPos(HWND h, HWND, int x, int y, int cx, int cy, UINT uFlags) {
    if (!IsWindow(h)) return false;
    // Sizes below 1 become 1. The second handle is ignored: without SWP_NOZORDER the window is
    // just raised.
    if (!(uFlags & SWP_NOSIZE)) h->resize(std::max(cx, 1), std::max(cy, 1));
    if (!(uFlags & SWP_NOMOVE)) h->move(x, y);
    if (!(uFlags & SWP_NOZORDER)) h->raise();
    if (!(uFlags & SWP_NOACTIVATE) && h->isVisible()) h->activateWindow();
    return true;
}

bool MoveWindow(HWND h, int x, int y, int cx, int cy, bool) {
    return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool EnableWindow(HWND h, bool bEnable) {
    if (!IsWindow(h)) return false;
    // This is only a flag, which closeEvent reads. The return value tells whether the window was
    // disabled before.
    const bool was_disabled = !h->input_enabled;
    h->input_enabled = bEnable;
    return was_disabled;
}

bool IsWindowEnabled(HWND h) { return IsWindow(h) && h->input_enabled; }

HWND SetFocus(HWND h) {
    HWND previous = GetFocus();
    if (IsWindow(h)) {
        h->raise();
        h->activateWindow();
        // The previous focus is returned even when h is no window.
        if (QWindow* w = h->windowHandle()) w->requestActivate();
    }
    return previous;
}

HWND GetFocus() {
    QWindow* w = QGuiApplication::focusWindow();
    // Finds the host whose native window has focus. The result is null when focus is in none of
    // the program's windows.
    for (WindowHost* h : LiveHosts())
        if (w && h->windowHandle() == w && !h->destroying) return h;
    return nullptr;
}

// The foreground window is taken to be the focused one.
HWND GetForegroundWindow() { return GetFocus(); }

QWidget* WidgetFromHandle(HWND h) { return IsWindow(h) ? h : nullptr; }

}  // namespace verdane
