// The session's frame handling fed random bytes in random chunk sizes, as receives bring them.
//
// Input: one byte that chooses the chunk sizes, then the byte stream. 0 delivers the whole stream
// in one receive; otherwise the byte seeds a small generator of chunk sizes (1 to 16 bytes for
// odd values, 1 to 256 for even ones). After every receive the session's state is checked. The
// byte stream is also taken as one payload, on which the walk that bounds decoding must agree
// with the library.
#include "net/session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/payload_walk.h"
#include "session_checks.h"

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
    void Check(int result) {
        verdane::fuzzing::CheckAfterReceive(result, Buffer(), BufferedLength());
    }

    unsigned long outcomes_ = 0;
};

// The walk that bounds decoding accepts exactly what the library decodes within the same limits.
// Only short inputs: the library sets aside memory for every count it is told of.
void CheckWalk(const std::uint8_t* data, size_t size) {
    if (size > 4096) return;
    static const verdane::Event never;
    const verdane::Walk walk =
        verdane::WalkFirstValue(data, size, CSocketBussiness::kMaxDepth, never);
    bool decoded = false;
    try {
        std::size_t offset = 0;
        msgpack::unpack(
            reinterpret_cast<const char*>(data), size, offset, nullptr, nullptr,
            msgpack::unpack_limit(size, size, size, size, size, CSocketBussiness::kMaxDepth));
        decoded = true;
    } catch (const msgpack::unpack_error&) {
    }
    if (decoded != (walk == verdane::Walk::kComplete)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static FedSession* session = new FedSession;  // its 5 MB buffer is made once
    session->Empty();
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    CheckWalk(data, size);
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
