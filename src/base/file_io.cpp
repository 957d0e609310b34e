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
#include <optional>
#include <random>
#include <vector>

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
// the system), and there is no name to choose and no rename. WriteUnnamed makes and fills the
// file (0, the errno of a failure, or -1 where the system cannot make one: a file system
// without unnamed files); LinkUnnamed gives it its name (0, the errno of a failure, or -1 where
// the system cannot: no /proc, target made meanwhile). On -1 the caller goes by a temporary
// name.
// write(fd) writes the content: 0 or the errno of the failure. The file is open for reading
// too, so that the content can be copied from it.
template <class Write>
int WriteUnnamed(int at, const char* folder, const Write& write, bool sync, UniqueFd& file) {
    file = UniqueFd(openat(at, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file.valid())
        return errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL ? -1 : errno;
    int error = write(file.get());
    if (!error && sync && fsync(file.get()) != 0) error = errno;
    if (error) file.Reset();
    return error;
}

int LinkUnnamed(UniqueFd& file, int at, const char* target) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
    int error = linkat(AT_FDCWD, self, at, target, AT_SYMLINK_FOLLOW) != 0 ? -1 : 0;
    if (close(file.Release()) != 0 && !error) {
        error = errno;
        unlinkat(at, target, 0);
    }
    return error;
}

int LinkNewFile(int at, const char* folder, const char* target, std::string_view bytes, bool sync) {
    UniqueFd file;
    const int error = WriteUnnamed(
        at, folder, [bytes](int fd) { return WriteAll(fd, bytes); }, sync, file);
    return error ? error : LinkUnnamed(file, at, target);
}

// Writes what produce makes to fd: 0 or the errno of the first write that failed.
int WriteProduced(int fd, const ContentProducer& produce) {
    int error = 0;
    produce([fd, &error](std::string_view piece) {
        if (!error) error = WriteAll(fd, piece);
        return error == 0;
    });
    return error;
}

// Hands the content of the file from (from its start, whatever its offset) to put in pieces: 0,
// or the errno of a failed read. Stops when put returns false.
int ReadPieces(int from, const ContentSink& put) {
    std::vector<char> buffer(kReadChunk);
    for (off_t at = 0;;) {
        const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        at += n;
        if (!put(std::string_view(buffer.data(), static_cast<size_t>(n)))) return 0;
    }
}

// Copies the whole file from to fd: 0 or the errno of a failed read or write.
int CopyWhole(int from, int fd) {
    int error = 0;
    const int read_error = ReadPieces(from, [fd, &error](std::string_view piece) {
        error = WriteAll(fd, piece);
        return error == 0;
    });
    return read_error ? read_error : error;
}

// A new file without a name, open for reading and writing, in $TMPDIR or /tmp: 0 or errno.
int MakeSpool(UniqueFd& file) {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    file = UniqueFd(open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.valid()) return 0;
    // A file system without unnamed files: the C library's, whose name is gone before the
    // file is handed over.
    FILE* f = std::tmpfile();
    if (!f) return errno;
    file = UniqueFd(fcntl(fileno(f), F_DUPFD_CLOEXEC, 0));
    const int error = errno;
    std::fclose(f);
    return file.valid() ? 0 : error;
}

// "/" + name resolved by name onto the absolute path base: "." stays, ".." goes up.
void AppendByName(std::string& base, const std::string& name) {
    if (name.empty() || name == ".") return;
    if (name == "..") {
        const size_t slash = base.rfind('/');
        base.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
        return;
    }
    if (base.back() != '/') base += '/';
    base += name;
}

// Whether the resolved path inner is outer or lies below it.
bool Below(const std::string& inner, const std::string& outer) {
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

// Whether an existing folder on the way from inner up to the root is the existing folder outer
// (which catches a folder that is reached by two paths, such as a bind mount).
bool BelowById(const std::string& inner, const std::string& outer) {
    struct stat target {};
    if (outer.empty() || stat(outer.c_str(), &target) != 0) return false;
    std::string at = inner;
    for (;;) {
        struct stat st {};
        if (stat(at.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino) {
            return true;
        }
        if (at == "/" || at.empty()) return false;
        const size_t slash = at.rfind('/');
        at.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    }
}

// Whether path names an open descriptor rather than a file: it leads, straight or through
// links, into a process's descriptor folder (/dev/stdout, /dev/fd/1, /proc/self/fd/1). Whatever
// that descriptor is (even a regular file a shell opened), it is written through, never
// replaced: replacing would leave the descriptor on a file without a name.
bool NamesADescriptor(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        const size_t slash = at.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : at.substr(0, slash);
        if (char* real = realpath(folder.c_str(), nullptr)) {
            const std::string resolved = real;
            std::free(real);
            if (resolved.rfind("/proc/", 0) == 0 && resolved.size() > 9 &&
                resolved.compare(resolved.size() - 3, 3, "/fd") == 0) {
                return true;
            }
        }
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char target[4096];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        const std::string next(target, static_cast<size_t>(n));
        at = next[0] == '/' ? next : folder + "/" + next;
    }
    return false;
}

}  // namespace

