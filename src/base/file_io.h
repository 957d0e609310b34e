// Descriptors that close themselves, reading whole inputs with a size limit, and replacing a
// file so that it is never left half written.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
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

// Reads one line of in (up to LF, which is not kept) into line, keeping at most limit bytes, and
// nothing after a zero byte (which is kept as the line's last byte: a text never holds one): the
// rest is read and dropped, so a line without end (or /dev/zero) never takes more memory than
// that. False at the end of in when no line was begun. *too_long (if given) tells whether the
// line was longer than limit.
bool ReadLine(std::istream& in, std::string& line, size_t limit, bool* too_long = nullptr);

// path as an absolute path with every link, "." and ".." resolved as far as it exists; the part
// below that does not exist (yet) is added with its "." and ".." resolved by name, as creating
// the folders would go. Empty when the current folder cannot be told.
std::string ResolvedPath(const std::string& path);

// Whether the folders a and b (either may not exist yet) are one folder or one lies inside the
// other, however they are spelled (links, "..", "//", trailing slashes, a folder mounted twice).
bool FoldersOverlap(const std::string& a, const std::string& b);

// Whether the paths a and b name one file: the same resolved path, or one existing file.
bool SameFile(const std::string& a, const std::string& b);

// Replaces the file at path with bytes so that path holds either its old content or all of
// bytes, also after a full disk, a write error or an interrupt. A path that does not exist yet
// gets a file written without a name and then linked there whole; an existing one (or where the
// system cannot do that) a new file in the same folder, synced and then renamed over path
// (SIGINT, SIGTERM, SIGHUP remove that file before the program ends). A link at path is
// followed: the file it points at is replaced. Only a regular file (or a missing name) is
// replaced so; anything else (a device such as /dev/null, a pipe, a terminal) and a path that
// stands for an open descriptor (/dev/stdout, /dev/fd/N) is opened and written in place (at
// its end), never swapped for a file. An existing file keeps its permission bits; a new
// one gets 0666 less the umask. Returns 0, or the errno of the failure, after which path is
// untouched and nothing is left behind. Threads may replace files at the same time. Without sync
// the new file is not synced before it takes path's place: for a caller that writes many files
// and syncs them all at the end (an interrupted program still leaves each path whole, only a
// system crash before that sync may not).
int ReplaceFile(const std::string& path, std::string_view bytes, bool sync = true);

// Takes a piece of content; false when it could not (the rest is not wanted then).
using ContentSink = std::function<bool(std::string_view)>;
// Makes content piece by piece, handing each piece to the sink in order; it may stop early once
// the sink returns false.
using ContentProducer = std::function<void(const ContentSink&)>;

// A temporary file without a name (in $TMPDIR or /tmp), for content too large to keep in
// memory until it is wanted: written once from its start, then read back. It is gone with the
// object, and with the program however that ends.
class SpoolFile {
  public:
    SpoolFile();
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Makes the file and writes into it what produce makes. 0, or the errno of the failure.
    int Fill(const ContentProducer& produce);
    // Hands the content to put in pieces, from its start. 0, or the errno of a failed read;
    // stops without error when put returns false.
    int ReadBack(const ContentSink& put) const;

  private:
    UniqueFd file_;
};

// ReplaceFile in two steps, so that several files are replaced all or none: Prepare writes each
// new content beside its file (or, for a device or pipe, opens it), and only when every one is
// prepared does Commit put them in place. What is prepared and not committed is removed when
// the object goes away. Threads may use objects of their own at the same time.
class FileReplacement {
  public:
    FileReplacement();
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Readies bytes to replace path (as ReplaceFile says); bytes must stay alive until Commit.
    // Returns 0, or the errno of the failure, after which nothing is left behind. Once per
    // object.
    int Prepare(const std::string& path, std::string_view bytes, bool sync = true);
    // The same with the content that produce makes: it is called once, before Prepare returns,
    // and its pieces go straight into the new file, so the content is never held in memory
    // (a device or pipe gets it on Commit from a SpoolFile that Prepare fills).
    int Prepare(const std::string& path, const ContentProducer& produce, bool sync = true);
    // Puts the prepared content in path's place (writes it, for a device or pipe). 0 or errno.
    int Commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// ReplaceFile for the file name (no slash) in the open folder folder, which folder_path names:
// the same, with the look-ups of a new file made from the folder's descriptor.
int ReplaceFileAt(int folder, const std::string& folder_path, const std::string& name,
                  std::string_view bytes, bool sync = true);

}  // namespace verdane
