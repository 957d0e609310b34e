// The frame behaviour of the program's top-level pages: moving by the caption area,
// maximising to the monitor's work area, rounded corners, the swap of the maximise and
// restore buttons, and the system close command that ends the program.
#pragma once

#include "toolkit/controls.h"
#include "toolkit/paint_manager.h"
#include "toolkit/window.h"

namespace verdane {

// Clears WS_CAPTION and sets WS_CLIPSIBLINGS | WS_CLIPCHILDREN on the window.
void ApplyFrameStyle(HWND hWnd);

// The handlers below each take the message's parameters and a handled flag. A handler that
// clears the flag leaves the message to the paint manager and the default processing.

// WM_SIZE: unless the window is minimised and when the layout rounds its corners (cx, cy),
// gives the window the round-rect region (0, 0, w + 1, h + 1). Clears the flag.
LRESULT OnFrameSize(HWND hWnd, CPaintManagerUI& pm, bool& bHandled);
// WM_NCHITTEST: HTCAPTION for a screen point strictly inside the caption rectangle (client
// coordinates) over a control other than a button; HTCLIENT otherwise.
LRESULT OnFrameNcHitTest(HWND hWnd, CPaintManagerUI& pm, LPARAM lParam);
// WM_GETMINMAXINFO: maximised position and size from the work area of the window's monitor,
// relative to the monitor. Clears the flag.
LRESULT OnFrameGetMinMaxInfo(HWND hWnd, LPARAM lParam, bool& bHandled);
// WM_SYSCOMMAND: SC_CLOSE posts the quit message; every other command runs the default
// processing and swaps "maxbtn" and "restorebtn" when the maximised state changed.
LRESULT OnFrameSysCommand(CWindowWnd& wnd, CPaintManagerUI& pm, WPARAM wParam, LPARAM lParam);

// A top-level page with the frame behaviour: the base of the main page and the custom word
// page. The page builds its layout in OnCreate (normally with BuildFrame) and deletes itself
// when its window is destroyed.
class CFramePage : public CWindowWnd, public INotifyUI {
  public:
    const char* GetWindowClassName() const override { return "UIMainFrame"; }
    UINT GetClassStyle() const override { return CS_DBLCLKS; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    CPaintManagerUI& PaintManager() { return m_pm; }

  protected:
    // The page's creation step on WM_CREATE; its result is returned.
    virtual LRESULT OnCreate() = 0;
    // The common creation step: frame style, paint manager, the layout's control tree, the
    // page as notifier, and the four caption buttons looked up. Returns 0.
    LRESULT BuildFrame(const char* layout);
    // "click" on minbtn, maxbtn or restorebtn: sends the window's system command. True when
    // the sender was one of them.
    bool OnCaptionButtonClick(const TNotifyUI& msg);
    // "click" on the close button of a page that closes only itself (Close(1)), or on a
    // caption button as above. True when the sender was one of them.
    bool OnOwnFrameClick(const TNotifyUI& msg);
    // "rmousedown" on the rich edit "oldedit" or "newedit" of this page: opens the edit menu
    // for it at the notification's point, with the item that reverts a marked passage when the
    // point lies on one. True when the sender was one of them.
    bool OnEditMenuRequest(const TNotifyUI& msg);

    CPaintManagerUI m_pm;
    CControlUI* m_pCloseBtn = nullptr;
    CControlUI* m_pMaxBtn = nullptr;
    CControlUI* m_pRestoreBtn = nullptr;
    CControlUI* m_pMinBtn = nullptr;
};

}  // namespace verdane
