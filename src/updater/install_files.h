// The installation's files as the updater changes them: every path is resolved beneath one
// handle on the program folder without following a link on the way, and the new files go in
// as one transaction recorded in a journal in the program folder.
//
// A swap: every new copy is complete, synced and checked; then the journal (the pending
// renames, the new version) is written and synced; then each old target is moved aside and its
// new copy renamed in its place; then the new version goes into app.ini, the old files and the
// journal are removed. A crash at any point leaves the journal, and the next start carries it
// to its end from the files on disk alone (CompleteSwap). When a target cannot be replaced, the
// targets already replaced get their old files back and nothing is recorded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/file_io.h"

namespace verdane {

// Writes all of data to fd; false on any failure.
bool WriteAll(int fd, const char* data, size_t size);

// The program folder itself (the way to it is the installation's own business).
UniqueFd OpenProgramFolder(const std::string& path);

// The folder folder ("/"-separated components, "" for root itself) beneath root, opened one
// component at a time without following a link. Invalid with errno set otherwise: ENOENT when
// a component is missing, ELOOP or ENOTDIR when one is a link or not a folder.
UniqueFd OpenFolderBeneath(int root, const ByteString& folder);

// The file's state in its folder, links not followed: false with errno when it cannot be had.
bool StatAt(int dir, const ByteString& name, struct stat& st);

// Eight random hexadecimal digits: the part that makes a working file's name unique.
ByteString RandomTag();

// Size and SHA-256 (hex) of a regular file in dir, opened without following a link.
bool MeasureAt(int dir, const ByteString& name, int64_t& size, ByteString& sha256);

// One file of a swap, all names in the same folder.
struct SwapEntry {
    ByteString folder;  // below the program folder ("" for the program folder itself)
    ByteString name;    // the target
    ByteString upg;     // the new copy, complete and checked
    ByteString backup;  // where the old target waits until the end; "" when there was none
    int64_t size = 0;   // of the new copy
    ByteString sha256;  // of the new copy
};

struct SwapJournal {
    ByteString version;  // recorded in app.ini once every target is replaced
    std::vector<SwapEntry> entries;
};

// The journal's name in the program folder.
inline constexpr char kJournalName[] = "update.journal";

// Writes the journal beneath root in one step (a new file synced, then renamed into place and
// the folder synced). False when it cannot be written; no journal is then left.
bool WriteJournal(int root, const SwapJournal& journal);

enum class JournalState { kNone, kPresent, kDamaged };
JournalState ReadJournal(int root, SwapJournal& journal);

enum class SwapResult {
    kCompleted,   // every target replaced, the version recorded, the journal gone
    kRolledBack,  // a target could not be replaced: every old file is back, the journal gone
    kBroken,      // not even the old files could all be put back: the journal stays
};

struct SwapOutcome {
    SwapResult result = SwapResult::kCompleted;
    ByteString failed;  // the file (folder/name below the program folder) that stopped the swap
};

// Carries a written journal to its end. Used both right after the journal was written and at a
// later start that finds one; it needs nothing but the files on disk. app_ini: the file that
// receives the version.
SwapOutcome CompleteSwap(int root, const std::string& app_ini, const SwapJournal& journal);

// Removes the new copies of a swap that never started (no journal written).
void DiscardCopies(int root, const SwapJournal& journal);

// The single-instance lock's file in the program folder.
inline constexpr char kInstanceLockName[] = "KRUPDATE.lock";

// Removes what a crash left of runs that never reached their swap: working copies
// ("<name>.<tag>.upg") anywhere beneath root and unfinished journals
// ("update.journal.<tag>.new") in root, except the copies that keep (a swap still to be
// finished; null: none) names. Folders are walked without following links, a few levels deep;
// a folder that holds another installation (its own lock file) is left alone. Needs the
// installation's lock.
void RemoveLeftovers(int root, const SwapJournal* keep);

// Called after each target is renamed into place with its index; for tests that stop the
// program at that point. Unset in the program.
extern void (*g_afterSwapRename)(size_t index);
// Called once the journal's new file is written and synced, before it takes the journal's
// name; for tests that stop the program there. Unset in the program.
extern void (*g_beforeJournalRename)();

}  // namespace verdane
