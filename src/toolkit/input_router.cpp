// Input routing: mouse, key and wheel events of every window's widgets become window messages
// before the widgets see them (a left press asks WM_NCHITTEST first; keys are WM_KEYDOWN or,
// with Alt, WM_SYSKEYDOWN), a disabled window gets no input at all, and WM_KILLFOCUS and
// WM_SETFOCUS follow the focus between windows.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "toolkit/paint_manager.h"
#include "toolkit/window_host.h"

namespace verdane {
namespace {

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
                const KeyStateScope held(ke->modifiers());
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

}  // namespace

void InstallInputRouter() { InputRouter::Install(); }

void ForgetInputHost(WindowHost* host) {
    if (InputRouter::Instance()) InputRouter::Instance()->Forget(host);
}

}  // namespace verdane
