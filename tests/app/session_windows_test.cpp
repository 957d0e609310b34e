// The session reaching real windows on the UI thread (offscreen): login messages, replies, the
// login-failed box, and stopping while the connection thread waits for the UI thread, from
// anywhere on the UI thread.
#include "app/session_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>

#include "app/messagebox.h"
#include "qt_test_support.h"
#include "tcp_peer.h"
#include "test_page.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::Hex;
using testing::TcpPeer;

// A plain window that records the session's messages as it handles them, on the UI thread.
class MessageWindow : public CWindowWnd {
  public:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (uMsg == kStopMessage) {
            if (on_stop_message) on_stop_message();
            return 0;
        }
        if (uMsg == WM_LOGIN_SUCCEEDED || uMsg == WM_SESSION_REPLY) {
            on_ui_thread = QThread::currentThread() == qApp->thread();
            // A handler that stops the session before it reads the message.
            if (on_stop_message) on_stop_message();
            if (uMsg == WM_SESSION_REPLY) {
                // The elements are readable during the call only.
                const auto* elements = reinterpret_cast<const msgpack::object*>(lParam);
                reply_type = elements[0].as<int>();
                reply_kind = elements[1].as<int>();
                reply_text = elements[2].as<std::string>();
            }
            EXPECT_EQ(wParam, 0u);
            messages.push_back(uMsg);
            return 0;
        }
        return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    }
    // The message the window posts itself to stop the session from its handler.
    static constexpr UINT kStopMessage = WM_USER + 500;
    std::function<void()> on_stop_message;
    std::vector<UINT> messages;
    bool on_ui_thread = false;
    int reply_type = -1, reply_kind = -1;
    std::string reply_text;
};

// The program's session, noting whether each window call had been handled when it returned.
class ObservedSession : public CSocketBussiness {
  public:
    explicit ObservedSession(SessionWindows& windows) : CSocketBussiness(windows.Callbacks()) {}
    ~ObservedSession() override { Close(true); }

    std::function<void()> before_login;  // runs on the connection thread
    std::function<void()> after_call;    // likewise, once the window call returned
    std::atomic<int> calls_returned{0};

  protected:
    void OnLoginSucceeded() override {
        if (before_login) before_login();
        CSocketBussiness::OnLoginSucceeded();
        Returned();
    }
    void OnLoginFailed() override {
        CSocketBussiness::OnLoginFailed();
        Returned();
    }
    void OnReply(const msgpack::object_array& elements) override {
        CSocketBussiness::OnReply(elements);
        Returned();
    }

  private:
    void Returned() {
        if (after_call) after_call();
        ++calls_returned;
    }
};

class SessionWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::EnsureApplication();
        testing::UseBuiltSkin();  // the login-failed box is drawn from the skin
        window.Create(nullptr, "session", WS_OVERLAPPEDWINDOW, 0, 0, 0, 200, 100);
        ASSERT_TRUE(IsWindow(window.GetHWND()));
        session.SetServer("127.0.0.1", peer.Port());
    }
    void TearDown() override {
        session.Close(true);
        if (IsWindow(window.GetHWND())) DestroyWindow(window.GetHWND());
    }
    // Starts the session and sends bytes from the server.
    void Send(const std::string& bytes) {
        ASSERT_EQ(session.Start(true), 0);
        connection = peer.NextConnection();
        ASSERT_GE(connection, 0);
        ASSERT_TRUE(TcpPeer::Send(connection, bytes));
    }

    TcpPeer peer;
    MessageWindow window;
    SessionWindows windows;
    ObservedSession session{windows};
    int connection = -1;
};

TEST_F(SessionWindowsTest, LoginReachesTheOwnerWindowOnTheUiThreadBeforeTheSessionGoesOn) {
    windows.SetOwnerWindow(window.GetHWND());
    std::vector<UINT> seen_when_returned;
    session.after_call = [&] { seen_when_returned = window.messages; };
    Send(testing::LoginSucceededFrame());
    ASSERT_TRUE(testing::WaitUntil([&] { return session.calls_returned == 1; }));
    EXPECT_EQ(window.messages, std::vector<UINT>{WM_LOGIN_SUCCEEDED});
    EXPECT_EQ(seen_when_returned, std::vector<UINT>{WM_LOGIN_SUCCEEDED});
    EXPECT_TRUE(window.on_ui_thread);
}

TEST_F(SessionWindowsTest, ReplyReachesTheReplyWindowWithItsElements) {
    windows.SetReplyWindow(window.GetHWND());
    Send(Frame(Hex("93 01 03 A1 78")));
    ASSERT_TRUE(testing::WaitUntil([&] { return session.calls_returned == 1; }));
    EXPECT_EQ(window.messages, std::vector<UINT>{WM_SESSION_REPLY});
    EXPECT_EQ(window.reply_type, 1);
    EXPECT_EQ(window.reply_kind, 3);
    EXPECT_EQ(window.reply_text, "x");
}

