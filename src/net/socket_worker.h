// CSocketWorker: a receive-only TCP client with a connection thread that connects, receives
// and reconnects after a pause.
//
// The worker owns one IPv4 stream socket, a receive buffer of kCapacity bytes allocated once,
// and the connection thread. Received bytes accumulate at the start of the buffer until a
// derived class consumes them in OnReceive. OnReceive, OnConnected and OnStatus run on the
// connection thread (except the OnConnected call that Start makes when it connects at once).
//
// Start, Close, SetServer and the destructor belong to one controlling thread. Every blocking
// step of the connection thread (the reconnect pause, a connect, a receive) also waits for the
// stop request, so Close(true) and the destructor end the thread at once; no thread is ever
// killed, so what a derived class does on the connection thread (OnReceive and what it calls)
// must likewise look at the stop request (StopEvent) in anything that waits or works long. Only the
// connection thread touches its socket while it runs, and the buffered length is written by one
// thread at a time. A class that derives from the worker must call Close(true) in its own
// destructor, so that the thread stops before the derived part goes.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/event.h"

namespace verdane {

class CSocketWorker {
  public:
    // At most this many bytes are ever buffered.
    static constexpr int kCapacity = 5'000'000;
    // Seconds between a lost or failed connection and the next attempt.
    static constexpr std::int16_t kReconnectPause = 10;
    // Seconds a connect may take before the attempt counts as failed.
    static constexpr int kConnectTimeout = 5;

    CSocketWorker();
    virtual ~CSocketWorker();
    CSocketWorker(const CSocketWorker&) = delete;
    CSocketWorker& operator=(const CSocketWorker&) = delete;

    // One blocking receive into the free part of the buffer, then OnReceive: 0 after bytes
    // arrived, -1 when there is no connection or it ended (the socket is closed and the buffer
    // emptied). Called by the connection thread.
    virtual int Receive();
    // Called after bytes were appended; consumes what it can. The default discards everything.
    virtual int OnReceive();
    // Called after every successful connect. The default does nothing.
    virtual int OnConnected();
    // Called with 0 before every connection attempt of the thread. The default does nothing.
    virtual int OnStatus(int index);

    // Starts (or restarts) the connection thread. With connect_now it first connects on the
    // calling thread, waiting at most kConnectTimeout seconds: 0 when that succeeded, -1
    // otherwise (the thread tries again after the pause). Without, the thread's first attempt
    // follows at once; the result is -1.
    int Start(bool connect_now);
    // Drops the connection, always 0. With stop_thread the connection thread also ends before
    // Close returns; without, it reconnects after the pause.
    int Close(bool stop_thread);

    // The server every connection attempt uses, taken by the next Start. False when address is
    // not a dotted IPv4 address.
    bool SetServer(const char* address, std::uint16_t port);
    void SetServer(const sockaddr_in& address);

  protected:
    // The buffer and its valid length, for OnReceive (connection thread only).
    char* Buffer() { return m_buffer.get(); }
    int BufferedLength() const { return m_length; }
    void SetBufferedLength(int length) { m_length = length; }
    // Signalled while the controlling thread asks the connection thread to end; whatever the
    // connection thread waits for should also wait for this.
    const Event& StopEvent() const { return m_stop; }
    // For tests: how long one second of the reconnect pause and the connect timeout lasts.
    void SetPauseUnit(std::chrono::milliseconds unit) { m_pauseUnit = unit; }
    // Makes one connection attempt (on the connection thread, or on the calling thread for
    // Start(true)): a connected stream socket that the worker owns from then on, or -1. The
    // default connects a TCP socket to the server, giving up when a stop or a drop is asked for
    // or kConnectTimeout passes. Another kind of connection (a socket pair in tests) overrides it.
    virtual int OpenConnection();

  private:
    void Run();
    void CloseSocket();

    int m_socket = -1;
    sockaddr_in m_server{};  // as set by SetServer
    sockaddr_in m_target{};  // what the running thread connects to
    std::unique_ptr<char[]> m_buffer;
    std::int32_t m_length = 0;
    std::thread m_thread;
    Event m_stop;     // asks the thread to end
    Event m_stopped;  // the thread has ended
    Event m_drop;     // asks the thread to drop its connection (Close(false))
    std::int16_t m_pause = kReconnectPause;
    std::chrono::milliseconds m_pauseUnit{1000};
};

}  // namespace verdane
