/*
 * Drives real offscreen windows through the Win32-style CWindowWnd API. RecordingWindow builds its
 * controls from a layout on WM_CREATE, logs every message, key and notification, and can swallow
 * keys or answer hit tests as told. The fixture's Open creates one and waits until Qt has shown
 * it. The tests follow how creation, styles, modal loops, cross-thread sends, mouse and keyboard
 * input, centring, icons and timers reach the window and its CPaintManagerUI. Each window deletes
 * itself from OnFinalMessage, so a test must not touch it after destroying it.
 */
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <thread>

#include "qt_test_support.h"
#include "support/test_support.h"
#include "toolkit/controls.h"
#include "toolkit/dialog_builder.h"

namespace verdane {
namespace {

// The unknown element is dropped together with its children, so neither "skipped" nor "inside"
// becomes a control. size, caption and roundcorner set the window's properties.
const char kLayout[] =
    "<Window size=\"320,200\" caption=\"0,0,320,30\" roundcorner=\"6,4\">"
    " <VerticalLayout>"
    "  <HorizontalLayout height=\"30\"><Label name=\"title\" text=\"t\"/>"
    "   <Button name=\"okbtn\" text=\"ok\" width=\"40\"/></HorizontalLayout>"
    "  <RichEdit name=\"edit\"/>"
    "  <Unknown name=\"skipped\"><Label name=\"inside\"/></Unknown>"
    " </VerticalLayout>"
    "</Window>";

// A window that records its messages and notifications; passes keys on to its controls only
// when told to.
class RecordingWindow : public CWindowWnd, public INotifyUI {
  public:
    explicit RecordingWindow(bool* deleted = nullptr, const char* layout = kLayout)
        : deleted_(deleted), layout_(layout) {}
    // Every message is logged first. WM_CREATE builds the layout and attaches it to the paint
    // manager. Key presses stop here while pass_keys is false. Hit tests get the value in hit.
    // Everything else goes to the paint manager and then to the default handling.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        messages.push_back(uMsg);
        if (uMsg == WM_CREATE) {
            // Init comes before the builder runs because the builder is handed this manager, and
            // the controls it makes report it as their manager.
            pm.Init(m_hWnd);
            CDialogBuilder builder;
            pm.AttachDialog(builder.Create(layout_, nullptr, nullptr, &pm));
            pm.AddNotifier(this);
            return 0;
        }
        if (uMsg == WM_KEYDOWN) {
            keys.push_back(wParam);
            if (!pass_keys) return 0;
        }
        if (uMsg == WM_NCHITTEST) return hit;
        LRESULT lRes = 0;
        if (pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    void Notify(TNotifyUI& msg) override { notes.push_back(msg); }
    // The window owns itself and is deleted after its last message, so the deleted flag is the
    // only way a test can learn that it is gone.
    void OnFinalMessage(HWND) override {
        if (deleted_) *deleted_ = true;
        delete this;
    }
    CPaintManagerUI pm;
    std::vector<UINT> messages;
    std::vector<WPARAM> keys;
    std::vector<TNotifyUI> notes;
    bool pass_keys = true;
    LRESULT hit = HTCLIENT;

  private:
    bool* deleted_;
    const char* layout_;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::EnsureApplication(); }
    // The position is 40, 50 with CW_USEDEFAULT sizes, but the layout's own size replaces those
    // during creation. Waiting for exposure lets the widgets be laid out and ready for input
    // before the test goes on.
    RecordingWindow* Open(bool* deleted = nullptr, const char* layout = kLayout) {
        auto* w = new RecordingWindow(deleted, layout);
        EXPECT_TRUE(w->Create(nullptr, "test", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 40, 50,
                              CW_USEDEFAULT, CW_USEDEFAULT));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(WidgetFromHandle(w->GetHWND())));
        return w;
    }
    static bool Has(const std::vector<UINT>& v, UINT m) {
        return std::find(v.begin(), v.end(), m) != v.end();
    }
};

TEST_F(WindowTest, CreationBuildsTheLayoutAndTakesItsWindowProperties) {
    bool deleted = false;
    RecordingWindow* w = Open(&deleted);
    HWND h = w->GetHWND();
    ASSERT_GE(w->messages.size(), 3u);
    EXPECT_EQ(w->messages[0], WM_CREATE);
    EXPECT_TRUE(Has(w->messages, WM_SIZE));
    EXPECT_TRUE(Has(w->messages, WM_MOVE));
    RECT rc;
    ASSERT_TRUE(GetWindowRect(h, &rc));
    EXPECT_EQ(rc.right - rc.left, 320);
    EXPECT_EQ(rc.bottom - rc.top, 200);
    EXPECT_EQ(w->pm.GetCaptionRect(), (RECT{0, 0, 320, 30}));
    EXPECT_EQ(w->pm.GetRoundCorner().cx, 6);
    EXPECT_EQ(w->pm.GetRoundCorner().cy, 4);

    ASSERT_NE(w->pm.FindControl("okbtn"), nullptr);
    EXPECT_STREQ(w->pm.FindControl("okbtn")->GetClass(), "ButtonUI");
    EXPECT_STREQ(w->pm.FindControl("title")->GetClass(), "LabelUI");
    EXPECT_STREQ(w->pm.FindControl("edit")->GetClass(), "RichEditUI");
    EXPECT_EQ(w->pm.FindControl("okbtn")->GetManager(), &w->pm);
    EXPECT_EQ(w->pm.FindControl("skipped"), nullptr);
    EXPECT_EQ(w->pm.FindControl("inside"), nullptr);

    // Controls by point: the button and the label at their places, the edit below.
    const RECT b = w->pm.FindControl("okbtn")->GetPos();
    // With its width of 40 at the end of the row, the button ends at the window's right edge.
    EXPECT_EQ(b.right, 320);
    EXPECT_EQ(w->pm.FindControl(POINT{b.left + 2, b.top + 2}), w->pm.FindControl("okbtn"));
    EXPECT_EQ(w->pm.FindControl(POINT{2, 2}), w->pm.FindControl("title"));
    EXPECT_EQ(w->pm.FindControl(POINT{100, 100}), w->pm.FindControl("edit"));
    EXPECT_EQ(w->pm.FindControl(POINT{400, 5}), nullptr);

    // Closing: WM_CLOSE destroys the window and OnFinalMessage comes last.
    w->Close(7);
    // Events are pumped until OnFinalMessage has set the flag; only then is the handle checked.
    ASSERT_TRUE(testing::WaitUntil([&] { return deleted; }));
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, ClearingTheCaptionStyleMakesTheWindowFrameless) {
    RecordingWindow* w = Open();
    HWND h = w->GetHWND();
    QWidget* widget = WidgetFromHandle(h);
    EXPECT_FALSE(widget->windowFlags() & Qt::FramelessWindowHint);
    const LONG style = GetWindowLong(h, GWL_STYLE);
    EXPECT_TRUE(style & WS_VISIBLE);
    // Removing WS_CAPTION through the style word maps to a frameless Qt window, and the window
    // stays visible through the change.
    SetWindowLong(h, GWL_STYLE, (style & ~WS_CAPTION) | WS_CLIPCHILDREN);
    EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(widget->isVisible());
    // WS_EX_TOPMOST maps to stay-on-top and WS_EX_TOOLWINDOW to the Tool window type.
    SetWindowLong(h, GWL_EXSTYLE, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    DestroyWindow(h);
}

TEST_F(WindowTest, ShowModalReturnsTheCodeOfThePostedCloseAndZeroOtherwise) {
    struct Case {
        const char* how;
        UINT expected;
    } cases[] = {{"close 5", 5}, {"system close", 0}, {"destroy", 0}};
    for (const Case& c : cases) {
        RecordingWindow* owner = Open();
        auto* box = new RecordingWindow;
        ASSERT_TRUE(box->Create(owner->GetHWND(), "", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0));
        bool owner_enabled_inside = true;
        const std::string how = c.how;
        // The hook runs once the modal loop has started, so it sees the owner disabled. It then
        // ends the loop in one of three ways, and only Close passes a code through.
        testing::SetModalHook([&, how](CWindowWnd& wnd) {
            owner_enabled_inside = IsWindowEnabled(owner->GetHWND());
            if (how == "close 5") wnd.Close(5);
            if (how == "system close") wnd.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            if (how == "destroy") DestroyWindow(wnd.GetHWND());
        });
        // The box deletes itself when it is destroyed, so it is not touched after ShowModal
        // returns.
        EXPECT_EQ(box->ShowModal(), c.expected) << c.how;
        // Cleared so that later modal loops in this process run without the hook.
        testing::SetModalHook({});
        EXPECT_FALSE(owner_enabled_inside) << c.how;
        EXPECT_TRUE(IsWindowEnabled(owner->GetHWND())) << c.how;
        DestroyWindow(owner->GetHWND());
    }
}

TEST_F(WindowTest, DestroyingAnOwnerDestroysOwnedWindowsFirst) {
    bool owner_gone = false, owned_gone = false;
    RecordingWindow* owner = Open(&owner_gone);
    auto* owned = new RecordingWindow(&owned_gone);
    HWND owned_h = owned->Create(owner->GetHWND(), "", WS_VISIBLE | WS_POPUP, 0);
    ASSERT_TRUE(owned_h);
    EXPECT_EQ(GetParent(owned_h), owner->GetHWND());
    // Destroying the owner takes the owned popup with it, and both OnFinalMessage calls have run
    // by the time DestroyWindow returns.
    DestroyWindow(owner->GetHWND());
    EXPECT_TRUE(owned_gone);
    EXPECT_TRUE(owner_gone);
    EXPECT_FALSE(IsWindow(owned_h));
}

TEST_F(WindowTest, SendMessageFromAnotherThreadRunsOnTheUiThreadAndWaits) {
    RecordingWindow* w = Open();
    std::atomic<bool> done{false};
    LRESULT result = -5;
    std::thread worker([&] {
        // Blocks until the UI thread has handled the message. The main thread must keep pumping
        // events, which WaitUntil does, or the worker stays blocked.
        result = SendMessage(w->GetHWND(), WM_NCHITTEST, 0, 0);
        done = true;
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, HTCLIENT);
    EXPECT_TRUE(Has(w->messages, WM_NCHITTEST));
    DestroyWindow(w->GetHWND());
}

TEST_F(WindowTest, PostQuitMessageEndsTheMessageLoopWithItsCode) {
    // The quit is queued before the loop starts and still ends it with its code. Without it, the
    // guard would end the loop with -99.
    PostQuitMessage(3);
    EXPECT_EQ(testing::RunMessageLoop(), 3);
}

TEST_F(WindowTest, ClicksBecomeClickNotificationsAndRightPressesRmousedown) {
    RecordingWindow* w = Open();
    CControlUI* button = w->pm.FindControl("okbtn");
    CControlUI* edit = w->pm.FindControl("edit");
    // The first notification after creation is taken as the sign that the window is set up;
    // clearing the log then leaves only what the click causes.
    testing::WaitUntil([&] { return !w->notes.empty(); });  // "windowinit"
    w->notes.clear();
    QTest::mouseClick(button->GetWidget(), Qt::LeftButton);
    ASSERT_EQ(w->notes.size(), 1u) << w->notes.back().sType;
    EXPECT_EQ(w->notes[0].sType, "click");
    EXPECT_EQ(w->notes[0].pSender, button);
    EXPECT_TRUE(Has(w->messages, WM_NCHITTEST));

    // A right press inside the edit: "rmousedown" from the edit, point in client coordinates.
    w->notes.clear();
    auto* text = static_cast<QTextEdit*>(edit->GetWidget());
    const RECT pos = edit->GetPos();
    QTest::mousePress(text->viewport(), Qt::RightButton, {}, QPoint(15, 12));
    QTest::mouseRelease(text->viewport(), Qt::RightButton, {}, QPoint(15, 12));
    ASSERT_EQ(w->notes.size(), 1u);
    EXPECT_EQ(w->notes[0].sType, "rmousedown");
    EXPECT_EQ(w->notes[0].pSender, edit);
    // ptMouse is in client coordinates: the edit's left and top, plus the press point moved from
    // the viewport into the text edit.
    const QPoint in_edit = text->viewport()->mapTo(text, QPoint(15, 12));
    EXPECT_EQ(w->notes[0].ptMouse.x, pos.left + in_edit.x());
    EXPECT_EQ(w->notes[0].ptMouse.y, pos.top + in_edit.y());

    // A left press the window calls caption goes no further: the button does not click.
    w->notes.clear();
    // Answering HTCAPTION turns the press into a caption press, so the button sees no click.
    w->hit = HTCAPTION;
    QTest::mouseClick(button->GetWidget(), Qt::LeftButton);
    EXPECT_TRUE(w->notes.empty());
    DestroyWindow(w->GetHWND());
}

TEST_F(WindowTest, KeysReachTheFocusedControlOnlyThroughThePaintManager) {
    RecordingWindow* w = Open();
    auto* edit = static_cast<CRichEditUI*>(w->pm.FindControl("edit"));
    edit->GetWidget()->setFocus();
    QTest::keyClicks(edit->GetWidget(), "ab");
    EXPECT_EQ(edit->GetText(), "ab");
    ASSERT_GE(w->keys.size(), 2u);
    // Virtual-key codes for letters are the upper-case ASCII codes, so typing 'a' is logged as
    // 0x41.
    EXPECT_EQ(w->keys[0], 0x41u);  // 'A'
    // From here keys are still logged but stop in HandleMessage, so neither "cd" nor Escape
    // reaches the edit.
    w->pass_keys = false;
    QTest::keyClicks(edit->GetWidget(), "cd");
    QTest::keyClick(edit->GetWidget(), Qt::Key_Escape);
    EXPECT_EQ(edit->GetText(), "ab");
    EXPECT_EQ(w->keys.back(), VK_ESCAPE);
    DestroyWindow(w->GetHWND());
}

// Ctrl+Tab and Ctrl+Shift+Tab move the focus through the visible, enabled text boxes and buttons
// in layout order, round the end; Tab stays a character of the text box; Return and Space click
// the focused button, which looks different from an unfocused one.
TEST_F(WindowTest, CtrlTabMovesTheFocusAndKeysPressTheFocusedButton) {
    const char layout[] =
        "<Window size=\"320,200\"><VerticalLayout>"
        " <Edit name=\"line\"/><RichEdit name=\"text\"/>"
        " <HorizontalLayout height=\"30\"><Button name=\"one\" text=\"1\"/>"
        "  <Button name=\"hidden\" visible=\"false\"/><Button name=\"off\" enabled=\"false\"/>"
        "  <Button name=\"two\" text=\"2\"/></HorizontalLayout>"
        "</VerticalLayout></Window>";
    RecordingWindow* w = Open(nullptr, layout);
    QWidget* host = WidgetFromHandle(w->GetHWND());
    // Key presses reach Qt's focus widget only once the host window is active, hence the wait.
    SetFocus(w->GetHWND());
    ASSERT_TRUE(testing::WaitUntil([&] { return QApplication::activeWindow() == host; }));
    CControlUI* two = w->pm.FindControl("two");
    // Taken before any control has the focus, to compare with the focused look later.
    const QImage unfocused = two->GetWidget()->grab().toImage();
    w->pm.SetFocus(w->pm.FindControl("line"));
    ASSERT_EQ(w->pm.GetFocus(), w->pm.FindControl("line"));

    // Clicks the key on whatever widget Qt has focused, and returns the name of the control the
    // paint manager now reports as focused, or "(none)".
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        return w->pm.GetFocus() ? w->pm.GetFocus()->GetName() : std::string("(none)");
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    EXPECT_EQ(press(Qt::Key_Tab, ctrl), "text");
    EXPECT_EQ(press(Qt::Key_Tab, ctrl), "one");
    EXPECT_EQ(press(Qt::Key_Tab, ctrl), "two");  // not the hidden or the disabled button
    // Ctrl+Tab from the last button wraps back to the first box.
    EXPECT_EQ(press(Qt::Key_Tab, ctrl), "line");
    // Going backwards, the focus wraps from the first box to the last focusable button, again
    // passing over "off" and "hidden".
    EXPECT_EQ(press(Qt::Key_Backtab, ctrl_shift), "two");
    EXPECT_NE(two->GetWidget()->grab().toImage(), unfocused);  // the focus shows
    EXPECT_EQ(press(Qt::Key_Backtab, ctrl_shift), "one");

    w->notes.clear();
    // Return and Space each click the focused button without moving the focus, which gives two
    // click notes.
    EXPECT_EQ(press(Qt::Key_Return), "one");
    EXPECT_EQ(press(Qt::Key_Space), "one");
    ASSERT_EQ(w->notes.size(), 2u);
    EXPECT_EQ(w->notes[0].sType, "click");
    EXPECT_EQ(w->notes[0].pSender, w->pm.FindControl("one"));
    EXPECT_EQ(w->notes[1].sType, "click");

    EXPECT_EQ(press(Qt::Key_Backtab, ctrl_shift), "text");
    // Without Ctrl the Tab is typed into the rich edit, which keeps the focus and now holds one
    // tab character.
    EXPECT_EQ(press(Qt::Key_Tab), "text");  // a plain Tab is typed
    EXPECT_EQ(w->pm.FindControl("text")->GetText(), "\t");
    DestroyWindow(w->GetHWND());
}

// A layout larger than the work area (a scaled screen): centring first shrinks the window to the
// work area, so that all of it can be reached.
TEST_F(WindowTest, CentringFitsAWindowLargerThanTheWorkArea) {
    const char layout[] =
        "<Window size=\"3000,2000\"><VerticalLayout><RichEdit name=\"edit\"/></VerticalLayout>"
        "</Window>";
    RecordingWindow* w = Open(nullptr, layout);
    MONITORINFO info;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(w->GetHWND(), MONITOR_DEFAULTTOPRIMARY), &info));
    RECT rc;
    GetWindowRect(w->GetHWND(), &rc);
    ASSERT_GT(rc.right - rc.left, info.rcWork.right - info.rcWork.left);  // the layout's size
    w->CenterWindow();
    GetWindowRect(w->GetHWND(), &rc);
    // CenterWindow shrinks the window to exactly the size of the work area before placing it.
    EXPECT_EQ(rc.right - rc.left, info.rcWork.right - info.rcWork.left);
    EXPECT_EQ(rc.bottom - rc.top, info.rcWork.bottom - info.rcWork.top);
    DestroyWindow(w->GetHWND());
}

TEST_F(WindowTest, IconsFromFilesAndWmSetIcon) {
    testing::TempDir dir;
    const std::string png = dir.File("图标.png");
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    testing::WriteFile(dir.File("not-an-image.png"), "text");
    // A missing file and a file that is not an image both give no icon.
    EXPECT_EQ(LoadIconFile(dir.File("missing.png").c_str()), nullptr);
    EXPECT_EQ(LoadIconFile(dir.File("not-an-image.png").c_str()), nullptr);
    HICON big = LoadIconFile(png.c_str());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(GetIconSize(big).cx, 48);

    RecordingWindow* w = Open();
    QWidget* widget = WidgetFromHandle(w->GetHWND());
    EXPECT_TRUE(widget->windowIcon().isNull());
    // WM_SETICON returns the previous icon of that kind, which is none the first time; WM_GETICON
    // returns the handle just set.
    EXPECT_EQ(w->SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
    EXPECT_EQ(w->SendMessage(WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
    EXPECT_EQ(widget->windowIcon().pixmap(48).toImage().pixelColor(24, 24), QColor(Qt::darkGreen));
    // The window keeps its pictures when the caller frees the icon.
    DestroyIcon(big);
    // The widget keeps its pictures after the handle is freed, so the icon does not go blank.
    EXPECT_FALSE(widget->windowIcon().isNull());
    // A small icon given after the big one was freed leaves the big one's pictures shown;
    // alone it serves as the window's icon; removing both leaves none.
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.File("small.png")), "PNG"));
    HICON small = LoadIconFile(dir.File("small.png").c_str());
    auto shown = [&] { return widget->windowIcon().pixmap(48).toImage().pixelColor(24, 24); };
    w->SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    // The big icon still takes priority while it is set, even though its handle was freed.
    EXPECT_EQ(shown(), QColor(Qt::darkGreen));
    // Clearing the big icon returns its old handle value, and the small icon's red then shows.
    EXPECT_EQ(w->SendMessage(WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
    EXPECT_EQ(shown(), QColor(Qt::red));
    EXPECT_EQ(w->SendMessage(WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
    EXPECT_TRUE(widget->windowIcon().isNull());
    DestroyIcon(small);
    DestroyWindow(w->GetHWND());
}

TEST_F(WindowTest, TimersSendWmTimerUntilKilled) {
    RecordingWindow* w = Open();
    // Timer id 42 fires every 5 ms, and WM_TIMER comes through HandleMessage like any other
    // message.
    SetTimer(w->GetHWND(), 42, 5);
    ASSERT_TRUE(testing::WaitUntil([&] { return Has(w->messages, WM_TIMER); }));
    EXPECT_TRUE(KillTimer(w->GetHWND(), 42));
    // Killing an id that was never set fails.
    EXPECT_FALSE(KillTimer(w->GetHWND(), 43));
    DestroyWindow(w->GetHWND());
}

}  // namespace
}  // namespace verdane
