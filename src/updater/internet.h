// A small HTTP client over libcurl, shaped after the operations the updater needs: one session
// per run that carries the settings, one connection per server, one request object per file.
//
// Every request: GET, user agent "update", the system's proxy settings from the environment
// (http_proxy, https_proxy, no_proxy), never answered from a cache, http and https only
// (certificates verified), at most a few redirects and only to http or https. No operation
// throws; failures are results.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/codepage.h"

namespace verdane {

class CHttpConnection;

// A parsed update address.
struct ParsedUrl {
    ByteString scheme;  // "http" or "https"
    ByteString server;  // host as it appears in an address ("[::1]" for IPv6)
    ByteString object;  // request path with its query, "/" at least
    uint16_t port = 0;  // the port named, else 80 or 443
};

// Splits an http or https address; false for any other scheme and for an empty or malformed
// address.
bool ParseUpdateUrl(const ByteString& url, ParsedUrl& out);

// The settings of a run. Not thread-safe; set before requests are made.
class CInternetSession {
  public:
    enum Option {
        kConnectTimeoutMs,  // give up connecting after this long (default 5,000)
        kLowSpeedLimit,     // bytes per second below which a transfer counts as stalled
        kLowSpeedTimeSec,   // seconds a transfer may stay stalled before it is abandoned
        kMaxRedirects,      // redirects followed at most (default 5)
        // Overall deadlines, whatever the pace of a transfer: the listing and its signature
        // together (default 60,000 ms); a file gets a floor (default 60,000 ms) plus one second
        // for every so many bytes of its declared size (default 4,096).
        kListingDeadlineMs,
        kFileDeadlineFloorMs,
        kFileDeadlineBytesPerSec,
    };

    CInternetSession();
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    void SetOption(Option option, long value);
    long GetOption(Option option) const;

    // The time a file of declared_size bytes (-1: unknown) may take from its request to its
    // last byte.
    std::chrono::milliseconds FileDeadline(int64_t declared_size) const;

    // A connection to scheme://server:port; makes no network contact. Owned by the caller.
    CHttpConnection* GetHttpConnection(const ByteString& scheme, const ByteString& server,
                                       uint16_t port);

    // Ends the session; connections made from it must not be used afterwards.
    void Close();

  private:
    long connect_timeout_ms_ = 5000;
    long low_speed_limit_ = 100;
    long low_speed_time_sec_ = 30;
    long max_redirects_ = 5;
    long listing_deadline_ms_ = 60000;
    long file_deadline_floor_ms_ = 60000;
    long file_deadline_bytes_per_sec_ = 4096;
};

class CHttpFile;

class CHttpConnection {
  public:
    CHttpConnection(const CInternetSession& session, ByteString base)
        : session_(session), base_(std::move(base)) {}
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // A GET request for object (a path on this server). Owned by the caller.
    CHttpFile* OpenRequest(const ByteString& object);

    void Close() {}

  private:
    const CInternetSession& session_;
    ByteString base_;  // "scheme://server:port"
};

// One request. SendRequest, Read and Close belong to one thread; Abort may be called from any
// other thread until Close (the caller keeps the two apart) and makes the owner's current and
// later calls return at once.
class CHttpFile {
  public:
    CHttpFile(const CInternetSession& session, ByteString url);
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Bodies longer than this many bytes (0 included) are cut off and their Read fails.
    // Every body has a limit: kDefaultMaxBody unless another is set.
    static constexpr int64_t kDefaultMaxBody = int64_t{1} << 30;
    void SetMaxBodySize(int64_t bytes) { max_body_ = bytes < 0 ? 0 : bytes; }

    // The request, its answer and its whole body must be done by then; past it SendRequest
    // and Read fail as for a lost connection, with the failure kTimedOut. None unless set.
    using Clock = std::chrono::steady_clock;
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Why the last SendRequest or Read failed.
    enum class Failure {
        kNone,
        kNoConnection,  // not connected, refused, broken or short transfer, stalled
        kNoHttp,        // the server answered with something that is not HTTP (no status line)
        kTimedOut,      // past the deadline
        kTooLarge,      // the body passed SetMaxBodySize
        kAborted,
    };
    Failure LastFailure() const;

    // Sends the request and waits for the response headers. False when no response came (no
    // connection, time-out, refused address, abort).
    bool SendRequest();

    // The final response's status code and declared body length as decimal text ("" when the
    // response declared none).
    ByteString QueryStatusCode() const;
    ByteString QueryContentLength() const;

    // Reads the next at most size bytes of the body: the count, 0 at the end of a complete
    // body, -1 when the body cannot be read to its end (broken or short transfer, stalled,
    // too long, aborted).
    long Read(char* buf, size_t size);

    // True when the last failure was that the body passed SetMaxBodySize.
    bool TooLarge() const { return too_large_; }

    // True when the last failure was the deadline.
    bool TimedOut() const { return timed_out_; }

    void Abort();
    void Close();

  private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    // Lets curl work until it has something new for us; false once the transfer has ended.
    bool Pump();

    const CInternetSession& session_;
    ByteString url_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    ByteString pending_;  // body bytes received but not yet read
    size_t pending_pos_ = 0;
    int64_t body_bytes_ = 0;
    int64_t max_body_ = kDefaultMaxBody;
    bool sent_ = false;
    bool body_started_ = false;
    bool done_ = false;
    bool too_large_ = false;
    bool timed_out_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    CURLcode result_ = CURLE_OK;
    std::atomic<bool> aborted_{false};
};

}  // namespace verdane
