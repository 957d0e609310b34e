// What the window layer asks of an X server directly: the window manager's move of a window,
// and whether a compositing manager blends per-pixel alpha.
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <string>

#include "toolkit/window_host.h"

namespace verdane {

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

// On X11 blending takes a running compositing manager (the owner of _NET_WM_CM_S<screen>);
// other platforms (Wayland, offscreen) always blend. Asked again at most once a second, since
// a compositor can come and go.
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

}  // namespace verdane
