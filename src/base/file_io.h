// Descriptors that close themselves, reading whole inputs with a size limit, and replacing a
// file so that it is never left half written.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/codepage.h"

namespace verdane {

// A descriptor closed with the object.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset();

  private:
    int fd_ = -1;
};

// The most an input (an article, a word list) may hold: 1 GiB, far beyond any real text.
inline constexpr size_t kMaxInputBytes = size_t{1} << 30;

// How reading an input ended.
struct ReadOutcome {
    enum Kind { Ok, TooLarge, Failed } kind = Ok;
    int error = 0;  // errno when Failed (0 when the system gave none)
};

// Reads in to its end into bytes (emptied first), at most limit bytes: one more makes the read
// end as TooLarge. Reading stops early at the first zero byte, which is kept as the last byte of
// bytes: a text never holds one, and the caller refuses it where it stands. A failure of the
// stream (a closed descriptor, a folder) is Failed with the system's errno, never an exception.
ReadOutcome ReadStream(std::istream& in, std::string& bytes, size_t limit = kMaxInputBytes);

// The same for the file at path (as the file system spells it).
ReadOutcome ReadFileBytes(const std::string& path, std::string& bytes,
                          size_t limit = kMaxInputBytes);
// The same for the file name in the open folder folder (a descriptor, or AT_FDCWD), which
// spares the system the walk along a long path to it for each of many files.
ReadOutcome ReadFileBytesAt(int folder, const std::string& name, std::string& bytes,
                            size_t limit = kMaxInputBytes);

// Replaces the file at path with bytes so that path holds either its old content or all of
// bytes, also after a full disk, a write error or an interrupt. A path that does not exist yet
// gets a file written without a name and then linked there whole; an existing one (or where the
// system cannot do that) a new file in the same folder, synced and then renamed over path
// (SIGINT, SIGTERM, SIGHUP remove that file before the program ends). A link at path is
// followed: the file it points at is replaced. An existing file keeps its permission bits; a new
// one gets 0666 less the umask. Returns 0, or the errno of the failure, after which path is
// untouched and nothing is left behind. Threads may replace files at the same time. Without sync
// the new file is not synced before it takes path's place: for a caller that writes many files
// and syncs them all at the end (an interrupted program still leaves each path whole, only a
// system crash before that sync may not).
int ReplaceFile(const std::string& path, std::string_view bytes, bool sync = true);

// ReplaceFile for the file name (no slash) in the open folder folder, which folder_path names:
// the same, with the look-ups of a new file made from the folder's descriptor.
int ReplaceFileAt(int folder, const std::string& folder_path, const std::string& name,
                  std::string_view bytes, bool sync = true);

}  // namespace verdane
