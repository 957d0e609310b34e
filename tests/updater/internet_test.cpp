// The HTTP client against a real server on 127.0.0.1.
#include "updater/internet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "updater_test_support.h"

namespace verdane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestHttpServer;
using testing::WriteFile;

// Records one request made by Get. When SendRequest fails, only sent is set: the status, length
// and body stay empty and both flags stay false.
struct Outcome {
    bool sent = false;
    ByteString status;
    ByteString length;
    ByteString body;
    bool body_complete = false;
    bool too_large = false;
};

class InternetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::IsolatePrivateFolder(tmp_);
        WriteFile(root_.File("file.bin"), Payload());
        // The payload is written before the server starts, so it is already there for the first
        // request.
        server_ = std::make_unique<TestHttpServer>(root_.path().string());
        // The port is only known once the server exists, so the connection is made after it.
        connection_.reset(session_.GetHttpConnection("http", "127.0.0.1", server_->port()));
    }

    // 5000 bytes cycling 'a' to 'z' (byte 26 is 'a' again). The length tests compare against
    // "5000", and the limits 4999 and 5000 sit on either side of this size.
    static std::string Payload() {
        std::string p;
        for (int i = 0; i < 5000; ++i) p += static_cast<char>('a' + i % 26);
        return p;
    }

    // max < 0: the client's default limit.
    Outcome Get(const ByteString& object, int64_t max = -1) {
        Outcome out;
        std::unique_ptr<CHttpFile> file(connection_->OpenRequest(object));
        if (max >= 0) file->SetMaxBodySize(max);
        // SendRequest returns false on any failure before an answer: no connection, no HTTP status
        // line, a timeout or a refused certificate.
        out.sent = file->SendRequest();
        if (!out.sent) return out;
        out.status = file->QueryStatusCode();
        out.length = file->QueryContentLength();
        char block[2048];
        for (;;) {
            // Read returns the count of bytes read, 0 at a clean end, and a negative value when
            // the body fails.
            long n = file->Read(block, sizeof block);
            EXPECT_LE(n, 2048);
            if (n <= 0) {
                // Only a clean end counts as complete. A cut body, a body over the limit, a
                // timeout or an abort all end with -1 and leave this false.
                out.body_complete = n == 0;
                break;
            }
            out.body.append(block, static_cast<size_t>(n));
        }
        // Queried after the loop, so it reflects the whole read, not just the last block.
        out.too_large = file->TooLarge();
        return out;
    }

    // Members are destroyed in reverse order, so connection_ goes before session_ and server_.
    TempDir tmp_, root_;
    std::unique_ptr<TestHttpServer> server_;
    CInternetSession session_;
    std::unique_ptr<CHttpConnection> connection_;
};

TEST_F(InternetTest, AnswersAndBodies) {
    Outcome ok = Get("/file.bin");
    EXPECT_TRUE(ok.sent);
    EXPECT_EQ(ok.status, "200");
    EXPECT_EQ(ok.length, "5000");
    EXPECT_TRUE(ok.body_complete);
    EXPECT_EQ(ok.body, Payload());

    Outcome missing = Get("/nothing.bin");
    EXPECT_EQ(missing.status, "404");
    EXPECT_TRUE(missing.body_complete);  // the error page is a body like any other

    EXPECT_EQ(Get("/status/500/x").status, "500");

    // A redirect within http is followed; the final answer counts.
    Outcome moved = Get("/redirect/file.bin");
    EXPECT_EQ(moved.status, "200");
    EXPECT_EQ(moved.body, Payload());

    // A target without a leading "/" and one with non-ASCII bytes reach the server encoded.
    EXPECT_EQ(Get("file.bin").status, "200");
    WriteFile(root_.File("\xB8\xFC.txt"), "gbk");
    EXPECT_EQ(Get("/\xB8\xFC.txt").body, "gbk");
    // The server records each request target as received: the two non-ASCII bytes arrive
    // percent-encoded in upper-case hex.
    EXPECT_EQ(server_->Requests().back(), "/%B8%FC.txt");

    // Every request asks past caches and names the updater.
    const ByteString headers = Get("/headers").body;
    // /headers answers with the request's own headers as its body.
    EXPECT_NE(headers.find("User-Agent: update\n"), ByteString::npos) << headers;
    EXPECT_NE(headers.find("Cache-Control: no-cache"), ByteString::npos) << headers;
}

