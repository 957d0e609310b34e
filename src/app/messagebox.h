// The program's own modal message box, drawn from the skin layout "Messagebox.xml".
#pragma once

#include <string>
#include <vector>

#include "toolkit/paint_manager.h"
#include "toolkit/window.h"

namespace verdane {

// Shows text under caption (both in the local code page) in a box centred and kept on top,
// modal over owner (which may be null), and returns once the user dismissed it: 1 for any of
// its three buttons, 0 when it was closed another way or could not be created. From a thread
// other than the UI thread the box is shown on the UI thread while the caller waits.
// The box grows from its layout's size to fit the text, wrapped, within the work area of its
// monitor; a path too long for a line is shortened in its middle ("…"). Return and Space press
// the focused button, else "okBtn" (which has the focus at first); Esc closes the box (0);
// Ctrl+Tab moves the focus between the buttons.
UINT ShowMessagebox(HWND owner, ByteString text, ByteString caption);

class CMessagebox : public CWindowWnd, public INotifyUI {
  public:
    CMessagebox(ByteString text, ByteString caption);

    const char* GetWindowClassName() const override { return "MSGBOXDLG"; }
    UINT GetClassStyle() const override {
        return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_SAVEBITS;
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;  // deletes the box
    void Notify(TNotifyUI& msg) override;

    CPaintManagerUI& PaintManager() { return m_pm; }

  private:
    LRESULT OnCreate();
    // Widens and heightens the box for its text; shortens long paths in it.
    void FitToText();
    LRESULT OnNcHitTest(LPARAM lParam);
    // Esc, Return and Space; true when the key was taken here.
    bool OnKeyDown(WPARAM key, LPARAM lParam);

    CPaintManagerUI m_pm;
    ByteString m_text;
    ByteString m_caption;
};

namespace testing {

struct MessageboxRecord {
    HWND owner = nullptr;
    ByteString text;     // as the body label shows it
    ByteString caption;  // as the title label shows it
    bool centred = false;
    bool on_top = false;
};
// While set, every message box answers itself as soon as its modal loop runs: a click on the
// control named button ("okBtn", "canclebtn", "closebtn"), or the system close command when
// button is empty. Each box is recorded into *sink (when given) before it answers.
void AnswerMessageboxes(std::string button, std::vector<MessageboxRecord>* sink = nullptr);
void StopAnsweringMessageboxes();

}  // namespace testing
}  // namespace verdane
