// Runs the real verdane-cli binary with captured output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace verdane {

struct RunResult {
    int status = -1;
    std::string out, err;
};

extern "C" char** environ;

// How the child is set up: its standard input (a file, or closed), its standard output (a
// fresh file, another file, or closed), extra environment entries ("NAME=value"), a command put
// in front (for example one that drops privileges), the program to run.
struct CliSetup {
    std::string stdin_file;  // empty: /dev/null
    bool close_stdin = false;
    std::string stdout_file;  // empty: a captured file
    bool close_stdout = false;
    int stdout_fd = -1;  // when set: this descriptor of the caller becomes standard output
    std::vector<std::string> env;
    std::vector<std::string> prefix;
    std::string program = VERDANE_CLI;
};

inline RunResult RunCliWith(const std::vector<std::string>& args, const CliSetup& setup) {
    testing::TempDir dir;
    const std::string out = dir.File("out"), err = dir.File("err");
    std::vector<std::string> argv_s = setup.prefix;
    argv_s.push_back(setup.program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.push_back(*e);
    env_s.insert(env_s.end(), setup.env.begin(), setup.env.end());
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.close_stdin) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else {
        posix_spawn_file_actions_addopen(
            &actions, 0, setup.stdin_file.empty() ? "/dev/null" : setup.stdin_file.c_str(),
            O_RDONLY, 0);
    }
    if (setup.stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, setup.stdout_fd, 1);
    } else if (setup.close_stdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(
            &actions, 1, setup.stdout_file.empty() ? out.c_str() : setup.stdout_file.c_str(),
            O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = testing::ReadFile(out);
    r.err = testing::ReadFile(err);
    return r;
}

// Runs verdane-cli with args (standard input from stdin_file, or /dev/null). prefix is put in
// front of the command (for example a command that drops privileges); program replaces the
// built binary (for example a copy that another user may run).
inline RunResult RunCli(const std::vector<std::string>& args, const std::string& stdin_file = "",
                        const std::vector<std::string>& prefix = {},
                        const std::string& program = VERDANE_CLI) {
    CliSetup setup;
    setup.stdin_file = stdin_file;
    setup.prefix = prefix;
    setup.program = program;
    return RunCliWith(args, setup);
}

// A test of the real binary on the small fixture dictionary, in a fresh temporary folder.
class SmallDictionaryCliTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::MakeSmallDictionary(db_); }

    // verdane-cli --db <test dictionary> args, with input on standard input.
    RunResult Run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--db", db_});
        const std::string in = dir_.File("stdin");
        testing::WriteFile(in, input);
        return RunCli(args, in);
    }

    testing::TempDir dir_;
    const std::string db_ = dir_.File("dzall.db");
};

}  // namespace verdane
