#include "app/frame.h"

#include <cstring>

#include "app/menu_wnd.h"
#include "toolkit/dialog_builder.h"

namespace verdane {

void ApplyFrameStyle(HWND hWnd) {
    const DWORD style = static_cast<DWORD>(GetWindowLong(hWnd, GWL_STYLE));
    SetWindowLong(hWnd, GWL_STYLE, static_cast<LONG>((style & 0xFF3FFFFFu) | 0x06000000u));
}

LRESULT OnFrameSize(HWND hWnd, CPaintManagerUI& pm, bool& bHandled) {
    const SIZE corner = pm.GetRoundCorner();
    if (!IsIconic(hWnd) && (corner.cx != 0 || corner.cy != 0)) {
        RECT rc;
        GetWindowRect(hWnd, &rc);
        rc = {0, 0, rc.right - rc.left, rc.bottom - rc.top};
        rc.right++;
        rc.bottom++;
        SetWindowRgn(hWnd,
                     CreateRoundRectRgn(rc.left, rc.top, rc.right, rc.bottom, corner.cx, corner.cy),
                     true);
    }
    bHandled = false;
    return 0;
}

LRESULT OnFrameNcHitTest(HWND hWnd, CPaintManagerUI& pm, LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hWnd, &pt);
    const RECT& caption = pm.GetCaptionRect();
    if (pt.x > caption.left && pt.x < caption.right && pt.y > caption.top &&
        pt.y < caption.bottom) {
        CControlUI* control = pm.FindControl(pt);
        if (control && std::strcmp(control->GetClass(), "ButtonUI") != 0) return HTCAPTION;
    }
    return HTCLIENT;
}

LRESULT OnFrameGetMinMaxInfo(HWND hWnd, LPARAM lParam, bool& bHandled) {
    MONITORINFO info;
    info.cbSize = sizeof(info);
    GetMonitorInfo(MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    RECT work = info.rcWork;
    work.left -= info.rcMonitor.left;
    work.right -= info.rcMonitor.left;
    work.top -= info.rcMonitor.top;
    work.bottom -= info.rcMonitor.top;
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
    mmi->ptMaxPosition = {work.left, work.top};
    // The work area's size, so that a work area that does not start at the monitor's corner
    // (a panel at the top or the left) is not overrun at the bottom or the right.
    mmi->ptMaxSize = {work.right - work.left, work.bottom - work.top};
    bHandled = false;
    return 0;
}

LRESULT OnFrameSysCommand(CWindowWnd& wnd, CPaintManagerUI& pm, WPARAM wParam, LPARAM lParam) {
    if (wParam == SC_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    const bool was_zoomed = IsZoomed(wnd.GetHWND());
    const LRESULT result = wnd.CWindowWnd::HandleMessage(WM_SYSCOMMAND, wParam, lParam);
    const bool zoomed = IsZoomed(wnd.GetHWND());
    if (was_zoomed != zoomed) {
        if (CControlUI* max = pm.FindControl("maxbtn")) max->SetVisible(!zoomed);
        if (CControlUI* restore = pm.FindControl("restorebtn")) restore->SetVisible(zoomed);
    }
    return result;
}

LRESULT CFramePage::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    bool bHandled = true;
    LRESULT lRes = 0;
    switch (uMsg) {
        case WM_CREATE:
            return OnCreate();
        case WM_DESTROY:
            SendMessage(WM_CLOSE, 0, 0);
            return 0;
        case WM_SIZE:
            lRes = OnFrameSize(m_hWnd, m_pm, bHandled);
            break;
        case WM_CLOSE:
            bHandled = false;
            break;
        case WM_GETMINMAXINFO:
            lRes = OnFrameGetMinMaxInfo(m_hWnd, lParam, bHandled);
            break;
        case WM_NCCALCSIZE:
        case WM_NCPAINT:
            return 0;
        case WM_NCHITTEST:
            return OnFrameNcHitTest(m_hWnd, m_pm, lParam);
        case WM_NCACTIVATE:
            if (IsIconic(m_hWnd)) bHandled = false;
            lRes = wParam == 0 ? 1 : 0;
            break;
        case WM_SYSCOMMAND:
            lRes = OnFrameSysCommand(*this, m_pm, wParam, lParam);
            break;
        default:
            bHandled = false;
            break;
    }
    if (bHandled) return lRes;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CFramePage::OnFinalMessage(HWND) { delete this; }

LRESULT CFramePage::BuildFrame(const char* layout) {
    ApplyFrameStyle(m_hWnd);
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(layout, nullptr, nullptr, &m_pm, nullptr);
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    m_pCloseBtn = m_pm.FindControl("closebtn");
    m_pMaxBtn = m_pm.FindControl("maxbtn");
    m_pRestoreBtn = m_pm.FindControl("restorebtn");
    m_pMinBtn = m_pm.FindControl("minbtn");
    return 0;
}

bool CFramePage::OnCaptionButtonClick(const TNotifyUI& msg) {
    WPARAM command = 0;
    if (msg.pSender == nullptr) return false;
    if (msg.pSender == m_pMinBtn) {
        command = SC_MINIMIZE;
    } else if (msg.pSender == m_pMaxBtn) {
        command = SC_MAXIMIZE;
    } else if (msg.pSender == m_pRestoreBtn) {
        command = SC_RESTORE;
    } else {
        return false;
    }
    SendMessage(WM_SYSCOMMAND, command, 0);
    return true;
}

bool CFramePage::OnOwnFrameClick(const TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.pSender == m_pCloseBtn) {
        Close(1);
        return true;
    }
    return OnCaptionButtonClick(msg);
}

bool CFramePage::OnEditMenuRequest(const TNotifyUI& msg) {
    CControlUI* newedit = m_pm.FindControl("newedit");
    CControlUI* oldedit = m_pm.FindControl("oldedit");
    if (msg.pSender == nullptr || (msg.pSender != newedit && msg.pSender != oldedit)) return false;
    POINT pt = msg.ptMouse;
    ClientToScreen(m_hWnd, &pt);
    auto* edit = static_cast<CRichEditUI*>(msg.pSender);
    auto* menu = new CMenuWnd;
    menu->Init(msg.pSender, pt.x, pt.y, edit, edit->MarkAt(msg.ptMouse));
    return true;
}

}  // namespace verdane
