// Opens a window of the skin as the program would, for screenshots and for the test of real
// windows under a window manager. Reads skin.zip from the build's program folder, or from the
// folder given with --skin.
//
//   verdane_skin_preview main|custom [--menu] [--messagebox] [--messageboxes N] [--text TEXT]
//                        [--skin FOLDER]
//
// "main" and "custom" open the main page or the custom word page layout as a page with the
// frame behaviour; --menu opens the edit menu over the source box, --messagebox a message box
// over the page, --messageboxes N that many boxes one after the other, each as soon as the
// last is answered; --text gives the boxes' message. Prints "buttons max=M restore=R" after
// every system command, "messagebox open [I]" and "messagebox closed CODE page=0|1
// text=kept|changed [I]" around each box (whether the source box's text changed under it), and
// ends with exit code 0 when the message loop ends.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/messagebox.h"
#include "app/skin_names.h"
#include "test_page.h"

namespace {

using verdane::testing::TestPage;

class PreviewPage : public TestPage {
  public:
    using TestPage::TestPage;
    verdane::LRESULT HandleMessage(verdane::UINT uMsg, verdane::WPARAM wParam,
                                   verdane::LPARAM lParam) override {
        const verdane::LRESULT result = TestPage::HandleMessage(uMsg, wParam, lParam);
        if (uMsg == verdane::WM_SYSCOMMAND && verdane::IsWindow(m_hWnd)) {
            verdane::CControlUI* max = m_pm.FindControl("maxbtn");
            verdane::CControlUI* restore = m_pm.FindControl("restorebtn");
            std::printf("buttons max=%d restore=%d\n", max && max->IsVisible() ? 1 : 0,
                        restore && restore->IsVisible() ? 1 : 0);
            std::fflush(stdout);
        }
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string page = "main";
    bool menu = false, box = false;
    int boxes = 0;
    std::string text = "数据库中已有本词的近义词，不能再添加了！";
    std::string skin = VERDANE_DIST_DIR;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--menu")) {
            menu = true;
        } else if (!std::strcmp(argv[i], "--messagebox")) {
            box = true;
        } else if (!std::strcmp(argv[i], "--messageboxes") && i + 1 < argc) {
            boxes = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) {
            text = argv[++i];
        } else if (!std::strcmp(argv[i], "--skin") && i + 1 < argc) {
            skin = argv[++i];
        } else {
            page = argv[i];
        }
    }
    verdane::CPaintManagerUI::SetResourcePath(skin.c_str());
    verdane::CPaintManagerUI::SetResourceZip("skin.zip", false);

    auto* window =
        new PreviewPage(page == "custom" ? verdane::kCustomWordLayout : verdane::kMainPageLayout);
    if (!window->Create(nullptr, "Verdane preview",
                        verdane::WS_VISIBLE | verdane::WS_OVERLAPPEDWINDOW,
                        verdane::WS_EX_APPWINDOW, 0, 0, 600, 320)) {
        return 1;
    }
    window->CenterWindow();
    window->ShowWindow(true, true);
    verdane::CPaintManagerUI& pm = window->PaintManager();
    auto set = [&](const char* name, const char* utf8) {
        if (verdane::CControlUI* c = pm.FindControl(name)) c->SetText(verdane::Utf8ToLocal(utf8));
    };
    if (page == "main") {
        set("oldedit",
            "春天来了，公园里的花朵竞相开放，到处都是美丽的景色。人们纷纷走出家门，"
            "享受温暖的阳光。孩子们在草地上快乐地奔跑，老人们坐在长椅上悠闲地聊天。");
        set("newedit",
            "春季到了，园林里的花卉争相绽放，四处都是漂亮的风景。大家陆续走出家门，"
            "享用和煦的阳光。小孩们在草坪上愉快地奔跑，长辈们坐在长椅上闲适地谈天。");
    } else {
        auto* list = static_cast<verdane::CListUI*>(pm.FindControl("zdylist"));
        const char* pairs[][2] = {{"美丽", "漂亮"},
                                  {"快乐", "愉快"},
                                  {"聊天", "谈天"},
                                  {"景色", "风景"},
                                  {"开放", "绽放"}};
        for (auto& p : pairs) {
            auto* row = new verdane::CListTextElementUI;
            list->Add(row);
            row->SetText(0, verdane::Utf8ToLocal(p[0]));
            row->SetText(1, verdane::Utf8ToLocal(p[1]));
        }
        set("total", "总数：5");
        set("edtbenci", "美丽");
        set("edtjinyici", "漂亮");
    }
    if (menu) {
        QTimer::singleShot(300, [window] {
            verdane::CControlUI* edit = window->PaintManager().FindControl("oldedit");
            if (!edit) return;
            const verdane::RECT pos = edit->GetPos();
            verdane::POINT pt{pos.left + 150, pos.top + 60};
            verdane::ClientToScreen(window->GetHWND(), &pt);
            auto* m = new verdane::CMenuWnd;
            m->Init(edit, pt.x, pt.y, static_cast<verdane::CRichEditUI*>(edit));
        });
    }
    if (box) boxes = std::max(boxes, 1);
    // Shows box number shown + 1, and the next once it is answered.
    std::function<void(int)> show_box = [&](int shown) {
        verdane::CControlUI* edit = window->PaintManager().FindControl("oldedit");
        const verdane::CDuiString before = edit ? edit->GetText() : "";
        const std::string number = boxes > 1 ? " " + std::to_string(shown + 1) : "";
        std::printf("messagebox open%s\n", number.c_str());
        std::fflush(stdout);
        const verdane::HWND page_h = window->GetHWND();
        const verdane::UINT code = verdane::ShowMessagebox(page_h, verdane::Utf8ToLocal(text),
                                                           verdane::Utf8ToLocal("提示"));
        // The page may be gone when something closed it under the box.
        const bool page = verdane::IsWindow(page_h);
        std::printf("messagebox closed %u page=%d text=%s%s\n", code, page ? 1 : 0,
                    page && edit && edit->GetText() == before ? "kept" : "changed", number.c_str());
        std::fflush(stdout);
        if (page && shown + 1 < boxes) QTimer::singleShot(0, [&, shown] { show_box(shown + 1); });
    };
    if (boxes > 0) QTimer::singleShot(300, [&] { show_box(0); });
    std::printf("ready\n");
    std::fflush(stdout);
    return verdane::CPaintManagerUI::MessageLoop();
}
