// verdane-cli: the rewriting, dictionary and word-list operations for the terminal.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace verdane {

// Runs the command line args (without the program name) with the given streams and returns the
// exit status: 0 success, 1 failure, 2 wrong usage. Nothing is written on failure.
int CommandLineMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err);

}  // namespace verdane
