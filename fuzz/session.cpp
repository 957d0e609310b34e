// The session's frame handling fed random bytes in random chunk sizes, as receives bring them.
//
// Input: one byte that chooses the chunk sizes, then the byte stream. 0 delivers the whole stream
// in one receive; otherwise the byte seeds a small generator of chunk sizes (1 to 16 bytes for
// odd values, 1 to 256 for even ones). After every receive the session's state is checked.
#include "net/session.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using verdane::CSocketBussiness;

class FedSession : public CSocketBussiness {
  public:
    // Appends size bytes as one receive does and lets the session handle them.
    void Feed(const std::uint8_t* data, size_t size) {
        const int buffered = BufferedLength();
        const size_t room = static_cast<size_t>(kCapacity - buffered);
        if (size > room) size = room;
        std::memcpy(Buffer() + buffered, data, size);
        SetBufferedLength(buffered + static_cast<int>(size));
        const int result = OnReceive();
        Check(result);
    }
    void Empty() { SetBufferedLength(0); }

  protected:
    void OnLoginSucceeded() override { ++outcomes_; }
    void OnLoginFailed() override { ++outcomes_; }
    void OnReply(const msgpack::object_array& elements) override {
        // The elements are read as a reply window would.
        for (std::uint32_t i = 0; i < elements.size; ++i) outcomes_ += elements.ptr[i].type;
    }

  private:
    // What OnReceive leaves behind: an empty buffer after a discard; after success, no complete
    // frame and nothing that is already known to be bad.
    void Check(int result) {
        const int left = BufferedLength();
        if (left < 0 || left > kCapacity) std::abort();
        if (result == kBadFrame || result == kBadEnding) {
            if (left != 0) std::abort();
            return;
        }
        if (result != kHandled) std::abort();
        if (left < 8) return;
        const auto* b = reinterpret_cast<const std::uint8_t*>(Buffer());
        if (b[0] != 0xFB || b[1] != 0xFC) std::abort();
        const auto length = static_cast<std::int32_t>(b[2] | b[3] << 8 | b[4] << 16 |
                                                      static_cast<std::uint32_t>(b[5]) << 24);
        if (length < 0 || static_cast<long long>(length) + 8 <= left) std::abort();
        if (static_cast<long long>(length) + 8 > kCapacity) std::abort();
    }

    unsigned long outcomes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static FedSession* session = new FedSession;  // its 5 MB buffer is made once
    session->Empty();
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    std::uint32_t state = choice * 2654435761u + 1;
    while (size > 0) {
        size_t chunk = size;
        if (choice != 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            chunk = 1 + state % ((choice & 1) ? 16 : 256);
            if (chunk > size) chunk = size;
        }
        session->Feed(data, chunk);
        data += chunk;
        size -= chunk;
    }
    return 0;
}