TEST_F(SessionWindowsTest, WithoutWindowsNothingIsSentAndTheSessionGoesOn) {
    Send(testing::LoginSucceededFrame() + Frame(Hex("93 01 03 A1 78")));
    ASSERT_TRUE(testing::WaitUntil([&] { return session.calls_returned == 2; }));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(SessionWindowsTest, FailedLoginShowsTheBoxOverTheOwnerWhileTheSessionWaits) {
    windows.SetOwnerWindow(window.GetHWND());
    std::vector<testing::MessageboxRecord> boxes;
    size_t boxes_when_returned = 0;
    session.after_call = [&] { boxes_when_returned = boxes.size(); };
    testing::AnswerMessageboxes("okBtn", &boxes);
    Send(testing::LoginFailedFrame());
    const bool returned = testing::WaitUntil([&] { return session.calls_returned == 1; });
    testing::StopAnsweringMessageboxes();
    ASSERT_TRUE(returned);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes_when_returned, 1u);
    EXPECT_EQ(boxes[0].owner, window.GetHWND());
    EXPECT_EQ(boxes[0].text, testing::Local("登录失败！"));
    EXPECT_EQ(boxes[0].caption, testing::Local("提示"));
}

TEST_F(SessionWindowsTest, ClosingFromTheUiThreadWhileTheSessionWaitsForItEndsAtOnce) {
    windows.SetOwnerWindow(window.GetHWND());
    std::atomic<bool> waiting{false};
    session.before_login = [&] { waiting = true; };
    Send(testing::LoginSucceededFrame());
    // The UI thread handles no events here: the session's message stays queued for it.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Close(true), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    testing::ProcessEvents();
    EXPECT_TRUE(window.messages.empty()) << "a message called off is never handled";
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(connection));
}

// Fails the test (ending the process) when a wait that should end at once never ends.
class Watchdog {
  public:
    explicit Watchdog(const char* what) {
        thread_ = std::thread([this, what] {
            if (!done_.Wait(20s)) {
                std::fprintf(stderr, "still waiting after 20 s: %s\n", what);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        done_.Set();
        thread_.join();
    }

  private:
    Event done_;
    std::thread thread_;
};

TEST_F(SessionWindowsTest, ClosingFromAMessageThatTheLoginFailedBoxsLoopRunsReturnsAtOnce) {
    windows.SetOwnerWindow(window.GetHWND());
    HWND box = nullptr;
    std::atomic<bool> closed{false};
    std::chrono::steady_clock::duration took{};
    // Once the box's own loop runs, the window posts itself a message that stops the session.
    testing::SetModalHook([&](CWindowWnd& w) {
        if (!dynamic_cast<CMessagebox*>(&w)) return;
        box = w.GetHWND();
        PostMessage(window.GetHWND(), MessageWindow::kStopMessage);
    });
    window.on_stop_message = [&] {
        Watchdog watchdog("Close(true) inside the box's loop");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(session.Close(true), 0);
        took = std::chrono::steady_clock::now() - start;
        closed = true;
        // The box outlives the session until the user dismisses it.
        EXPECT_TRUE(IsWindow(box));
        SendMessage(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    };
    Send(testing::LoginFailedFrame());
    const bool returned = testing::WaitUntil([&] { return closed.load(); }, 10s);
    testing::SetModalHook({});
    ASSERT_TRUE(returned);
    EXPECT_LT(took, 5s);  // at once, with room for a loaded machine
    EXPECT_EQ(session.calls_returned, 1);
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(connection));
}

TEST_F(SessionWindowsTest, ClosingFromTheHandlerOfTheSessionsOwnMessageReturnsAtOnce) {
    windows.SetOwnerWindow(window.GetHWND());
    windows.SetReplyWindow(window.GetHWND());
    window.on_stop_message = [&] {
        Watchdog watchdog("Close(true) inside the handler of the session's message");
        EXPECT_EQ(session.Close(true), 0);
    };
    for (const std::string& frame :
         {testing::LoginSucceededFrame(), Frame(Hex("93 01 03 A1 78"))}) {
        window.messages.clear();
        Send(frame);
        // The reply's elements are read after the session has stopped: they are still there.
        ASSERT_TRUE(testing::WaitUntil([&] { return window.messages.size() == 1; }, 10s));
        EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(connection));
    }
    EXPECT_EQ(window.reply_text, "x");
}

TEST(ProgramSessionTest, IsIdleUntilStarted) {
    CSocketBussiness& session = ProgramSession();
    EXPECT_EQ(session.StatusText(), "");
    EXPECT_EQ(ProgramSessionWindows().OwnerWindow(), nullptr);
    EXPECT_EQ(session.Close(true), 0);
}

}  // namespace
}  // namespace verdane
