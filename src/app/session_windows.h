// The session as the desktop program holds it: one program-wide CSocketBussiness whose outcomes
// reach the program's windows on the UI thread, as window messages and the program's message box.
#pragma once

#include <atomic>

#include "net/session.h"
#include "toolkit/win_defs.h"

namespace verdane {

// The window messages the session leads to.
inline constexpr UINT WM_LOGIN_SUCCEEDED = WM_USER + 101;  // wParam 0, lParam 0
// wParam 0, lParam the address of the reply's first element (const msgpack::object*), valid only
// while the message is handled.
inline constexpr UINT WM_SESSION_REPLY = WM_USER + 114;

// The windows a session reports to. A successful login sends WM_LOGIN_SUCCEEDED to the owner
// window and a failed one shows "登录失败！" / "提示" in the program's message box over it; other
// replies send WM_SESSION_REPLY to the reply window. Null reaches no window (the box is shown
// without an owner).
//
// Each of these runs on the UI thread while the connection thread waits for it. A stop request
// ends that wait at once, whatever the UI thread is doing: a call it has not taken up yet is
// called off, and one under way (a window's handler, the box's own loop) runs on to its end
// without the session, which may thus be stopped (Close(true), destruction) from anywhere on the
// UI thread, from inside a handler of its message or the box's loop too. A box left open so
// stays open until the user dismisses it.
class SessionWindows {
  public:
    void SetOwnerWindow(HWND owner) { m_owner = owner; }
    void SetReplyWindow(HWND reply) { m_reply = reply; }
    HWND OwnerWindow() const { return m_owner; }
    HWND ReplyWindow() const { return m_reply; }

    // The session's callbacks that reach these windows; this object outlives the session.
    SessionCallbacks Callbacks();

  private:
    std::atomic<HWND> m_owner{nullptr};
    std::atomic<HWND> m_reply{nullptr};
};

// The program's one session, constructed before main runs, idle (no thread, no socket) until
// something sets a server and starts it, and the windows it reports to. Whoever starts it closes
// it (Close(true)) before the QApplication ends.
CSocketBussiness& ProgramSession();
SessionWindows& ProgramSessionWindows();

}  // namespace verdane
