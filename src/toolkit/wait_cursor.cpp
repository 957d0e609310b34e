#include "toolkit/wait_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace verdane {

// Qt hands an override cursor to the window system straight away (X11: one request, flushed).
CWaitCursor::CWaitCursor() {
    if (!qGuiApp) return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    shown_ = true;
}

CWaitCursor::~CWaitCursor() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
}

}  // namespace verdane
