// A page with the frame behaviour built from any layout, as the program's pages are: caption
// buttons, close button closing the page, the edit menu on "oldedit" and "newedit".
#pragma once

#include <string>
#include <vector>

#include "app/frame.h"
#include "app/menu_wnd.h"

namespace verdane::testing {

// Points the toolkit at the skin package the build made.
inline void UseBuiltSkin() {
    CPaintManagerUI::SetResourcePath(VERDANE_DIST_DIR);
    CPaintManagerUI::SetResourceZip("skin.zip");
}

class TestPage : public CFramePage {
  public:
    explicit TestPage(std::string layout, bool* deleted = nullptr)
        : layout_(std::move(layout)), deleted_(deleted) {}

    void Notify(TNotifyUI& msg) override {
        notes.push_back(msg.sType);
        if (msg.sType == "click") {
            if (OnCaptionButtonClick(msg)) return;
            if (msg.pSender == m_pCloseBtn) Close(1);
        } else if (msg.sType == "rmousedown") {
            CControlUI* edit = msg.pSender;
            if (edit && (edit->GetName() == "oldedit" || edit->GetName() == "newedit")) {
                POINT pt = msg.ptMouse;
                ClientToScreen(m_hWnd, &pt);
                menu = new CMenuWnd;
                menu->Init(edit, pt.x, pt.y, static_cast<CRichEditUI*>(edit));
                menu_hwnd = menu->GetHWND();
            }
        }
    }
    void OnFinalMessage(HWND h) override {
        if (deleted_) *deleted_ = true;
        CFramePage::OnFinalMessage(h);
    }

    std::vector<std::string> notes;
    CMenuWnd* menu = nullptr;  // valid while IsWindow(menu_hwnd)
    HWND menu_hwnd = nullptr;

  protected:
    LRESULT OnCreate() override { return BuildFrame(layout_.c_str()); }

  private:
    std::string layout_;
    bool* deleted_;
};

}  // namespace verdane::testing
