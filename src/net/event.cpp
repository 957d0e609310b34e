#include "net/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace verdane {

Event::Event() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) throw std::runtime_error("eventfd failed");
}

Event::~Event() { close(m_fd); }

void Event::Set() {
    const std::uint64_t one = 1;
    std::lock_guard lock(m_change);
    // The counter cannot overflow in practice; a full counter is signalled anyway.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_set.store(true, std::memory_order_release);
}

void Event::Reset() {
    std::lock_guard lock(m_change);
    m_set.store(false, std::memory_order_release);
    std::uint64_t value = 0;
    while (read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::Wait(std::optional<std::chrono::milliseconds> timeout) const {
    return WaitForAny({m_fd}, timeout) == 0;
}

int WaitForAny(std::initializer_list<int> descriptors,
               std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> fds;
    for (int d : descriptors) {
        fds.push_back(d >= 0 ? pollfd{d, POLLIN, 0} : pollfd{-1 - d, POLLOUT, 0});
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        int wait_ms = -1;
        if (timeout) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int n = poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) return static_cast<int>(i);
        }
    }
}

}  // namespace verdane
