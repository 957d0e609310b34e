// The session's frame handling against a real TCP server on 127.0.0.1: byte sequences as the
// server sends them, one receive per chunk, and what the session made of them.
#include "net/session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

#include "net/msgpack.h"
#include "net/payload_walk.h"
#include "tcp_peer.h"

namespace verdane {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::Hex;
using testing::TcpPeer;

// Records every outcome as "<receive number>:<what>": login-succeeded, login-failed,
// reply <elements>, result <code> for a non-zero OnReceive result.
class RecordingSession : public CSocketBussiness {
  public:
    // Closing here stops the session while this class's members, which its overridden handlers
    // use, still exist.
    ~RecordingSession() override { Close(true); }

    // A reply whose element 1 is 13 makes the reply handler run into this.
    std::function<void()> failing_reply;

    // arrived is the number of bytes that are new since the last call: the buffered length minus
    // what stayed buffered after it.
    int OnReceive() override {
        std::unique_lock lock(lock_);
        const long long arrived = BufferedLength() - left_;
        // receives_ counts calls, so each event is stamped with the receive that produced it.
        ++receives_;
        // The lock is released around the base call because that call runs the handlers, and
        // Record takes the same lock.
        lock.unlock();
        const int result = CSocketBussiness::OnReceive();
        lock.lock();
        // Counted once handled, so that a waiter sees the events of every byte it waited for.
        received_ += arrived;
        if (result != 0) events_.push_back(Tag("result " + std::to_string(result)));
        // What stays buffered, such as a partial frame, is remembered so that the next call counts
        // only the bytes that came after it.
        left_ = BufferedLength();
        changed_.notify_all();
        return result;
    }
    void OnLoginSucceeded() override { Record("login-succeeded"); }
    void OnLoginFailed() override { Record("login-failed"); }
    void OnReply(const msgpack::object_array& elements) override {
        // Element 1 is compared with 13, so only the frame built for that purpose runs into
        // failing_reply.
        if (failing_reply && elements.ptr[1].as<int>() == 13) failing_reply();
        std::ostringstream text;
        for (std::uint32_t i = 0; i < elements.size; ++i) text << (i ? "," : "") << elements.ptr[i];
        Record("reply " + text.str());
    }

    // Waits until the session has received total bytes in all and handled them.
    bool WaitForReceived(long long total) {
        std::unique_lock lock(lock_);
        // Gives up after 3 seconds and returns false, which the callers' ASSERTs turn into a
        // failure.
        return changed_.wait_for(lock, 3s, [&] { return received_ >= total; });
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(lock_);
        return events_;
    }

  private:
    // Called only with lock_ held, from OnReceive and from Record.
    std::string Tag(const std::string& what) const {
        return std::to_string(receives_) + ":" + what;
    }
    void Record(const std::string& what) {
        std::lock_guard lock(lock_);
        events_.push_back(Tag(what));
    }

