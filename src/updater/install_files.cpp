/*
 * Carries out the updater's file transaction beneath one descriptor on the program folder. Paths
 * are opened one component at a time with links refused, new copies are checked by size and
 * SHA-256, and a NUL-separated journal written by rename lists every pending swap. CompleteSwap
 * walks the journal in order: Replace moves each old target to its backup and the checked copy
 * into place, then the version is recorded. On the first failure RollBack undoes the entries in
 * reverse order. Replace and RollBack judge each step from what is on disk, so either can run
 * again after a crash, and RemoveLeftoversIn clears tagged working files that no pending swap
 * names.
 */
#include "updater/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "updater/signature.h"
#include "updater/update_config.h"

namespace verdane {

void (*g_afterSwapRename)(size_t index) = nullptr;
void (*g_beforeJournalRename)() = nullptr;

namespace {

// The journal starts with this header and must end with this marker; ReadJournal rejects a file
// lacking either, so a journal cut short reads as damaged.
constexpr char kJournalHeader[] = "verdane-journal 1\n";
constexpr char kJournalEnd[] = "end\n";
// Matches the six fields WriteJournal writes per entry: folder, name, upg, backup, size and
// sha256.
constexpr size_t kFieldsPerEntry = 6;
// A read cap of 1,048,576 bytes on the journal.
constexpr size_t kMaxJournalSize = 1 << 20;

// The stat does not follow links, so a dangling link still counts as present.
bool Exists(int dir, const ByteString& name) {
    struct stat st;
    return StatAt(dir, name, st);
}

// Both size and digest must equal the entry's; a missing or non-regular file never counts as the
// same.
bool SameFile(int dir, const ByteString& name, const SwapEntry& e) {
    int64_t size = -1;
    ByteString sha256;
    return MeasureAt(dir, name, size, sha256) && size == e.size && SameDigest(sha256, e.sha256);
}

// Puts every old file back and removes every new one; true when all of it could be done.
bool RollBack(int root, const SwapJournal& journal) {
    bool ok = true;
    // Walks the entries backwards, undoing the latest rename first, and keeps going after a
    // failure so that as much as possible is restored.
    for (size_t i = journal.entries.size(); i-- > 0;) {
        const SwapEntry& e = journal.entries[i];
        UniqueFd dir = OpenFolderBeneath(root, e.folder);
        if (!dir.valid()) {
            ok = false;
            continue;
        }
        // A copy still under its upg name means this entry was never renamed into place.
        const bool upg_left = Exists(dir.get(), e.upg);
        // With a backup name, an existing backup is renamed back over the target; when the backup
        // is absent, the target is left as it is.
        if (!e.backup.empty()) {
            if (Exists(dir.get(), e.backup) &&
                renameat(dir.get(), e.backup.c_str(), dir.get(), e.name.c_str()) != 0)
                ok = false;
        } else if (!upg_left && SameFile(dir.get(), e.name, e)) {
            // There was no old file: the new one goes again.
            if (unlinkat(dir.get(), e.name.c_str(), 0) != 0) ok = false;
        }
        // Any copy not yet renamed is deleted as well, so a rolled-back swap leaves no new copies
        // behind.
        if (upg_left && unlinkat(dir.get(), e.upg.c_str(), 0) != 0) ok = false;
        // Syncs the folder so the restoring renames and unlinks are durable before the journal is
        // removed.
        if (fsync(dir.get()) != 0) ok = false;
    }
    return ok;
}

// Replaces one target by its new copy; false when it cannot be done.
bool Replace(int dir, const SwapEntry& e) {
    struct stat st;
    if (!StatAt(dir, e.upg, st)) {
        // Renamed already (before a crash): the target must be the new file.
        return SameFile(dir, e.name, e);
    }
    // The copy must be a regular file whose size and SHA-256 still match the journal before it may
    // replace anything.
    if (!S_ISREG(st.st_mode) || !SameFile(dir, e.upg, e)) return false;
    // An existing target is moved aside only when it is regular and has a backup name, and never
    // onto an existing backup, so an earlier backup is not overwritten.
    if (StatAt(dir, e.name, st)) {
        if (!S_ISREG(st.st_mode) || e.backup.empty()) return false;
        if (Exists(dir, e.backup) || renameat(dir, e.name.c_str(), dir, e.backup.c_str()) != 0)
            return false;
    } else if (errno != ENOENT) {
        // A stat failure other than a missing target stops the swap rather than being read as "no
        // target".
        return false;
    }
    // The last step; once it succeeds the upg name is gone, which is what the first branch detects
    // on a second run.
    return renameat(dir, e.upg.c_str(), dir, e.name.c_str()) == 0;
}

// Matches the eight lowercase hex digits of RandomTag.
constexpr size_t kTagLength = 8;
// Root is depth 0; folders down to depth 8 are cleaned, none deeper.
constexpr int kMaxLeftoverDepth = 8;

// True when name is prefix + "." + a tag of RandomTag + suffix, with prefix not empty (or equal
// to exact_prefix when one is given).
bool IsTagged(const ByteString& name, const char* suffix, const char* exact_prefix = nullptr) {
    const ByteString end = suffix;
    // Needs room for the suffix, eight digits, the dot and at least one prefix byte. Example:
    // "app.bin.1a2b3c4d.upg" has suffix ".upg", tag "1a2b3c4d", a dot before it and prefix
    // "app.bin", so it matches; "x.1A2B3C4D.upg" fails on the uppercase digits.
    if (name.size() < end.size() + kTagLength + 2 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    const size_t tag = name.size() - end.size() - kTagLength;
    if (name[tag - 1] != '.') return false;
    for (size_t i = tag; i < tag + kTagLength; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    // With exact_prefix, everything before the dot must equal it, as "update.journal" does for an
    // unfinished journal.
    return exact_prefix ? name.compare(0, tag - 1, exact_prefix) == 0 : tag > 1;
}

using Kept = std::set<std::pair<ByteString, ByteString>>;  // (folder, name)

void RemoveLeftoversIn(int dir, const ByteString& folder, const Kept& kept, int depth) {
    // Below root, a folder holding the lock file is skipped with everything under it; the lock in
    // root itself does not stop the walk.
    if (!folder.empty() && Exists(dir, kInstanceLockName)) return;  // another installation
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // passed, and Release hands it over only after fdopendir succeeded; dir stays open for the
    // caller.
    UniqueFd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    DIR* d = listing.valid() ? fdopendir(listing.get()) : nullptr;
    if (!d) return;
    listing.Release();
    // Names are collected first and removed after the listing is closed, so the folder is not
    // changed while readdir walks it.
    std::vector<ByteString> doomed, folders;
    while (const dirent* e = readdir(d)) {
        const ByteString name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // The stat does not follow links, so a link is neither descended into nor removed.
        if (!StatAt(dir, name, st)) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
        } else if (S_ISREG(st.st_mode) &&
                   ((IsTagged(name, ".upg") && !kept.count({folder, name})) ||
                    (folder.empty() && IsTagged(name, ".new", kJournalName)))) {
            // Doomed: a tagged working copy anywhere that kept does not name, or an unfinished
            // journal, which is looked for only in root.
            doomed.push_back(name);
        }
    }
    closedir(d);
    // Failures to remove are ignored; the cleanup is best effort.
    for (const ByteString& name : doomed) unlinkat(dir, name.c_str(), 0);
    if (!doomed.empty()) fsync(dir);
    if (depth >= kMaxLeftoverDepth) return;
    for (const ByteString& name : folders) {
        // O_NOFOLLOW refuses a folder that was replaced by a link after the stat.
        UniqueFd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid())
            RemoveLeftoversIn(sub.get(), folder.empty() ? name : folder + "/" + name, kept,
                              depth + 1);
    }
}

// The folder/name form stored in SwapOutcome::failed.
ByteString Shown(const SwapEntry& e) { return e.folder.empty() ? e.name : e.folder + "/" + e.name; }

}  // namespace

// Loops over partial writes; a zero or negative count ends with false, leaving an unknown part
// written.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

UniqueFd OpenProgramFolder(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenFolderBeneath(int root, const ByteString& folder) {
    // Starts from a duplicate of root, so the result is a separate descriptor the caller owns,
    // even for folder "".
    UniqueFd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
    size_t pos = 0;
    while (current.valid() && pos < folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == ByteString::npos) slash = folder.size();
        const ByteString part = folder.substr(pos, slash - pos);
        pos = slash + 1;
        // Empty and "." components are skipped, so "a//b/" and "./a/b" both open a/b; ".." is
        // refused so no path leaves root.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            errno = EPERM;
            return UniqueFd();
        }
        // Each step opens the next component relative to the last one without following a link;
        // once an open fails, current is invalid and the loop ends.
        current = UniqueFd(
            openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

bool StatAt(int dir, const ByteString& name, struct stat& st) {
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

ByteString RandomTag() {
    static const char kHex[] = "0123456789abcdef";
    unsigned char bytes[4];
    // When libsodium cannot start, a fixed tag is returned instead of random digits.
    if (sodium_init() < 0) return "00000000";
    randombytes_buf(bytes, sizeof bytes);
    ByteString tag;
    // Each of the four random bytes gives two lowercase hex digits, high nibble first: 0x3c
    // becomes "3c".
    for (unsigned char b : bytes) {
        tag += kHex[b >> 4];
        tag += kHex[b & 15];
    }
    return tag;
}

bool MeasureAt(int dir, const ByteString& name, int64_t& size, ByteString& sha256) {
    // The file is opened first and checked with fstat on the same descriptor, so the file measured
    // is the one found to be regular.
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Sha256 digest;
    char buf[65536];
    size = 0;
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) break;
        digest.Update(buf, static_cast<size_t>(n));
        // The size counts the bytes actually read, not what stat reported.
        size += n;
    }
    sha256 = digest.HexDigest();
    return true;
}

bool WriteJournal(int root, const SwapJournal& journal) {
    // Layout: header, the version, six NUL-terminated fields per entry, then the end marker; one
    // entry makes seven fields.
    ByteString text = kJournalHeader;
    auto field = [&](const ByteString& value) {
        text += value;
        text += '\0';
    };
    field(journal.version);
    for (const SwapEntry& e : journal.entries) {
        field(e.folder);
        field(e.name);
        field(e.upg);
        field(e.backup);
        field(std::to_string(e.size));
        field(e.sha256);
    }
    text += kJournalEnd;

    // A fresh tagged name opened with O_EXCL is never an existing file; RemoveLeftovers recognises
    // this pattern in root.
    const ByteString temp = ByteString(kJournalName) + "." + RandomTag() + ".new";
    UniqueFd fd(
        openat(root, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    // The data is synced and the file closed before the rename, so the journal's name only ever
    // points at complete content.
    bool ok = WriteAll(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0;
    fd.Reset();
    if (ok && g_beforeJournalRename) g_beforeJournalRename();
    // Syncing root after the rename makes the new name durable before any target is touched.
    ok = ok && renameat(root, temp.c_str(), root, kJournalName) == 0 && fsync(root) == 0;
    if (!ok) {
        // On any failure both the temporary file and any file under the journal's name are
        // removed.
        unlinkat(root, temp.c_str(), 0);
        unlinkat(root, kJournalName, 0);
    }
    return ok;
}

JournalState ReadJournal(int root, SwapJournal& journal) {
    UniqueFd fd(openat(root, kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A missing journal is the normal case (kNone); any other open error counts as damage.
    if (!fd.valid()) return errno == ENOENT ? JournalState::kNone : JournalState::kDamaged;
    ByteString text;
    char buf[4096];
    for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) != 0;) {
        // Stops once more than the cap has been read.
        if (n < 0 || text.size() > kMaxJournalSize) return JournalState::kDamaged;
        text.append(buf, static_cast<size_t>(n));
    }
    const ByteString header = kJournalHeader, end = kJournalEnd;
    // Both markers must be present and must not overlap; a file shorter than header plus end
    // marker is rejected.
    if (text.compare(0, header.size(), header) != 0 || text.size() < header.size() + end.size() ||
        text.compare(text.size() - end.size(), end.size(), end) != 0)
        return JournalState::kDamaged;
    std::vector<ByteString> fields;
    const size_t stop = text.size() - end.size();
    // Every field must end in a NUL before the end marker, so stray bytes after the last NUL count
    // as damage.
    for (size_t pos = header.size(); pos < stop;) {
        size_t nul = text.find('\0', pos);
        if (nul == ByteString::npos || nul >= stop) return JournalState::kDamaged;
        fields.push_back(text.substr(pos, nul - pos));
        pos = nul + 1;
    }
    // The version plus whole entries: 1, 7 or 13 fields are valid, 8 is not; a journal holding
    // only a version has no entries.
    if (fields.empty() || (fields.size() - 1) % kFieldsPerEntry != 0) return JournalState::kDamaged;
    journal = SwapJournal{fields[0], {}};
    for (size_t i = 1; i < fields.size(); i += kFieldsPerEntry) {
        // The size text goes through strtoll; an empty folder or backup is allowed, an empty name
        // or upg is not.
        SwapEntry e{fields[i],
                    fields[i + 1],
                    fields[i + 2],
                    fields[i + 3],
                    std::strtoll(fields[i + 4].c_str(), nullptr, 10),
                    fields[i + 5]};
        if (e.name.empty() || e.upg.empty()) return JournalState::kDamaged;
        journal.entries.push_back(e);
    }
    return JournalState::kPresent;
}

SwapOutcome CompleteSwap(int root, const std::string& app_ini, const SwapJournal& journal) {
    SwapOutcome outcome;
    // Entries are replaced in journal order and the loop stops at the first that cannot be;
    // RollBack then handles every entry, including later ones still under their upg names.
    for (size_t i = 0; i < journal.entries.size(); ++i) {
        const SwapEntry& e = journal.entries[i];
        UniqueFd dir = OpenFolderBeneath(root, e.folder);
        if (!dir.valid() || !Replace(dir.get(), e)) {
            outcome.failed = Shown(e);
            break;
        }
        if (g_afterSwapRename) g_afterSwapRename(i);
        // Each folder is synced after its rename.
        fsync(dir.get());
    }
    if (outcome.failed.empty() &&
        (!RecordInstalledVersion(app_ini, journal.version) || fsync(root) != 0))
        outcome.failed = "app.ini";
    // The version is recorded only when every entry was replaced, and a failure to record it or to
    // sync root counts as a failed swap labelled "app.ini"; any failure rolls everything back.
    if (!outcome.failed.empty()) {
        // When rollback fails, the function returns before removing the journal, so the journal
        // stays for a later start.
        if (!RollBack(root, journal)) {
            outcome.result = SwapResult::kBroken;
            return outcome;
        }
        outcome.result = SwapResult::kRolledBack;
    } else {
        // After success the backups are no longer needed; removal errors are ignored.
        for (const SwapEntry& e : journal.entries) {
            UniqueFd dir = OpenFolderBeneath(root, e.folder);
            if (dir.valid() && !e.backup.empty()) unlinkat(dir.get(), e.backup.c_str(), 0);
        }
    }
    // The journal goes last, once the files reflect the outcome.
    unlinkat(root, kJournalName, 0);
    fsync(root);
    return outcome;
}

// Only the upg copies are removed; targets and backups are not touched.
void DiscardCopies(int root, const SwapJournal& journal) {
    for (const SwapEntry& e : journal.entries) {
        UniqueFd dir = OpenFolderBeneath(root, e.folder);
        if (dir.valid()) unlinkat(dir.get(), e.upg.c_str(), 0);
    }
}

void RemoveLeftovers(int root, const SwapJournal* keep) {
    // Only the upg names of the pending swap are protected, keyed by folder.
    Kept kept;
    if (keep)
        for (const SwapEntry& e : keep->entries) kept.insert({e.folder, e.upg});
    RemoveLeftoversIn(root, "", kept, 0);
}

}  // namespace verdane
