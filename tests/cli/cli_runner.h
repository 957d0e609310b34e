// Runs the real verdane-cli binary with captured output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace verdane {

struct RunResult {
    int status = -1;
    std::string out, err;
};

extern "C" char** environ;

// Runs verdane-cli with args (standard input from stdin_file, or /dev/null). prefix is put in
// front of the command (for example a command that drops privileges); program replaces the
// built binary (for example a copy that another user may run).
inline RunResult RunCli(const std::vector<std::string>& args, const std::string& stdin_file = "",
                        const std::vector<std::string>& prefix = {},
                        const std::string& program = VERDANE_CLI) {
    testing::TempDir dir;
    const std::string out = dir.File("out"), err = dir.File("err");
    std::vector<std::string> argv_s = prefix;
    argv_s.push_back(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = testing::ReadFile(out);
    r.err = testing::ReadFile(err);
    return r;
}

}  // namespace verdane
