// Helpers for tests of the program's pages on offscreen windows: the live windows of a class,
// real clicks on named controls.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/window_host.h"

namespace verdane::testing {

// The live, visible windows whose class name is class_name, in no particular order.
inline std::vector<CWindowWnd*> LiveWindows(const char* class_name) {
    std::vector<CWindowWnd*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* host = dynamic_cast<WindowHost*>(w);
        if (host == nullptr || !w->isVisible()) continue;
        CWindowWnd* wnd = WindowFromHandle(host);
        if (wnd && std::strcmp(wnd->GetWindowClassName(), class_name) == 0) found.push_back(wnd);
    }
    return found;
}

// A left click in the middle of a control, as the user makes it.
inline void Click(CControlUI* control) {
    QTest::mouseClick(control->GetWidget(), Qt::LeftButton, {},
                      control->GetWidget()->rect().center());
}

// A right press in the middle of a control.
inline void RightPress(CControlUI* control) {
    QWidget* target = control->GetWidget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) target = area->viewport();
    QTest::mousePress(target, Qt::RightButton, {}, target->rect().center());
}

}  // namespace verdane::testing
