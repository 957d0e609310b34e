#include "app/messagebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/skin_names.h"
#include "qt_test_support.h"
#include "test_page.h"
#include "toolkit/controls.h"

namespace verdane {
namespace {

using testing::Local;

class MessageboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EnsureApplication();
        testing::UseBuiltSkin();
    }
    void TearDown() override { testing::StopAnsweringMessageboxes(); }
};

TEST_F(MessageboxTest, EachButtonGivesOneAndOtherClosingGivesZero) {
    const ByteString text = Local("数据库中已有本词的近义词，不能再添加了！");
    struct Case {
        const char* button;
        UINT result;
    } cases[] = {{"okBtn", 1}, {"canclebtn", 1}, {"closebtn", 1}, {"", 0}};
    for (const Case& c : cases) {
        std::vector<testing::MessageboxRecord> shown;
        testing::AnswerMessageboxes(c.button, &shown);
        EXPECT_EQ(ShowMessagebox(nullptr, text, Local("提示")), c.result) << c.button;
        ASSERT_EQ(shown.size(), 1u) << c.button;
        EXPECT_EQ(shown[0].text, text);  // exactly as passed, full-width "，" and "！" included
        EXPECT_EQ(shown[0].caption, Local("提示"));
        EXPECT_EQ(shown[0].owner, nullptr);
        EXPECT_TRUE(shown[0].centred);
        EXPECT_TRUE(shown[0].on_top);
    }
}

TEST_F(MessageboxTest, BoxIsModalOverItsOwnerAndCentredOnIt) {
    auto* owner = new testing::TestPage(kMainPageLayout);
    ASSERT_TRUE(
        owner->Create(nullptr, "Login", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 30, 40, 600, 320));
    HWND owner_h = owner->GetHWND();
    bool owner_enabled_inside = true;
    bool centred = false;
    bool size_kept = false;
    testing::SetModalHook([&](CWindowWnd& wnd) {
        auto& box = dynamic_cast<CMessagebox&>(wnd);
        owner_enabled_inside = IsWindowEnabled(owner_h);
        HWND h = box.GetHWND();
        RECT rc, area;
        GetWindowRect(h, &rc);
        GetWindowRect(owner_h, &area);
        centred = std::abs((rc.left + rc.right) - (area.left + area.right)) <= 1 &&
                  std::abs((rc.top + rc.bottom) - (area.top + area.bottom)) <= 1;
        // A double click on the caption never maximises the box.
        CControlUI* title = box.PaintManager().FindControl("LabelTIP");
        QTest::mouseDClick(title->GetWidget(), Qt::LeftButton);
        RECT after;
        GetWindowRect(h, &after);
        size_kept = after == rc && !IsZoomed(h);
        QTest::mouseClick(box.PaintManager().FindControl("okBtn")->GetWidget(), Qt::LeftButton);
    });
    EXPECT_EQ(ShowMessagebox(owner_h, Local("文本"), Local("提示")), 1u);
    EXPECT_FALSE(owner_enabled_inside);
    EXPECT_TRUE(IsWindowEnabled(owner_h));
    EXPECT_TRUE(centred);
    EXPECT_TRUE(size_kept);
    DestroyWindow(owner_h);
}

// The user's ways into a page: keys, an input method's commit, a drop, a click on a button,
// the window manager's close request. Each leaves its mark when the page takes it.
struct Pokes {
    ByteString after_keys, after_input_method, after_drop;
    bool clicked = false;
};

Pokes Poke(testing::TestPage& page) {
    Pokes seen;
    auto* edit = static_cast<CRichEditUI*>(page.PaintManager().FindControl("oldedit"));
    auto* text = static_cast<QTextEdit*>(edit->GetWidget());
    text->setFocus();
    QTest::keyClicks(text, "ab");
    seen.after_keys = edit->GetText();
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("输入"));
    QApplication::sendEvent(text, &commit);
    seen.after_input_method = edit->GetText();
    QMimeData dropped;
    dropped.setText(QString::fromUtf8("拖入"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &enter);
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &move);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(text->viewport(), &drop);
    seen.after_drop = edit->GetText();
    page.notes.clear();
    QTest::mouseClick(page.PaintManager().FindControl("4btn")->GetWidget(), Qt::LeftButton);
    seen.clicked = std::find(page.notes.begin(), page.notes.end(), "click") != page.notes.end();
    // An enabled page answers with its system close command, which ends the message loop.
    QCloseEvent close;
    QApplication::sendEvent(WidgetFromHandle(page.GetHWND()), &close);
    return seen;
}

