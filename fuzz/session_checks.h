// What the session's frame handling must leave behind after every OnReceive, for the fuzz
// targets: a violation aborts.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "net/session.h"

namespace verdane::fuzzing {

// After a discard the buffer is empty; after success it holds no complete frame and nothing
// already known to be bad; a stop leaves the buffer as it was (the thread is ending).
inline void CheckAfterReceive(int result, const char* buffer, int left) {
    using S = CSocketBussiness;
    if (left < 0 || left > S::kCapacity) std::abort();
    if (result == S::kBadFrame || result == S::kBadEnding) {
        if (left != 0) std::abort();
        return;
    }
    if (result == S::kStopped) return;
    if (result != S::kHandled) std::abort();
    if (left < 8) return;
    const auto* b = reinterpret_cast<const std::uint8_t*>(buffer);
    if (b[0] != 0xFB || b[1] != 0xFC) std::abort();
    const auto length = static_cast<std::int32_t>(b[2] | b[3] << 8 | b[4] << 16 |
                                                  static_cast<std::uint32_t>(b[5]) << 24);
    if (length < 0 || static_cast<long long>(length) + 8 <= left) std::abort();
    if (static_cast<long long>(length) + 8 > S::kCapacity) std::abort();
}

}  // namespace verdane::fuzzing
