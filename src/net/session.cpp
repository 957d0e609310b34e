#include "net/session.h"

#include <array>
#include <cstring>

namespace verdane {
namespace {

constexpr int kHeaderLength = 6;   // magic and length
constexpr int kFrameOverhead = 8;  // header, checksum, final byte
constexpr unsigned char kMagic0 = 0xFB, kMagic1 = 0xFC, kFinal = 0x0D;
// Values walked, and payload bytes decoded, between two looks at the stop request.
constexpr std::size_t kValuesPerStopCheck = 1 << 16;
constexpr std::size_t kBytesPerStopCheck = 1 << 20;

constexpr const char* kStatusTexts[] = {"连接中…", "已连接", "已登录", "断开！", "登录失败"};

enum class Walk { kComplete, kBad, kStopped };

// Big-endian unsigned integer of size bytes at p.
std::uint64_t BigEndian(const unsigned char* p, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
}

// Walks the first MessagePack value at the start of payload without decoding it: kComplete when
// it is whole, nests at most kMaxDepth containers deep, and every element announced so far (over
// all open containers together) has at least one unread byte left for it; kBad otherwise. This
// bounds what decoding sets aside by the payload's length. kStopped when stop came first.
Walk WalkFirstValue(const unsigned char* payload, std::size_t length, const Event& stop) {
    constexpr std::size_t kMaxDepth = CSocketBussiness::kMaxDepth;
    std::array<std::uint64_t, kMaxDepth + 1> left{};  // values still to read at each level
    std::size_t depth = 0;
    left[0] = 1;
    std::uint64_t pending = 1;  // the sum of left: values announced and not yet read
    std::size_t pos = 0;
    std::size_t walked = 0;
    while (pending > 0) {
        if (++walked % kValuesPerStopCheck == 0 && stop.IsSet()) return Walk::kStopped;
        if (pos >= length) return Walk::kBad;
        const unsigned char b = payload[pos++];
        const std::size_t unread = length - pos;
        std::uint64_t skip = 0;      // bytes of the value after its first byte
        std::uint64_t elements = 0;  // values of a container
        int size_bytes = 0;          // a size field after the first byte
        std::uint64_t extra = 0;     // fixed bytes after the size field
        if (b <= 0x7F || b >= 0xE0 || b == 0xC0 || b == 0xC2 || b == 0xC3) {
        } else if (b <= 0x8F) {
            elements = 2u * (b & 0x0F);
        } else if (b <= 0x9F) {
            elements = b & 0x0F;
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
                case 0xCC:
                case 0xCD:
                case 0xCE:
                case 0xCF:
                    skip = 1u << (b - 0xCC);
                    break;
                case 0xD0:
                case 0xD1:
                case 0xD2:
                case 0xD3:
                    skip = 1u << (b - 0xD0);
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
                case 0xDC:
                case 0xDD: {  // array 16, 32
                    const int n = b == 0xDC ? 2 : 4;
                    if (unread < static_cast<std::size_t>(n)) return Walk::kBad;
                    elements = BigEndian(payload + pos, n);
                    pos += n;
                    break;
                }
                case 0xDE:
                case 0xDF: {  // map 16, 32
                    const int n = b == 0xDE ? 2 : 4;
                    if (unread < static_cast<std::size_t>(n)) return Walk::kBad;
                    elements = 2 * BigEndian(payload + pos, n);
                    pos += n;
                    break;
                }
                default:
                    return Walk::kBad;  // 0xC1, never used
            }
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
        if (elements > 0) {
            if (depth == kMaxDepth) return Walk::kBad;
            pending += elements;
            if (pending > length - pos) return Walk::kBad;  // more announced than bytes left
            left[++depth] = elements;
        }
        while (depth > 0 && left[depth] == 0) --depth;
    }
    return Walk::kComplete;
}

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
    switch (WalkFirstValue(reinterpret_cast<const unsigned char*>(payload), size, StopEvent())) {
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
