// Strings in the JSON the program writes (JSON Lines, the change report, the session client's
// lines), all escaped one way: the way the JSON library escapes them.
#pragma once

#include <string>
#include <string_view>

namespace verdane {

// A string as JSON: quotes, backslashes and control characters escaped, everything else (Chinese,
// DEL, the slash) as it stands; utf8 must be valid UTF-8. Runs of plain bytes are copied at once,
// which is what makes a long text cheap.
void AppendJsonString(std::string_view utf8, std::string& out);

}  // namespace verdane
