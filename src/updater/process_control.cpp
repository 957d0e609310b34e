#include "updater/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace verdane {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const ByteString& a, const ByteString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

ByteString BaseName(const ByteString& path) {
    size_t slash = path.rfind('/');
    return slash == ByteString::npos ? path : path.substr(slash + 1);
}

// The file's bytes; what was read before an error (a process that ends while its /proc files
// are read makes the read fail), never an exception.
ByteString ReadSmallFile(const std::string& path) {
    ByteString bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buf[4096];
    for (ssize_t n; bytes.size() < (1 << 20) && (n = read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

// The state letter and the short name from /proc/<pid>/stat ("pid (comm) S ...").
bool ReadStat(pid_t pid, char& state, ByteString& comm) {
    ByteString stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == ByteString::npos || close == ByteString::npos || close + 2 >= stat.size())
        return false;
    comm = stat.substr(open + 1, close - open - 1);
    state = stat[close + 2];
    return true;
}

ByteString ProcessFileName(pid_t pid, const ByteString& comm) {
    const std::string dir = "/proc/" + std::to_string(pid);
    char buf[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        ByteString path(buf, static_cast<size_t>(n));
        // A replaced or deleted executable still names the process.
        const ByteString deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return BaseName(path);
    }
    ByteString cmdline = ReadSmallFile(dir + "/cmdline");
    ByteString first = cmdline.substr(0, cmdline.find('\0'));
    if (!first.empty()) return BaseName(first);
    return comm;
}

bool IsGone(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    char state = 0;
    ByteString comm;
    return !ReadStat(pid, state, comm) || state == 'Z' || state == 'X';
}

bool WaitGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (IsGone(pid)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool IsClientFileName(const ByteString& file_name, const ByteString& name) {
    return !name.empty() &&
           (EqualIgnoringCase(file_name, name) || EqualIgnoringCase(file_name, name + ".exe"));
}

std::vector<pid_t> FindProcessesByName(const ByteString& name) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long value = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || value <= 0 || value == self) continue;
        const auto pid = static_cast<pid_t>(value);
        char state = 0;
        ByteString comm;
        if (!ReadStat(pid, state, comm) || state == 'Z' || state == 'X') continue;
        if (IsClientFileName(ProcessFileName(pid, comm), name)) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

EndResult EndProcess(pid_t pid, std::chrono::milliseconds grace,
                     std::chrono::milliseconds kill_wait) {
    if (kill(pid, SIGTERM) != 0)
        return errno == ESRCH ? EndResult::kEnded : EndResult::kNotPermitted;
    if (WaitGone(pid, grace)) return EndResult::kEnded;
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH) return EndResult::kNotPermitted;
    return WaitGone(pid, kill_wait) ? EndResult::kEnded : EndResult::kStillRunning;
}

}  // namespace verdane