bool ReadLine(std::istream& in, std::string& line, size_t limit, bool* too_long) {
    line.clear();
    bool begun = false, zero = false;
    size_t length = 0;  // of the whole line, kept or not
    char chunk[1 << 16];
    for (;;) {
        // getline stores at most a chunk less one byte; a full chunk (failbit without eofbit)
        // means the line goes on.
        in.getline(chunk, sizeof chunk);
        const size_t got = static_cast<size_t>(in.gcount());
        if (in.bad()) return false;
        const bool end = in.eof();
        const bool full = in.fail() && !end;
        const size_t stored = full || end ? got : got - 1;  // gcount counts the LF taken
        begun = begun || got > 0;
        length += stored;
        if (!zero && line.size() < limit) {
            size_t keep = std::min(stored, limit - line.size());
            if (const void* at = std::memchr(chunk, '\0', keep)) {
                keep = static_cast<size_t>(static_cast<const char*>(at) - chunk) + 1;
                zero = true;
            }
            line.append(chunk, keep);
        }
        if (!full) break;
        in.clear();
    }
    if (begun) in.clear(in.rdstate() & ~std::ios::failbit);
    if (too_long) *too_long = length > limit;
    return begun;
}

std::string ResolvedPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (!here) return {};
        absolute = std::string(here) + "/" + absolute;
        std::free(here);
    }
    // The longest leading part that exists, resolved by the system; the rest by name.
    std::vector<std::string> rest;
    std::string head = absolute;
    for (;;) {
        while (head.size() > 1 && head.back() == '/') head.pop_back();
        if (char* real = realpath(head.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) AppendByName(resolved, *it);
            return resolved;
        }
        if (head == "/") return {};
        const size_t slash = head.rfind('/');
        rest.push_back(head.substr(slash + 1));
        head.resize(slash == 0 ? 1 : slash);
    }
}

