// Finding and ending the running client program through /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "base/codepage.h"

namespace verdane {

// True when a process's executable file name (without folder) is name or name + ".exe",
// ignoring ASCII letter case.
bool IsClientFileName(const ByteString& file_name, const ByteString& name);

// The live processes (zombies left out, this process too) whose executable file name matches
// name, in /proc order. The file name is that of the executable when it can be read, else that
// of the first command-line word, else the kernel's short name.
std::vector<pid_t> FindProcessesByName(const ByteString& name);

enum class EndResult {
    kEnded,         // the process is gone
    kNotPermitted,  // it belongs to someone we may not signal
    kStillRunning,  // it outlived SIGTERM and SIGKILL within the time given
};

// Asks the process to end (SIGTERM), and after grace ends it (SIGKILL); waits at most
// grace + kill_wait for it to go.
EndResult EndProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000),
                     std::chrono::milliseconds kill_wait = std::chrono::milliseconds(2000));

}  // namespace verdane
