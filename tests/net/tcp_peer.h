// A real TCP server on 127.0.0.1 (ephemeral port) for the connection tests, and a frame builder.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/event.h"

namespace verdane::testing {

// Listens on 127.0.0.1 and accepts every connection on a thread of its own. The connections
// are queued for the test, or closed at once when close_at_once is set.
class TcpPeer {
  public:
    explicit TcpPeer(bool close_at_once = false);
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    // The next accepted connection (its descriptor, owned by the peer), -1 after timeout.
    int NextConnection(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // How many connections were accepted so far.
    int Accepted() const;

    // Sends all of bytes on connection; false on failure.
    static bool Send(int connection, const std::string& bytes);
    // True when the other end closed connection within timeout (anything it sent is skipped).
    static bool ClosedByOtherEnd(int connection,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(3));

  private:
    void Run();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool close_at_once_;
    Event stop_;
    Event queued_;
    mutable std::mutex lock_;
    std::deque<int> queue_;
    std::vector<int> owned_;
    int accepted_ = 0;
    std::thread thread_;
};

// A listener on 127.0.0.1 whose accept queue is full and never emptied: a connect to it gets no
// answer at all (its first packet is dropped), as with a server behind a firewall that drops.
class UnansweringListener {
  public:
    UnansweringListener();
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;
    std::uint16_t Port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;  // the one connection the queue holds
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t UnusedPort();

// Bytes from hexadecimal pairs separated by spaces ("FB FC 04").
std::string Hex(const std::string& pairs);

// A frame around payload: magic, little-endian length, payload, checksum (the sum of the payload
// bytes unless given), final byte.
std::string Frame(const std::string& payload, int checksum = -1, unsigned char final_byte = 0x0D);

// The login replies of the protocol's own example: [1, 2, 0] (succeeded) and [1, 2, 1] (failed).
inline std::string LoginSucceededFrame() { return Hex("FB FC 04 00 00 00 93 01 02 00 96 0D"); }
inline std::string LoginFailedFrame() { return Hex("FB FC 04 00 00 00 93 01 02 01 97 0D"); }

}  // namespace verdane::testing
