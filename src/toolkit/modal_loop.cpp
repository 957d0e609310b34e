// The modal loop: CWindowWnd::ShowModal, the windows whose loops run, and the test hook that
// answers a modal window.
//
// A modal window reaches the screen once, already modal: a window that is not shown yet is
// made modal and then shown. A window that is already on the screen is never hidden in order
// to be shown again as modal: under a reparenting window manager an unmap followed at once by
// a new map races with the manager taking the first map, and the window could stay unmapped
// for good while the loop waited for an answer nobody could give. Such a window stays mapped
// and is modal through the toolkit's own blocking of the other windows.
#include <QPointer>
#include <QTimer>
#include <vector>

#include "toolkit/window_host.h"

namespace verdane {
namespace {

testing::ModalHook& Hook() {
    static testing::ModalHook hook;
    return hook;
}

// The windows whose modal loops are running, innermost last.
std::vector<WindowHost*>& ModalWindows() {
    static std::vector<WindowHost*> windows;
    return windows;
}

// The windows a modal loop of h blocks: its owner, or without one every other window of the
// program (except h's own pop-ups).
std::vector<QPointer<WindowHost>> WindowsBlockedBy(WindowHost* h) {
    std::vector<QPointer<WindowHost>> blocked;
    for (WindowHost* other : LiveHosts()) {
        if (other == h || !IsWindow(other) || !other->input_enabled) continue;
        if (h->owner ? other == h->owner : other->owner != h) blocked.emplace_back(other);
    }
    return blocked;
}

}  // namespace

WindowHost* InnermostModal() {
    for (auto it = ModalWindows().rbegin(); it != ModalWindows().rend(); ++it)
        if (IsWindow(*it)) return *it;
    return nullptr;
}

void EndModal(WindowHost* h) {
    if (h->modal) {
        h->modal->loop.quit();
        h->modal = nullptr;
    }
}

UINT CWindowWnd::ShowModal() {
    HWND h = m_hWnd;
    if (!IsWindow(h)) return 0;
    WindowHost* owner = h->owner;
    const std::vector<QPointer<WindowHost>> blocked = WindowsBlockedBy(h);
    for (const QPointer<WindowHost>& b : blocked) EnableWindow(b, false);
    // Qt's window modality also tells the window manager, which then keeps the window above
    // its owner and the focus on it. It is taken when the window is mapped, so it is set only
    // on a window not yet on the screen.
    if (!h->isVisible()) h->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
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

namespace testing {
ModalHook SetModalHook(ModalHook hook) {
    ModalHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}
}  // namespace testing

}  // namespace verdane
