/*
 * Tests the frameless window behaviour that every page built on the frame inherits: the style bits
 * after creation, caption hit testing, the caption tracking the window's right edge, the rounded
 * region, maximise limits, the max/restore button swap, system close, and the answers to
 * non-client messages. Each test opens a TestPage from a layout string through the fixture's Open.
 * It then drives the page either by calling HandleMessage directly or with real Qt input, and
 * destroys the window before it ends. Hit-test points are written in client coordinates and turned
 * by Screen into the screen-coordinate lParam that WM_NCHITTEST carries.
 */
#include "app/frame.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "app/skin_names.h"
#include "qt_test_support.h"
#include "test_page.h"

namespace verdane {
namespace {

using testing::TestPage;

// Caption from (10, 0) to (300, 30): a label and a button inside it.
const char kCaptionLayout[] =
    "<Window size=\"320,200\" caption=\"10,0,300,30\" roundcorner=\"6,6\">"
    " <VerticalLayout>"
    "  <HorizontalLayout height=\"30\"><Label name=\"title\" text=\"t\" width=\"200\"/>"
    "   <Button name=\"capbtn\" width=\"60\"/><Control/></HorizontalLayout>"
    "  <RichEdit name=\"oldedit\"/>"
    " </VerticalLayout></Window>";

class FrameTest : public ::testing::Test {
  protected:
    // Runs before every test, so each page that Open creates already has an application and the
    // built skin to load its layout from.
    void SetUp() override {
        testing::EnsureApplication();
        testing::UseBuiltSkin();
    }
    // The page is heap-allocated and not deleted here; when a caller passes `deleted`, that flag
    // reports when the page is freed. EXPECT is used rather than ASSERT because gtest's ASSERT
    // macros can only be used in functions returning void.
    TestPage* Open(const std::string& layout, bool* deleted = nullptr) {
        auto* page = new TestPage(layout, deleted);
        EXPECT_TRUE(page->Create(nullptr, "Login", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                 WS_EX_APPWINDOW | WS_EX_STATICEDGE, 40, 50, 600, 320));
        // Waiting for exposure means the later geometry, region and hit-test checks see a mapped
        // window rather than one still being set up.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(WidgetFromHandle(page->GetHWND())));
        return page;
    }
    // A real double click on the empty middle of the caption strip.
    static void DoubleClickCaption(TestPage& page) {
        // The point (450, 20) is meant to fall on empty caption space in the main layout; the
        // checks make sure a button did not land there, because a button would take the double
        // click itself.
        CControlUI* filler = page.PaintManager().FindControl(POINT{450, 20});
        ASSERT_NE(filler, nullptr);
        ASSERT_STRNE(filler->GetClass(), "ButtonUI");
        const RECT pos = filler->GetPos();
        // The click position is converted from window-client to widget-local coordinates; for a
        // filler whose left edge is at 300, the press lands at (150, 20) inside it.
        QTest::mouseDClick(filler->GetWidget(), Qt::LeftButton, {},
                           QPoint(450 - pos.left, 20 - pos.top));
    }
    // WM_NCHITTEST takes screen coordinates packed as x in the low word and y in the high word, so
    // the client point is converted first.
    static LPARAM Screen(HWND h, int x, int y) {
        POINT pt{x, y};
        ClientToScreen(h, &pt);
        return MAKELPARAM(pt.x, pt.y);
    }
};

TEST_F(FrameTest, CreationClearsTheCaptionStyleAndKeepsTheOtherFrameBits) {
    TestPage* page = Open(kMainPageLayout);
    const DWORD style = static_cast<DWORD>(GetWindowLong(page->GetHWND(), GWL_STYLE));
    EXPECT_EQ(style & WS_CAPTION, 0u);
    // Only the caption bit is cleared; the clip, system-menu, sizing and min/max bits must
    // survive, so resizing and the system commands still work.
    EXPECT_EQ(style & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN), WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    EXPECT_TRUE(WidgetFromHandle(page->GetHWND())->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_STREQ(page->GetWindowClassName(), "UIMainFrame");
    EXPECT_EQ(page->GetClassStyle(), CS_DBLCLKS);
    DestroyWindow(page->GetHWND());
}

// For the caption rectangle 10,0,300,30, the cases show that the test is strict on all four edges:
// only 11..299 by 1..29 gives HTCAPTION. The label under (100, 1) still drags, so only buttons are
// carved out.
TEST_F(FrameTest, HitTestIsStrictAndExcludesOnlyButtons) {
    TestPage* page = Open(kCaptionLayout);
    HWND h = page->GetHWND();
    const RECT button = page->PaintManager().FindControl("capbtn")->GetPos();
    struct Case {
        int x, y;
        LRESULT hit;
        const char* what;
    } cases[] = {
        {10, 15, HTCLIENT, "on the left edge"},
        {11, 15, HTCAPTION, "just inside left"},
        {100, 0, HTCLIENT, "on the top edge"},
        {100, 1, HTCAPTION, "just inside top"},
        {300, 15, HTCLIENT, "on the right edge"},
        {299, 15, HTCAPTION, "just inside right"},
        {100, 30, HTCLIENT, "on the bottom edge"},
        {100, 29, HTCAPTION, "just inside bottom"},
        {5, 15, HTCLIENT, "left of the caption"},
        {100, 100, HTCLIENT, "the edit below"},
        {button.left + 5, 15, HTCLIENT, "the button in the caption"},
        {button.right + 5, 15, HTCAPTION, "empty space in the caption"},
        {-20, 15, HTCLIENT, "outside the window"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page->HandleMessage(WM_NCHITTEST, 0, Screen(h, c.x, c.y)), c.hit) << c.what;
    }
    DestroyWindow(h);

    // The caption written as margins has no width: no point drags the window.
    std::string margins = kCaptionLayout;
    // Eleven characters replace "10,0,300,30". With a right value of 0 the rectangle has no width,
    // so the strict left < x < right test fails for every x.
    margins.replace(margins.find("10,0,300,30"), 11, "0,0,0,30");
    page = Open(margins);
    for (int x : {0, 1, 100, 299})
        for (int y : {1, 15})
            EXPECT_EQ(page->HandleMessage(WM_NCHITTEST, 0, Screen(page->GetHWND(), x, y)),
                      HTCLIENT);
    DestroyWindow(page->GetHWND());
}

// A page wider than its layout (maximised on a large screen) drags by its whole caption strip,
// and a narrower one by what is left of it: the caption's right edge keeps its distance from the
// window's right edge.
TEST_F(FrameTest, CaptionFollowsTheRightEdgeOfTheWindow) {
    TestPage* page = Open(kMainPageLayout);
    HWND h = page->GetHWND();
    // The layout's caption spans its whole 900-pixel width, so its right edge sits 0 pixels from
    // the window's right edge.
    ASSERT_EQ(page->PaintManager().GetCaptionRect(), (RECT{0, 0, 900, 44}));
    struct Case {
        int width;
        int caption_right;
        int probe_x;  // an empty point of the caption strip near the right edge
    } cases[] = {{1400, 1400, 1250}, {700, 700, 560}, {900, 900, 700}};
    for (const Case& c : cases) {
        SetWindowPos(h, nullptr, 0, 0, c.width, 580, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The resize reaches the layout asynchronously, so the test polls until the caption has
        // been recomputed.
        ASSERT_TRUE(testing::WaitUntil([&] {
            return page->PaintManager().GetCaptionRect().right == c.caption_right;
        })) << c.width
            << ": " << page->PaintManager().GetCaptionRect().right;
        CControlUI* under = page->PaintManager().FindControl(POINT{c.probe_x, 20});
        ASSERT_NE(under, nullptr) << c.width;
        ASSERT_STRNE(under->GetClass(), "ButtonUI") << c.width;
        EXPECT_EQ(page->HandleMessage(WM_NCHITTEST, 0, Screen(h, c.probe_x, 20)), HTCAPTION)
            << c.width;
    }
    DestroyWindow(h);
}

TEST_F(FrameTest, HitTestDecidesWhatARealPressDoes) {
    TestPage* page = Open(kCaptionLayout);
    CControlUI* button = page->PaintManager().FindControl("capbtn");
    // Exactly one click note shows that the hit test returned HTCLIENT for the caption button; if
    // the press had been treated as a caption drag, the button would never have seen it.
    QTest::mouseClick(button->GetWidget(), Qt::LeftButton);
    EXPECT_EQ(std::count(page->notes.begin(), page->notes.end(), "click"), 1);
    DestroyWindow(page->GetHWND());
}

TEST_F(FrameTest, RoundedRegionCoversTheWindowPlusOne) {
    TestPage* page = Open(kMainPageLayout);
    HWND h = page->GetHWND();
    RECT rc;
    GetWindowRect(h, &rc);
    const int w = rc.right - rc.left, hgt = rc.bottom - rc.top;
    EXPECT_EQ(w, 900);  // the layout's size
    RegionInfo region;
    ASSERT_TRUE(GetWindowRegionInfo(h, &region));
    // The region is one pixel larger than the window in each direction; for the 900-pixel width
    // that is 0,0,901,hgt+1.
    EXPECT_EQ(region.rect, (RECT{0, 0, w + 1, hgt + 1}));
    EXPECT_TRUE(region.rounded);
    EXPECT_EQ(region.cx, 8);
    EXPECT_EQ(region.cy, 8);
    // The region covers the w x h window, less its rounded corners.
    EXPECT_TRUE(PtInWindowRegion(h, {w / 2, hgt / 2}));
    EXPECT_TRUE(PtInWindowRegion(h, {w - 1, hgt / 2}));
    EXPECT_TRUE(PtInWindowRegion(h, {w / 2, hgt - 1}));
    // x equal to w is outside, because the window itself ends at w-1; (0, 0) is cut off by the
    // rounded corner.
    EXPECT_FALSE(PtInWindowRegion(h, {w, hgt / 2}));
    EXPECT_FALSE(PtInWindowRegion(h, {0, 0}));

    // A new size gives a new region; a minimised window keeps the last one.
    MoveWindow(h, 10, 10, 700, 400);
    ASSERT_TRUE(GetWindowRegionInfo(h, &region));
    EXPECT_EQ(region.rect, (RECT{0, 0, 701, 401}));
    page->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return IsIconic(h); }));
    // SIZE_MINIMIZED is delivered directly so that the minimised branch is certain to run; the
    // region must stay at 701 x 401 rather than shrink to 0 x 0.
    page->HandleMessage(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    ASSERT_TRUE(GetWindowRegionInfo(h, &region));
    EXPECT_EQ(region.rect, (RECT{0, 0, 701, 401}));
    DestroyWindow(h);

    // Without rounding in the layout no region is set.
    std::string square = kCaptionLayout;
    // Eighteen characters cover the space and roundcorner="6,6" together.
    square.replace(square.find(" roundcorner=\"6,6\""), 18, "");
    page = Open(square);
    EXPECT_FALSE(GetWindowRegionInfo(page->GetHWND(), &region));
    DestroyWindow(page->GetHWND());
}

TEST_F(FrameTest, MaximiseInfoIsTheWorkAreaRelativeToTheMonitor) {
    TestPage* page = Open(kMainPageLayout);
    MINMAXINFO mmi;
    // The track size is preset so that the test can show the handler leaves that field alone.
    mmi.ptMaxTrackSize = {1234, 567};
    page->HandleMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect mon = screen->geometry(), work = screen->availableGeometry();
    // The position is relative to the monitor: for a monitor at (0, 0) with a 40-pixel bar along
    // its top, the expected value is (0, 40).
    EXPECT_EQ(mmi.ptMaxPosition, (POINT{work.left() - mon.left(), work.top() - mon.top()}));
    EXPECT_EQ(mmi.ptMaxSize, (POINT{work.width(), work.height()}));
    EXPECT_EQ(mmi.ptMaxTrackSize, (POINT{1234, 567}));  // untouched
    DestroyWindow(page->GetHWND());
}

TEST_F(FrameTest, MaximiseAndRestoreSwapTheButtonsWhateverStartsThem) {
    TestPage* page = Open(kMainPageLayout);
    HWND h = page->GetHWND();
    CPaintManagerUI& pm = page->PaintManager();
    CControlUI* max = pm.FindControl("maxbtn");
    CControlUI* restore = pm.FindControl("restorebtn");
    ASSERT_TRUE(max && restore);
    EXPECT_TRUE(max->IsVisible());
    EXPECT_FALSE(restore->IsVisible());
    RECT normal;
    GetWindowRect(h, &normal);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();

    // kWindowManager: the window manager maximises on its own (a keyboard shortcut).
    enum How { kButtons, kCommands, kCaptionDoubleClick, kWindowManager };
    // Every route must end in the same state: zoomed, filling the work area, with only the restore
    // button shown; restoring must bring back the exact normal rectangle.
    for (How how : {kButtons, kCommands, kCaptionDoubleClick, kWindowManager}) {
        if (how == kButtons) QTest::mouseClick(max->GetWidget(), Qt::LeftButton);
        if (how == kCommands) page->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        if (how == kCaptionDoubleClick) DoubleClickCaption(*page);
        if (how == kWindowManager) {
            WidgetFromHandle(h)->setWindowState(Qt::WindowMaximized);
            testing::WaitUntil([&] { return IsZoomed(h); });
        }
        EXPECT_TRUE(IsZoomed(h)) << how;
        RECT rc;
        GetWindowRect(h, &rc);
        // QRect::right() is left + width - 1, so adding 1 gives the exclusive RECT edge; a
        // 1920-wide area at 0 yields 1920.
        EXPECT_EQ(rc, (RECT{work.left(), work.top(), work.right() + 1, work.bottom() + 1})) << how;
        EXPECT_FALSE(max->IsVisible()) << how;
        EXPECT_TRUE(restore->IsVisible()) << how;

        if (how == kButtons) QTest::mouseClick(restore->GetWidget(), Qt::LeftButton);
        if (how == kCommands) page->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        if (how == kCaptionDoubleClick) DoubleClickCaption(*page);
        if (how == kWindowManager) page->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsZoomed(h)) << how;
        GetWindowRect(h, &rc);
        EXPECT_EQ(rc, normal) << how;
        EXPECT_TRUE(max->IsVisible()) << how;
        EXPECT_FALSE(restore->IsVisible()) << how;
    }
    // A command that changes nothing swaps nothing.
    page->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(max->IsVisible());
    EXPECT_FALSE(restore->IsVisible());
    DestroyWindow(h);
}

// For each route the system close only ends the message loop; the window and page stay alive until
// the page's own Close, which then frees the page.
TEST_F(FrameTest, SystemCloseEndsTheMessageLoopAndLeavesTheWindow) {
    enum How { kCommand, kWindowManager, kAltF4Key };
    for (How how : {kCommand, kWindowManager, kAltF4Key}) {
        bool deleted = false;
        TestPage* page = Open(kCustomWordLayout, &deleted);
        HWND h = page->GetHWND();
        if (how == kCommand) {
            EXPECT_EQ(page->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0), 0);
        }
        // The window manager's close request, as its Alt+F4 sends it.
        if (how == kWindowManager) WidgetFromHandle(h)->close();
        // Alt+F4 reaching the window itself, at its focused control.
        if (how == kAltF4Key) {
            QWidget* focus = WidgetFromHandle(h)->focusWidget();
            // The key goes to the focused control when there is one, because that is where a real
            // Alt+F4 press arrives.
            QTest::keyClick(focus ? focus : WidgetFromHandle(h), Qt::Key_F4, Qt::AltModifier);
        }
        EXPECT_EQ(testing::RunMessageLoop(), 0);
        EXPECT_TRUE(IsWindow(h));
        EXPECT_FALSE(deleted);
        // The page's own close goes through WM_CLOSE, WM_DESTROY and OnFinalMessage.
        page->Close(1);
        ASSERT_TRUE(testing::WaitUntil([&] { return deleted; }));
        EXPECT_FALSE(IsWindow(h));
    }
}

TEST_F(FrameTest, NcActivateAndNonClientMessages) {
    TestPage* page = Open(kMainPageLayout);
    // The page answers 1 when asked to deactivate and 0 when asked to activate. A zero answer to
    // WM_NCCALCSIZE and WM_NCPAINT leaves no frame to calculate or paint.
    EXPECT_EQ(page->HandleMessage(WM_NCACTIVATE, 0, 0), 1);
    EXPECT_EQ(page->HandleMessage(WM_NCACTIVATE, 1, 0), 0);
    EXPECT_EQ(page->HandleMessage(WM_NCCALCSIZE, 0, 0), 0);
    EXPECT_EQ(page->HandleMessage(WM_NCPAINT, 0, 0), 0);
    DestroyWindow(page->GetHWND());
}

}  // namespace
}  // namespace verdane
