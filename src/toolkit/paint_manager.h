// CPaintManagerUI: the control tree of one window, its notifications and the skin resources.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "toolkit/win_defs.h"

namespace verdane {

class CControlUI;
class CPaintManagerUI;

using CDuiString = ByteString;

// A notification from a control to its window.
struct TNotifyUI {
    CDuiString sType;        // "windowinit", "click", "rmousedown", ...
    CDuiString sVirtualWnd;  // always empty
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse;  // client coordinates of the sender's window
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
  public:
    virtual void Notify(TNotifyUI& msg) = 0;

  protected:
    ~INotifyUI() = default;
};

class CPaintManagerUI {
  public:
    CPaintManagerUI();
    ~CPaintManagerUI();  // deletes the control tree
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Resources, shared by all windows. GetInstancePath is the program's folder with a trailing
    // separator. After SetResourceZip every layout and image name is looked up in that archive
    // (resource path + zip name), which is opened afresh for every document or image;
    // without one, names are files in the resource path.
    static void SetInstance(HINSTANCE hInst);
    static HINSTANCE GetInstance();
    static CDuiString GetInstancePath();
    static void SetResourcePath(const char* pStrPath);
    static const CDuiString& GetResourcePath();
    static void SetResourceZip(const char* pStrZip, bool bCachePackage = false);
    static const CDuiString& GetResourceZip();
    // Reads a resource (layout or image) by name; false when it is missing or larger than
    // max_size bytes.
    static bool LoadResource(const CDuiString& name, ByteString* data, size_t max_size);
    // Runs the event loop until PostQuitMessage; returns its exit code.
    static int MessageLoop();

    // Binds the manager to a window; its controls are then shown in it.
    void Init(HWND hWnd, const char* pstrName = nullptr);
    HWND GetPaintWindow() const { return hwnd_; }
    // Puts the tree into the window; the manager owns it from then on (also when null).
    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const { return root_.get(); }
    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    // Sends a notification to every notifier. ptMouse in msg is filled in when zero.
    void SendNotify(CControlUI* pControl, const char* pstrType, WPARAM wParam = 0,
                    LPARAM lParam = 0);
    // Gives keys and the wheel to the focused control; true when the message is handled here.
    // Handled here: Ctrl+Tab and Ctrl+Shift+Tab move the focus (SetNextTabControl); Return or
    // Space on a focused button is its "click". WM_SIZE keeps the caption rectangle's right
    // edge as far from the window's right edge as the layout had it.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Keyboard focus. GetFocus: the control that has it, null when none of this window's has.
    // SetFocus: gives it to the control (now, or when its window is next activated).
    // SetNextTabControl: moves it to the next (bForward) or previous visible, enabled text box
    // or button in layout order, round the end; false when the window has none.
    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* pControl);
    bool SetNextTabControl(bool bForward = true);

    // Window properties from the layout's root element. The caption rectangle is in client
    // coordinates; once the window is wider or narrower than the layout's size, its right edge
    // follows the window's right edge (see MessageHandler).
    RECT& GetCaptionRect() { return caption_; }
    void SetCaptionRect(const RECT& rc) { caption_ = layout_caption_ = rc; }
    SIZE GetRoundCorner() const { return round_corner_; }
    void SetRoundCorner(int cx, int cy) { round_corner_ = {cx, cy}; }
    SIZE GetInitSize() const { return init_size_; }
    // Resizes the window (when there is one) and remembers the size.
    void SetInitSize(int cx, int cy);

    // A right button press at a client point: "rmousedown" from the control under it.
    void OnRightButtonDown(POINT pt);

    // The control of the tree with that name, null when none has it.
    CControlUI* FindControl(const char* pstrName) const;
    // The innermost visible control under a client point, null when none.
    CControlUI* FindControl(POINT pt) const;

  private:
    HWND hwnd_ = nullptr;
    std::unique_ptr<CControlUI> root_;
    std::vector<INotifyUI*> notifiers_;
    RECT caption_;
    RECT layout_caption_;  // as the layout gave it, for the layout's size
    SIZE round_corner_;
    SIZE init_size_;
    // Expires with the manager; lets a notification loop notice that a notifier deleted it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace verdane
