// The Qt widget behind a window handle, and the machinery the toolkit's window files share.
// Internal to the toolkit.
//
// Where each part of the window layer lives:
//   window.cpp          the host widget, CWindowWnd, window state, geometry and focus
//   window_messages.cpp SendMessage, PostMessage, PostQuitMessage
//   input_router.cpp    Qt input -> WM_NCHITTEST, WM_KEYDOWN, WM_MOUSEWHEEL, focus messages
//   key_map.cpp         Qt keys -> virtual-key codes, GetKeyState
//   x11_window.cpp      the window manager's move, the compositor probe
//   modal_loop.cpp      ShowModal and the modal windows
//   region.cpp, monitor.cpp, icon.cpp, timer.cpp, layered_window.cpp
#pragma once

#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <map>
#include <memory>
#include <set>

#include "toolkit/window.h"

class QKeyEvent;
class QScreen;
class QTimer;

namespace verdane {

class CPaintManagerUI;

struct Icon {
    QIcon icon;
};

struct Region {
    QRegion region;
    RegionInfo info;
};

class WindowHost : public QWidget {
  public:
    WindowHost(CWindowWnd* wnd, WindowHost* owner, DWORD style, DWORD exstyle);
    ~WindowHost() override;

    // Sets the Qt window flags that match the styles.
    void ApplyStyles();
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    CWindowWnd* wnd;
    WindowHost* owner;
    DWORD style;
    DWORD exstyle;
    bool destroy_started = false;  // DestroyWindow has begun
    bool destroying = false;       // WM_DESTROY is over; the handle is no longer a window
    bool input_enabled = true;
    // Set by the paint manager when a key or wheel message reaches it: the event then goes
    // on to the focused control.
    bool deliver_input = false;
    bool zoomed = false;
    QRect normal_geometry;
    std::unique_ptr<Region> region;
    std::map<UINT, QTimer*> timers;
    QImage layered;
    QSize flattened_mask_size;  // size of the mask set for a layered window without compositing
    CPaintManagerUI* paint_manager = nullptr;
    HICON big_icon = nullptr;  // as given with WM_SETICON; not owned
    HICON small_icon = nullptr;
    QIcon big_pictures;  // their pictures when they were given
    QIcon small_pictures;
    struct Modal {
        QEventLoop loop;
        UINT result = 0;
    };
    Modal* modal = nullptr;

  protected:
    bool event(QEvent* e) override;  // window_messages.cpp
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;  // layered_window.cpp
    void changeEvent(QEvent* e) override;
};

// The live window whose widget tree holds widget, null when none.
WindowHost* HostOf(QWidget* widget);
// Every window created and not yet deleted (also those being destroyed).
std::set<WindowHost*>& LiveHosts();

inline RECT ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// key_map.cpp: the virtual-key code of a Qt key event, 0 for keys without one.
WPARAM VirtualKey(const QKeyEvent& e);
// While one lives, GetKeyState answers from the modifiers of the key event being handled.
class KeyStateScope {
  public:
    explicit KeyStateScope(Qt::KeyboardModifiers modifiers);
    ~KeyStateScope();
    KeyStateScope(const KeyStateScope&) = delete;
    KeyStateScope& operator=(const KeyStateScope&) = delete;

  private:
    Qt::KeyboardModifiers modifiers_;
    const Qt::KeyboardModifiers* previous_;
};

// input_router.cpp: installs the application-wide translation of input into messages (once);
// Forget drops a window that goes away.
void InstallInputRouter();
void ForgetInputHost(WindowHost* host);

// x11_window.cpp: hands the window to the window manager's move from the pointer's press
// point; whether the screen blends per-pixel alpha (a compositing manager runs).
void StartSystemMove(WindowHost* host, QPoint press);
bool ScreenBlendsAlpha();

// modal_loop.cpp: the innermost window whose modal loop runs, null when none; ends a window's
// modal loop (its window is being destroyed).
WindowHost* InnermostModal();
void EndModal(WindowHost* host);

// monitor.cpp: the screen a window lies on, with MonitorFromWindow's fallbacks.
QScreen* ScreenOf(WindowHost* host, DWORD flags);

}  // namespace verdane
