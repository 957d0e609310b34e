#include <fcntl.h>

#include <cerrno>
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
    // A standard descriptor the program was started without is taken by /dev/null opened the
    // other way round, so that no file opened later lands on it, and reading standard input or
    // writing standard output still fails (and is reported) as it would have.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return 1;
        }
    }
    std::ios::sync_with_stdio(false);
    return verdane::CommandLineMain(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                    std::cout, std::cerr);
}
