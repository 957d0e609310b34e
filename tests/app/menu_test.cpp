#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include "app/menu_wnd.h"
#include "app/skin_names.h"
#include "qt_test_support.h"
#include "test_page.h"

namespace verdane {
namespace {

using testing::Local;
using testing::TestPage;

TEST(PlaceMenuTest, MenusStayInsideTheWorkArea) {
    const RECT work{0, 0, 1000, 700};  // a panel takes the rows below 700
    const SIZE menu{188, 190};
    struct Case {
        POINT wanted;
        SIZE size;
        RECT work;
        POINT placed;
        const char* what;
    } cases[] = {
        {{100, 100}, menu, work, {100, 100}, "fits: exactly at the point"},
        {{812, 510}, menu, work, {812, 510}, "ends exactly on both edges"},
        {{100, 600}, menu, work, {100, 510}, "too low: ends at the bottom"},
        {{900, 100}, menu, work, {812, 100}, "too far right: ends at the right"},
        {{990, 690}, menu, work, {812, 510}, "bottom-right corner: up and left"},
        {{100, 0}, {188, 700}, work, {100, 0}, "as tall as the work area, fits at its top"},
        {{100, 101}, {188, 700}, work, {100, 0}, "as tall and too low: row 0"},
        {{100, 300}, {188, 900}, work, {100, 0}, "taller than the work area: row 0"},
        {{900, 50}, {1200, 100}, work, {0, 50}, "wider than the work area: column 0"},
        {{-50, -40}, menu, work, {-50, -40}, "top and left are not tested"},
        {{100, 650}, menu, {0, 30, 1000, 700}, {100, 510}, "panel on top: bottom rule"},
        {{100, 650}, {188, 600}, {0, 30, 1000, 700}, {100, 100}, "shorter than a shifted area"},
        {{100, 650}, {188, 670}, {0, 30, 1000, 700}, {100, 0}, "as tall as a shifted area"},
    };
    for (const Case& c : cases) {
        const POINT got = PlaceMenu(c.wanted, c.size, c.work);
        EXPECT_EQ(got.x, c.placed.x) << c.what;
        EXPECT_EQ(got.y, c.placed.y) << c.what;
    }
}

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EnsureApplication();
        testing::UseBuiltSkin();
        page_ = new TestPage(kMainPageLayout);
        ASSERT_TRUE(
            page_->Create(nullptr, "Login", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 600, 320));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(WidgetFromHandle(page_->GetHWND())));
        edit_ = static_cast<CRichEditUI*>(page_->PaintManager().FindControl("oldedit"));
        ASSERT_NE(edit_, nullptr);
    }
    void TearDown() override { DestroyWindow(page_->GetHWND()); }

    // Opens the menu for the edit at a screen point, as the pages do.
    CMenuWnd* OpenMenu(POINT at = {100, 120}) {
        auto* menu = new CMenuWnd;
        menu->Init(edit_, at.x, at.y, edit_);
        menu_ = menu->GetHWND();
        shadow_ = menu->GetShadow() ? menu->GetShadow()->GetHWND() : nullptr;
        EXPECT_TRUE(IsWindow(menu_));
        EXPECT_TRUE(IsWindow(shadow_));
        return menu;
    }
    bool BothClosed() {
        return testing::WaitUntil([&] { return !IsWindow(menu_) && !IsWindow(shadow_); });
    }
    void Click(CMenuWnd* menu, const char* item) {
        CControlUI* control = menu->PaintManager().FindControl(item);
        ASSERT_NE(control, nullptr) << item;
        QTest::mouseClick(control->GetWidget(), Qt::LeftButton);
    }

    TestPage* page_ = nullptr;
    CRichEditUI* edit_ = nullptr;
    HWND menu_ = nullptr;
    HWND shadow_ = nullptr;
};

TEST_F(MenuTest, RightPressOnAnEditOpensTheMenuAtThePointer) {
    auto* text = static_cast<QTextEdit*>(edit_->GetWidget());
    QTest::mousePress(text->viewport(), Qt::RightButton, {}, QPoint(20, 30));
    ASSERT_TRUE(IsWindow(page_->menu_hwnd));
    RECT rc;
    GetWindowRect(page_->menu_hwnd, &rc);
    const QPoint expected = text->viewport()->mapToGlobal(QPoint(20, 30));
    EXPECT_EQ(rc.left, expected.x());
    EXPECT_EQ(rc.top, expected.y());
    EXPECT_EQ(rc.right - rc.left, 188);  // menu.xml's size
    menu_ = page_->menu_hwnd;
    shadow_ = page_->menu->GetShadow()->GetHWND();
    QTest::keyClick(WidgetFromHandle(menu_), Qt::Key_Escape);
    EXPECT_TRUE(BothClosed());

    // Right presses on a button open nothing.
    page_->menu_hwnd = nullptr;
    QTest::mousePress(page_->PaintManager().FindControl("4btn")->GetWidget(), Qt::RightButton);
    EXPECT_EQ(page_->menu_hwnd, nullptr);
}