TEST_F(InternetTest, BrokenAndOversizedBodiesFailTheRead) {
    Outcome cut = Get("/truncate/file.bin");
    EXPECT_EQ(cut.status, "200");
    EXPECT_FALSE(cut.body_complete);
    // /truncate sends half of the 5000-byte body and then closes the connection.
    EXPECT_EQ(cut.body.size(), 2500u);

    // A limit one byte below the payload fails the read.
    Outcome big = Get("/file.bin", 4999);
    EXPECT_FALSE(big.body_complete);
    EXPECT_TRUE(big.too_large);

    // A limit equal to the body size passes, so the limit is inclusive.
    Outcome exact = Get("/file.bin", 5000);
    EXPECT_TRUE(exact.body_complete);
    EXPECT_FALSE(exact.too_large);

    // A limit of 0 is a limit: no byte of a body passes.
    Outcome none = Get("/file.bin", 0);
    EXPECT_FALSE(none.body_complete);
    EXPECT_TRUE(none.too_large);
    EXPECT_TRUE(none.body.empty());

    // A body without a length that never ends stops at the limit.
    Outcome endless = Get("/endless", 1 << 20);
    EXPECT_FALSE(endless.body_complete);
    EXPECT_TRUE(endless.too_large);
    // 1 << 20 is 1048576 bytes, and nothing read may exceed it.
    EXPECT_LE(endless.body.size(), size_t{1} << 20);
}

TEST_F(InternetTest, RedirectsOnlyToHttpAndOnlyAFew) {
    EXPECT_FALSE(Get("/redirect-file").body_complete);  // file:// is not followed
    Outcome loop = Get("/loop");
    // Whether the loop ends as a failed send, a cut body or a redirect status, it never looks like
    // a finished 200.
    EXPECT_FALSE(loop.sent && loop.body_complete && loop.status == "200");
    size_t loops = 0;
    for (const std::string& r : server_->Requests()) loops += r == "/loop";
    // The server's own count of hits on /loop shows the client stopped following after a few.
    EXPECT_LE(loops, 6u);
}

TEST_F(InternetTest, NoServerMeansNoAnswer) {
    // A port nobody listens on: the server is stopped first.
    const int port = server_->port();
    server_.reset();
    std::unique_ptr<CHttpConnection> dead(session_.GetHttpConnection("http", "127.0.0.1", port));
    std::unique_ptr<CHttpFile> file(dead->OpenRequest("/file.bin"));
    EXPECT_FALSE(file->SendRequest());
    char block[16];
    // A file whose send failed still answers Read, with -1 rather than a block.
    EXPECT_EQ(file->Read(block, sizeof block), -1);
}

TEST_F(InternetTest, TricklingServerIsAbandoned) {
    // Under 100 bytes per second for 1 second ends the transfer. The trickle's byte every 0.2 s is
    // 5 bytes per second.
    session_.SetOption(CInternetSession::kLowSpeedLimit, 100);
    session_.SetOption(CInternetSession::kLowSpeedTimeSec, 1);
    Outcome slow = Get("/trickle/file.bin");
    EXPECT_EQ(slow.status, "200");
    EXPECT_FALSE(slow.body_complete);
    EXPECT_LT(slow.body.size(), 5000u);
}

TEST_F(InternetTest, DeadlineEndsARequestWhateverItsPace) {
    // Headers at once, then a byte every 0.2 s: the body is cut off at the deadline (or, on a
    // machine too busy to answer in time, the request itself).
    std::unique_ptr<CHttpFile> file(connection_->OpenRequest("/trickle/file.bin"));
    // At 5 bytes per second, 500 ms lets through only a few of the 5000 bytes.
    file->SetDeadline(CHttpFile::Clock::now() + 500ms);
    // The send itself may be the part that times out, so the timeout checks below run either way.
    if (file->SendRequest()) {
        char block[2048];
        long n = 0, received = 0;
        while ((n = file->Read(block, sizeof block)) > 0) received += n;
        EXPECT_EQ(n, -1);
        EXPECT_LT(received, 5000);
    }
    EXPECT_TRUE(file->TimedOut());
    EXPECT_EQ(file->LastFailure(), CHttpFile::Failure::kTimedOut);
    // Past the deadline before any answer: no answer.
    std::unique_ptr<CHttpFile> late(connection_->OpenRequest("/file.bin"));
    // A deadline of now has already passed by the time the request is sent.
    late->SetDeadline(CHttpFile::Clock::now());
    EXPECT_FALSE(late->SendRequest());
    EXPECT_EQ(late->LastFailure(), CHttpFile::Failure::kTimedOut);
}

