// Helpers of the updater's tests: a real HTTP server, child processes, waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace verdane::testing {

// The test HTTP server (tests/fixtures/updater/http_server.py) serving root on a free port of
// 127.0.0.1, stopped when the object goes away. With tls it speaks https with a fresh
// self-signed certificate.
class TestHttpServer {
  public:
    explicit TestHttpServer(const std::string& root, bool tls = false);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (https with tls).
    std::string Url(const std::string& path) const;
    // The request targets received so far, in order.
    std::vector<std::string> Requests() const;

  private:
    TempDir log_dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

// The first line (without its end) written to fd, waiting at most timeout for it.
std::string ReadFirstLine(int fd, std::chrono::milliseconds timeout);

// Starts argv[0] (a path) with argv, in the current environment with extra ("NAME=value")
// added or replacing the variable of that name.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {});
// Waits for a child to end; false when it is still running after timeout. Reaps it.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr);
// Ends a child (SIGKILL) and reaps it.
void KillChild(pid_t pid);

// A child process that is ended (SIGKILL) and reaped when the object goes away, unless it
// has ended and been waited for.
class ScopedChild {
  public:
    explicit ScopedChild(pid_t pid) : pid_(pid) {}
    ~ScopedChild();
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the child to end; false when it still runs after timeout.
    bool Wait(std::chrono::milliseconds timeout, int* status = nullptr);

  private:
    pid_t pid_;
};

// Polls pred (serving Qt's events when there is an application) until it holds; false on
// timeout.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// A Qt application object for in-process dialogs (created once).
void EnsureQtApplication();

// Points this process's private temp folder at a fresh folder (TMPDIR, no XDG_RUNTIME_DIR)
// and keeps proxies away from 127.0.0.1. Returns the private folder (ending with "/").
std::string IsolatePrivateFolder(const TempDir& tmp);

}  // namespace verdane::testing
