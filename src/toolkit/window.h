// Windows of the program: CWindowWnd and the window operations page code calls.
//
// Each CWindowWnd owns one top-level Qt widget (its HWND). Qt events reach the window as
// messages through HandleMessage: resize -> WM_SIZE, move -> WM_MOVE, keys -> WM_KEYDOWN,
// wheel -> WM_MOUSEWHEEL, loss of the focus -> WM_KILLFOCUS (wParam: the window that gets it),
// the window manager's close request -> WM_SYSCOMMAND/SC_CLOSE, a left press -> WM_NCHITTEST
// first (HTCAPTION moves the window, HTCLIENT lets the press through), a double click on the
// caption -> WM_NCLBUTTONDBLCLK. A press on the caption moves the window only once the pointer
// has travelled the platform's drag distance with the button held, so that the window manager
// does not take the pointer between the two presses of a double click; a maximised window is
// not moved by its caption. CWindowWnd::HandleMessage is the default processing.
// Every function here runs on the UI thread, except SendMessage and PostMessage, which may be
// called from any thread (a message sent from another thread is handled on the UI thread while
// the sender waits; one posted from there is queued to the UI thread).
#pragma once

#include <functional>
#include <memory>

#include "toolkit/win_defs.h"

class QImage;
class QWidget;

namespace verdane {

// A rounded or rectangular window region. SetWindowRgn takes ownership.
struct Region;
using HRGN = Region*;

class CWindowWnd {
  public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Creates the window: WM_CREATE (lParam a CREATESTRUCT*) runs before Create returns, then
    // WM_SIZE and WM_MOVE; the window is shown when style has WS_VISIBLE. A window whose
    // WM_CREATE returns -1 is destroyed again and Create returns null. CW_USEDEFAULT leaves the
    // position or size to the toolkit. A parent makes the window owned: it stays above the
    // parent, and is destroyed with it.
    HWND Create(HWND hwndParent, const char* pstrName, DWORD dwStyle, DWORD dwExStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    // Centres the window over its owner, or over the work area of its monitor without one;
    // a window larger than that work area is first shrunk to fit it.
    void CenterWindow();
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Runs a nested event loop until the window is destroyed and returns the code of the last
    // Close(code) the loop dispatched, 0 when the window went another way. Meanwhile the owner
    // behaves as a disabled window (EnableWindow), and so does every other window of the
    // program when the window has no owner, since the code waiting for the answer must not be
    // re-entered: they take no mouse, key, input-method or drop input, refuse the window
    // manager's close request, and pass their activation on to the modal window.
    UINT ShowModal();
    // Posts WM_CLOSE with wParam nRet.
    void Close(UINT nRet = IDOK);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual const char* GetWindowClassName() const { return "CWindowWnd"; }
    virtual const char* GetSuperClassName() const { return nullptr; }
    virtual UINT GetClassStyle() const { return 0; }
    // The default processing: SC_MINIMIZE/SC_MAXIMIZE/SC_RESTORE change the window state
    // (maximising applies the WM_GETMINMAXINFO answer on the window's monitor), SC_CLOSE sends
    // WM_CLOSE, WM_CLOSE destroys the window, Alt+F4 is SC_CLOSE, a caption double click
    // maximises or restores a window with WS_MAXIMIZEBOX, WM_NCHITTEST is HTCLIENT,
    // WM_NCACTIVATE is TRUE, WM_SETICON (wParam ICON_BIG or ICON_SMALL, lParam an HICON or
    // null) sets the window's icon and returns the previous one of that kind, WM_GETICON
    // returns it; everything else gives 0.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Called after the window is destroyed; the place where a heap window deletes itself.
    virtual void OnFinalMessage(HWND hWnd);

  protected:
    HWND m_hWnd = nullptr;

  private:
    friend class WindowHost;
    friend void DestroyWindow(HWND);
};

// The window behind a handle, null when the handle is not a live window.
CWindowWnd* WindowFromHandle(HWND hWnd);
bool IsWindow(HWND hWnd);
LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
// Asks the message loop to end with nExitCode once the events already queued are handled.
void PostQuitMessage(int nExitCode);
// Destroys at once: owned windows first, then WM_DESTROY, the widget, WM_NCDESTROY and
// OnFinalMessage.
void DestroyWindow(HWND hWnd);

LONG GetWindowLong(HWND hWnd, int nIndex);
// Writing GWL_STYLE or GWL_EXSTYLE changes the window's frame and flags accordingly (a cleared
// WS_CAPTION makes it frameless, WS_EX_TOPMOST keeps it on top, WS_EX_TOOLWINDOW makes it a
// tool window, WS_EX_LAYERED a per-pixel-alpha window). Returns the previous value.
LONG SetWindowLong(HWND hWnd, int nIndex, LONG value);
HWND GetParent(HWND hWnd);

bool GetWindowRect(HWND hWnd, RECT* rect);  // screen coordinates
bool GetClientRect(HWND hWnd, RECT* rect);  // (0, 0, width, height)
bool ScreenToClient(HWND hWnd, POINT* pt);
bool ClientToScreen(HWND hWnd, POINT* pt);
bool IsIconic(HWND hWnd);
bool IsZoomed(HWND hWnd);
bool IsWindowVisible(HWND hWnd);
bool ShowWindow(HWND hWnd, int nCmdShow);
bool SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags);
bool MoveWindow(HWND hWnd, int x, int y, int cx, int cy, bool bRepaint = true);
// Enabled windows take input. A disabled one (a modal box's owner) takes no mouse, key,
// input-method or drop input and ignores the window manager's close request; when it is
// activated, the modal window that blocks it is activated instead.
bool EnableWindow(HWND hWnd, bool bEnable);
bool IsWindowEnabled(HWND hWnd);
HWND SetFocus(HWND hWnd);  // activates the window; returns the window that had the focus
HWND GetFocus();
HWND GetForegroundWindow();

// Regions, in the window's own coordinates. A round-rect region covers the pixels from
// (left, top) up to but excluding (right - 1, bottom - 1), as the classic call does, so
// (0, 0, w + 1, h + 1) covers a w x h window.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int cx, int cy);
void DeleteObject(HRGN region);
// Hands the region to the window (null removes it). The window owns it from then on.
int SetWindowRgn(HWND hWnd, HRGN region, bool bRedraw);
// The arguments the window's current region was created from; false without a region.
struct RegionInfo {
    RECT rect;
    bool rounded = false;
    int cx = 0, cy = 0;
};
bool GetWindowRegionInfo(HWND hWnd, RegionInfo* info);
// True when the window's region contains the client point (every point without a region).
bool PtInWindowRegion(HWND hWnd, POINT pt);

// Monitors: a monitor is a screen.
using HMONITOR = void*;
HMONITOR MonitorFromWindow(HWND hWnd, DWORD dwFlags);
HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags);
bool GetMonitorInfo(HMONITOR hMonitor, MONITORINFO* info);

