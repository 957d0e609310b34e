// CSocketBussiness: the session layer above the socket worker. It cuts the received bytes into
// frames, decodes each frame's payload as one MessagePack value, dispatches it by message type,
// reports logins to the owner window and keeps a status text.
//
// A frame on the byte stream:
//   0xFB 0xFC, payload length L (signed 32-bit little-endian), L payload bytes (one MessagePack
//   value), the sum of the payload bytes modulo 256, 0x0D.
// Every payload is an array whose element 0 is the message type. Type 0 is accepted without
// effect. Type 1 with element 1 == 2 is a login reply whose element 2 is the result (0:
// succeeded); type 1 with any other element 1 is a reply for the reply window. Other types are
// skipped. A type-1 message of fewer than two elements, or a login reply of fewer than three, is
// dropped without effect.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "base/codepage.h"
#include "net/msgpack.h"
#include "net/socket_worker.h"
#include "toolkit/win_defs.h"

namespace verdane {

// The window messages the session sends.
inline constexpr UINT WM_LOGIN_SUCCEEDED = WM_USER + 101;  // wParam 0, lParam 0
// wParam 0, lParam the address of the reply's first element (const msgpack::object*), valid only
// while the message is handled.
inline constexpr UINT WM_SESSION_REPLY = WM_USER + 114;

// How the session reaches windows, which live on the windows' (UI) thread. Both calls are made on
// the connection thread and return once the windows' thread has handled them (the message was
// handled, the box dismissed). They give up, doing nothing, when stop is signalled before the
// windows' thread has taken them up: stopping the session never waits for a windows' thread
// that may itself be waiting for the session to stop. An empty function reaches no window.
struct WindowBridge {
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, const Event& stop)> send_message;
    std::function<UINT(HWND owner, ByteString text, ByteString caption, const Event& stop)>
        message_box;
};

class CSocketBussiness : public CSocketWorker {
  public:
    // onReceive's results.
    static constexpr int kHandled = 0;     // waits for more bytes, or handled the complete frames
    static constexpr int kBadFrame = -1;   // bad header, checksum, payload or type: buffer emptied
    static constexpr int kBadEnding = -3;  // the final byte was not 0x0D: buffer emptied
    // The deepest nesting of arrays and maps a payload may have.
    static constexpr std::size_t kMaxDepth = 64;

    explicit CSocketBussiness(WindowBridge windows = {});
    ~CSocketBussiness() override;

    // Forwards to the worker's Start.
    virtual int Start(bool connect_now) { return CSocketWorker::Start(connect_now); }

    // Handles every complete frame in the buffer: kHandled, kBadFrame or kBadEnding.
    int OnReceive() override;
    // Sets the status text to the text of index (0 to 4); another index changes nothing.
    int OnStatus(int index) override;

    // The text of the last status (local code page), empty before the first.
    ByteString StatusText() const;

    // The window that hears of logins (and owns the login-failed box), and the window that
    // receives other replies; null reaches no window (the box is shown without an owner).
    void SetOwnerWindow(HWND owner) { m_owner = owner; }
    void SetReplyWindow(HWND reply) { m_reply = reply; }
    HWND OwnerWindow() const { return m_owner; }
    HWND ReplyWindow() const { return m_reply; }

  protected:
    // What a message leads to. The defaults send WM_LOGIN_SUCCEEDED to the owner window, show
    // "登录失败！" / "提示" over it, and send WM_SESSION_REPLY with elements.ptr to the reply
    // window, all through the window bridge.
    virtual void OnLoginSucceeded();
    virtual void OnLoginFailed();
    virtual void OnReply(const msgpack::object_array& elements);

  private:
    using Handler = void (CSocketBussiness::*)(const msgpack::object_array&);
    static const Handler kHandlers[2];

    void HandleType0(const msgpack::object_array& message);
    void HandleType1(const msgpack::object_array& message);
    void HandleLoginReply(const msgpack::object_array& message);
    // Decodes and dispatches one payload; false when it cannot be decoded or has a type error.
    bool HandlePayload(const char* payload, int length);
    // Zeroes the buffered bytes, empties the buffer and returns result.
    int Discard(int result);

    WindowBridge m_windows;
    std::atomic<HWND> m_owner{nullptr};
    std::atomic<HWND> m_reply{nullptr};
    mutable std::mutex m_statusLock;
    ByteString m_status;
};

}  // namespace verdane
