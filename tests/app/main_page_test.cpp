#include "rewrite/main_page.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/messagebox.h"
#include "app/startup.h"
#include "customwords/add_ci_page.h"
#include "page_test_support.h"
#include "qt_test_support.h"
#include "support/dictionary_fixture.h"

namespace verdane {
namespace {

using testing::Local;

int g_end_requests = 0;
void CountEndRequest() { ++g_end_requests; }

void CloseAll(const char* class_name) {
    for (CWindowWnd* w : testing::LiveWindows(class_name)) DestroyWindow(w->GetHWND());
    testing::ProcessEvents();
}

class MainPageTest : public testing::SmallDictionaryTest {
  protected:
    void SetUp() override {
        SmallDictionaryTest::SetUp();
        testing::EnsureApplication();
        previous_ender_ = SetProcessEnder(CountEndRequest);
        g_end_requests = 0;
        hwnd_ = OpenMainPage(VERDANE_DIST_DIR);
        ASSERT_NE(hwnd_, nullptr);
        page_ = static_cast<CMainPage*>(WindowFromHandle(hwnd_));
    }
    void TearDown() override {
        CloseAll("MenuWnd");
        CloseAll("UIMainFrame");
        SetProcessEnder(previous_ender_);
        SmallDictionaryTest::TearDown();
    }
    CControlUI* Control(const char* name) { return page_->PaintManager().FindControl(name); }

    ProcessEnder previous_ender_ = nullptr;
    HWND hwnd_ = nullptr;
    CMainPage* page_ = nullptr;
};

TEST_F(MainPageTest, OpensCentredWithTheLayoutsSize) {
    RECT rc;
    GetWindowRect(hwnd_, &rc);
    EXPECT_EQ(rc.right - rc.left, 900);  // the layout's size, not the 600 x 320 of creation
    EXPECT_EQ(rc.bottom - rc.top, 580);
    // Centred on the work area, but never pushed past its top or left edge.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(rc.left, std::max(work.left(), work.center().x() - 450), 1);
    EXPECT_NEAR(rc.top, std::max(work.top(), work.center().y() - 290), 1);
    EXPECT_TRUE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(WidgetFromHandle(hwnd_)->windowIcon().isNull());  // the program icon
}

// Each mode button, clicked, from a source box and a result box with text in them.
TEST_F(MainPageTest, ModeButtonsRewriteTheSourceIntoTheResult) {
    struct Case {
        const char* button;
        const char* source;
        const char* result_before;
        const char* result_after;
    } cases[] = {
        {"4btn", "他自强不息，化为乌有。", "旧", "他发奋图强，子虚乌有。"},
        {"3btn", "老师傅进了城市", "旧", "师进了城市"},
        {"2btn", "美丽的城市", "旧", "漂亮的城市"},  // 城市=市: a one-character replacement,
        {"zdythbtn", "好小说", "旧", "佳长篇"},
        // An empty source: the four modes differ in what they leave behind.
        {"4btn", "", "旧", ""},
        {"3btn", "", "旧", "旧"},
        {"2btn", "", "旧", "旧"},
        {"zdythbtn", "", "旧", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " on \"" + c.source + "\"");
        Control("oldedit")->SetText(Local(c.source));
        Control("newedit")->SetText(Local(c.result_before));
        testing::Click(Control(c.button));
        EXPECT_EQ(Control("newedit")->GetText(), Local(c.result_after));
        EXPECT_EQ(Control("oldedit")->GetText(), Local(c.source));
    }
}

// A dictionary that cannot be read is told, never taken for one without synonyms.
TEST_F(MainPageTest, AnUnreadableDictionaryIsToldInsteadOfPassingTheTextOn) {
    testing::WriteFile(db_, std::string(4096, 'x'));
    std::vector<testing::MessageboxRecord> boxes;
    testing::AnswerMessageboxes("okBtn", &boxes);
    Control("oldedit")->SetText(Local("美丽的城市"));
    testing::Click(Control("4btn"));
    testing::StopAnsweringMessageboxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(LocalToUtf8(boxes[0].text).find("无法读取词库"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].owner, hwnd_);
    EXPECT_EQ(Control("newedit")->GetText(), "");
}

TEST_F(MainPageTest, EachClickOnCustomWordsOpensOneMoreCentredPage) {
    testing::Click(Control("zdybtn"));
    testing::Click(Control("zdybtn"));
    std::vector<HWND> pages;
    for (CWindowWnd* w : testing::LiveWindows("UIMainFrame")) {
        if (w != page_) pages.push_back(w->GetHWND());
    }
    ASSERT_EQ(pages.size(), 2u);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    for (HWND h : pages) {
        ASSERT_NE(dynamic_cast<CAddCiPage*>(WindowFromHandle(h)), nullptr);
        RECT rc;
        GetWindowRect(h, &rc);
        EXPECT_EQ(rc.right - rc.left, 600);  // its layout's size
        EXPECT_NEAR((rc.left + rc.right) / 2, work.center().x(), 1);
        EXPECT_NEAR((rc.top + rc.bottom) / 2, work.center().y(), 1);
    }
    // Closing one page with its own button leaves the others.
    auto* first = static_cast<CAddCiPage*>(WindowFromHandle(pages[0]));
    testing::Click(first->PaintManager().FindControl("closebtn"));
    EXPECT_TRUE(testing::WaitUntil([&] { return !IsWindow(pages[0]); }));
    EXPECT_TRUE(IsWindow(pages[1]));
    EXPECT_TRUE(IsWindow(hwnd_));
}

TEST_F(MainPageTest, RightPressOnEitherBoxOpensTheEditMenuAndOnAButtonNothing) {
    for (const char* name : {"oldedit", "newedit"}) {
        SCOPED_TRACE(name);
        testing::RightPress(Control(name));
        const std::vector<CWindowWnd*> menus = testing::LiveWindows("MenuWnd");
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(GetParent(menus[0]->GetHWND()), hwnd_);
        CloseAll("MenuWnd");
    }
    testing::RightPress(Control("4btn"));
    EXPECT_TRUE(testing::LiveWindows("MenuWnd").empty());
}

TEST_F(MainPageTest, CloseButtonEndsTheProcessAndTheSystemCloseEndsTheLoop) {
    testing::Click(Control("closebtn"));
    EXPECT_EQ(g_end_requests, 1);

    PostMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(testing::RunMessageLoop(), 0);
    EXPECT_TRUE(IsWindow(hwnd_));  // the loop ends; the window is left to the process's end
}

TEST_F(MainPageTest, MaximiseAndRestoreButtonsSwap) {
    testing::Click(Control("maxbtn"));
    EXPECT_TRUE(IsZoomed(hwnd_));
    EXPECT_FALSE(Control("maxbtn")->IsVisible());
    ASSERT_TRUE(Control("restorebtn")->IsVisible());
    testing::Click(Control("restorebtn"));
    EXPECT_FALSE(IsZoomed(hwnd_));
    EXPECT_TRUE(Control("maxbtn")->IsVisible());
}

}  // namespace
}  // namespace verdane
