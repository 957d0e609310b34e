// The window-system vocabulary the program's windows speak: handles, message numbers, styles,
// hit-test codes and the small records that travel with messages. The numbers are those of the
// classic desktop window system, so window code reads the same on every platform; src/toolkit
// translates them to and from Qt.
#pragma once

#include <cstdint>

namespace verdane {

class WindowHost;  // the Qt widget behind a window (window_host.h)

using UINT = unsigned int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A window: valid from Create until the window is destroyed; IsWindow tells.
using HWND = WindowHost*;
using HMENU = void*;
using HINSTANCE = void*;
// An icon: LoadIconFile makes one, DestroyIcon frees it.
struct Icon;
using HICON = Icon*;

// Pixel coordinates; the functions using it say whether they are screen or client coordinates.
struct POINT {
    LONG x = 0;
    LONG y = 0;
};
struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};
// These are edges, not sizes: right and bottom lie one past the last pixel, so width is
// right-left. render.cpp treats right<=left or bottom<=top as empty.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};
// All four edges are compared, so two different empty rectangles are unequal.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }

// Maximize fills ptMaxPosition relative to the monitor, ptMaxSize with the work area and
// ptMaxTrackSize with the monitor size. A WM_GETMINMAXINFO handler may change these before they
// are used.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// cbSize starts out as the structure's own size.
struct MONITORINFO {
    DWORD cbSize = sizeof(MONITORINFO);
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags = 0;
};

// lParam of WM_CREATE.
struct CREATESTRUCT {
    // Create fills these from its own arguments. style still carries WS_VISIBLE here even though
    // the host is created hidden.
    HWND hwndParent = nullptr;
    const char* lpszName = nullptr;
    DWORD style = 0;
    DWORD dwExStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
};

// Each half is cut to 16 bits, so MAKEWPARAM(0x12345, 2) gives 0x22345.
inline constexpr WPARAM MAKEWPARAM(unsigned lo, unsigned hi) {
    return static_cast<WPARAM>((lo & 0xFFFFu) | ((hi & 0xFFFFu) << 16));
}
// A negative value keeps only its low 16 bits, so MAKELPARAM(-1, 2) gives 0x0002FFFF.
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
// LOWORD and HIWORD read back unsigned halves. Negative coordinates need GET_X_LPARAM and
// GET_Y_LPARAM instead.
inline constexpr unsigned LOWORD(std::uintptr_t v) { return static_cast<unsigned>(v & 0xFFFF); }
inline constexpr unsigned HIWORD(std::uintptr_t v) {
    return static_cast<unsigned>((v >> 16) & 0xFFFF);
}
// The signed 16-bit coordinates packed into a mouse message's lParam.
inline constexpr int GET_X_LPARAM(LPARAM lp) {
    // Going through uint16 and then int16 makes 0xFFFF read as -1, a point left of or above the
    // window.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lp & 0xFFFF));
}
inline constexpr int GET_Y_LPARAM(LPARAM lp) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((lp >> 16) & 0xFFFF));
}

// Messages.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Message numbers from here upwards are left for the program's own messages.
inline constexpr UINT WM_USER = 0x0400;

// WM_SIZE wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// System commands (WM_SYSCOMMAND wParam).
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
// The low four bits of every SC_ value are zero, because HandleMessage masks wParam with 0xFFF0
// before matching.
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;

// Hit-test results.
inline constexpr LRESULT HTCLIENT = 1;
// By default WM_NCHITTEST answers HTCLIENT for every point. A WM_NCLBUTTONDBLCLK carrying
// HTCAPTION toggles maximise when the style has WS_MAXIMIZEBOX.
inline constexpr LRESULT HTCAPTION = 2;

// Window styles.
inline constexpr DWORD WS_POPUP = 0x80000000;
// Create keeps this bit out of the stored style until the window is shown. GetWindowLong adds it
// whenever the widget is visible.
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// These are two bits, and ApplyStyles keeps a frame only when both are set and WS_POPUP is not.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// This is WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX and WS_MAXIMIZEBOX combined:
// 0xC0+0x08+0x04+0x02+0x01 in the third byte gives 0xCF.
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

// ApplyStyles acts on WS_EX_TOPMOST (stays on top), WS_EX_TOOLWINDOW (a Qt tool window) and
// WS_EX_LAYERED (translucent background).
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_SAVEBITS = 0x0800;

// This is the bit pattern 0x80000000 as an int, which is INT_MIN. Create keeps the default 640x480
// size or position when either value of a pair equals it.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// GetWindowLong and SetWindowLong accept only these two indexes; any other index reads and writes
// as 0.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
// ShowWindow treats SW_SHOWNORMAL, SW_SHOW and any unlisted value alike: it shows, raises and
// activates the window.
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
// Each SWP_NO flag turns off one step of SetWindowPos. MoveWindow passes SWP_NOZORDER |
// SWP_NOACTIVATE.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

// Virtual keys.
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_CONTROL = 0x11;
inline constexpr WPARAM VK_MENU = 0x12;  // Alt
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;
// WM_SYSKEYDOWN with VK_F4, which is Alt+F4, becomes SC_CLOSE in HandleMessage.
inline constexpr WPARAM VK_F4 = 0x73;

// WM_SETICON / WM_GETICON wParam.
inline constexpr WPARAM ICON_SMALL = 0;
// The big icon becomes the window icon; the small one is used only while no big one is set.
inline constexpr WPARAM ICON_BIG = 1;

// Message box results and types.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_ICONERROR = 0x0010;  // also MB_ICONHAND, MB_ICONSTOP
inline constexpr UINT MB_ICONQUESTION = 0x0020;
inline constexpr UINT MB_ICONWARNING = 0x0030;      // also MB_ICONEXCLAMATION
inline constexpr UINT MB_ICONINFORMATION = 0x0040;  // also MB_ICONASTERISK
// Masks the icon bits out of a message box type; the icon values above all lie within these bits.
inline constexpr UINT MB_ICONMASK = 0x00F0;

}  // namespace verdane
