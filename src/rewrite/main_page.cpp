#include "rewrite/main_page.h"

#include <cstdlib>
#include <cstring>

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "customwords/add_ci_page.h"
#include "rewrite/rewrite_run.h"
#include "store/database.h"
#include "store/store_error.h"

namespace verdane {
namespace {

void EndProcess() { std::exit(0); }
ProcessEnder g_end_process = EndProcess;

// A rich edit as the rewrite reads and fills it.
class EditText : public TextHolder {
  public:
    explicit EditText(CControlUI* edit) : edit_(edit) {}
    ByteString GetText() const override { return edit_ ? edit_->GetText() : ByteString(); }
    void SetText(const ByteString& text) override {
        if (edit_) edit_->SetText(text);
    }

  private:
    CControlUI* edit_;
};

}  // namespace

ProcessEnder SetProcessEnder(ProcessEnder ender) {
    ProcessEnder previous = g_end_process;
    g_end_process = ender ? ender : EndProcess;
    return previous;
}

bool ModeOfButton(const CDuiString& name, ReplacementMode* mode) {
    static const struct {
        const char* name;
        ReplacementMode mode;
    } kButtons[] = {{"4btn", ReplacementMode::Length4},
                    {"3btn", ReplacementMode::Length3},
                    {"2btn", ReplacementMode::Length2},
                    {"zdythbtn", ReplacementMode::Custom}};
    for (const auto& button : kButtons) {
        if (name == button.name) {
            *mode = button.mode;
            return true;
        }
    }
    return false;
}

void OpenCustomWordPage() {
    auto* page = new CAddCiPage;
    page->Create(nullptr, "", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, CW_USEDEFAULT,
                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    page->CenterWindow();
    page->ShowWindow(true, true);
}

LRESULT CMainPage::OnCreate() { return BuildFrame(kMainPageLayout); }

void CMainPage::Notify(TNotifyUI& msg) {
    if (msg.sType == "click") {
        if (msg.pSender == nullptr) return;
        if (msg.pSender == m_pCloseBtn) {
            g_end_process();
            return;
        }
        if (OnCaptionButtonClick(msg)) return;
        ReplacementMode mode;
        if (ModeOfButton(msg.pSender->GetName(), &mode)) {
            RunRewrite(mode);
        } else if (msg.pSender->GetName() == "zdybtn") {
            OpenCustomWordPage();
        }
    } else if (msg.sType == "rmousedown") {
        OnEditMenuRequest(msg);
    }
}

void CMainPage::RunRewrite(ReplacementMode mode) {
    EditText source(m_pm.FindControl("oldedit"));
    EditText result(m_pm.FindControl("newedit"));
    if (!RewriteBetween(mode, source, result)) {
        ShowMessagebox(m_hWnd, ReadFailureMessage(Database::LastError()), Utf8ToLocal("提示"));
    }
}

}  // namespace verdane
