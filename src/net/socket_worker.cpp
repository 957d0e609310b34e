#include "net/socket_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace verdane {
namespace {

// A new IPv4 TCP socket with the two options every connection uses, -1 on failure.
int NewSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    const int nodelay = 1, window = 65535;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    return fd;
}

// Connects fd to address. The connect gives up when stop or drop is signalled first or timeout
// passes.
bool Connect(int fd, const sockaddr_in& address, const Event& stop, const Event& drop,
             std::chrono::milliseconds timeout) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        const int ready = WaitForAny({Writable(fd), stop.Descriptor(), drop.Descriptor()}, timeout);
        int error = 0;
        socklen_t length = sizeof error;
        connected =
            ready == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    fcntl(fd, F_SETFL, flags);
    return connected;
}

}  // namespace

CSocketWorker::CSocketWorker() : m_buffer(new char[kCapacity + 1]()) {}

CSocketWorker::~CSocketWorker() { Close(true); }

bool CSocketWorker::SetServer(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return false;
    SetServer(a);
    return true;
}

void CSocketWorker::SetServer(const sockaddr_in& address) { m_server = address; }

void CSocketWorker::CloseSocket() {
    if (m_socket >= 0) {
        shutdown(m_socket, SHUT_RDWR);
        close(m_socket);
    }
    m_socket = -1;
}

int CSocketWorker::Start(bool connect_now) {
    int result = -1;
    if (m_thread.joinable()) Close(true);
    CloseSocket();
    m_stop.Reset();
    m_stopped.Reset();
    m_drop.Reset();
    m_target = m_server;
    if (connect_now) {
        m_socket = OpenConnection();
        if (m_socket >= 0) {
            OnConnected();
            result = 0;
        }
    } else {
        // The thread finds no connection and, with no pause, makes its first attempt at once.
        m_pause = 0;
    }
    m_thread = std::thread(&CSocketWorker::Run, this);
    return result;
}

int CSocketWorker::Close(bool stop_thread) {
    if (!stop_thread) {
        // The connection thread drops its connection itself and reconnects after the pause.
        m_drop.Set();
        if (!m_thread.joinable()) {
            CloseSocket();
            m_length = 0;
        }
        return 0;
    }
    m_stop.Set();
    if (m_thread.joinable()) {
        m_stopped.Wait();
        m_thread.join();
    }
    CloseSocket();
    m_length = 0;
    m_stopped.Reset();
    return 0;
}

void CSocketWorker::Run() {
    while (!m_stop.IsSet()) {
        if (m_socket < 0) {
            if (m_stop.Wait(m_pause * m_pauseUnit)) break;
            m_pause = kReconnectPause;
            OnStatus(0);
            m_length = 0;
            // A drop asked for before this attempt concerned the connection that is gone.
            m_drop.Reset();
            m_socket = OpenConnection();
            if (m_socket < 0) continue;
            OnConnected();
        }
        Receive();
    }
    CloseSocket();
    m_length = 0;
    m_stopped.Set();
    m_stop.Reset();
}

int CSocketWorker::Receive() {
    if (m_socket < 0) return -1;
    if (m_length < 0) m_length = 0;
    const int room = kCapacity - m_length;
    ssize_t received = 0;
    // A full buffer leaves no room: that ends the connection like a peer that closed it.
    if (room > 0 && WaitForAny({m_socket, m_stop.Descriptor(), m_drop.Descriptor()}) == 0) {
        do {
            received = recv(m_socket, m_buffer.get() + m_length, room, 0);
        } while (received < 0 && errno == EINTR);
    }
    if (received > 0) {
        m_length += static_cast<int>(received);
        OnReceive();
        return 0;
    }
    m_length = 0;
    CloseSocket();
    return -1;
}

int CSocketWorker::OpenConnection() {
    const int fd = NewSocket();
    if (fd < 0) return -1;
    if (!Connect(fd, m_target, m_stop, m_drop, kConnectTimeout * m_pauseUnit)) {
        close(fd);
        return -1;
    }
    return fd;
}

int CSocketWorker::OnReceive() {
    m_length = 0;
    return 0;
}

int CSocketWorker::OnConnected() { return 0; }

int CSocketWorker::OnStatus(int) { return 0; }

}  // namespace verdane
