// Manual-reset events that a thread can wait on together with sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>

namespace verdane {

// A manual-reset event: once Set it stays signalled until Reset. It is a readable file
// descriptor while signalled, so a thread can wait for it and a socket with one poll. Set, Reset
// and the waits may be called from any thread.
class Event {
  public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Cheap enough to ask in a tight loop (no system call).
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }
    // Waits until the event is signalled (true) or timeout passed (false); no timeout waits as
    // long as it takes.
    bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
    int Descriptor() const { return m_fd; }

  private:
    int m_fd;
    std::mutex m_change;  // Set and Reset, so that the flag and the descriptor agree
    std::atomic<bool> m_set{false};
};

// Waits until one of the descriptors is ready (readable, or writable where the descriptor is
// given as negative -1 - fd, or in error) and returns its index; -1 when timeout passed first. No
// timeout waits as long as it takes.
int WaitForAny(std::initializer_list<int> descriptors,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The form of a descriptor that WaitForAny waits on until it is writable.
constexpr int Writable(int fd) { return -1 - fd; }

}  // namespace verdane
