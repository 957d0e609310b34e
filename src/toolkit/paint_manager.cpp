/*
 * Keeps the resource settings shared by all windows and, for one window, the control tree a
 * CPaintManagerUI shows, the notifiers it informs and the keyboard focus order over its controls.
 * Init binds a manager to a window host by setting the host's paint_manager, which the input
 * router uses to pass right presses to OnRightButtonDown and which the destructor clears.
 * AttachDialog then puts the root control's widget into the window and posts "windowinit" for a
 * later turn of the event loop. MessageHandler either handles a key itself (focus moves, button
 * clicks) or sets the host's deliver_input so the key or wheel event reaches the widgets.
 * Resources come from an archive when a zip name is set, otherwise from files under the resource
 * path.
 */
#include "toolkit/paint_manager.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/program_folder.h"
#include "toolkit/controls.h"
#include "toolkit/skin_archive.h"
#include "toolkit/window_host.h"

namespace verdane {
namespace {

// The process-wide state behind the static resource members, created on the first call to Res().
struct Resources {
    HINSTANCE instance = nullptr;
    CDuiString path;
    CDuiString zip;
};

Resources& Res() {
    static Resources r;
    return r;
}

// Half-open test: a rectangle from left 0 to right 10 contains x 9 but not x 10.
bool Contains(const RECT& rc, POINT pt) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

// Depth-first in layout order with the control itself checked before its children, so the first
// control with that name wins.
CControlUI* FindByName(CControlUI* c, const CDuiString& name) {
    if (!c) return nullptr;
    if (c->GetName() == name) return c;
    for (int i = 0; i < c->GetCount(); ++i)
        if (CControlUI* found = FindByName(c->GetItemAt(i), name)) return found;
    return nullptr;
}

bool IsButton(const CControlUI* c) { return c && std::strcmp(c->GetClass(), "ButtonUI") == 0; }

// The controls the keyboard focus moves between, in layout order: the visible and enabled text
// boxes and buttons (inside visible containers only).
void CollectTabStops(CControlUI* c, std::vector<CControlUI*>* out) {
    // Returning on a hidden control skips its whole subtree; a disabled control is left out but
    // its children are still visited, and a control without a widget is never a stop.
    if (!c || !c->IsVisible()) return;
    const char* kind = c->GetClass();
    if (c->GetWidget() && c->IsEnabled() &&
        (IsButton(c) || !std::strcmp(kind, "EditUI") || !std::strcmp(kind, "RichEditUI"))) {
        out->push_back(c);
    }
    for (int i = 0; i < c->GetCount(); ++i) CollectTabStops(c->GetItemAt(i), out);
}

// The pointer must lie inside each ancestor's rectangle. Children are tried last to first, so
// where siblings overlap the later one wins; a point in a control but in no visible child gives
// the control itself.
CControlUI* FindAt(CControlUI* c, POINT pt) {
    if (!c || !c->IsVisible() || !Contains(c->GetPos(), pt)) return nullptr;
    for (int i = c->GetCount() - 1; i >= 0; --i)
        if (CControlUI* inner = FindAt(c->GetItemAt(i), pt)) return inner;
    return c;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

// The window's back-pointer is cleared only while it still names this manager, since Init may have
// bound the window to another one since.
CPaintManagerUI::~CPaintManagerUI() {
    if (IsWindow(hwnd_) && hwnd_->paint_manager == this) hwnd_->paint_manager = nullptr;
    root_.reset();
}

void CPaintManagerUI::SetInstance(HINSTANCE hInst) { Res().instance = hInst; }
HINSTANCE CPaintManagerUI::GetInstance() { return Res().instance; }

// An empty folder becomes "/", and "/opt/app" becomes "/opt/app/".
CDuiString CPaintManagerUI::GetInstancePath() {
    std::string dir = ExecutableDirectory();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Null gives an empty path, so names are then used as they stand; "skin" becomes "skin/".
void CPaintManagerUI::SetResourcePath(const char* pStrPath) {
    Res().path = pStrPath ? pStrPath : "";
    if (!Res().path.empty() && Res().path.back() != '/') Res().path += '/';
}

const CDuiString& CPaintManagerUI::GetResourcePath() { return Res().path; }

void CPaintManagerUI::SetResourceZip(const char* pStrZip, bool) {
    // The archive is never cached: every document and image opens it afresh.
    Res().zip = pStrZip ? pStrZip : "";
}

const CDuiString& CPaintManagerUI::GetResourceZip() { return Res().zip; }

// On the file path the name is converted with LocalToUtf8 before being joined to the resource
// path, and a file larger than max_size fails with data left empty.
bool CPaintManagerUI::LoadResource(const CDuiString& name, ByteString* data, size_t max_size) {
    data->clear();
    if (name.empty()) return false;
    if (!Res().zip.empty()) {
        return ReadArchiveEntry(Res().path + Res().zip, name, max_size, data) == ArchiveStatus::kOk;
    }
    std::ifstream in(Res().path + LocalToUtf8(name), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<size_t>(size) > max_size) return false;
    in.seekg(0);
    data->resize(static_cast<size_t>(size));
    in.read(data->data(), size);
    // A zero-length file counts as read, with empty data.
    return static_cast<bool>(in) || size == 0;
}

// Without a QApplication it returns 0 at once.
int CPaintManagerUI::MessageLoop() { return qApp ? QApplication::exec() : 0; }

// The name argument is ignored; the old window is unbound only if it still points at this manager.
void CPaintManagerUI::Init(HWND hWnd, const char*) {
    if (IsWindow(hwnd_) && hwnd_->paint_manager == this) hwnd_->paint_manager = nullptr;
    hwnd_ = hWnd;
    if (IsWindow(hWnd)) hWnd->paint_manager = this;
}

// The old tree is dropped before the null check, so passing null also deletes it. "windowinit" is
// posted only when a window is bound; with the host as timer context it is dropped if the host is
// destroyed, and it is also skipped if the window has been rebound or the tree removed by then.
bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
    root_.reset(pControl);
    if (!pControl) return false;
    pControl->SetManager(this, nullptr);
    if (IsWindow(hwnd_)) {
        auto* layout = static_cast<QVBoxLayout*>(hwnd_->layout());
        if (!layout) {
            layout = new QVBoxLayout(hwnd_);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
        }
        layout->addWidget(pControl->GetWidget());
        HWND h = hwnd_;
        CPaintManagerUI* self = this;
        QTimer::singleShot(0, h, [h, self] {
            if (IsWindow(h) && h->paint_manager == self && self->root_)
                self->SendNotify(self->root_.get(), "windowinit");
        });
    }
    return true;
}

// Duplicates are refused and nothing is owned; notifiers are called in the order they were added.
bool CPaintManagerUI::AddNotifier(INotifyUI* pControl) {
    if (!pControl) return false;
    for (INotifyUI* n : notifiers_)
        if (n == pControl) return false;
    notifiers_.push_back(pControl);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pControl) {
    for (auto it = notifiers_.begin(); it != notifiers_.end(); ++it) {
        if (*it == pControl) {
            notifiers_.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::SendNotify(CControlUI* pControl, const char* pstrType, WPARAM wParam,
                                 LPARAM lParam) {
    // ptMouse is the cursor in client coordinates while a window is bound; for "rmousedown" it is
    // replaced by the point packed in lParam.
    TNotifyUI msg;
    msg.sType = pstrType;
    msg.pSender = pControl;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.dwTimestamp = static_cast<DWORD>(QDateTime::currentMSecsSinceEpoch());
    if (IsWindow(hwnd_)) {
        const QPoint c = QCursor::pos();
        POINT pt{c.x(), c.y()};
        ScreenToClient(hwnd_, &pt);
        msg.ptMouse = pt;
    }
    if (std::string(pstrType) == "rmousedown")
        msg.ptMouse = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The loop runs over a copy, so a notifier may add or remove notifiers (a removed one still
    // gets this message). The weak_ptr expires when the manager is destroyed, and the loop then
    // returns without touching members.
    std::weak_ptr<int> alive = alive_;
    const std::vector<INotifyUI*> notifiers = notifiers_;
    for (INotifyUI* n : notifiers) {
        n->Notify(msg);
        if (alive.expired()) return;  // a notifier closed the window for good
    }
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    switch (uMsg) {
        // Example: a layout caption from 10 to 300 with an initial width of 400. At width 500 the
        // right edge is 300 + 500 - 400 = 400; at width 100 it is max(10, 0) = 10. This is skipped
        // when minimised, when the layout caption is empty or when no initial size is set.
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED && layout_caption_.right > layout_caption_.left &&
                init_size_.cx > 0) {
                const int width = static_cast<int>(LOWORD(lParam));
                caption_.right =
                    std::max(layout_caption_.left, layout_caption_.right + width - init_size_.cx);
            }
            return false;
        case WM_KEYDOWN:
            // Ctrl+Tab moves forward and Ctrl+Shift+Tab moves backward.
            if (wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000)) {
                // Plain Tab stays with the focused text box, which takes it as a character.
                SetNextTabControl(!(GetKeyState(VK_SHIFT) & 0x8000));
                lRes = 0;
                return true;
            }
            if (wParam == VK_RETURN || wParam == VK_SPACE) {
                CControlUI* focused = GetFocus();
                if (IsButton(focused) && focused->IsEnabled()) {
                    // Bit 0 of lParam is the repeat flag that the input router sets for
                    // auto-repeated keys.
                    if (!(lParam & 1)) SendNotify(focused, "click");  // not the key's repeats
                    lRes = 0;
                    return true;
                }
            }
            // Return or Space without an enabled focused button goes on to the widgets like any
            // other key.
            [[fallthrough]];
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_MOUSEWHEEL:
            // Goes on to the focused control.
            if (IsWindow(hwnd_)) hwnd_->deliver_input = true;
            return false;
        default:
            return false;
    }
}

// Only tab stops can be returned: the focused widget must be a stop's widget or lie inside one, so
// a hidden, disabled or non-button control gives null.
CControlUI* CPaintManagerUI::GetFocus() const {
    if (!IsWindow(hwnd_)) return nullptr;
    QWidget* focus = hwnd_->focusWidget();
    if (!focus) return nullptr;
    std::vector<CControlUI*> stops;
    CollectTabStops(root_.get(), &stops);
    for (CControlUI* c : stops)
        if (c->GetWidget() == focus || c->GetWidget()->isAncestorOf(focus)) return c;
    return nullptr;
}

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
    // Does nothing for null or a control without a widget.
    if (pControl && pControl->GetWidget()) pControl->GetWidget()->setFocus(Qt::OtherFocusReason);
}

bool CPaintManagerUI::SetNextTabControl(bool bForward) {
    std::vector<CControlUI*> stops;
    CollectTabStops(root_.get(), &stops);
    if (stops.empty()) return false;
    // With no focused stop, forward starts at the first stop and backward at the last. Adding n-1
    // instead of subtracting 1 keeps the sum non-negative: with 3 stops, backward from 0 gives (0
    // + 2) % 3 = 2, and forward from 2 gives 0.
    const auto at = std::find(stops.begin(), stops.end(), GetFocus());
    const int n = static_cast<int>(stops.size());
    int next = bForward ? 0 : n - 1;
    if (at != stops.end())
        next = (static_cast<int>(at - stops.begin()) + (bForward ? 1 : n - 1)) % n;
    CControlUI* target = stops[static_cast<size_t>(next)];
    target->GetWidget()->setFocus(bForward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// The size is stored even without a window; the window is resized only when both sides are
// positive.
void CPaintManagerUI::SetInitSize(int cx, int cy) {
    init_size_ = {cx, cy};
    if (IsWindow(hwnd_) && cx > 0 && cy > 0) hwnd_->resize(cx, cy);
}

// Null name gives null.
CControlUI* CPaintManagerUI::FindControl(const char* pstrName) const {
    return pstrName ? FindByName(root_.get(), pstrName) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const { return FindAt(root_.get(), pt); }

// A point over no visible control sends nothing; the point travels packed in lParam.
void CPaintManagerUI::OnRightButtonDown(POINT pt) {
    CControlUI* control = FindControl(pt);
    if (control) SendNotify(control, "rmousedown", 0, MAKELPARAM(pt.x, pt.y));
}

}  // namespace verdane
