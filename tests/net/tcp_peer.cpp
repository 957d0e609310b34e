/*
 * Test helpers for the socket tests. TcpPeer binds a loopback listener and starts an accept thread
 * in its constructor. The thread passes accepted descriptors to the test through a mutex-guarded
 * queue and the queued_ event, and the destructor closes them all once the thread is joined.
 * UnansweringListener fills a zero backlog with its own connection. UnusedPort returns a port that
 * was bound and then closed, and Hex and Frame build the byte strings the tests send.
 */
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace verdane::testing {

namespace {

// A socket listening on a free port of 127.0.0.1 with backlog; its address into *address.
int ListenOnLoopback(int backlog, sockaddr_in* address) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in& a = *address;
    // Zeroing leaves sin_port at 0, so bind picks a free port, which getsockname then reads back
    // into *address.
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, backlog) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        // Any failing step closes the socket, so the throw leaks no descriptor.
        if (listener >= 0) close(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return listener;
}

}  // namespace

TcpPeer::TcpPeer(bool close_at_once) : close_at_once_(close_at_once) {
    sockaddr_in a;
    listener_ = ListenOnLoopback(16, &a);
    port_ = ntohs(a.sin_port);
    // The thread starts last, once listener_ and port_ are set, because Run waits on listener_ at
    // once.
    thread_ = std::thread(&TcpPeer::Run, this);
}

TcpPeer::~TcpPeer() {
    // Setting stop_ makes Run's wait report the second descriptor and end its loop. owned_ is
    // closed only after the join, when Run can no longer append to it.
    stop_.Set();
    thread_.join();
    for (int fd : owned_) close(fd);
    close(listener_);
}

void TcpPeer::Run() {
    while (WaitForAny({listener_, stop_.Descriptor()}) == 0) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(lock_);
        ++accepted_;
        // Connections closed here are still counted in accepted_, so Accepted reports them in this
        // mode.
        if (close_at_once_) {
            close(fd);
            continue;
        }
        // Handed-out descriptors stay in owned_ and are closed by the destructor, so callers of
        // NextConnection must not close them too.
        owned_.push_back(fd);
        queue_.push_back(fd);
        queued_.Set();
    }
}

int TcpPeer::NextConnection(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (!queue_.empty()) {
                const int fd = queue_.front();
                queue_.pop_front();
                return fd;
            }
            // queued_ is reset under the same lock that Run holds while pushing and setting it, so
            // a connection queued after this point sets it again and the wait below wakes.
            queued_.Reset();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On a timeout the queue is checked once more, because a connection may have been queued
        // just before the deadline; if one is there, the next pass returns it.
        if (left.count() <= 0 || !queued_.Wait(left)) {
            std::lock_guard lock(lock_);
            if (queue_.empty()) return -1;
        }
    }
}

int TcpPeer::Accepted() const {
    std::lock_guard lock(lock_);
    return accepted_;
}

bool TcpPeer::Send(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool TcpPeer::ClosedByOtherEnd(int connection, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char scratch[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || WaitForAny({connection}, left) != 0) return false;
        const ssize_t n = recv(connection, scratch, sizeof scratch, 0);
        // A read of 0 is an orderly close, and errors other than EINTR or EAGAIN, such as a reset,
        // also count as closed. Any data read is discarded and the loop waits again.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

UnansweringListener::UnansweringListener() {
    sockaddr_in a;
    // A backlog of 0 holds one connection; the filler takes that place.
    listener_ = ListenOnLoopback(0, &a);
    port_ = ntohs(a.sin_port);
    // The filler's connect takes the one queued place and is never accepted, so later connects
    // find the queue full.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("cannot fill the accept queue");
    }
}

UnansweringListener::~UnansweringListener() {
    close(filler_);
    close(listener_);
}

std::uint16_t UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);  // bound but never listening: refused from now on
    return ntohs(a.sin_port);
}

std::string Hex(const std::string& pairs) {
    std::string bytes;
    for (size_t i = 0; i < pairs.size();) {
        if (pairs[i] == ' ') {
            ++i;
            continue;
        }
        // Each non-space position starts a two-digit pair read in base 16: "0A 1F" gives the bytes
        // 10 and 31.
        bytes += static_cast<char>(std::stoi(pairs.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

std::string Frame(const std::string& payload, int checksum, unsigned char final_byte) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame = "\xFB\xFC";
    // The length goes low byte first: a payload of 300 bytes gives 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>(length >> shift);
    frame += payload;
    unsigned char sum = 0;
    // The sum wraps modulo 256 in an unsigned char. A checksum of -1 selects it; any other value
    // is written as given.
    for (char c : payload) sum += static_cast<unsigned char>(c);
    frame += static_cast<char>(checksum < 0 ? sum : checksum);
    frame += static_cast<char>(final_byte);
    return frame;
}

}  // namespace verdane::testing
