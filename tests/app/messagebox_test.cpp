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
#include <utility>
#include <vector>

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

// The keys of a box, pressed as the user presses them: to the widget with the focus, which is
// the default button "okBtn" when the box comes up.
TEST_F(MessageboxTest, ReturnAndSpacePressTheFocusedButtonEscClosesCtrlTabMoves) {
    using Press = std::pair<Qt::Key, Qt::KeyboardModifiers>;
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    const struct Case {
        const char* name;
        std::vector<Press> keys;
        const char* focus_before_last;
        UINT result;
    } cases[] = {
        {"Return", {{Qt::Key_Return, none}}, "okBtn", 1},
        {"keypad Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}, "okBtn", 1},
        {"Space", {{Qt::Key_Space, none}}, "okBtn", 1},
        {"Esc", {{Qt::Key_Escape, none}}, "okBtn", 0},
        {"Ctrl+Tab Return", {{Qt::Key_Tab, ctrl}, {Qt::Key_Return, none}}, "canclebtn", 1},
        {"Ctrl+Shift+Tab Space",
         {{Qt::Key_Backtab, ctrl | Qt::ShiftModifier}, {Qt::Key_Space, none}},
         "closebtn",
         1},
    };
    for (const Case& c : cases) {
        std::string focus_before_last;
        testing::SetModalHook([&](CWindowWnd& wnd) {
            auto& box = dynamic_cast<CMessagebox&>(wnd);
            QWidget* host = WidgetFromHandle(box.GetHWND());
            ASSERT_TRUE(testing::WaitUntil([&] { return QApplication::activeWindow() == host; }));
            for (size_t i = 0; i < c.keys.size(); ++i) {
                if (i + 1 == c.keys.size()) {
                    CControlUI* focused = box.PaintManager().GetFocus();
                    focus_before_last = focused ? focused->GetName() : "(none)";
                }
                QTest::keyClick(QApplication::focusWidget(), c.keys[i].first, c.keys[i].second);
            }
        });
        EXPECT_EQ(ShowMessagebox(nullptr, Local("文本"), Local("提示")), c.result) << c.name;
        EXPECT_EQ(focus_before_last, c.focus_before_last) << c.name;
        testing::SetModalHook({});
    }
}

// The box as it comes up for a text: its size, where it lies, and what its body label shows.
struct ShownBox {
    RECT rect{};
    RECT work{};
    RECT caption{};
    std::string text;        // UTF-8
    bool all_shown = false;  // the label is tall enough for its wrapped text
};

ShownBox ShowAndMeasure(const std::string& utf8) {
    ShownBox seen;
    testing::SetModalHook([&](CWindowWnd& wnd) {
        auto& box = dynamic_cast<CMessagebox&>(wnd);
        HWND h = box.GetHWND();
        GetWindowRect(h, &seen.rect);
        MONITORINFO info;
        GetMonitorInfo(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &info);
        seen.work = info.rcWork;
        seen.caption = box.PaintManager().GetCaptionRect();
        CControlUI* body = box.PaintManager().FindControl("msgtxtLable");
        seen.text = LocalToUtf8(body->GetText());
        QWidget* label = body->GetWidget();
        seen.all_shown = label->heightForWidth(label->width()) <= label->height();
        box.Close(1);
    });
    ShowMessagebox(nullptr, Utf8ToLocal(utf8), Local("提示"));
    testing::SetModalHook({});
    return seen;
}

TEST_F(MessageboxTest, BoxGrowsToFitItsTextWithinTheWorkAreaAndShortensLongPaths) {
    // A short text: the layout's size.
    const ShownBox small = ShowAndMeasure("数据库中已有本词的近义词，不能再添加了！");
    EXPECT_EQ(small.rect.right - small.rect.left, 380);
    EXPECT_EQ(small.rect.bottom - small.rect.top, 190);
    EXPECT_TRUE(small.all_shown);

    // A word list refused in a deep folder: the path loses its middle, the rest stays whole.
    std::string path = "/home/writer";
    for (int i = 0; i < 12; ++i) path += "/documents/chapter-drafts";
    path += "/词库.txt";
    const std::string head = "词库文件 “/home/writer/";
    const std::string tail = "/词库.txt” 第 3 行第 5 个字节（0x00）是空字节，未导入任何词";
    const ShownBox refused =
        ShowAndMeasure("词库文件 “" + path + "” 第 3 行第 5 个字节（0x00）是空字节，未导入任何词");
    EXPECT_EQ(refused.text.rfind(head, 0), 0u) << refused.text;
    ASSERT_GE(refused.text.size(), tail.size());
    EXPECT_EQ(refused.text.substr(refused.text.size() - tail.size()), tail) << refused.text;
    EXPECT_NE(refused.text.find("…"), std::string::npos) << refused.text;
    EXPECT_LT(refused.text.size(), path.size());
    EXPECT_TRUE(refused.all_shown) << refused.text;

    // A long text: wider and taller than the layout, wrapped, all of it shown.
    std::string prose;
    for (int i = 0; i < 40; ++i) prose += "春天来了，公园里的花朵竞相开放，到处都是美丽的景色。";
    const ShownBox wide = ShowAndMeasure(prose);
    EXPECT_GT(wide.rect.right - wide.rect.left, 380);
    EXPECT_GT(wide.rect.bottom - wide.rect.top, 190);
    EXPECT_EQ(wide.text, prose);
    EXPECT_TRUE(wide.all_shown);
    // The caption area still stops where the close button begins, 44 pixels from the right.
    EXPECT_EQ(wide.caption.right, wide.rect.right - wide.rect.left - 44);

    // Boxes never leave the work area, even for a text longer than it can show.
    for (int i = 0; i < 5; ++i) prose += prose;
    for (const ShownBox& b : {small, refused, wide, ShowAndMeasure(prose)}) {
        EXPECT_GE(b.rect.left, b.work.left);
        EXPECT_GE(b.rect.top, b.work.top);
        EXPECT_LE(b.rect.right, b.work.right);
        EXPECT_LE(b.rect.bottom, b.work.bottom);
    }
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
