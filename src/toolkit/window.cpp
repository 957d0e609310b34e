#include "toolkit/window.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <set>
#include <vector>

#include "toolkit/paint_manager.h"
#include "toolkit/window_host.h"

namespace verdane {
namespace {

std::set<WindowHost*>& LiveHosts() {
    static std::set<WindowHost*> hosts;
    return hosts;
}

testing::ModalHook& Hook() {
    static testing::ModalHook hook;
    return hook;
}

// The windows whose modal loops are running, innermost last.
std::vector<WindowHost*>& ModalWindows() {
    static std::vector<WindowHost*> windows;
    return windows;
}

WindowHost* InnermostModal() {
    for (auto it = ModalWindows().rbegin(); it != ModalWindows().rend(); ++it)
        if (IsWindow(*it)) return *it;
    return nullptr;
}

constexpr QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 0x100);

struct PostedMessage : QEvent {
    PostedMessage(UINT m, WPARAM w, LPARAM l) : QEvent(kPostedMessage), msg(m), wp(w), lp(l) {}
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

RECT ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

WPARAM VirtualKey(const QKeyEvent& e) {
    const int k = e.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 0x41 + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return 0x30 + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 0x70 + (k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Tab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        default:
            return 0;
    }
}

// Hands the window to the window manager's move, which follows the pointer from the point of
// the press, so that the window catches up with the pointer's travel so far.
void StartSystemMove(WindowHost* h, QPoint press) {
    QWindow* window = h->windowHandle();
    if (!window) return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) {
        window->startSystemMove();
        return;
    }
    static constexpr char kName[] = "_NET_WM_MOVERESIZE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(kName) - 1, kName), nullptr);
    if (!atom) return;
    const qreal ratio = window->devicePixelRatio();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window->winId());
    ev.type = atom->atom;
    ev.data.data32[0] = static_cast<uint32_t>(qRound(press.x() * ratio));
    ev.data.data32[1] = static_cast<uint32_t>(qRound(press.y() * ratio));
    ev.data.data32[2] = 8;  // move
    ev.data.data32[3] = XCB_BUTTON_INDEX_1;
    ev.data.data32[4] = 1;  // asked for by an application
    free(atom);
    // The window manager can take the pointer only once the press's grab is let go.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

// Turns mouse, key and wheel events of every window's widgets into window messages before the
// widgets see them, and sends WM_KILLFOCUS/WM_SETFOCUS when the focus moves between windows.
class InputRouter : public QObject {
  public:
    static void Install() {
        static InputRouter* router = nullptr;
        if (router || !qApp) return;
        router = new InputRouter;
        router->setParent(qApp);
        qApp->installEventFilter(router);
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, router,
                         [](QWindow* now) { Instance()->FocusChanged(now); });
        instance_ = router;
    }
    static InputRouter* Instance() { return instance_; }

