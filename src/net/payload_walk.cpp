#include "net/payload_walk.h"

#include <vector>

namespace verdane {
namespace {

// Values walked between two looks at the stop request.
constexpr std::size_t kValuesPerStopCheck = 1 << 16;

// Big-endian unsigned integer of size bytes at p.
std::uint64_t BigEndian(const unsigned char* p, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
}

}  // namespace

Walk WalkFirstValue(const unsigned char* payload, std::size_t length, std::size_t max_depth,
                    const Event& stop) {
    std::vector<std::uint64_t> left(max_depth + 1);  // values still to read at each level
    std::size_t depth = 0;
    left[0] = 1;
    std::uint64_t pending = 1;  // the sum of left: values announced and not yet read
    std::size_t pos = 0;
    std::size_t walked = 0;
    while (pending > 0) {
        if (++walked % kValuesPerStopCheck == 0 && stop.IsSet()) return Walk::kStopped;
        if (pos >= length) return Walk::kBad;
        const unsigned char b = payload[pos++];
        std::uint64_t skip = 0;       // bytes of the value after its first byte
        std::uint64_t elements = 0;   // values of a container
        int size_bytes = 0;           // a size field after the first byte
        int count_bytes = 0;          // a container's count field after the first byte
        std::uint64_t per_count = 0;  // values per counted element (a map's pair: 2)
        std::uint64_t extra = 0;      // fixed bytes after the size field
        bool container = false;       // an array or a map, even an empty one
        if (b <= 0x7F || b >= 0xE0 || b == 0xC0 || b == 0xC2 || b == 0xC3) {
        } else if (b <= 0x8F) {
            elements = 2u * (b & 0x0F);
            container = true;
        } else if (b <= 0x9F) {
            elements = b & 0x0F;
            container = true;
        } else if (b <= 0xBF) {
            skip = b & 0x1F;
        } else {
            switch (b) {
                case 0xC4:
                case 0xC5:
                case 0xC6:
                    size_bytes = 1 << (b - 0xC4);
                    break;  // bin
                case 0xC7:
                case 0xC8:
                case 0xC9:
                    size_bytes = 1 << (b - 0xC7);
                    extra = 1;
                    break;
                case 0xCA:
                    skip = 4;
                    break;
                case 0xCB:
                    skip = 8;
                    break;
                case 0xCC:  // unsigned and signed integers of 1, 2, 4, 8 bytes
                case 0xCD:
                case 0xCE:
                case 0xCF:
                case 0xD0:
                case 0xD1:
                case 0xD2:
                case 0xD3:
                    skip = 1u << ((b - 0xCC) & 3);
                    break;
                case 0xD4:
                case 0xD5:
                case 0xD6:
                case 0xD7:
                case 0xD8:
                    skip = 1 + (1u << (b - 0xD4));  // fixext: type and data
                    break;
                case 0xD9:
                case 0xDA:
                case 0xDB:
                    size_bytes = 1 << (b - 0xD9);
                    break;  // str
                case 0xDC:  // array 16, 32, map 16, 32
                case 0xDD:
                case 0xDE:
                case 0xDF:
                    count_bytes = (b & 1) ? 4 : 2;
                    per_count = b >= 0xDE ? 2 : 1;
                    container = true;
                    break;
                default:
                    return Walk::kBad;  // 0xC1, never used
            }
        }
        if (count_bytes > 0) {
            if (length - pos < static_cast<std::size_t>(count_bytes)) return Walk::kBad;
            elements = per_count * BigEndian(payload + pos, count_bytes);
            pos += count_bytes;
        }
        if (size_bytes > 0) {
            if (length - pos < static_cast<std::size_t>(size_bytes)) return Walk::kBad;
            skip = BigEndian(payload + pos, size_bytes) + extra;
            pos += size_bytes;
        }
        if (skip > length - pos) return Walk::kBad;
        pos += skip;
        --left[depth];
        --pending;
        // The library counts every container it opens against the depth, an empty one too.
        if (container && depth == max_depth) return Walk::kBad;
        if (elements > 0) {
            pending += elements;
            if (pending > length - pos) return Walk::kBad;  // more announced than bytes left
            left[++depth] = elements;
        }
        while (depth > 0 && left[depth] == 0) --depth;
    }
    return Walk::kComplete;
}

}  // namespace verdane
