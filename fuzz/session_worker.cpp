// The session with its connection thread, driven through socket pairs: bytes written in the
// chunks the input chooses while the thread receives them, peers that go away, drops, stops and
// restarts, frames built from a short pattern up to the buffer's size. Checked: the frame
// handling's state after every receive, nothing called on the session while it is stopped, and
// that every stop returns (a stop that hangs is caught by libFuzzer's -timeout).
//
// Input: a sequence of operations, each a byte followed by its arguments:
//   0-3  bytes:   n = next byte + 1, then n bytes, written to the connection as they are
//   4    frame:   p = next byte, p prefix bytes, n = next byte + 1, n pattern bytes, r = next two
//                 bytes (little-endian) + 1; a frame whose payload is the prefix and the pattern r
//                 times (cut to the longest payload), written
//   5    peer:    the other end closes the connection; the thread reconnects at once
//   6    drop:    Close(false)
//   7    stop:    Close(true), then Start with connect_now = next byte & 1
// An operation's byte is taken modulo 8.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "net/session.h"
#include "session_checks.h"

namespace {

using namespace std::chrono_literals;
using verdane::CSocketBussiness;
using verdane::Event;

class PairedSession : public CSocketBussiness {
  public:
    PairedSession() { SetPauseUnit(0ms); }
    ~PairedSession() override { Close(true); }

    // How many connections were made so far.
    int Connections() {
        std::lock_guard lock(lock_);
        return connections_;
    }
    // The test's end of the newest connection, -1 before the first. Every end stays open (so
    // that no descriptor number is reused) until CloseEnds.
    int PeerEnd() {
        std::lock_guard lock(lock_);
        return ends_.empty() ? -1 : ends_.back();
    }
    // Waits for a connection made after the first `after`; false when none came within a few
    // seconds.
    bool WaitForConnection(int after) {
        for (int i = 0; i < 5000; ++i) {
            if (Connections() > after) return true;
            connected_.Wait(1ms);
            connected_.Reset();
        }
        return false;
    }
    void CloseEnds() {
        std::lock_guard lock(lock_);
        for (int end : ends_) close(end);
        ends_.clear();
    }
    // While stopped, nothing may be called on the session.
    std::atomic<bool> stopped{true};

  protected:
    int OpenConnection() override {
        if (stopped) std::abort();
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        {
            std::lock_guard lock(lock_);
            ends_.push_back(ends[1]);
            ++connections_;
        }
        connected_.Set();
        return ends[0];
    }
    int OnReceive() override {
        if (stopped) std::abort();
        const int result = CSocketBussiness::OnReceive();
        verdane::fuzzing::CheckAfterReceive(result, Buffer(), BufferedLength());
        return result;
    }
    int OnStatus(int index) override {
        if (stopped) std::abort();
        return CSocketBussiness::OnStatus(index);
    }
    void OnLoginSucceeded() override { ++outcomes_; }
    void OnLoginFailed() override { ++outcomes_; }
    void OnReply(const msgpack::object_array& elements) override {
        for (std::uint32_t i = 0; i < elements.size && !StopRequested(); ++i)
            outcomes_ += elements.ptr[i].type;
    }

  private:
    std::mutex lock_;
    std::vector<int> ends_;
    int connections_ = 0;
    Event connected_;
    unsigned long outcomes_ = 0;
};

// Writes bytes to the connection's end; gives up when the session has dropped it.
void Write(int peer, const std::string& bytes) {
    size_t done = 0;
    while (peer >= 0 && done < bytes.size()) {
        const ssize_t n = send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;  // the session closed it (full buffer, drop, stop)
        }
    }
}

std::string FrameOf(const std::string& prefix, const std::string& pattern, size_t repeats) {
    std::string payload = prefix;
    const size_t longest = CSocketBussiness::kCapacity - 8;
    while (payload.size() < longest && repeats-- > 0) payload += pattern;
    if (payload.size() > longest) payload.resize(longest);
    std::string frame = "\xFB\xFC";
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>(length >> shift);
    unsigned char sum = 0;
    for (char c : payload) sum += static_cast<unsigned char>(c);
    frame += payload;
    frame += static_cast<char>(sum);
    frame += '\x0D';
    return frame;
}

void Start(PairedSession& session, bool connect_now) {
    session.stopped = false;
    session.Start(connect_now);
}

void Stop(PairedSession& session) {
    session.Close(true);
    session.stopped = true;
    session.CloseEnds();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static PairedSession* session = new PairedSession;  // its 5 MB buffer is made once
    size_t pos = 0;
    auto next = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    // Runs change and waits until the session has connected again.
    auto reconnect = [&](auto change) {
        const int made = session->Connections();
        change();
        if (!session->WaitForConnection(made)) std::abort();  // it never connected again
    };
    reconnect([&] { Start(*session, true); });
    while (pos < size) {
        const int peer = session->PeerEnd();
        switch (next() % 8) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const size_t n = std::min<size_t>(next() + 1u, size - pos);
                Write(peer, std::string(reinterpret_cast<const char*>(data + pos), n));
                pos += n;
                break;
            }
            case 4: {
                auto bytes = [&](size_t n) {
                    n = std::min(n, size - pos);
                    pos += n;
                    return std::string(reinterpret_cast<const char*>(data + pos - n), n);
                };
                const std::string prefix = bytes(next());
                const std::string pattern = bytes(next() + 1u);
                size_t repeats = next();
                repeats |= static_cast<size_t>(next()) << 8;
                Write(peer, FrameOf(prefix, pattern, repeats + 1));
                break;
            }
            case 5:
                reconnect([&] { shutdown(peer, SHUT_RDWR); });
                break;
            case 6:
                reconnect([&] { session->Close(false); });
                break;
            case 7: {
                const bool connect_now = next() & 1;
                Stop(*session);
                reconnect([&] { Start(*session, connect_now); });
                break;
            }
        }
    }
    Stop(*session);
    return 0;
}