    bool eventFilter(QObject* obj, QEvent* e) override {
        const QEvent::Type type = e->type();
        if (type == QEvent::MouseMove) {
            FollowCaptionPress(static_cast<QMouseEvent*>(e));
            return false;
        }
        if (type == QEvent::MouseButtonRelease) caption_press_.host = nullptr;
        if (!IsUserInput(type) || !obj->isWidgetType()) return false;
        WindowHost* host = HostOf(static_cast<QWidget*>(obj));
        if (!host) return false;
        if (!host->input_enabled) return true;
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
            type != QEvent::KeyPress && type != QEvent::Wheel) {
            return false;
        }
        // An event that a widget ignores travels on to its parents; translate it only where
        // it starts: at the widget under the pointer, or at the focused one for keys.
        auto* widget = static_cast<QWidget*>(obj);
        QWidget* first = host;
        if (type == QEvent::KeyPress) {
            if (QWidget* f = host->focusWidget()) first = f;
        } else {
            const QPointF g = type == QEvent::Wheel
                                  ? static_cast<QWheelEvent*>(e)->globalPosition()
                                  : static_cast<QMouseEvent*>(e)->globalPosition();
            if (QWidget* c = host->childAt(host->mapFromGlobal(g.toPoint()))) first = c;
        }
        if (widget != first) return false;
        return Translate(host, widget, e);
    }

    void FocusChanged(QWindow* now) {
        WindowHost* gaining = HostForWindow(now);
        WindowHost* losing = focused_;
        focused_ = gaining;
        if (losing && losing != gaining && IsWindow(losing)) {
            SendMessage(losing, WM_KILLFOCUS, reinterpret_cast<WPARAM>(gaining), 0);
        }
        if (gaining && gaining != losing && IsWindow(gaining)) {
            SendMessage(gaining, WM_SETFOCUS, reinterpret_cast<WPARAM>(losing), 0);
        }
        // A disabled window passes its activation on to the modal window that blocks it.
        if (gaining && IsWindow(gaining) && !gaining->input_enabled) {
            QPointer<WindowHost> blocked(gaining);
            QTimer::singleShot(0, gaining, [blocked] {
                if (!blocked || !IsWindow(blocked) || blocked->input_enabled) return;
                if (WindowHost* modal = InnermostModal()) SetFocus(modal);
            });
        }
    }

    void Forget(WindowHost* host) {
        if (focused_ == host) focused_ = nullptr;
    }

  private:
    static WindowHost* HostForWindow(QWindow* window) {
        if (!window) return nullptr;
        for (WindowHost* h : LiveHosts()) {
            if (h->windowHandle() == window) return h;
        }
        return nullptr;
    }

    // True when the event stops here.
    static bool Translate(WindowHost* host, QWidget* target, QEvent* e) {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                auto* me = static_cast<QMouseEvent*>(e);
                const QPoint g = me->globalPosition().toPoint();
                const LPARAM lp = MAKELPARAM(g.x(), g.y());
                if (me->button() == Qt::RightButton && e->type() == QEvent::MouseButtonPress) {
                    if (host->paint_manager) {
                        POINT pt{g.x(), g.y()};
                        ScreenToClient(host, &pt);
                        host->paint_manager->OnRightButtonDown(pt);
                    }
                    return false;
                }
                if (me->button() != Qt::LeftButton) return false;
                QPointer<QWidget> alive(target);
                const LRESULT hit = host->Dispatch(WM_NCHITTEST, 0, lp);
                if (!IsWindow(host) || !alive) return true;
                if (hit != HTCAPTION) return false;
                if (e->type() == QEvent::MouseButtonDblClick) {
                    Instance()->caption_press_.host = nullptr;
                    host->Dispatch(WM_NCLBUTTONDBLCLK, static_cast<WPARAM>(HTCAPTION), lp);
                } else if (!host->zoomed) {
                    // A maximised window stays where it is.
                    Instance()->ArmCaptionPress(host, g);
                }
                return true;
            }
            case QEvent::MouseButtonRelease:
                return false;
            case QEvent::KeyPress: {
                auto* ke = static_cast<QKeyEvent*>(e);
                host->deliver_input = false;
                const UINT msg = (ke->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN;
                host->Dispatch(msg, VirtualKey(*ke), ke->isAutoRepeat() ? 1 : 0);
                if (!IsWindow(host)) return true;
                return !host->deliver_input;
            }
            case QEvent::Wheel: {
                auto* we = static_cast<QWheelEvent*>(e);
                const QPoint g = we->globalPosition().toPoint();
                host->deliver_input = false;
                host->Dispatch(WM_MOUSEWHEEL,
                               MAKEWPARAM(0, static_cast<unsigned>(we->angleDelta().y())),
                               MAKELPARAM(g.x(), g.y()));
                if (!IsWindow(host)) return true;
                return !host->deliver_input;
            }
            default:
                return false;
        }
    }

    // Everything by which the user acts on a window; a disabled window gets none of it.
    static bool IsUserInput(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
            case QEvent::InputMethod:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
                return true;
            default:
                return false;
        }
    }

    // A left press on the caption: the window moves once the pointer has travelled the drag
    // distance with the button held. Starting the window manager's move on the press itself
    // would let it take the pointer and swallow the second press of a double click.
    void ArmCaptionPress(WindowHost* host, QPoint global) {
        caption_press_.host = host;
        caption_press_.at = global;
    }

    void FollowCaptionPress(const QMouseEvent* me) {
        WindowHost* host = caption_press_.host.data();
        if (!host) return;
        if (!(me->buttons() & Qt::LeftButton) || !IsWindow(host) || host->zoomed) {
            caption_press_.host = nullptr;
            return;
        }
        const QPoint delta = me->globalPosition().toPoint() - caption_press_.at;
        if (delta.manhattanLength() < QApplication::startDragDistance()) return;
        caption_press_.host = nullptr;
        StartSystemMove(host, caption_press_.at);
    }

    struct CaptionPress {
        QPointer<WindowHost> host;
        QPoint at;
    };
    CaptionPress caption_press_;
    static inline InputRouter* instance_ = nullptr;
    WindowHost* focused_ = nullptr;
};

