#include "base/temp_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace verdane {
namespace {

// Makes path a private folder of the current user, or says it cannot be one.
bool EnsurePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::string EnvFolder(const char* name) {
    const char* value = getenv(name);
    if (!value || value[0] != '/') return {};
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string PrivateTempFolder(std::string* refused) {
    std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        struct stat st;
        // The runtime folder itself must be ours and closed to others.
        if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0) {
            std::string folder = runtime + "/verdane";
            if (EnsurePrivateFolder(folder)) return folder + "/";
        }
    }
    std::string base = EnvFolder("TMPDIR");
    if (base.empty()) base = "/tmp";
    std::string folder = base + "/verdane-" + std::to_string(geteuid());
    if (EnsurePrivateFolder(folder)) return folder + "/";
    if (refused) *refused = folder;
    return {};
}

int OpenNoFollow(const std::string& path, int flags) {
    return open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace verdane
