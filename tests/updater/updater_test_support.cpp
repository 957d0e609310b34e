/*
 * Runs test helpers as child processes: a Python HTTP server (over TLS with a certificate that
 * openssl makes first), plus generic spawn, wait and kill helpers that the server itself uses. The
 * server prints its port as the first line of its stdout, which the parent reads through a pipe.
 * The server writes its request log into a temp folder that the object owns. WaitUntil polls a
 * predicate while serving Qt events, and IsolatePrivateFolder changes the process environment
 * before calling PrivateTempFolder.
 */
#include "updater_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/temp_folder.h"

// The process environment, passed to posix_spawnp and scanned by Spawn to build a child's
// environment.
extern char** environ;

namespace verdane::testing {

TestHttpServer::TestHttpServer(const std::string& root, bool tls) : tls_(tls) {
    std::vector<std::string> args = {"python3", VERDANE_FIXTURES_DIR "/updater/http_server.py",
                                     root, log_dir_.File("requests.log")};
    if (tls) {
        const std::string cert = log_dir_.File("cert.pem"), key = log_dir_.File("key.pem");
        // ScopedChild kills and reaps openssl if the wait below times out and the constructor
        // throws.
        ScopedChild openssl(Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                                   "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert}));
        int status = -1;
        if (!openssl.Wait(std::chrono::milliseconds(30000), &status) || status != 0)
            throw std::runtime_error("openssl could not make a certificate");
        args.push_back(cert);
        args.push_back(key);
    }
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of children; dup2 onto fd 1 yields a descriptor without
    // close-on-exec, so python inherits only its stdout.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read see end-of-file if python exits without printing a
    // port, so ReadFirstLine returns early instead of waiting out the timeout.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start python3");
    }
    // atoi gives 0 for an empty or non-numeric line, which the check below rejects.
    port_ = std::atoi(ReadFirstLine(out[0], std::chrono::milliseconds(15000)).c_str());
    close(out[0]);
    if (port_ <= 0) throw std::runtime_error("test HTTP server did not start");
}

TestHttpServer::~TestHttpServer() {
    // The server is killed outright, then reaped by waitpid so no zombie remains.
    if (pid_ > 0) KillChild(pid_);
}

// Each poll gets the full timeout again, so trickling output can stretch the total wait. Bytes
// after the newline are dropped: "8123\nrest" returns "8123".
std::string ReadFirstLine(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    pollfd pfd{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos &&
           poll(&pfd, 1, static_cast<int>(timeout.count())) > 0) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

std::string TestHttpServer::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> TestHttpServer::Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log_dir_.File("requests.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    // extra replaces variables of the same name.
    std::vector<std::string> env_strings = extra;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        // The name keeps its '=', so extra "PATH=…" replaces PATH but not PATHX.
        std::string name = var.substr(0, var.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env_strings.push_back(var);
    }
    std::vector<char*> env, argv;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    // args is const, so a mutable copy supplies the char* entries argv needs.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path. On failure, -1 is returned, and
    // ScopedChild treats that as having nothing to wait for.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
    return pid;
}

bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            if (status) *status = st;
            return true;
        }
        // A waitpid error counts as ended (true). A timeout of 0 checks once, then returns false
        // if the child is still running.
        if (r < 0 || std::chrono::steady_clock::now() >= end) return r < 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void KillChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

ScopedChild::~ScopedChild() {
    // A zero timeout reaps a child that has already ended; otherwise the child is killed.
    if (pid_ > 0 && !WaitChild(pid_, std::chrono::milliseconds(0))) KillChild(pid_);
}

bool ScopedChild::Wait(std::chrono::milliseconds timeout, int* status) {
    if (pid_ <= 0) return true;
    if (!WaitChild(pid_, timeout, status)) return false;
    // Clearing pid_ keeps the destructor and later calls from touching a reaped pid that the
    // system may reuse.
    pid_ = -1;
    return true;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void EnsureQtApplication() {
    // These are static because Qt requires argc and argv to stay valid for as long as the
    // application object lives, and this object is never deleted.
    static int argc = 1;
    static char name[] = "updater_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

std::string IsolatePrivateFolder(const TempDir& tmp) {
    // These settings hold for the whole process and for children spawned with environ. Both
    // spellings of no_proxy are set because programs differ in which one they read.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return PrivateTempFolder();
}

}  // namespace verdane::testing