void EndModal(WindowHost* h) {
    if (h->modal) {
        h->modal->loop.quit();
        h->modal = nullptr;
    }
}

QScreen* ScreenOf(WindowHost* h, DWORD flags) {
    QScreen* s = QGuiApplication::screenAt(h->frameGeometry().center());
    if (!s && flags == MONITOR_DEFAULTTONEAREST) s = h->screen();
    if (!s && flags != MONITOR_DEFAULTTONULL) s = QGuiApplication::primaryScreen();
    return s;
}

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
    h->Dispatch(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    if (!IsWindow(h)) return;
    h->normal_geometry = h->geometry();
    h->zoomed = true;
    h->setGeometry(mon.left() + mmi.ptMaxPosition.x, mon.top() + mmi.ptMaxPosition.y,
                   mmi.ptMaxSize.x, mmi.ptMaxSize.y);
}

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
    LiveHosts().insert(this);
    ApplyStyles();
}

WindowHost::~WindowHost() {
    LiveHosts().erase(this);
    if (InputRouter::Instance()) InputRouter::Instance()->Forget(this);
}

void WindowHost::ApplyStyles() {
    Qt::WindowFlags f = (exstyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
    if ((style & WS_CAPTION) != WS_CAPTION || (style & WS_POPUP)) f |= Qt::FramelessWindowHint;
    if (exstyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
    const bool layered = (exstyle & WS_EX_LAYERED) != 0;
    const bool was_visible = isVisible();
    if (windowFlags() != f) setWindowFlags(f);
    setAttribute(Qt::WA_TranslucentBackground, layered);
    setAttribute(Qt::WA_NoSystemBackground, layered);
    if (was_visible && !isVisible()) show();
}

LRESULT WindowHost::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!wnd) return 0;
    return wnd->HandleMessage(msg, wParam, lParam);
}

bool WindowHost::event(QEvent* e) {
    if (e->type() == kPostedMessage) {
        auto* pm = static_cast<PostedMessage*>(e);
        if (pm->msg == WM_CLOSE && modal) modal->result = static_cast<UINT>(pm->wp);
        Dispatch(pm->msg, pm->wp, pm->lp);
        return true;
    }
    return QWidget::event(e);
}

void WindowHost::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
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
    if (!destroying && input_enabled) Dispatch(WM_SYSCOMMAND, SC_CLOSE, 0);
}

namespace {

// Whether the screen blends per-pixel alpha. On X11 that takes a running compositing manager
// (the owner of _NET_WM_CM_S<screen>); other platforms (Wayland, offscreen) always blend.
// Asked again at most once a second, since a compositor can come and go.
bool ScreenBlendsAlpha() {
    static QElapsedTimer asked;
    static bool blends = true;
    if (asked.isValid() && asked.elapsed() < 1000) return blends;
    asked.start();
    blends = true;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return blends;
    xcb_connection_t* c = x11->connection();
    const int screen = QGuiApplication::primaryScreen()
                           ? QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen())
                           : 0;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen < 0 ? 0 : screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return blends;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    blends = owner && owner->owner != XCB_NONE;
    free(owner);
    free(atom);
    return blends;
}