// Icons. LoadIconFile reads an image file (PNG, ICO, ...; the path as the file system spells
// it, like CPaintManagerUI::GetInstancePath) as an icon; null when the file is missing or no
// image. A program icon lying beside the program is read with GetInstancePath() + its name. The
// icon belongs to the caller, who frees it with DestroyIcon; a window given it with WM_SETICON
// keeps its own copy of the pictures.
HICON LoadIconFile(const char* path);
void DestroyIcon(HICON icon);
// The size of the icon's largest picture ({0, 0} for null).
SIZE GetIconSize(HICON icon);

// Keys: the state of VK_SHIFT, VK_CONTROL or VK_MENU (Alt) as of the input event being handled;
// the high bit (0x8000) is set while the key is held, as with the classic call.
SHORT GetKeyState(int nVirtKey);

// Timers: WM_TIMER with wParam nIDEvent every uElapse milliseconds until KillTimer.
UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse);
bool KillTimer(HWND hWnd, UINT nIDEvent);

// Paints a WS_EX_LAYERED window from image (premultiplied ARGB), placed at *pptDst (screen;
// null keeps the position) with size *psize (null: the image's size).
bool UpdateLayeredWindow(HWND hWnd, const POINT* pptDst, const SIZE* psize, const QImage& image);
// The image last given to UpdateLayeredWindow (null image before the first).
QImage GetLayeredWindowImage(HWND hWnd);

// The Qt widget of a window, for tests and for the toolkit's own use.
QWidget* WidgetFromHandle(HWND hWnd);

namespace testing {
// Called inside ShowModal's loop once the window is up; lets a test answer a modal window as
// the user would. Returns the previous hook. An empty function removes the hook.
using ModalHook = std::function<void(CWindowWnd& window)>;
ModalHook SetModalHook(ModalHook hook);
}  // namespace testing

}  // namespace verdane
