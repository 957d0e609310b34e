#include "net/session.h"

#include <cstring>
#include <new>

namespace verdane {
namespace {

constexpr int kHeaderLength = 6;   // magic and length
constexpr int kFrameOverhead = 8;  // header, checksum, final byte
constexpr unsigned char kMagic0 = 0xFB, kMagic1 = 0xFC, kFinal = 0x0D;

constexpr const char* kStatusTexts[] = {"连接中…", "已连接", "已登录", "断开！", "登录失败"};

// Element index of message read as a signed 32-bit integer; msgpack::type_error for anything else.
int IntegerAt(const msgpack::object_array& message, std::uint32_t index) {
    return message.ptr[index].as<int>();
}

}  // namespace

const CSocketBussiness::Handler CSocketBussiness::kHandlers[2] = {&CSocketBussiness::HandleType0,
                                                                  &CSocketBussiness::HandleType1};

CSocketBussiness::CSocketBussiness(WindowBridge windows) : m_windows(std::move(windows)) {}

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
        if (!HandlePayload(Buffer() + kHeaderLength, length)) return Discard(kBadFrame);
        // The frame goes; the bytes behind it move to the front.
        char* buffer = Buffer();
        std::memmove(buffer, buffer + frame, buffered - frame);
        std::memset(buffer + buffered - frame, 0, frame);
        SetBufferedLength(buffered - frame);
    }
}

bool CSocketBussiness::HandlePayload(const char* payload, int length) {
    // No count or size in a payload can legitimately exceed the payload's own length; the
    // library's defaults would let a few bytes announce billions of elements.
    const auto most = static_cast<std::size_t>(length);
    msgpack::unpacker unpacker(nullptr, nullptr, MSGPACK_UNPACKER_INIT_BUFFER_SIZE,
                               msgpack::unpack_limit(most, most, most, most, most, kMaxDepth));
    msgpack::object_handle value;
    try {
        unpacker.reserve_buffer(most);
        std::memcpy(unpacker.buffer(), payload, most);
        unpacker.buffer_consumed(most);
        if (!unpacker.next(value)) return false;
    } catch (const msgpack::unpack_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (value->type != msgpack::type::ARRAY) return false;
    const msgpack::object_array& message = value->via.array;
    if (message.size == 0) return true;  // no message type: skipped
    try {
        const int type = IntegerAt(message, 0);
        if (type == 0 || type == 1) (this->*kHandlers[type])(message);
    } catch (const msgpack::type_error&) {
        return false;
    }
    return true;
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
    if (m_windows.send_message)
        m_windows.send_message(m_owner, WM_LOGIN_SUCCEEDED, 0, 0, StopEvent());
}

void CSocketBussiness::OnLoginFailed() {
    if (m_windows.message_box) {
        m_windows.message_box(m_owner, Utf8ToLocal("登录失败！"), Utf8ToLocal("提示"), StopEvent());
    }
}

void CSocketBussiness::OnReply(const msgpack::object_array& elements) {
    if (m_windows.send_message) {
        m_windows.send_message(m_reply, WM_SESSION_REPLY, 0, reinterpret_cast<LPARAM>(elements.ptr),
                               StopEvent());
    }
}

}  // namespace verdane