// The pixels of a per-pixel-alpha image that are opaque enough to show when the screen cannot
// blend: fainter ones would come out as a hard dark band.
QRegion VisiblePixels(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage mask(argb.size(), QImage::Format_MonoLSB);
    mask.fill(0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) >= 48) mask.setPixel(x, y, 1);
    }
    return QRegion(QBitmap::fromImage(mask));
}

}  // namespace

void WindowHost::paintEvent(QPaintEvent* e) {
    if (!(exstyle & WS_EX_LAYERED)) {
        QWidget::paintEvent(e);
        return;
    }
    if (!ScreenBlendsAlpha()) {
        // No compositor: show the image over the window colour, cut to its visible pixels.
        if (!layered.isNull() && layered.size() != flattened_mask_size) {
            flattened_mask_size = layered.size();
            setMask(VisiblePixels(layered));
        }
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (!layered.isNull()) p.drawImage(0, 0, layered);
        return;
    }
    if (!flattened_mask_size.isEmpty()) {
        flattened_mask_size = QSize();
        clearMask();
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!layered.isNull()) p.drawImage(0, 0, layered);
}

void WindowHost::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || destroying) return;
    const Qt::WindowStates st = windowState();
    if (st & Qt::WindowMaximized) {
        // Maximised by the window manager: take it back and maximise the window's own way,
        // through its system command.
        setWindowState(st & ~Qt::WindowMaximized);
        QPointer<WindowHost> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && IsWindow(self) && !self->zoomed)
                self->Dispatch(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        });
    } else if (st & Qt::WindowMinimized) {
        Dispatch(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(width(), height()));
    }
}

WindowHost* HostOf(QWidget* widget) {
    if (!widget) return nullptr;
    auto* h = dynamic_cast<WindowHost*>(widget->window());
    return (h && LiveHosts().count(h) && !h->destroying) ? h : nullptr;
}

// ---- CWindowWnd ----

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // A window object deleted while its window still lives: the window goes with it.
    if (IsWindow(m_hWnd)) {
        HWND h = m_hWnd;
        h->wnd = nullptr;
        m_hWnd = nullptr;
        DestroyWindow(h);
    }
}

HWND CWindowWnd::Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle,
                        int x, int y, int cx, int cy, HMENU) {
    if (m_hWnd || !qApp) return nullptr;
    InputRouter::Install();
    WindowHost* owner = IsWindow(hwndParent) ? hwndParent : nullptr;
    auto* h = new WindowHost(this, owner, dwStyle & ~WS_VISIBLE, dwExStyle);
    m_hWnd = h;
    if (pstrName) h->setWindowTitle(QString::fromStdU16String(LocalToWide(pstrName)));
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
    if (h->owner && h->owner->isVisible() && !h->owner->isMinimized()) {
        area = h->owner->geometry();
    } else if (QScreen* s = ScreenOf(h, MONITOR_DEFAULTTOPRIMARY)) {
        area = s->availableGeometry();
    }
    if (area.isNull()) return;
    QRect g = h->geometry();
    int nx = area.left() + (area.width() - g.width()) / 2;
    int ny = area.top() + (area.height() - g.height()) / 2;
    // Keep the window on its monitor's work area.
    if (QScreen* s = ScreenOf(h, MONITOR_DEFAULTTOPRIMARY)) {
        const QRect work = s->availableGeometry();
        nx = std::max(work.left(), std::min(nx, work.right() + 1 - g.width()));
        ny = std::max(work.top(), std::min(ny, work.bottom() + 1 - g.height()));
    }
    h->move(nx, ny);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    verdane::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    HWND h = m_hWnd;
    if (!IsWindow(h)) return 0;
    WindowHost* owner = h->owner;
    // The windows the loop blocks: the owner, or without one every other window of the
    // program (except the window's own pop-ups).
    std::vector<QPointer<WindowHost>> blocked;
    for (WindowHost* other : LiveHosts()) {
        if (other == h || !IsWindow(other) || !other->input_enabled) continue;
        if (owner ? other == owner : other->owner != h) blocked.emplace_back(other);
    }
    for (const QPointer<WindowHost>& b : blocked) EnableWindow(b, false);
    // Qt's window modality tells the window manager too, so that it keeps the focus on the
    // modal window. It takes effect when the window is shown.
    const Qt::WindowModality modality = owner ? Qt::WindowModal : Qt::ApplicationModal;
    if (h->windowModality() != modality) {
        if (h->isVisible()) h->hide();
        h->setWindowModality(modality);
    }
    WindowHost::Modal modal;
    h->modal = &modal;
    ModalWindows().push_back(h);
    ShowWindow(true, true);
    if (Hook()) {
        QPointer<WindowHost> target(h);
        QTimer::singleShot(0, h, [target] {
            if (target && IsWindow(target) && target->wnd && Hook()) Hook()(*target->wnd);
        });
    }
    if (IsWindow(h) && h->modal == &modal) modal.loop.exec();
    if (IsWindow(h) && h->modal == &modal) h->modal = nullptr;  // the loop was left another way
    std::erase(ModalWindows(), h);
    for (const QPointer<WindowHost>& b : blocked)
        if (b && IsWindow(b)) EnableWindow(b, true);
    if (owner && IsWindow(owner)) SetFocus(owner);
    return modal.result;
}