bool FoldersOverlap(const std::string& a, const std::string& b) {
    const std::string ra = ResolvedPath(a), rb = ResolvedPath(b);
    if (ra.empty() || rb.empty()) return a == b;
    return Below(ra, rb) || Below(rb, ra) || BelowById(ra, rb) || BelowById(rb, ra);
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::string ra = ResolvedPath(a), rb = ResolvedPath(b);
    if (!ra.empty() && ra == rb) return true;
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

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

SpoolFile::SpoolFile() = default;
SpoolFile::~SpoolFile() = default;

int SpoolFile::Fill(const ContentProducer& produce) {
    int error = MakeSpool(file_);
    if (!error) error = WriteProduced(file_.get(), produce);
    if (error) file_.Reset();
    return error;
}

int SpoolFile::ReadBack(const ContentSink& put) const {
    if (!file_.valid()) return EBADF;
    return ReadPieces(file_.get(), put);
}

struct FileReplacement::State {
    enum Kind { Unnamed, Named, InPlace } kind = Named;
    std::string target;  // the path whose place the content takes
    std::string temp;    // Named: the new file's name
    std::optional<PendingFile> pending;
    UniqueFd file;  // Unnamed: the new file; InPlace: the target, open for writing
    // The content: bytes; or what produce makes (during Prepare only), after which made is a
    // file that holds it whole, when a later step must write it again.
    std::string_view bytes;
    const ContentProducer* produce = nullptr;
    bool produced = false;
    UniqueFd made;
    bool sync = true;
    bool committed = false;

    ~State() {
        if (kind == Named && !committed && !temp.empty()) unlink(temp.c_str());
    }
    int Prepare();
    int PrepareNamed(bool exists, mode_t mode);
    int WriteContent(int fd) const {
        if (made.valid()) return CopyWhole(made.get(), fd);
        if (produce) return WriteProduced(fd, *produce);
        return WriteAll(fd, bytes);
    }
};

// Writes the content into a new file beside the target, under a temporary name that the
// interrupt handler knows before the file exists.
int FileReplacement::State::PrepareNamed(bool exists, mode_t mode) {
    kind = Named;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name_template = folder + "." + name + ".XXXXXX";
    if (name_template.size() >= sizeof g_pending[0]) return ENAMETOOLONG;
    sigset_t block, old_mask;
    sigemptyset(&block);
    for (int sig : kCleanupSignals) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    const int fd = CreateUnique(name_template);
    int error = errno;
    if (fd >= 0) {
        temp = name_template;
        pending.emplace(temp);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    // A folder of the system's such as /proc holds files but takes no new ones: that is a
    // refusal, not a missing file.
    if (fd < 0) return exists && error == ENOENT ? EACCES : error;

    // A new file keeps the permissions it was created with; a replaced one gets the old file's.
    error = exists && fchmod(fd, mode & 07777) != 0 ? errno : 0;
    if (!error) error = WriteContent(fd);
    if (!error && sync && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

int FileReplacement::Prepare(const std::string& path, std::string_view bytes, bool sync) {
    state_ = std::make_unique<State>();
    state_->bytes = bytes;
    state_->sync = sync;
    state_->target = path;
    const int error = state_->Prepare();
    if (error) state_.reset();
    return error;
}

int FileReplacement::Prepare(const std::string& path, const ContentProducer& produce, bool sync) {
    state_ = std::make_unique<State>();
    state_->produce = &produce;
    state_->produced = true;
    state_->sync = sync;
    state_->target = path;
    const int error = state_->Prepare();
    state_->produce = nullptr;
    if (error) state_.reset();
    return error;
}

int FileReplacement::State::Prepare() {
    State& s = *this;
    const std::string path = s.target;
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    const bool descriptor = exists && NamesADescriptor(path);
    if (exists && S_ISLNK(st.st_mode) && !descriptor) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            s.target = real;
            std::free(real);
        }
    }
    exists = exists && stat(s.target.c_str(), &st) == 0;
    if (descriptor && !exists) return EBADF;  // a closed descriptor
    if (exists && S_ISDIR(st.st_mode)) return EISDIR;
    int error = 0;
    if (exists && (!S_ISREG(st.st_mode) || descriptor)) {
        // A device, a pipe, a terminal, a descriptor: what is written goes to it as it is (at
        // the end of a file a descriptor stands for, as a shell's ">>" would have it).
        // Content that is made as it goes waits in a spool file meanwhile.
        s.kind = State::InPlace;
        s.file = UniqueFd(open(s.target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC));
        error = s.file.valid() ? 0 : errno;
        if (!error && s.produce) {
            UniqueFd spool;
            error = MakeSpool(spool);
            if (!error) error = s.WriteContent(spool.get());
            if (!error) s.made = std::move(spool);
        }
    } else if (!exists) {
        s.kind = State::Unnamed;
        const size_t slash = s.target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : s.target.substr(0, slash + 1);
        error = WriteUnnamed(
            AT_FDCWD, folder.c_str(), [&s](int fd) { return s.WriteContent(fd); }, sync, s.file);
        if (error < 0) error = s.PrepareNamed(false, 0);
    } else {
        error = s.PrepareNamed(true, st.st_mode);
    }
    return error;
}

int FileReplacement::Commit() {
    if (!state_) return EBADF;
    State& s = *state_;
    int error = 0;
    switch (s.kind) {
        case State::InPlace:
            error = s.WriteContent(s.file.get());
            if (close(s.file.Release()) != 0 && !error) error = errno;
            break;
        case State::Unnamed:
            // Should it come to a temporary name, made content is copied from this file.
            if (s.produced) {
                s.made = UniqueFd(fcntl(s.file.get(), F_DUPFD_CLOEXEC, 0));
                if (!s.made.valid()) {
                    error = errno;
                    break;
                }
            }
            error = LinkUnnamed(s.file, AT_FDCWD, s.target.c_str());
            // The name was taken meanwhile, or the system cannot link: by a temporary name.
            if (error < 0) error = s.PrepareNamed(false, 0);
            if (error || s.kind == State::Unnamed) break;
            [[fallthrough]];
        case State::Named:
            if (rename(s.temp.c_str(), s.target.c_str()) != 0) error = errno;
            break;
    }
    s.committed = !error;
    state_.reset();
    return error;
}

int ReplaceFile(const std::string& path, std::string_view bytes, bool sync) {
    FileReplacement replacement;
    const int error = replacement.Prepare(path, bytes, sync);
    return error ? error : replacement.Commit();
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
