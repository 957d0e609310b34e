#include "app/menu_wnd.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/skin_names.h"
#include "toolkit/dialog_builder.h"

namespace verdane {

POINT PlaceMenu(POINT wanted, SIZE size, const RECT& work) {
    RECT rc{wanted.x, wanted.y, wanted.x + size.cx, wanted.y + size.cy};
    if (rc.bottom > work.bottom) {
        if (size.cy >= work.bottom - work.top) {
            rc.top = 0;
        } else {
            rc.top = work.bottom - size.cy;
        }
    }
    if (rc.right > work.right) {
        if (size.cx >= work.right - work.left) {
            rc.left = 0;
        } else {
            rc.left = work.right - size.cx;
        }
    }
    return {rc.left, rc.top};
}

void CMenuWnd::Init(CControlUI* pOwner, int x, int y, CRichEditUI* pEdit, int nMark) {
    if (!pOwner) return;
    m_pOwner = pOwner;
    m_x = x;
    m_y = y;
    m_pEdit = pEdit;
    m_nMark = nMark;
    HWND parent = pOwner->GetManager() ? pOwner->GetManager()->GetPaintWindow() : nullptr;
    if (!Create(parent, nullptr, WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                WS_EX_TOOLWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT)) {
        return;
    }
    HWND top = m_hWnd;
    while (HWND up = GetParent(top)) top = up;
    ShowWindow(true, true);
    verdane::SendMessage(top, WM_NCACTIVATE, 1, 0);
}

HWND CMenuWnd::Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle, int x,
                      int y, int cx, int cy, HMENU hMenu) {
    if (!m_pShadowWnd) m_pShadowWnd = new CShadowWnd;
    // Both windows are shown only once the menu has its layout's size and its place, which
    // the shadow follows: the shadow first, painted, so that the menu lies above it and
    // neither is ever seen at a passing size.
    m_pShadowWnd->Create(hwndParent, nullptr, WS_POPUP | WS_CLIPSIBLINGS,
                         WS_EX_LAYERED | WS_EX_TOOLWINDOW, x, y, cx, cy, nullptr);
    if (!CWindowWnd::Create(hwndParent, pstrName, dwStyle & ~WS_VISIBLE,
                            dwExStyle | WS_EX_TOOLWINDOW, x, y, cx, cy, hMenu)) {
        if (HWND shadow = m_pShadowWnd->GetHWND(); IsWindow(shadow)) DestroyWindow(shadow);
        m_pShadowWnd = nullptr;
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE) {
        if (HWND shadow = m_pShadowWnd->GetHWND(); IsWindow(shadow)) {
            m_pShadowWnd->SendMessage(WM_TIMER, CShadowWnd::kRepaintTimer, 0);
            verdane::ShowWindow(shadow, SW_SHOWNOACTIVATE);
        }
        verdane::ShowWindow(m_hWnd, SW_SHOW);
    }
    return m_hWnd;
}

void CMenuWnd::OnFinalMessage(HWND) { delete this; }

LRESULT CMenuWnd::OnCreate() {
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    m_pm.AttachDialog(builder.Create(kMenuLayout, nullptr, nullptr, &m_pm, nullptr));
    m_pm.AddNotifier(this);
    m_pm.SetRoundCorner(3, 3);
    if (m_nMark >= 0) {
        // The extra items and their separator line below the five.
        int added = 0;
        for (const char* name : {"revertline", "revert", "switchoff"}) {
            if (CControlUI* item = m_pm.FindControl(name)) {
                item->SetVisible(true);
                added += item->GetWidget() ? item->GetWidget()->maximumHeight() : 0;
            }
        }
        const SIZE size = m_pm.GetInitSize();
        m_pm.SetInitSize(size.cx, size.cy + added);
    }
    Place();
    return 0;
}

void CMenuWnd::Place() {
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    const SIZE size{rc.right - rc.left, rc.bottom - rc.top};
    // The monitor under the wanted point, so that a menu on a second monitor stays there.
    MONITORINFO info;
    info.cbSize = sizeof(info);
    GetMonitorInfo(MonitorFromPoint({m_x, m_y}, MONITOR_DEFAULTTOPRIMARY), &info);
    const POINT at = PlaceMenu({m_x, m_y}, size, info.rcWork);
    SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND shadow = m_pShadowWnd ? m_pShadowWnd->GetHWND() : nullptr;
    switch (uMsg) {
        case WM_CREATE:
            return OnCreate();
        case WM_MOVE:
            if (IsWindow(shadow)) {
                RECT rc;
                GetWindowRect(m_hWnd, &rc);
                SetWindowPos(shadow, nullptr, rc.left, rc.top, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            break;
        case WM_SIZE:
            if (!IsIconic(m_hWnd)) {
                RECT rc;
                GetWindowRect(m_hWnd, &rc);
                const int w = rc.right - rc.left;
                const int h = rc.bottom - rc.top;
                SetWindowRgn(m_hWnd, CreateRectRgn(8, 8, w - 8, h - 8), true);
                if (IsWindow(shadow)) {
                    SetWindowPos(shadow, nullptr, 0, 0, w, h,
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                }
            }
            break;
        case WM_KILLFOCUS: {
            HWND gaining = reinterpret_cast<HWND>(wParam);
            if (gaining == m_hWnd) return 0;
            if (shadow && gaining == shadow) {
                CWindowWnd::HandleMessage(uMsg, wParam, lParam);
                SetFocus(m_hWnd);
                return 0;
            }
            Close(1);
            break;
        }
        case WM_CLOSE:
            if (m_pShadowWnd) m_pShadowWnd->Close(1);
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) Close(1);
            return 0;
        case WM_MOUSEWHEEL:
            return 0;
        default:
            break;
    }
    LRESULT lRes = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CMenuWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != "click") return;
    if (m_pEdit && msg.pSender) {
        const CDuiString& name = msg.pSender->GetName();
        if (name == "undo") {
            m_pEdit->Undo();
        } else if (name == "copy") {
            m_pEdit->Copy();
        } else if (name == "cut") {
            m_pEdit->Cut();
        } else if (name == "paste") {
            m_pEdit->Paste();
        } else if (name == "clear") {
            m_pEdit->Clear();
        } else if ((name == "revert" || name == "switchoff") && m_pOwner->GetManager()) {
            m_pOwner->GetManager()->SendNotify(m_pOwner, name == "revert" ? "revertmark" : "switchoffmark",
                                               static_cast<WPARAM>(m_nMark));
        }
    }
    Close(1);
}

CShadowWnd::CShadowWnd() { m_di.Parse("file='menu_bk.png' corner='40,8,8,8'"); }

void CShadowWnd::OnFinalMessage(HWND) { delete this; }

LRESULT CShadowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_CREATE:
            SetTimer(m_hWnd, kRepaintTimer, 10);
            break;
        case WM_SIZE:
            m_bNeedUpdate = true;
            break;
        case WM_CLOSE:
            KillTimer(m_hWnd, kRepaintTimer);
            break;
        case WM_TIMER:
            if (LOWORD(wParam) == kRepaintTimer && m_bNeedUpdate && !IsIconic(m_hWnd)) RePaint();
            break;
        default:
            break;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CShadowWnd::RePaint() {
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w <= 0 || h <= 0) return;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        CRenderEngine::DrawImage(&painter, &m_pm, rc, rc, m_di);
    }
    RECT wr;
    GetWindowRect(m_hWnd, &wr);
    const POINT dst{wr.left, wr.top};
    const SIZE size{w, h};
    UpdateLayeredWindow(m_hWnd, &dst, &size, image);
    m_bNeedUpdate = false;
}

}  // namespace verdane
