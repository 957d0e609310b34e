// The session as the desktop program holds it: one program-wide CSocketBussiness that reaches
// the program's windows on the UI thread.
#pragma once

#include "net/session.h"

namespace verdane {

// The window bridge of the desktop program: window messages through the toolkit, and the
// program's own message box (ShowMessagebox), both handled on the UI thread while the
// connection thread waits. A stop request calls off a call the UI thread has not taken up yet;
// one it has begun is waited for, so the session must not be stopped (Close(true), destruction)
// from inside the handler of its own message or from inside the login-failed box: a window that
// wants that posts itself a message and stops the session from there.
WindowBridge UiThreadWindows();

// The program's one session, constructed before main runs, idle (no thread, no socket) until
// something sets a server and starts it. Whoever starts it closes it (Close(true)) before the
// QApplication ends.
CSocketBussiness& ProgramSession();

}  // namespace verdane
