// CSocketBussiness: the session layer above the socket worker. It cuts the received bytes into
// frames, decodes each frame's payload as one MessagePack value, dispatches it by message type,
// reports what the messages mean through callbacks and keeps a status text. It knows nothing of
// windows: whoever holds the session (the desktop program, the command line) decides what a
// login or a reply leads to.
//
// A frame on the byte stream:
//   0xFB 0xFC, payload length L (signed 32-bit little-endian), L payload bytes (one MessagePack
//   value), the sum of the payload bytes modulo 256, 0x0D.
// Every payload is an array whose element 0 is the message type. Type 0 is accepted without
// effect. Type 1 with element 1 == 2 is a login reply whose element 2 is the result (0:
// succeeded); type 1 with any other element 1 is a reply. Other types are skipped. A type-1
// message of fewer than two elements, or a login reply of fewer than three, is dropped without
// effect.
//
// What one frame may cost is bounded by its length: every element a container announces needs
// at least one byte of the payload behind it, so all containers of a payload together announce
// at most L elements (a map's pair counts as two), nested at most kMaxDepth deep, and a payload
// that announces more is discarded before anything is set aside for it. A stop request
// (Close(true)) is seen while a frame is decoded and between frames; the handlers see it
// through StopRequested and the callbacks through their stop event.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/codepage.h"
#include "net/msgpack.h"
#include "net/socket_worker.h"

namespace verdane {

// What the session's messages lead to. Each runs on the connection thread and may wait (for the
// user, for another thread), but must give up once stop is signalled: stopping the session waits
// for the call to return. An empty function does nothing.
struct SessionCallbacks {
    // A login reply with result 0.
    std::function<void(const Event& stop)> login_succeeded;
    // A login reply with another result: the notice to show the user ("登录失败！", "提示"),
    // local code page.
    std::function<void(const ByteString& text, const ByteString& caption, const Event& stop)>
        login_failed;
    // A type-1 message that is not a login reply. Its elements (element 0 the type) stay readable
    // as long as keep is held, which may outlast the call.
    std::function<void(const msgpack::object_array& elements, std::shared_ptr<const void> keep,
                       const Event& stop)>
        reply;
};

class CSocketBussiness : public CSocketWorker {
  public:
    // OnReceive's results.
    static constexpr int kHandled = 0;     // waits for more bytes, or handled the complete frames
    static constexpr int kBadFrame = -1;   // bad header, checksum, payload or type, or a handler
                                           // failed: buffer emptied
    static constexpr int kBadEnding = -3;  // the final byte was not 0x0D: buffer emptied
    static constexpr int kStopped = -4;    // a stop was asked for: the frames left are not handled
    // The deepest nesting of arrays and maps a payload may have.
    static constexpr std::size_t kMaxDepth = 64;

    explicit CSocketBussiness(SessionCallbacks callbacks = {});
    ~CSocketBussiness() override;

    // Forwards to the worker's Start.
    virtual int Start(bool connect_now) { return CSocketWorker::Start(connect_now); }

    // Handles every complete frame in the buffer: kHandled, kBadFrame, kBadEnding or kStopped.
    // Whatever a handler throws is contained: its frame counts as bad.
    int OnReceive() override;
    // Sets the status text to the text of index (0 to 4); another index changes nothing.
    int OnStatus(int index) override;

    // The text of the last status (local code page), empty before the first.
    ByteString StatusText() const;

  protected:
    // What a message leads to; the defaults call the callbacks. A handler that works long
    // checks StopRequested now and then and gives up once it is true.
    virtual void OnLoginSucceeded();
    virtual void OnLoginFailed();
    virtual void OnReply(const msgpack::object_array& elements);

    // True from a stop request (Close(true), destruction) until the connection thread ends.
    bool StopRequested() const { return StopEvent().IsSet(); }

  private:
    using Handler = void (CSocketBussiness::*)(const msgpack::object_array&);
    static const Handler kHandlers[2];

    void HandleType0(const msgpack::object_array& message);
    void HandleType1(const msgpack::object_array& message);
    void HandleLoginReply(const msgpack::object_array& message);
    // Decodes and dispatches one payload: kHandled, kBadFrame (undecodable, a type error, a
    // handler failed) or kStopped.
    int HandlePayload(const char* payload, int length);
    // Zeroes the buffered bytes, empties the buffer and returns result.
    int Discard(int result);

    SessionCallbacks m_callbacks;
    // The message being dispatched (connection thread only), for the reply's keep.
    std::shared_ptr<const msgpack::object_handle> m_message;
    mutable std::mutex m_statusLock;
    ByteString m_status;
};

}  // namespace verdane