TEST_F(MenuTest, ItemsActOnTheEditAndEveryClickCloses) {
    struct Case {
        const char* item;
        const char* before;  // text, then typed (undoable) text
        const char* typed;
        const char* clipboard;  // before the click
        const char* after;
        const char* clipboard_after;
    } cases[] = {
        {"clear", "原文", "", "c", "", "c"},
        {"undo", "原文", "", "c", "原文", "c"},      // no history: unchanged
        {"undo", "原文", "加上", "c", "原文", "c"},  // the typing undone
        {"copy", "全文", "", "c", "全文", "全文"},   // the selection: all of it
        {"cut", "全文", "", "c", "", "全文"},
        {"paste", "", "", "粘贴的", "粘贴的", "粘贴的"},
    };
    auto* text = static_cast<QTextEdit*>(edit_->GetWidget());
    for (const Case& c : cases) {
        edit_->SetText(Local(c.before));
        text->moveCursor(QTextCursor::End);
        if (*c.typed) text->insertPlainText(QString::fromUtf8(c.typed));
        if (std::string(c.item) == "copy" || std::string(c.item) == "cut") edit_->SetSelAll();
        QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        CMenuWnd* menu = OpenMenu();
        Click(menu, c.item);
        EXPECT_TRUE(BothClosed()) << c.item;
        EXPECT_EQ(edit_->GetText(), Local(c.after)) << c.item;
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(c.clipboard_after))
            << c.item;
    }
    // A click from a control with another name closes without touching the edit.
    edit_->SetText(Local("不动"));
    CMenuWnd* menu = OpenMenu();
    CButtonUI other;
    other.SetName("other");
    TNotifyUI msg;
    msg.sType = "click";
    msg.pSender = &other;
    menu->Notify(msg);
    EXPECT_TRUE(BothClosed());
    EXPECT_EQ(edit_->GetText(), Local("不动"));
}

TEST_F(MenuTest, EscAndFocusLossCloseArrowsAndWheelDoNothing) {
    CMenuWnd* menu = OpenMenu();
    QWidget* widget = WidgetFromHandle(menu_);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Return})
        QTest::keyClick(widget, key);
    EXPECT_EQ(menu->HandleMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 0);
    QWheelEvent wheel(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(menu->PaintManager().FindControl("copy")->GetWidget(), &wheel);
    testing::ProcessEvents();
    EXPECT_TRUE(IsWindow(menu_));
    EXPECT_TRUE(IsWindow(shadow_));
    QTest::keyClick(widget, Qt::Key_Escape);
    EXPECT_TRUE(BothClosed());

    // Focus to the menu itself or to its shadow keeps it open; anywhere else closes both.
    menu = OpenMenu();
    EXPECT_EQ(menu->HandleMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(menu_), 0), 0);
    EXPECT_EQ(menu->HandleMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(shadow_), 0), 0);
    testing::ProcessEvents();
    EXPECT_TRUE(IsWindow(menu_));
    menu->HandleMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(page_->GetHWND()), 0);
    EXPECT_TRUE(BothClosed());
    menu = OpenMenu();
    menu->HandleMessage(WM_KILLFOCUS, 0, 0);  // to no window of the program
    EXPECT_TRUE(BothClosed());
}

