// Keys: Qt's key codes as the virtual-key codes of window messages, and the state of the
// modifier keys.
#include <QGuiApplication>
#include <QKeyEvent>

#include "toolkit/window_host.h"

namespace verdane {

// Letters, digits and F1–F12 map by offset within each run, so Qt::Key_C gives 0x41 + 2 = 0x43.
// Any key not listed gives 0.
WPARAM VirtualKey(const QKeyEvent& e) {
    const int k = e.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return 0x41 + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return 0x30 + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return 0x70 + (k - Qt::Key_F1);
    switch (k) {
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Shift+Tab: the Tab key with Shift held
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        default:
            return 0;
    }
}

namespace {
// Modifiers of the event being translated, set by the innermost KeyStateScope. Outside every scope
// it is null, and GetKeyState then reads the live keyboard state.
const Qt::KeyboardModifiers* g_event_modifiers = nullptr;
}  // namespace

// Each scope saves the pointer it replaces and restores it when destroyed, so scopes must end in
// reverse order of creation, as stack objects do.
KeyStateScope::KeyStateScope(Qt::KeyboardModifiers modifiers)
    : modifiers_(modifiers), previous_(g_event_modifiers) {
    g_event_modifiers = &modifiers_;
}

KeyStateScope::~KeyStateScope() { g_event_modifiers = previous_; }

// Only Shift, Control and Alt (VK_MENU) are known, and any other key reads as not held. A held key
// returns 0x8000, which callers test with & 0x8000.
SHORT GetKeyState(int nVirtKey) {
    const Qt::KeyboardModifiers held =
        g_event_modifiers ? *g_event_modifiers : QGuiApplication::keyboardModifiers();
    Qt::KeyboardModifier wanted;
    switch (nVirtKey) {
        case VK_SHIFT:
            wanted = Qt::ShiftModifier;
            break;
        case VK_CONTROL:
            wanted = Qt::ControlModifier;
            break;
        case VK_MENU:
            wanted = Qt::AltModifier;
            break;
        default:
            return 0;
    }
    return (held & wanted) ? static_cast<SHORT>(0x8000) : 0;
}

}  // namespace verdane