TEST_F(MessageboxTest, OwnerTakesNoInputWhileTheBoxIsOpen) {
    for (const bool with_owner : {true, false}) {
        auto* page = new testing::TestPage(kMainPageLayout);
        ASSERT_TRUE(
            page->Create(nullptr, "Login", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 30, 40, 600, 320));
        HWND page_h = page->GetHWND();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetFromHandle(page_h)));
        auto* edit = page->PaintManager().FindControl("oldedit");

        // Without a box each poke arrives.
        edit->SetText("");
        const Pokes open = Poke(*page);
        EXPECT_EQ(open.after_keys, "ab");
        EXPECT_EQ(open.after_input_method, Local("ab输入"));
        EXPECT_NE(open.after_drop.find(Local("拖入")), std::string::npos);
        EXPECT_TRUE(open.clicked);
        EXPECT_EQ(testing::RunMessageLoop(std::chrono::milliseconds(500)), 0)
            << "an enabled page's close request ends the program";

        // Under a box none does, whether the box is the page's or has no owner at all; the
        // page's activation goes on to the box.
        edit->SetText(Local("原文"));
        Pokes blocked;
        bool box_active = false;
        testing::SetModalHook([&](CWindowWnd& box) {
            blocked = Poke(*page);
            WidgetFromHandle(page_h)->activateWindow();
            testing::ProcessEvents();
            box_active = testing::WaitUntil([&] { return GetFocus() == box.GetHWND(); });
            box.Close(1);
        });
        EXPECT_EQ(ShowMessagebox(with_owner ? page_h : nullptr, Local("文本"), Local("提示")), 1u)
            << "the page's close request ended the box's loop";
        testing::SetModalHook({});
        EXPECT_EQ(blocked.after_keys, Local("原文"));
        EXPECT_EQ(blocked.after_input_method, Local("原文"));
        EXPECT_EQ(blocked.after_drop, Local("原文"));
        EXPECT_FALSE(blocked.clicked);
        EXPECT_TRUE(box_active);
        EXPECT_TRUE(IsWindow(page_h));
        EXPECT_TRUE(IsWindowEnabled(page_h));
        DestroyWindow(page_h);
    }
}

TEST_F(MessageboxTest, CaptionHitTestIsStrictAndExcludesNothing) {
    bool checked = false;
    testing::SetModalHook([&](CWindowWnd& wnd) {
        auto& box = dynamic_cast<CMessagebox&>(wnd);
        HWND h = box.GetHWND();
        const RECT caption = box.PaintManager().GetCaptionRect();
        ASSERT_EQ(caption, (RECT{0, 0, 336, 40}));
        auto hit = [&](int x, int y) {
            POINT pt{x, y};
            ClientToScreen(h, &pt);
            return box.HandleMessage(WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        };
        struct Case {
            int x, y;
            LRESULT hit;
        } cases[] = {{0, 20, HTCLIENT},    {1, 20, HTCAPTION},   {336, 20, HTCLIENT},
                     {335, 20, HTCAPTION}, {100, 0, HTCLIENT},   {100, 1, HTCAPTION},
                     {100, 40, HTCLIENT},  {100, 39, HTCAPTION}, {350, 20, HTCLIENT}};
        for (const Case& c : cases) EXPECT_EQ(hit(c.x, c.y), c.hit) << c.x << "," << c.y;
        // The close button lies right of the caption area and clicks.
        const RECT close = box.PaintManager().FindControl("closebtn")->GetPos();
        EXPECT_GE(close.left, caption.right);
        EXPECT_EQ(box.HandleMessage(WM_NCLBUTTONDBLCLK, HTCAPTION, 0), 0);
        checked = true;
        QTest::mouseClick(box.PaintManager().FindControl("closebtn")->GetWidget(), Qt::LeftButton);
    });
    EXPECT_EQ(ShowMessagebox(nullptr, "x", "y"), 1u);
    EXPECT_TRUE(checked);
}

TEST_F(MessageboxTest, AWorkerThreadWaitsForTheBoxShownOnTheUiThread) {
    std::vector<testing::MessageboxRecord> shown;
    testing::AnswerMessageboxes("okBtn", &shown);
    std::atomic<int> result{-1};
    std::thread worker([&] { result = static_cast<int>(ShowMessagebox(nullptr, "w", "t")); });
    ASSERT_TRUE(testing::WaitUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "w");
}

TEST_F(MessageboxTest, MissingLayoutGivesAnEmptyBoxThatStillCloses) {
    CPaintManagerUI::SetResourceZip("no-such-skin.zip");
    bool empty = false;
    testing::SetModalHook([&](CWindowWnd& wnd) {
        auto& box = dynamic_cast<CMessagebox&>(wnd);
        empty = box.PaintManager().GetRoot() == nullptr;
        box.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(ShowMessagebox(nullptr, "x", "y"), 0u);
    EXPECT_TRUE(empty);
}

}  // namespace
}  // namespace verdane
