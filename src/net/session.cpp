#include "net/session.h"

#include <cstring>

#include "net/payload_walk.h"

namespace verdane {
namespace {

constexpr int kHeaderLength = 6;   // magic and length
constexpr int kFrameOverhead = 8;  // header, checksum, final byte
constexpr unsigned char kMagic0 = 0xFB, kMagic1 = 0xFC, kFinal = 0x0D;
// Payload bytes decoded between two looks at the stop request.
constexpr std::size_t kBytesPerStopCheck = 1 << 20;

constexpr const char* kStatusTexts[] = {"连接中…", "已连接", "已登录", "断开！", "登录失败"};

// Element index of message read as a signed 32-bit integer; msgpack::type_error for anything else.
int IntegerAt(const msgpack::object_array& message, std::uint32_t index) {
    return message.ptr[index].as<int>();
}

}  // namespace

const CSocketBussiness::Handler CSocketBussiness::kHandlers[2] = {&CSocketBussiness::HandleType0,
                                                                  &CSocketBussiness::HandleType1};

CSocketBussiness::CSocketBussiness(SessionCallbacks callbacks)
    : m_callbacks(std::move(callbacks)) {}

CSocketBussiness::~CSocketBussiness() {
    // The thread calls this object's operations: it ends before any part of the object goes.
    Close(true);
}

ByteString CSocketBussiness::StatusText() const {
    std::lock_guard lock(m_statusLock);
    return m_status;
}

int CSocketBussiness::OnStatus(int index) {
    if (index >= 0 && index < static_cast<int>(std::size(kStatusTexts))) {
        ByteString text = Utf8ToLocal(kStatusTexts[index]);
        std::lock_guard lock(m_statusLock);
        m_status = std::move(text);
    }
    return 0;
}

int CSocketBussiness::Discard(int result) {
    std::memset(Buffer(), 0, BufferedLength());
    SetBufferedLength(0);
    return result;
}

int CSocketBussiness::OnReceive() {
    for (;;) {
        if (StopRequested()) return kStopped;
        const int buffered = BufferedLength();
        if (buffered < kFrameOverhead) return kHandled;
        const auto* bytes = reinterpret_cast<const unsigned char*>(Buffer());
        if (bytes[0] != kMagic0 || bytes[1] != kMagic1) return Discard(kBadFrame);
        const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[2]) |
                                                      static_cast<std::uint32_t>(bytes[3]) << 8 |
                                                      static_cast<std::uint32_t>(bytes[4]) << 16 |
                                                      static_cast<std::uint32_t>(bytes[5]) << 24);
        // A frame longer than the buffer can never be completed.
        if (length < 0 || length > kCapacity - kFrameOverhead) return Discard(kBadFrame);
        const int frame = length + kFrameOverhead;
        if (buffered < frame) return kHandled;
        unsigned char sum = 0;
        for (int i = 0; i < length; ++i) sum += bytes[kHeaderLength + i];
        if (sum != bytes[kHeaderLength + length]) return Discard(kBadFrame);
        if (bytes[kHeaderLength + length + 1] != kFinal) return Discard(kBadEnding);
        const int handled = HandlePayload(Buffer() + kHeaderLength, length);
        if (handled == kStopped) return kStopped;
        if (handled != kHandled) return Discard(handled);
        // The frame goes; the bytes behind it move to the front.
        char* buffer = Buffer();
        std::memmove(buffer, buffer + frame, buffered - frame);
        std::memset(buffer + buffered - frame, 0, frame);
        SetBufferedLength(buffered - frame);
    }
}

int CSocketBussiness::HandlePayload(const char* payload, int length) {
    const auto size = static_cast<std::size_t>(length);
    switch (WalkFirstValue(reinterpret_cast<const unsigned char*>(payload), size, kMaxDepth,
                           StopEvent())) {
        case Walk::kBad:
            return kBadFrame;
        case Walk::kStopped:
            return kStopped;
        case Walk::kComplete:
            break;
    }
    // The walk bounded the counts; the library's own limits stay as a second line.
    msgpack::unpacker unpacker(nullptr, nullptr, MSGPACK_UNPACKER_INIT_BUFFER_SIZE,
                               msgpack::unpack_limit(size, size, size, size, size, kMaxDepth));
    auto message = std::make_shared<msgpack::object_handle>();
    try {
        bool whole = false;
        for (std::size_t fed = 0; !whole && fed < size;) {
            if (StopRequested()) return kStopped;
            const std::size_t piece = std::min(kBytesPerStopCheck, size - fed);
            unpacker.reserve_buffer(piece);
            std::memcpy(unpacker.buffer(), payload + fed, piece);
            unpacker.buffer_consumed(piece);
            fed += piece;
            whole = unpacker.next(*message);
        }
        if (!whole) return kBadFrame;
    } catch (const std::exception&) {  // undecodable, or no memory for it
        return kBadFrame;
    }
    const msgpack::object& value = message->get();
    if (value.type != msgpack::type::ARRAY) return kBadFrame;
    const msgpack::object_array& elements = value.via.array;
    if (elements.size == 0) return kHandled;  // no message type: skipped
    try {
        const int type = IntegerAt(elements, 0);
        if (type == 0 || type == 1) {
            m_message = message;
            (this->*kHandlers[type])(elements);
            m_message.reset();
        }
    } catch (...) {  // a type error, or whatever a handler ran into (no memory, ...)
        m_message.reset();
        return kBadFrame;
    }
    return kHandled;
}

void CSocketBussiness::HandleType0(const msgpack::object_array&) {}

void CSocketBussiness::HandleType1(const msgpack::object_array& message) {
    if (message.size < 2) return;
    if (IntegerAt(message, 1) == 2) {
        HandleLoginReply(message);
    } else {
        OnReply(message);
    }
}

void CSocketBussiness::HandleLoginReply(const msgpack::object_array& message) {
    if (message.size < 3) return;
    if (IntegerAt(message, 2) == 0) {
        OnLoginSucceeded();
    } else {
        OnLoginFailed();
    }
}

void CSocketBussiness::OnLoginSucceeded() {
    if (m_callbacks.login_succeeded) m_callbacks.login_succeeded(StopEvent());
}

void CSocketBussiness::OnLoginFailed() {
    if (m_callbacks.login_failed) {
        m_callbacks.login_failed(Utf8ToLocal("登录失败！"), Utf8ToLocal("提示"), StopEvent());
    }
}

void CSocketBussiness::OnReply(const msgpack::object_array& elements) {
    if (m_callbacks.reply) m_callbacks.reply(elements, m_message, StopEvent());
}

}  // namespace verdane
