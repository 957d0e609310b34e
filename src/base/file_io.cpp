#include "base/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <mutex>
#include <random>

#include "base/large_memory.h"

namespace verdane {
namespace {

// The new files being written by ReplaceFile (one per thread that is writing), removed by the
// signal handler. Fixed buffers, so the handler reads nothing that may be freed; a slot's flag
// is set only once its name is complete.
constexpr size_t kPendingSlots = 64;
char g_pending[kPendingSlots][4096];
std::atomic<bool> g_slot_used[kPendingSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr size_t kReadChunk = size_t{1} << 20;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePendingAndDie(int sig) {
    for (size_t i = 0; i < kPendingSlots; ++i) {
        if (g_slot_used[i].load()) unlink(g_pending[i]);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The handlers stay installed while any thread has a pending file; slots are handed out under
// the same lock.
std::mutex g_pending_lock;
std::condition_variable g_slot_freed;
size_t g_pending_count = 0;
struct sigaction g_old_actions[std::size(kCleanupSignals)];

// Removes the new file if the program is interrupted while it exists.
class PendingFile {
  public:
    explicit PendingFile(const std::string& path) {
        std::unique_lock lock(g_pending_lock);
        g_slot_freed.wait(lock, [] { return g_pending_count < kPendingSlots; });
        while (g_slot_used[slot_].load()) ++slot_;
        std::memcpy(g_pending[slot_], path.c_str(), path.size() + 1);
        if (g_pending_count++ == 0) {
            struct sigaction sa {};
            sa.sa_handler = RemovePendingAndDie;
            sigemptyset(&sa.sa_mask);
            for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
                sigaction(kCleanupSignals[i], nullptr, &g_old_actions[i]);
                // A signal the caller chose to ignore stays ignored.
                if (g_old_actions[i].sa_handler != SIG_IGN)
                    sigaction(kCleanupSignals[i], &sa, nullptr);
            }
        }
        g_slot_used[slot_].store(true);
    }
    ~PendingFile() {
        std::lock_guard lock(g_pending_lock);
        g_slot_used[slot_].store(false);
        if (--g_pending_count == 0) {
            for (size_t i = 0; i < std::size(kCleanupSignals); ++i)
                sigaction(kCleanupSignals[i], &g_old_actions[i], nullptr);
        }
        g_slot_freed.notify_one();
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

  private:
    size_t slot_ = 0;
};

// Creates a new file named by template (its last six characters "XXXXXX" replaced by random
// ones until the name is free), with the permissions a new file gets: 0666 less the process's
// umask, applied by the system as it creates the file. (Asking for the umask means setting it,
// which would change it for every other thread for that moment: a folder or file created there
// and then would be writable by all.) Returns the descriptor or -1 with errno set.
int CreateUnique(std::string& name) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const size_t at = name.size() - 6;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint64_t bits = random();
        for (size_t k = 0; k < 6; ++k, bits >>= 6)
            name[at + k] = kChars[bits % (sizeof kChars - 1)];
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Reads in up to limit bytes (one more tells that there are more), the first read asking for
// first bytes, the others for a chunk each. read_some(to, want) fills to with up to want bytes,
// fewer only at the end, and returns how many, or -1 with errno set.
template <typename ReadSome>
ReadOutcome ReadChunks(ReadSome read_some, std::string& bytes, size_t limit, size_t first) {
    bytes.clear();
    for (size_t want = std::min(first, limit + 1);;
         want = std::min(kReadChunk, limit + 1 - bytes.size())) {
        const size_t old = bytes.size();
        bytes.resize(old + want);
        const ssize_t got = read_some(bytes.data() + old, want);
        if (got < 0) {
            const int error = errno;
            bytes.resize(old);
            return {ReadOutcome::Failed, error};
        }
        bytes.resize(old + static_cast<size_t>(got));
        const void* zero = std::memchr(bytes.data() + old, '\0', static_cast<size_t>(got));
        if (zero) {
            bytes.resize(static_cast<const char*>(zero) - bytes.data() + 1);
            return {};
        }
        if (bytes.size() > limit) return {ReadOutcome::TooLarge, 0};
        if (static_cast<size_t>(got) < want) return {};
    }
}

// size: how many bytes the file holds by its fstat, or 0 when that is not known (not a regular
// file, or a file of the system's that says 0); reading stops there without asking for the end.
ReadOutcome ReadDescriptor(int fd, size_t size, std::string& bytes, size_t limit, size_t first) {
    size_t to_end = size ? size : SIZE_MAX;
    return ReadChunks(
        [fd, &to_end](char* to, size_t want) -> ssize_t {
            size_t got = 0;
            while (got < want && to_end != 0) {
                const ssize_t n = read(fd, to + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return -1;
                if (n == 0) break;
                got += static_cast<size_t>(n);
                to_end -= std::min(to_end, static_cast<size_t>(n));
            }
            return static_cast<ssize_t>(got);
        },
        bytes, limit, first);
}

// The way of ReplaceFile for a path that does not exist yet: bytes go into a file without a
// name in the folder (at, folder), which is then linked whole as (at, target). Nothing is left
// behind whatever happens before (an interrupted or killed program's unnamed file is freed by
// the system), and there is no name to choose and no rename. Returns 0 or the errno of a
// failure, or -1 where the system cannot do it (a file system without unnamed files, no /proc,
// target made meanwhile): the caller then goes by a temporary name.
int LinkNewFile(int at, const char* folder, const char* target, std::string_view bytes, bool sync) {
    const int fd = openat(at, folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL ? -1 : errno;
    int error = WriteAll(fd, bytes);
    if (!error && sync && fsync(fd) != 0) error = errno;
    if (!error) {
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, at, target, AT_SYMLINK_FOLLOW) != 0) error = -1;
    }
    if (close(fd) != 0 && !error) {
        error = errno;
        unlinkat(at, target, 0);
    }
    return error;
}

}  // namespace

void UniqueFd::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

ReadOutcome ReadStream(std::istream& in, std::string& bytes, size_t limit) {
    return ReadChunks(
        [&in](char* to, size_t want) -> ssize_t {
            errno = 0;
            in.read(to, static_cast<std::streamsize>(want));
            if (in.bad()) return -1;
            return static_cast<ssize_t>(in.gcount());
        },
        bytes, limit, kReadChunk);
}

ReadOutcome ReadFileBytes(const std::string& path, std::string& bytes, size_t limit) {
    return ReadFileBytesAt(AT_FDCWD, path, bytes, limit);
}

ReadOutcome ReadFileBytesAt(int folder, const std::string& name, std::string& bytes, size_t limit) {
    bytes.clear();
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {ReadOutcome::Failed, errno};
    struct stat st {};
    ReadOutcome outcome;
    if (fstat(fd, &st) != 0) {
        outcome = {ReadOutcome::Failed, errno};
    } else if (S_ISDIR(st.st_mode)) {
        outcome = {ReadOutcome::Failed, EISDIR};
    } else if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
        // A file whose size is known is read in one go, as far as that size (what it gains
        // meanwhile is not read); a short article then costs no chunk of room and one read.
        const size_t size = static_cast<size_t>(st.st_size);
        bytes.reserve(size + 1);
        MakePagesNow(bytes.data(), size + 1);
        outcome = ReadDescriptor(fd, size, bytes, limit, size + 1);
    } else {
        outcome = ReadDescriptor(fd, 0, bytes, limit, kReadChunk);
    }
    close(fd);
    return outcome;
}

int ReplaceFile(const std::string& path, std::string_view bytes, bool sync) {
    std::string target = path;
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        exists = stat(target.c_str(), &st) == 0;
    }
    if (exists && S_ISDIR(st.st_mode)) return EISDIR;

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!exists) {
        const int error = LinkNewFile(AT_FDCWD, folder.empty() ? "." : folder.c_str(),
                                      target.c_str(), bytes, sync);
        if (error >= 0) return error;
    }
    std::string temp = folder + "." + name + ".XXXXXX";
    if (temp.size() >= sizeof g_pending[0]) return ENAMETOOLONG;

    // The interrupt handler must know the name before the file exists.
    sigset_t block, old_mask;
    sigemptyset(&block);
    for (int sig : kCleanupSignals) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    const int fd = CreateUnique(temp);
    const int open_error = errno;
    std::optional<PendingFile> pending;
    if (fd >= 0) pending.emplace(temp);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (fd < 0) return open_error;

    // A new file keeps the permissions it was created with; a replaced one gets the old file's.
    int error = exists && fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
    if (!error) error = WriteAll(fd, bytes);
    if (!error && sync && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error) unlink(temp.c_str());
    return error;
}

int ReplaceFileAt(int folder, const std::string& folder_path, const std::string& name,
                  std::string_view bytes, bool sync) {
    // Mostly the name is new: the unnamed file is made and linked without looking first. The
    // link fails on any name already there (a file, a link, a folder), which then goes the way
    // of ReplaceFile.
    const int error = LinkNewFile(folder, ".", name.c_str(), bytes, sync);
    if (error >= 0) return error;
    return ReplaceFile(folder_path + "/" + name, bytes, sync);
}

}  // namespace verdane
