// The socket worker against a real TCP server on 127.0.0.1: connecting, reconnecting after the
// pause, dropping and stopping.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>

#include "net/socket_worker.h"
#include "tcp_peer.h"

namespace verdane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TcpPeer;

// One second of the reconnect pause lasts this long in these tests: the pause is 10 units.
constexpr auto kUnit = 100ms;
// 10 × 100 ms = 1 s. The timing checks below compare against this and against half of it, 500 ms.
constexpr auto kPause = 10 * kUnit;

// One callback as the test sees it: its kind, when it was recorded and on which thread. Tests use
// these to check order, spacing and the reporting thread.
struct WorkerEvent {
    std::string what;  // "status 0", "connected", "received"
    Clock::time_point when;
    std::thread::id thread;
};

// Records what the connection thread reports. keep_bytes leaves received bytes in the buffer.
class RecordingWorker : public CSocketWorker {
  public:
    explicit RecordingWorker(bool keep_bytes = false) : keep_bytes_(keep_bytes) {
        SetPauseUnit(kUnit);
    }
    // Close(true) runs here while lock_ and events_ still exist, because callbacks from the
    // connection thread touch them. The base destructor runs only after these members are
    // destroyed.
    ~RecordingWorker() override { Close(true); }

    int OnStatus(int index) override {
        Record("status " + std::to_string(index));
        return 0;
    }
    int OnConnected() override {
        Record("connected");
        return 0;
    }
    int OnReceive() override {
        {
            std::lock_guard lock(lock_);
            // Runs on the connection thread, so the peak buffered length is kept under lock_ for
            // MostBuffered.
            most_buffered_ = std::max(most_buffered_, BufferedLength());
        }
        Record("received");
        // With keep_bytes the base OnReceive is skipped, so received bytes stay in the buffer and
        // pile up toward kCapacity.
        return keep_bytes_ ? 0 : CSocketWorker::OnReceive();
    }

    // Waits until count events of kind what were recorded.
    bool WaitFor(const std::string& what, int count, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(lock_);
        // The predicate is checked under lock_ before any wait and after each notify_all from
        // Record, so events recorded before the call count too.
        return changed_.wait_for(lock, timeout, [&] { return CountLocked(what) >= count; });
    }
    // Returns copies filtered by kind, so callers can read them after the lock is released.
    std::vector<WorkerEvent> Events(const std::string& what) {
        std::lock_guard lock(lock_);
        std::vector<WorkerEvent> found;
        for (const WorkerEvent& e : events_)
            if (e.what == what) found.push_back(e);
        return found;
    }
    int MostBuffered() {
        std::lock_guard lock(lock_);
        return most_buffered_;
    }

  private:
    void Record(const std::string& what) {
        std::lock_guard lock(lock_);
        events_.push_back({what, Clock::now(), std::this_thread::get_id()});
        changed_.notify_all();
    }
    int CountLocked(const std::string& what) const {
        int n = 0;
        for (const WorkerEvent& e : events_) n += e.what == what;
        return n;
    }

    bool keep_bytes_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<WorkerEvent> events_;
    int most_buffered_ = 0;
};

// Time that run takes.
Clock::duration Timed(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return Clock::now() - start;
}

TEST(SocketWorkerTest, StartWithoutConnectingTriesAtOnceThenAfterEveryPause) {
    TcpPeer peer(/*close_at_once=*/true);
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    const auto start = Clock::now();
    // Start(false) returns -1 without connecting. Every attempt then happens on the worker's own
    // thread, as the thread check below expects.
    EXPECT_EQ(worker.Start(false), -1);
    // Three attempts need two pauses, about 2 s, which fits the 3 s default of WaitFor. The peer's
    // immediate close ends each connection, so a new attempt follows.
    ASSERT_TRUE(worker.WaitFor("status 0", 3));
    ASSERT_TRUE(worker.WaitFor("connected", 2));
    const std::vector<WorkerEvent> attempts = worker.Events("status 0");
    EXPECT_LT(attempts[0].when - start, kPause / 2) << "the first attempt waits for no pause";
    EXPECT_GE(attempts[1].when - attempts[0].when, kPause);
    EXPECT_GE(attempts[2].when - attempts[1].when, kPause);
    // Each attempt is announced before it connects.
    const std::vector<WorkerEvent> connects = worker.Events("connected");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LE(attempts[i].when, connects[i].when);
        EXPECT_NE(attempts[i].thread, std::this_thread::get_id());
    }
}

