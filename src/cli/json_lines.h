// One line of a JSON Lines stream: an object whose text is rewritten while every other byte of
// the line stays as it was written.
#pragma once

#include <string>

#include "cli/batch.h"

namespace verdane {

// The output line (with its line end) for one input line (without its line end), the number-th
// of the stream; too_long: the line went past the input limit and was cut. A line that is a JSON
// object with one string member "text" comes back byte for byte with that text rewritten and
// "count", "rate" (the change report's figures) and "replacements" added at the end of the
// object; any other line is answered with the member "verdane_error" (Chinese) added, or with an
// object of that member alone when the line is no object. Nesting of any depth is read without
// recursion.
std::string JsonLine(const std::string& line, bool too_long, size_t number,
                     const Rewriter& rewriter);

}  // namespace verdane