void CWindowWnd::Close(UINT nRet) { PostMessage(WM_CLOSE, nRet, 0); }

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return verdane::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return verdane::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND h = m_hWnd;
    if (!IsWindow(h)) return 0;
    switch (uMsg) {
        case WM_SYSCOMMAND:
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
            return HTCLIENT;
        case WM_NCACTIVATE:
            return 1;
        case WM_SETICON: {
            const bool small = wParam == ICON_SMALL;
            HICON& slot = small ? h->small_icon : h->big_icon;
            HICON previous = slot;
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

void CWindowWnd::OnFinalMessage(HWND) {}

// ---- window functions ----

CWindowWnd* WindowFromHandle(HWND h) { return IsWindow(h) ? h->wnd : nullptr; }

bool IsWindow(HWND h) { return h && LiveHosts().count(h) && !h->destroying; }

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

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

void DestroyWindow(HWND h) {
    if (!IsWindow(h) || h->destroy_started) return;
    h->destroy_started = true;
    // Owned windows go first, as their owner's children.
    std::vector<WindowHost*> owned;
    for (WindowHost* o : LiveHosts())
        if (o->owner == h) owned.push_back(o);
    for (WindowHost* o : owned) DestroyWindow(o);
    if (!IsWindow(h)) return;

    h->Dispatch(WM_DESTROY, 0, 0);
    h->destroying = true;
    for (auto& [id, timer] : h->timers) timer->stop();
    EndModal(h);
    h->hide();
    CWindowWnd* wnd = h->wnd;
    h->wnd = nullptr;
    if (InputRouter::Instance()) InputRouter::Instance()->Forget(h);
    if (wnd) {
        wnd->HandleMessage(WM_NCDESTROY, 0, 0);
        wnd->m_hWnd = nullptr;
        wnd->OnFinalMessage(h);
    }
    h->deleteLater();
}

LONG GetWindowLong(HWND h, int nIndex) {
    if (!IsWindow(h)) return 0;
    if (nIndex == GWL_STYLE) return static_cast<LONG>(h->style | (h->isVisible() ? WS_VISIBLE : 0));
    if (nIndex == GWL_EXSTYLE) return static_cast<LONG>(h->exstyle);
    return 0;
}

LONG SetWindowLong(HWND h, int nIndex, LONG value) {
    if (!IsWindow(h)) return 0;
    const LONG old = GetWindowLong(h, nIndex);
    if (nIndex == GWL_STYLE) {
        h->style = static_cast<DWORD>(value);
    } else if (nIndex == GWL_EXSTYLE) {
        h->exstyle = static_cast<DWORD>(value);
    } else {
        return 0;
    }
    h->ApplyStyles();
    return old;
}

HWND GetParent(HWND h) { return IsWindow(h) ? h->owner : nullptr; }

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
    return was;
}

bool SetWindowPos(HWND h, HWND, int x, int y, int cx, int cy, UINT uFlags) {
    if (!IsWindow(h)) return false;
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
        if (QWindow* w = h->windowHandle()) w->requestActivate();
    }
    return previous;
}