TEST_F(MenuTest, RealFocusChangesReachTheMenu) {
    OpenMenu();
    ASSERT_TRUE(testing::WaitUntil([&] { return GetFocus() == menu_; }));
    // The shadow takes the focus (a click on it): the focus comes back to the menu.
    SetFocus(shadow_);
    testing::WaitUntil([&] { return GetFocus() == shadow_; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(testing::WaitUntil([&] { return GetFocus() == menu_; }));
    EXPECT_TRUE(IsWindow(shadow_));
    // Another window takes it: both close.
    SetFocus(page_->GetHWND());
    EXPECT_TRUE(BothClosed());
}

TEST_F(MenuTest, ShadowFollowsTheMenuAndDrawsTheSoftFrame) {
    CMenuWnd* menu = OpenMenu({150, 160});
    RECT m, s;
    GetWindowRect(menu_, &m);
    GetWindowRect(shadow_, &s);
    EXPECT_EQ(s, m);
    // The menu shows only its inner part: 8 pixels in from every side.
    RegionInfo region;
    ASSERT_TRUE(GetWindowRegionInfo(menu_, &region));
    EXPECT_EQ(region.rect, (RECT{8, 8, m.right - m.left - 8, m.bottom - m.top - 8}));
    EXPECT_FALSE(region.rounded);
    EXPECT_EQ(menu->PaintManager().GetRoundCorner().cx, 3);

    SetWindowPos(menu_, nullptr, 300, 250, 220, 260, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(testing::WaitUntil([&] {
        RECT now;
        GetWindowRect(shadow_, &now);
        return now == RECT{300, 250, 520, 510};
    }));
    // Repainted by its timer into a per-pixel-alpha image of the new size.
    ASSERT_TRUE(testing::WaitUntil([&] {
        QImage img = GetLayeredWindowImage(shadow_);
        return img.width() == 220 && img.height() == 260;
    }));
    const QImage img = GetLayeredWindowImage(shadow_).convertToFormat(QImage::Format_ARGB32);
    EXPECT_LT(qAlpha(img.pixel(0, 130)), 16);    // fades out at the outer edge
    const int soft = qAlpha(img.pixel(110, 5));  // inside the ring: partly transparent
    EXPECT_GT(soft, 0);
    EXPECT_LT(soft, 255);
    EXPECT_EQ(qAlpha(img.pixel(110, 130)), 255);  // the face under the menu
    EXPECT_EQ(qAlpha(img.pixel(219, 259)), 0);    // the far corner
    QTest::keyClick(WidgetFromHandle(menu_), Qt::Key_Escape);
    EXPECT_TRUE(BothClosed());
}

TEST_F(MenuTest, ShadowAndMenuAreShownOnceAtTheirFinalSizeTheShadowFirst) {
    // Every window shown, with its size at that moment, in order.
    struct Shown : QObject {
        std::vector<std::pair<QWidget*, QSize>> windows;
        bool eventFilter(QObject* obj, QEvent* e) override {
            if (e->type() == QEvent::Show && obj->isWidgetType() &&
                static_cast<QWidget*>(obj)->isWindow()) {
                windows.emplace_back(static_cast<QWidget*>(obj),
                                     static_cast<QWidget*>(obj)->size());
            }
            return false;
        }
    } shown;
    qApp->installEventFilter(&shown);
    OpenMenu({150, 160});
    qApp->removeEventFilter(&shown);
    RECT m;
    GetWindowRect(menu_, &m);
    const QSize menu_size(m.right - m.left, m.bottom - m.top);
    ASSERT_EQ(shown.windows.size(), 2u);
    EXPECT_EQ(shown.windows[0].first, WidgetFromHandle(shadow_));
    EXPECT_EQ(shown.windows[1].first, WidgetFromHandle(menu_));
    EXPECT_EQ(shown.windows[0].second, menu_size);
    EXPECT_EQ(shown.windows[1].second, menu_size);
    // Painted before it is first shown.
    EXPECT_EQ(GetLayeredWindowImage(shadow_).size(), menu_size);
    QTest::keyClick(WidgetFromHandle(menu_), Qt::Key_Escape);
    EXPECT_TRUE(BothClosed());
}

TEST_F(MenuTest, MenuNearTheCornerOfTheWorkAreaOpensInside) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    OpenMenu({work.right() - 5, work.bottom() - 5});
    RECT rc;
    GetWindowRect(menu_, &rc);
    EXPECT_EQ(rc.right, work.right() + 1);
    EXPECT_EQ(rc.bottom, work.bottom() + 1);
    QTest::keyClick(WidgetFromHandle(menu_), Qt::Key_Escape);
    EXPECT_TRUE(BothClosed());
}

TEST_F(MenuTest, NullOwnerOpensNothing) {
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, 10, 10, edit_);
    EXPECT_EQ(menu->GetHWND(), nullptr);
    EXPECT_EQ(menu->GetShadow(), nullptr);
    delete menu;
}

}  // namespace
}  // namespace verdane