TEST(SocketWorkerTest, StartConnectingNowAgainstARefusingServerWaitsAPauseBeforeTheThreadTries) {
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", testing::UnusedPort()));
    const auto start = Clock::now();
    // Start(true) tries once on the calling thread and returns -1 when refused. That try records
    // no status 0, so the first one seen is the thread's, at least a pause later.
    EXPECT_EQ(worker.Start(true), -1);
    ASSERT_TRUE(worker.WaitFor("status 0", 1));
    EXPECT_GE(worker.Events("status 0")[0].when - start, kPause);
    EXPECT_TRUE(worker.Events("connected").empty());
}

TEST(SocketWorkerTest, StartConnectingNowReportsTheConnectionOnTheCallingThread) {
    TcpPeer peer;
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    // A successful connect inside Start(true) reports OnConnected before Start returns, so the
    // events are read below with no wait.
    EXPECT_EQ(worker.Start(true), 0);
    const std::vector<WorkerEvent> connects = worker.Events("connected");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].thread, std::this_thread::get_id());
    const int connection = peer.NextConnection();
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(TcpPeer::Send(connection, "abc"));
    ASSERT_TRUE(worker.WaitFor("received", 1));
    // The connecting Start(true) records no status 0, and none follows while the connection stays
    // up.
    EXPECT_TRUE(worker.Events("status 0").empty()) << "no new attempt while connected";
}

TEST(SocketWorkerTest, ConnectsThatGetNoAnswerGiveUpAfterTheTimeout) {
    testing::UnansweringListener silent;
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", silent.Port()));
    const auto start = Clock::now();
    // On the calling thread: without a limit the system's own (about two minutes) would hold it.
    EXPECT_EQ(worker.Start(true), -1);
    const auto returned = Clock::now() - start;
    // The call must give up after the worker's connect timeout, kConnectTimeout units of 100 ms,
    // rather than after the system's own.
    EXPECT_GE(returned, CSocketWorker::kConnectTimeout * kUnit);
    EXPECT_LT(returned, 10s);
    // The thread's attempts give up likewise and follow each other after the pause.
    ASSERT_TRUE(worker.WaitFor("status 0", 2, 15s));
    EXPECT_TRUE(worker.Events("connected").empty());
}

TEST(SocketWorkerTest, ServerAddressMustBeDottedIpv4) {
    RecordingWorker worker;
    // Host names and IPv6 text are rejected; a dotted IPv4 address is accepted.
    EXPECT_FALSE(worker.SetServer("localhost", 80));
    EXPECT_FALSE(worker.SetServer("::1", 80));
    EXPECT_TRUE(worker.SetServer("10.0.0.1", 80));
}

TEST(SocketWorkerTest, CloseOnANeverStartedWorkerLetsTheNextStartRun) {
    TcpPeer peer;
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    // Both close modes return 0 on a worker that never ran, and neither keeps the Start below from
    // running.
    EXPECT_EQ(worker.Close(true), 0);
    EXPECT_EQ(worker.Close(false), 0);
    EXPECT_EQ(worker.Start(false), -1);
    EXPECT_TRUE(worker.WaitFor("connected", 1));
    EXPECT_GE(peer.NextConnection(), 0);
}