TEST_F(InternetTest, FailuresSayWhatWentWrong) {
    std::unique_ptr<CHttpFile> garbage(connection_->OpenRequest("/nostatus"));
    EXPECT_FALSE(garbage->SendRequest());
    // /nostatus answers without an HTTP status line, which is reported apart from a failed
    // connection.
    EXPECT_EQ(garbage->LastFailure(), CHttpFile::Failure::kNoHttp);
    std::unique_ptr<CHttpFile> fine(connection_->OpenRequest("/file.bin"));
    EXPECT_TRUE(fine->SendRequest());
    EXPECT_EQ(fine->LastFailure(), CHttpFile::Failure::kNone);
    const int port = server_->port();
    server_.reset();
    std::unique_ptr<CHttpConnection> dead(session_.GetHttpConnection("http", "127.0.0.1", port));
    std::unique_ptr<CHttpFile> nobody(dead->OpenRequest("/file.bin"));
    EXPECT_FALSE(nobody->SendRequest());
    // A refused connection is reported as kNoConnection, not as kTimedOut.
    EXPECT_EQ(nobody->LastFailure(), CHttpFile::Failure::kNoConnection);
}

TEST(DeadlineTest, FileTimeGrowsWithItsSizeFromAFloor) {
    CInternetSession session;
    // The deadline is the floor plus the size divided by a rate. Here 4096 bytes add 1 s, so the
    // rate is 4096 bytes per second, and 100 MiB adds 104857600 / 4096 = 25600 s. With floor 500
    // ms and 1000 bytes per second, 1500 bytes give 500 + 1500 ms.
    EXPECT_EQ(session.FileDeadline(-1), 60000ms);  // no size known: the floor
    EXPECT_EQ(session.FileDeadline(0), 60000ms);
    EXPECT_EQ(session.FileDeadline(4096), 61000ms);
    EXPECT_EQ(session.FileDeadline(int64_t{100} << 20), 60000ms + 25600s);
    session.SetOption(CInternetSession::kFileDeadlineFloorMs, 500);
    session.SetOption(CInternetSession::kFileDeadlineBytesPerSec, 1000);
    EXPECT_EQ(session.FileDeadline(1500), 2000ms);
}

TEST_F(InternetTest, AbortFromAnotherThreadEndsARead) {
    std::unique_ptr<CHttpFile> file(connection_->OpenRequest("/trickle/file.bin"));
    ASSERT_TRUE(file->SendRequest());
    // The main thread is blocked in Read on the trickle when Abort arrives 300 ms later.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        file->Abort();
    });
    char block[2048];
    long n = 0;
    while ((n = file->Read(block, sizeof block)) > 0) {
    }
    // Joined before the check and before file is destroyed, so Abort never runs on a freed file.
    stopper.join();
    EXPECT_EQ(n, -1);
}

TEST_F(InternetTest, HttpsWithAnUntrustedCertificateIsRefused) {
    // This server's certificate is not trusted by the session, so the TLS handshake fails and
    // SendRequest returns false.
    TestHttpServer tls(root_.path().string(), /*tls=*/true);
    std::unique_ptr<CHttpConnection> secure(
        session_.GetHttpConnection("https", "127.0.0.1", tls.port()));
    std::unique_ptr<CHttpFile> file(secure->OpenRequest("/file.bin"));
    EXPECT_FALSE(file->SendRequest());
    // The same request over http to the same kind of server goes through.
    EXPECT_EQ(Get("/file.bin").status, "200");
}

// The accepted cases show the rules: the scheme is lower-cased, the host keeps its case, the ports
// default to 80 and 443, a missing path becomes "/", and a query stays on the object.
TEST(ParseUrlTest, OnlyHttpAndHttps) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* server;
        const char* object;
        int port;
    } cases[] = {
        {"http://example.com/update.ini", true, "http", "example.com", "/update.ini", 80},
        {"http://example.com:8080/a/u.ini?x=1", true, "http", "example.com", "/a/u.ini?x=1", 8080},
        {"https://example.com/u.ini", true, "https", "example.com", "/u.ini", 443},
        {"http://127.0.0.1:8000", true, "http", "127.0.0.1", "/", 8000},
        {"HTTP://Example.com/u.ini", true, "http", "Example.com", "/u.ini", 80},
        {"", false, "", "", "", 0},
        {"ftp://example.com/u.ini", false, "", "", "", 0},
        {"file:///etc/passwd", false, "", "", "", 0},
        {"example.com/u.ini", false, "", "", "", 0},
        {"http://", false, "", "", "", 0},
        {"http://exa mple.com/", false, "", "", "", 0},
    };
    for (const Case& c : cases) {
        ParsedUrl p;
        bool ok = ParseUpdateUrl(c.url, p);
        EXPECT_EQ(ok, c.ok) << c.url;
        // The fields are compared only when both parses succeeded, so a wrong ok gives one failure
        // instead of four.
        if (ok && c.ok) {
            EXPECT_EQ(p.scheme, c.scheme) << c.url;
            EXPECT_EQ(p.server, c.server) << c.url;
            EXPECT_EQ(p.object, c.object) << c.url;
            EXPECT_EQ(p.port, c.port) << c.url;
        }
    }
}

}  // namespace
}  // namespace verdane