    std::mutex lock_;
    std::condition_variable changed_;
    // Bytes handled so far, summed over all receives.
    long long received_ = 0;
    int left_ = 0;
    int receives_ = 0;
    std::vector<std::string> events_;
};

const std::string kLoginOk = testing::LoginSucceededFrame();
const std::string kLoginFailed = testing::LoginFailedFrame();

struct Case {
    const char* name;
    std::vector<std::string> chunks;  // each sent, and received, on its own
    std::vector<std::string> expected;
};

const std::vector<Case>& Cases() {
    // "frame in pieces" is tagged 3 because only the third receive completes the frame. The length
    // field is 4 little-endian bytes, between 2 bytes of magic and 2 trailing bytes, 8 bytes in
    // all. 0x4C4B38 is 4,999,992, so with those 8 bytes it fills the buffer exactly and waits; one
    // byte more is rejected from the header alone.
    static const std::vector<Case> cases = {
        {"login reply", {kLoginOk}, {"1:login-succeeded"}},
        {"failed login", {kLoginFailed}, {"1:login-failed"}},
        {"frame in pieces",
         {kLoginOk.substr(0, 1), kLoginOk.substr(1, 7), kLoginOk.substr(8)},
         {"3:login-succeeded"}},
        {"two frames in one receive",
         {kLoginOk + kLoginFailed},
         {"1:login-succeeded", "1:login-failed"}},
        {"frame and the start of the next",
         {kLoginFailed + kLoginOk.substr(0, 9), kLoginOk.substr(9)},
         {"1:login-failed", "2:login-succeeded"}},
        {"wrong checksum takes the frame behind it along",
         {Frame(Hex("93 01 02 00"), 0x95) + kLoginFailed, kLoginOk},
         {"1:result -1", "2:login-succeeded"}},
        {"0x0A at the end", {Frame(Hex("93 01 02 00"), -1, 0x0A) + kLoginOk}, {"1:result -3"}},
        {"bad magic",
         {Hex("FB FD 04 00 00 00 93 01 02 00 96 0D"), kLoginOk},
         {"1:result -1", "2:login-succeeded"}},
        {"negative length", {Hex("FB FC FF FF FF FF 00 00")}, {"1:result -1"}},
        {"length beyond the buffer, known from the header alone",
         {Hex("FB FC 39 4B 4C 00 00 00")},  // 4,999,993 + 8 bytes
         {"1:result -1"}},
        {"longest length that fits waits for more", {Hex("FB FC 38 4B 4C 00 00 00")}, {}},
        {"type 5 is skipped, the frame behind it handled",
         {Frame(Hex("91 05")) + kLoginOk},
         {"1:login-succeeded"}},
        {"type 0 is accepted", {Frame(Hex("92 00 C0")) + kLoginOk}, {"1:login-succeeded"}},
        {"empty array is skipped", {Frame(Hex("90")) + kLoginOk}, {"1:login-succeeded"}},
        {"reply [1, 3, \"x\"] is forwarded", {Frame(Hex("93 01 03 A1 78"))}, {"1:reply 1,3,\"x\""}},
        {"reply's later elements are never read",
         {Frame(Hex("94 01 03 C0 CB 3F F8 00 00 00 00 00 00"))},
         {"1:reply 1,3,null,1.5"}},
        {"login reply's later elements are ignored",
         {Frame(Hex("94 01 02 00 A1 78"))},
         {"1:login-succeeded"}},
        {"bytes after the first value are ignored",
         {Frame(Hex("93 01 02 00 C1 C1"))},
         {"1:login-succeeded"}},
        {"type 1 without element 1 is dropped",
         {Frame(Hex("91 01")) + kLoginOk},
         {"1:login-succeeded"}},
        {"login reply without a result is dropped",
         {Frame(Hex("92 01 02")) + kLoginFailed},
         {"1:login-failed"}},
        {"lone string in an array", {Frame(Hex("91 A1 78")) + kLoginOk}, {"1:result -1"}},
        {"map", {Frame(Hex("81 01 02"))}, {"1:result -1"}},
        {"lone integer", {Frame(Hex("01"))}, {"1:result -1"}},
        {"empty payload", {Frame("")}, {"1:result -1"}},
        {"truncated value", {Frame(Hex("93 01 02"))}, {"1:result -1"}},
        {"type as float", {Frame(Hex("91 CB 3F F0 00 00 00 00 00 00"))}, {"1:result -1"}},
        {"type beyond 32 bits", {Frame(Hex("91 CE 80 00 00 00"))}, {"1:result -1"}},
        {"element 1 nil", {Frame(Hex("92 01 C0"))}, {"1:result -1"}},
        {"login result as text", {Frame(Hex("93 01 02 A1 30"))}, {"1:result -1"}},
        {"negative login result fails the login", {Frame(Hex("93 01 02 FF"))}, {"1:login-failed"}},
        {"huge announced array", {Frame(Hex("DD FF FF FF FF"))}, {"1:result -1"}},
        {"huge announced string", {Frame(Hex("DB FF FF FF FF"))}, {"1:result -1"}},
        {"huge announced map", {Frame(Hex("DF FF FF FF FF"))}, {"1:result -1"}},
        {"more elements announced than bytes left, over the open containers together",
         {Frame(Hex("92 DD 00 00 00 04 C0 C0 C0 C0")) + kLoginOk},
         {"1:result -1"}},
        {"as many elements announced as bytes left",
         {Frame(Hex("93 01 03 92 C0 C0"))},
         {"1:reply 1,3,[null,null]"}},
        {"nesting beyond the limit", {Frame(std::string(100, '\x91') + '\x01')}, {"1:result -1"}},
        {"nesting within the limit",
         {Frame(Hex("92 01 03") + std::string(40, '\x91') + '\x01')},
         {"1:reply 1,3"}},
    };
    return cases;
}

class SessionFramesTest : public ::testing::TestWithParam<Case> {};

// Each case uses its own peer and session. It waits until every byte sent so far has been handled
// before sending the next chunk, so each chunk lands in its own receive and the receive numbers
// are fixed.
TEST_P(SessionFramesTest, HandlesWhatTheServerSends) {
    const Case& c = GetParam();
    TcpPeer peer;
    RecordingSession session;
    ASSERT_TRUE(session.SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(session.Start(true), 0);
    const int connection = peer.NextConnection();
    ASSERT_GE(connection, 0);
    long long sent = 0;
    for (const std::string& chunk : c.chunks) {
        ASSERT_TRUE(TcpPeer::Send(connection, chunk));
        sent += static_cast<long long>(chunk.size());
        ASSERT_TRUE(session.WaitForReceived(sent));
    }
    EXPECT_EQ(session.Events(), c.expected);
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Frames, SessionFramesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// At the depth limit the walk that bounds decoding and the library agree on every kind of
// innermost value: an empty array or map is a level of its own, an integer is not.
TEST(PayloadWalkTest, AgreesWithTheLibraryAtTheDepthLimit) {
    const size_t limit = CSocketBussiness::kMaxDepth;
    const struct {
        const char* name;
        std::string innermost;
    } values[] = {{"integer", Hex("01")},
                  {"empty array", Hex("90")},
                  {"empty map", Hex("80")},
                  {"empty array 16", Hex("DC 00 00")},
                  {"empty map 32", Hex("DF 00 00 00 00")},
                  {"array of one", Hex("91 01")}};
    static const Event never;
    for (const auto& value : values) {
        // Each value is wrapped in limit-1 and then limit one-element arrays. The same payload
        // goes to both the walk and msgpack::unpack with the depth limit set to limit. Every other
        // unpack limit is the payload size, so only depth can make it fail.
        for (const size_t around : {limit - 1, limit}) {
            const std::string payload = std::string(around, '\x91') + value.innermost;
            const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
            const bool walked =
                WalkFirstValue(bytes, payload.size(), limit, never) == Walk::kComplete;
            bool decoded = true;
            try {
                std::size_t offset = 0;
                const size_t n = payload.size();
                msgpack::unpack(payload.data(), n, offset, nullptr, nullptr,
                                msgpack::unpack_limit(n, n, n, n, n, limit));
            } catch (const msgpack::unpack_error&) {
                decoded = false;
            }
            EXPECT_EQ(walked, decoded) << value.name << " inside " << around << " arrays";
            const bool container = value.innermost != Hex("01");
            // A container adds a level of its own. Inside limit arrays, an empty array reaches
            // limit+1 levels and fails, while an integer stays at limit and passes.
            EXPECT_EQ(walked, around + container <= limit) << value.name << " inside " << around;
        }
    }
}

// A connected session and its peer's end.
struct Connected {
    TcpPeer peer;
    RecordingSession session;
    int connection = -1;
    // connection stays -1 when Start fails, which each test checks before using it.
    Connected() {
        session.SetServer("127.0.0.1", peer.Port());
        if (session.Start(true) == 0) connection = peer.NextConnection();
    }
};

TEST(SessionTest, WhateverAHandlerRunsIntoDiscardsItsFrameAndTheConnectionGoesOn) {
    struct Failure {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Failure> failures = {
        {"no memory", [] { throw std::bad_alloc(); }},
        {"a library error", [] { throw std::runtime_error("x"); }},
        {"something that is no exception class", [] { throw 42; }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        Connected c;
        ASSERT_GE(c.connection, 0);
        c.session.failing_reply = failure.run;
        // Frame [1, 13] makes OnReply run the failing function. That receive reports result -1 and
        // nothing for the login frame sent with it. The next receive's failed-login frame is still
        // handled.
        const std::string sent = Frame(Hex("92 01 0D")) + kLoginOk;
        ASSERT_TRUE(TcpPeer::Send(c.connection, sent));
        ASSERT_TRUE(c.session.WaitForReceived(static_cast<long long>(sent.size())));
        ASSERT_TRUE(TcpPeer::Send(c.connection, kLoginFailed));
        // kLoginFailed is 12 bytes long, so the wait covers both chunks.
        ASSERT_TRUE(c.session.WaitForReceived(static_cast<long long>(sent.size() + 12)));
        EXPECT_EQ(c.session.Events(), (std::vector<std::string>{"1:result -1", "2:login-failed"}));
    }
}

// The largest frame the buffer holds: a reply [1, 3, nil, nil, ...] of about 5 million elements.
std::string LargestReply() {
    // Frame adds 8 bytes and the payload has 7 before the nils: 0xDD, the 4-byte count, 1 and 3.
    // So nils is chosen to make the frame exactly kCapacity bytes long.
    const std::uint32_t nils = CSocketWorker::kCapacity - 8 - 7;
    std::string payload = "\xDD";
    // The array count is nils + 2, counting 1 and 3, written big-endian in 4 bytes.
    for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((nils + 2) >> shift);
    payload += "\x01\x03";
    payload.append(nils, '\xC0');
    return Frame(payload);
}

TEST(SessionTest, AStopWhileAFrameWaitsToBeDecodedEndsTheThreadWithoutHandlingIt) {
    // Holds the whole frame back from decoding until the stop request has come.
    class HeldSession : public RecordingSession {
      public:
        // Once the whole frame is buffered, this signals the test and blocks until the stop
        // request comes or 10 s pass. Only then does the base handling run, and the test expects
        // it to return kStopped.
        int OnReceive() override {
            if (BufferedLength() == CSocketWorker::kCapacity) {
                arrived.Set();
                StopEvent().Wait(10s);
            }
            result = RecordingSession::OnReceive();
            return result;
        }
        Event arrived;
        std::atomic<int> result{1};
    };
    TcpPeer peer;
    HeldSession session;
    ASSERT_TRUE(session.SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(session.Start(true), 0);
    const int connection = peer.NextConnection();
    ASSERT_GE(connection, 0);
    const std::string frame = LargestReply();
    ASSERT_EQ(frame.size(), static_cast<size_t>(CSocketWorker::kCapacity));
    ASSERT_TRUE(TcpPeer::Send(connection, frame));
    ASSERT_TRUE(session.arrived.Wait(10s));
    // Close(true) raises the stop that the held OnReceive is waiting for.
    EXPECT_EQ(session.Close(true), 0);
    EXPECT_EQ(session.result, CSocketBussiness::kStopped);
    // No reply event may appear, since the frame was never handled.
    for (const std::string& event : session.Events())
        EXPECT_EQ(event.find("reply"), std::string::npos);
}

TEST(SessionTest, StatusTextFollowsTheIndexAndIgnoresOthers) {
    // A new session has empty status text. OnStatus returns 0 for every index, and 4, 5 and -1 all
    // give the failed-login text.
    CSocketBussiness session;
    EXPECT_EQ(session.StatusText(), "");
    const std::vector<std::pair<int, const char*>> table = {
        {0, "连接中…"},  {1, "已连接"},   {2, "已登录"},   {3, "断开！"},
        {4, "登录失败"}, {5, "登录失败"}, {-1, "登录失败"}};
    for (const auto& [index, text] : table) {
        EXPECT_EQ(session.OnStatus(index), 0);
        EXPECT_EQ(LocalToUtf8(session.StatusText()), text) << index;
    }
}

TEST(SessionTest, ReportsConnectingBeforeEveryAttempt) {
    TcpPeer peer;
    CSocketBussiness session;
    ASSERT_TRUE(session.SetServer("127.0.0.1", peer.Port()));
    session.Start(false);
    // The text is read once the peer has accepted the connection, and the test expects the
    // connecting text there.
    ASSERT_GE(peer.NextConnection(), 0);
    EXPECT_EQ(LocalToUtf8(session.StatusText()), "连接中…");
}

}  // namespace
}  // namespace verdane
