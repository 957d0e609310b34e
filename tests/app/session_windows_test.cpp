// The session reaching real windows on the UI thread (offscreen): login messages, replies, the
// login-failed box, and stopping while the connection thread waits for the UI thread.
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
        if (uMsg == WM_LOGIN_SUCCEEDED || uMsg == WM_SESSION_REPLY) {
            on_ui_thread = QThread::currentThread() == qApp->thread();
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

TEST(ProgramSessionTest, IsIdleUntilStarted) {
    CSocketBussiness& session = ProgramSession();
    EXPECT_EQ(session.StatusText(), "");
    EXPECT_EQ(ProgramSessionWindows().OwnerWindow(), nullptr);
    EXPECT_EQ(session.Close(true), 0);
}

}  // namespace
}  // namespace verdane
