// The edit context menu of the rich edits ("menu.xml") and the shadow window behind it.
#pragma once

#include "toolkit/controls.h"
#include "toolkit/paint_manager.h"
#include "toolkit/render.h"
#include "toolkit/window.h"

namespace verdane {

class CShadowWnd;

// Where a menu of size (w, h) wanted at (x, y) opens inside work (screen coordinates): it
// moves up to end at the work area's bottom, or to row 0 when it is at least as tall as the
// work area; then left to end at its right edge, or to column 0 when at least as wide. The
// work area's top and left edges are not tested.
POINT PlaceMenu(POINT wanted, SIZE size, const RECT& work);

// A pop-up menu of undo, copy, cut, paste and clear for one rich edit, and, when opened on a
// marked passage, two more items "revert" and "switchoff" below them. Opened with new and Init; closes itself
// on a click on any of its items, on Esc and when the focus goes to another window, and then
// deletes itself together with its shadow.
class CMenuWnd : public CWindowWnd, public INotifyUI {
  public:
    // Opens the menu at the screen point (x, y) for pEdit; the window of pOwner's paint
    // manager becomes the menu's parent. Nothing opens when pOwner is null. With nMark (an
    // index of pEdit->GetMarks()) the items "revert" and "switchoff" are shown; a click on one
    // sends the notification "revertmark" or "switchoffmark" from pOwner with nMark as wParam.
    void Init(CControlUI* pOwner, int x, int y, CRichEditUI* pEdit, int nMark = -1);
    // Creates the shadow window first, then the menu window (a tool window); with WS_VISIBLE
    // both are shown once the menu has its size and place, the menu above the shadow.
    HWND Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y,
                int cx, int cy, HMENU hMenu = nullptr);

    const char* GetWindowClassName() const override { return "MenuWnd"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;  // deletes the menu
    void Notify(TNotifyUI& msg) override;

    CPaintManagerUI& PaintManager() { return m_pm; }
    CShadowWnd* GetShadow() const { return m_pShadowWnd; }

  private:
    LRESULT OnCreate();
    void Place();

    CPaintManagerUI m_pm;
    CControlUI* m_pOwner = nullptr;
    int m_x = 0;
    int m_y = 0;
    CShadowWnd* m_pShadowWnd = nullptr;
    CRichEditUI* m_pEdit = nullptr;
    int m_nMark = -1;
};

// A per-pixel-alpha window that draws "menu_bk.png" with fixed borders over its whole size,
// repainted by a 10 ms timer after each change of its size.
class CShadowWnd : public CWindowWnd {
  public:
    CShadowWnd();
    const char* GetWindowClassName() const override { return "UIShadow"; }
    UINT GetClassStyle() const override { return CS_HREDRAW | CS_VREDRAW; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;  // deletes the shadow

    static constexpr UINT kRepaintTimer = 9000;

  private:
    void RePaint();

    bool m_bNeedUpdate = false;
    TDrawInfo m_di;
    CPaintManagerUI m_pm;
};

}  // namespace verdane
