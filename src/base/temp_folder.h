// The per-user private folder for temporary files and lock files.
#pragma once

#include <string>

namespace verdane {

// A folder only the current user can enter (mode 0700, owned by the user), ending with "/":
// "$XDG_RUNTIME_DIR/verdane/" when that variable names a usable folder, else
// "$TMPDIR/verdane-<uid>/" (or under /tmp). The folder is created when missing; an existing
// one that is a link, belongs to someone else or lets others in is not used. Empty when no
// such folder can be had; refused then names the last folder that was tried.
std::string PrivateTempFolder(std::string* refused = nullptr);

// Opens path (which must lie in a folder the caller trusts) without following a link at its
// last component. flags are those of open(2); O_NOFOLLOW and O_CLOEXEC are added. Files are
// created with mode 0600. Returns the descriptor or -1 with errno set.
int OpenNoFollow(const std::string& path, int flags);

}  // namespace verdane
