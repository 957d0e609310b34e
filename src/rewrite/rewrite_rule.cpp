/*
 * Builds the form a replacement takes when a pair inserts it, and strips the markers once a
 * rewrite ends. Make lays out the replacement's first two bytes, then the marker, then the rest,
 * and flags each byte where a head word may begin. RemoveMarkers compacts the text in place and
 * moves the origin entries along with their bytes.
 */
#include "rewrite/rewrite_rule.h"

#include <algorithm>
#include <cstring>

namespace verdane {

void ProtectedReplacement::Make(std::string_view replacement, Bounds bounds) {
    const size_t n = replacement.size();
    const size_t head = std::min<size_t>(n, 2);
    // Made once a pair, in room kept from the last one.
    bytes.resize(n + kMarkerLength);
    char* const b = bytes.data();
    std::memcpy(b, replacement.data(), head);
    std::memcpy(b + head, kProtectionMarker, kMarkerLength);
    std::memcpy(b + head + kMarkerLength, replacement.data() + head, n - head);
    starts.assign(n + kMarkerLength, 0);
    if (bounds == Bounds::kWords) {
        starts[0] = 1;
        return;
    }
    const auto* r = reinterpret_cast<const unsigned char*>(replacement.data());
    for (size_t k = 0; k < n;) {
        // Bytes before index 2 keep their place, and later ones shift past the marker: a
        // replacement of two double-byte characters gets flags at 0, 2, 3 and 4.
        starts[k < 2 ? k : k + kMarkerLength] = 1;
        const size_t length = LocalCharLengthOrZero(r + k, n - k);
        // A byte that starts no well-formed character counts as one byte, so the loop always
        // advances.
        k += length == 0 ? 1 : length;
    }
    for (size_t k = head; k < head + kMarkerLength; ++k) starts[k] = 1;
}

void RemoveMarkers(ByteString& text, std::vector<uint32_t>* origin) {
    const size_t size = text.size();
    char* const bytes = text.data();
    size_t kept = 0;
    // Moves the bytes [from, to) down to kept.
    const auto keep = [&](size_t from, size_t to) {
        // Until the first marker, the bytes already sit where they belong.
        if (kept != from) {
            std::memmove(bytes + kept, bytes + from, to - from);
            if (origin) {
                std::memmove(origin->data() + kept, origin->data() + from,
                             (to - from) * sizeof(uint32_t));
            }
        }
        kept += to - from;
    };
    for (size_t at = 0; at < size;) {
        const void* mark = std::memchr(bytes + at, kMarkerByte, size - at);
        const size_t next = mark ? static_cast<const char*>(mark) - bytes : size;
        keep(at, next);
        at = next;
        if (at == size) break;
        // A marker byte drops only with its following one: in "@@@", the first two go and the
        // third is kept.
        if (at + 1 < size && bytes[at + 1] == kMarkerByte) {
            at += kMarkerLength;
        } else {
            keep(at, at + 1);
            ++at;
        }
    }
    text.resize(kept);
    if (origin) origin->resize(kept);
}

}  // namespace verdane
