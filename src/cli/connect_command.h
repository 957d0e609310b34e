// verdane-cli connect: runs the session against a server and prints its events.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace verdane {

// Usage line of the command, for the program's help.
extern const char kConnectUsage[];

// Runs "connect HOST PORT [--seconds N]" (args without "connect"): starts the session against
// the server and writes one JSON object per line for each event, until SIGINT or SIGTERM
// arrives or N seconds passed. Returns 0 then, 1 when HOST does not resolve, 2 on wrong usage.
// A stop never waits for a reader of out: when out is standard output, lines not yet written
// are lost and the last may be cut short.
int ConnectCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace verdane