HWND GetFocus() {
    QWindow* w = QGuiApplication::focusWindow();
    for (WindowHost* h : LiveHosts())
        if (w && h->windowHandle() == w && !h->destroying) return h;
    return nullptr;
}

HWND GetForegroundWindow() { return GetFocus(); }

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto* r = new Region;
    r->region = QRegion(left, top, std::max(0, right - left), std::max(0, bottom - top));
    r->info.rect = {left, top, right, bottom};
    return r;
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int cx, int cy) {
    auto* r = new Region;
    const int w = std::max(0, right - left - 1);
    const int hgt = std::max(0, bottom - top - 1);
    QPainterPath path;
    path.addRoundedRect(QRectF(left, top, w, hgt), cx / 2.0, cy / 2.0);
    r->region = QRegion(path.toFillPolygon().toPolygon());
    r->info.rect = {left, top, right, bottom};
    r->info.rounded = true;
    r->info.cx = cx;
    r->info.cy = cy;
    return r;
}

void DeleteObject(HRGN region) { delete region; }

int SetWindowRgn(HWND h, HRGN region, bool) {
    if (!IsWindow(h)) {
        delete region;
        return 0;
    }
    h->region.reset(region);
    if (region) {
        h->setMask(region->region);
    } else {
        h->clearMask();
    }
    return 1;
}

bool GetWindowRegionInfo(HWND h, RegionInfo* info) {
    if (!IsWindow(h) || !h->region) return false;
    if (info) *info = h->region->info;
    return true;
}

bool PtInWindowRegion(HWND h, POINT pt) {
    if (!IsWindow(h)) return false;
    return !h->region || h->region->region.contains(QPoint(pt.x, pt.y));
}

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

bool GetMonitorInfo(HMONITOR hMonitor, MONITORINFO* info) {
    auto* s = static_cast<QScreen*>(hMonitor);
    if (!s || !info) return false;
    info->rcMonitor = ToRect(s->geometry());
    info->rcWork = ToRect(s->availableGeometry());
    info->dwFlags = s == QGuiApplication::primaryScreen() ? 1 : 0;
    return true;
}

HICON LoadIconFile(const char* path) {
    if (!path) return nullptr;
    QPixmap picture(QFile::decodeName(QByteArray(path)));
    if (picture.isNull()) return nullptr;
    auto* icon = new Icon;
    icon->icon.addPixmap(picture);
    return icon;
}

void DestroyIcon(HICON icon) { delete icon; }

SIZE GetIconSize(HICON icon) {
    if (!icon) return {};
    const QList<QSize> sizes = icon->icon.availableSizes();
    QSize largest;
    for (const QSize& s : sizes)
        if (s.width() * s.height() > largest.width() * largest.height()) largest = s;
    return {largest.width(), largest.height()};
}

UINT SetTimer(HWND h, UINT nIDEvent, UINT uElapse) {
    if (!IsWindow(h)) return 0;
    QTimer*& t = h->timers[nIDEvent];
    if (!t) {
        t = new QTimer(h);
        QPointer<WindowHost> target(h);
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
    it->second->stop();
    return true;
}

bool UpdateLayeredWindow(HWND h, const POINT* pptDst, const SIZE* psize, const QImage& image) {
    if (!IsWindow(h) || !(h->exstyle & WS_EX_LAYERED)) return false;
    h->layered = image;
    if (pptDst) h->move(pptDst->x, pptDst->y);
    if (psize) {
        if (h->width() != psize->cx || h->height() != psize->cy) h->resize(psize->cx, psize->cy);
    }
    h->update();
    return true;
}

QImage GetLayeredWindowImage(HWND h) { return IsWindow(h) ? h->layered : QImage(); }

QWidget* WidgetFromHandle(HWND h) { return IsWindow(h) ? h : nullptr; }

namespace testing {
ModalHook SetModalHook(ModalHook hook) {
    ModalHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}
}  // namespace testing

}  // namespace verdane
