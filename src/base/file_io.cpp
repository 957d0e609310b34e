#include "base/file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <mutex>
#include <random>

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
        for (size_t k = 0; k < 6; ++k, bits >>= 6) name[at + k] = kChars[bits % (sizeof kChars - 1)];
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
// first bytes, the others for a chunk each.
ReadOutcome ReadChunks(std::istream& in, std::string& bytes, size_t limit, size_t first) {
    bytes.clear();
    for (size_t want = std::min(first, limit + 1);;
         want = std::min(kReadChunk, limit + 1 - bytes.size())) {
        const size_t old = bytes.size();
        bytes.resize(old + want);
        errno = 0;
        in.read(bytes.data() + old, static_cast<std::streamsize>(want));
        const int error = errno;
        const size_t got = static_cast<size_t>(in.gcount());
        bytes.resize(old + got);
        if (in.bad()) return {ReadOutcome::Failed, error};
        const void* zero = std::memchr(bytes.data() + old, '\0', got);
        if (zero) {
            bytes.resize(static_cast<const char*>(zero) - bytes.data() + 1);
            return {};
        }
        if (bytes.size() > limit) return {ReadOutcome::TooLarge, 0};
        if (in.eof() || got < want) return {};
    }
}

}  // namespace

ReadOutcome ReadStream(std::istream& in, std::string& bytes, size_t limit) {
    return ReadChunks(in, bytes, limit, kReadChunk);
}

ReadOutcome ReadFileBytes(const std::string& path, std::string& bytes, size_t limit) {
    bytes.clear();
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return {ReadOutcome::Failed, errno};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {ReadOutcome::Failed, EISDIR};
    // A file whose size is known is read in one go, asking for one byte more to see its end
    // (or that it grew); a short article then costs no chunk of room.
    if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
        const size_t size = static_cast<size_t>(st.st_size);
        bytes.reserve(size + 1);
        return ReadChunks(in, bytes, limit, size + 1);
    }
    return ReadStream(in, bytes, limit);
}

int ReplaceFile(const std::string& path, std::string_view bytes, bool sync) {
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return EISDIR;

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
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

}  // namespace verdane
