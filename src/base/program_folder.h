// Where the running program lies.
#pragma once

#include <string>

namespace verdane {

// Full path of the running executable as the file system spells it (from /proc/self/exe);
// empty when it cannot be read.
std::string ExecutablePath();

// The folder of the running executable, without a trailing slash ("/" for the root).
std::string ExecutableDirectory();

}  // namespace verdane
