// The first MessagePack value of a payload, walked without decoding it: whether it is whole, and
// whether decoding it may set aside memory in proportion to the payload's length only. Internal
// to the session (and its fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/event.h"

namespace verdane {

enum class Walk { kComplete, kBad, kStopped };

// kComplete when payload begins with a whole MessagePack value that nests at most max_depth arrays
// and maps (an empty one counting as a level, as the library counts it), and in which, at every
// point, the elements announced and not yet read (over all open containers together, a map's pair
// counting as two) are at most the bytes still unread; kBad otherwise. Such a value is exactly one
// that the library decodes with every count and size limited to length and depth limited to
// max_depth; whatever fails the walk would fail decoding too, only later and after setting aside
// memory for what it announced. kStopped when stop was signalled first (it is looked at every so
// many values).
Walk WalkFirstValue(const unsigned char* payload, std::size_t length, std::size_t max_depth,
                    const Event& stop);

}  // namespace verdane