TEST(SocketWorkerTest, DestroyingAWorkerBlockedInAReceiveEndsItsThreadAtOnce) {
    TcpPeer peer;
    auto worker = std::make_unique<RecordingWorker>();
    ASSERT_TRUE(worker->SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(worker->Start(true), 0);
    const int connection = peer.NextConnection();
    ASSERT_GE(connection, 0);
    std::this_thread::sleep_for(100ms);  // the thread is waiting in its receive by now
    // Destruction goes through Close(true), which must interrupt the blocked receive within 1 s.
    // The peer then sees its end closed.
    EXPECT_LT(Timed([&] { worker.reset(); }), 1s);
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(connection));
}

TEST(SocketWorkerTest, DestroyingAWorkerInItsReconnectPauseEndsItsThreadAtOnce) {
    auto worker = std::make_unique<RecordingWorker>();
    worker->SetServer("127.0.0.1", testing::UnusedPort());
    ASSERT_EQ(worker->Start(false), -1);
    ASSERT_TRUE(worker->WaitFor("status 0", 1));  // refused: the pause has begun
    // This is under half the 1 s pause, so the destructor must cut the pause short rather than
    // wait it out.
    EXPECT_LT(Timed([&] { worker.reset(); }), kPause / 2);
}

TEST(SocketWorkerTest, CloseWithoutStoppingDropsTheConnectionAndReconnectsAfterThePause) {
    TcpPeer peer;
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(worker.Start(true), 0);
    const int first = peer.NextConnection();
    ASSERT_GE(first, 0);
    const auto dropped = Clock::now();
    EXPECT_EQ(worker.Close(false), 0);
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(first));
    ASSERT_TRUE(worker.WaitFor("connected", 2));
    // The initial Start(true) recorded no status 0, so the first one is the reconnect attempt, at
    // least a pause after the drop.
    EXPECT_GE(worker.Events("status 0").at(0).when - dropped, kPause);
    const int second = peer.NextConnection();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(TcpPeer::Send(second, "x"));
    EXPECT_TRUE(worker.WaitFor("received", 1)) << "the new connection is not dropped as well";
}

TEST(SocketWorkerTest, StartWhileRunningReplacesTheThreadAndItsConnection) {
    TcpPeer peer;
    RecordingWorker worker;
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(worker.Start(true), 0);
    const int first = peer.NextConnection();
    // The second Start closes the first connection, connects anew and returns 0 again.
    ASSERT_EQ(worker.Start(true), 0);
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(first));
    const int second = peer.NextConnection();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(TcpPeer::Send(second, "x"));
    EXPECT_TRUE(worker.WaitFor("received", 1));
}

TEST(SocketWorkerTest, AFullBufferEndsTheConnectionAndEmptiesTheBuffer) {
    TcpPeer peer;
    RecordingWorker worker(/*keep_bytes=*/true);
    ASSERT_TRUE(worker.SetServer("127.0.0.1", peer.Port()));
    ASSERT_EQ(worker.Start(true), 0);
    const int connection = peer.NextConnection();
    ASSERT_GE(connection, 0);
    // Exactly kCapacity bytes, all kept because of keep_bytes, fill the buffer; the worker then
    // drops the connection.
    ASSERT_TRUE(TcpPeer::Send(connection, std::string(CSocketWorker::kCapacity, 'x')));
    EXPECT_TRUE(TcpPeer::ClosedByOtherEnd(connection));
    // The peak shows the buffer did reach capacity before the drop.
    EXPECT_EQ(worker.MostBuffered(), CSocketWorker::kCapacity);
    ASSERT_TRUE(worker.WaitFor("connected", 2)) << "reconnects after the pause";
    const int again = peer.NextConnection();
    // The received events are counted first, so the wait below needs exactly one more. That shows
    // the buffer was emptied and new bytes get through.
    const int received = static_cast<int>(worker.Events("received").size());
    ASSERT_TRUE(TcpPeer::Send(again, "y"));
    EXPECT_TRUE(worker.WaitFor("received", received + 1));
}

}  // namespace
}  // namespace verdane
