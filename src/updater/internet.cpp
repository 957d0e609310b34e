#include "updater/internet.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace verdane {
namespace {

// call_once makes the global initialisation run once even when sessions and address parsing start
// on several threads.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The request target as an address part: bytes that cannot stand in an address as they are
// (controls, space, non-ASCII) are percent-encoded; a target without a leading "/" gets one.
ByteString EncodeTarget(const ByteString& object) {
    static const char kHex[] = "0123456789ABCDEF";
    ByteString out;
    // An empty target becomes "/".
    if (object.empty() || object.front() != '/') out += '/';
    for (unsigned char c : object) {
        // Example: "/a b" becomes "/a%20b", and a byte 0xC3 becomes "%C3". '%', '?' and '#' pass
        // unchanged, so escaped text and queries stay as they are.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

bool ParseUpdateUrl(const ByteString& url, ParsedUrl& out) {
    GlobalInit();
    if (url.empty()) return false;
    // The splitting is left to curl's address parser.
    CURLU* u = curl_url();
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    auto get = [&](CURLUPart part, ByteString& value, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return false;
        value = text;
        curl_free(text);
        return true;
    };
    ByteString port, query;
    // CURLU_DEFAULT_PORT fills in the scheme's port when none is named, for example 443 for https.
    // out may be partly filled when the result is false.
    ok = ok && get(CURLUPART_SCHEME, out.scheme, 0) && get(CURLUPART_HOST, out.server, 0) &&
         get(CURLUPART_PATH, out.object, 0) && get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT);
    // The query is optional, so its absence is no failure; a fragment is not kept.
    if (ok && get(CURLUPART_QUERY, query, 0)) out.object += "?" + query;
    curl_url_cleanup(u);
    // Checked after the handle is freed, so every path frees it exactly once.
    if (!ok || (out.scheme != "http" && out.scheme != "https") || out.server.empty()) return false;
    // The port must be 1 to 65535; text that does not parse gives 0 and fails.
    long number = std::strtol(port.c_str(), nullptr, 10);
    if (number <= 0 || number > 65535) return false;
    out.port = static_cast<uint16_t>(number);
    if (out.object.empty()) out.object = "/";
    return true;
}

CInternetSession::CInternetSession() { GlobalInit(); }

CInternetSession::~CInternetSession() { Close(); }

void CInternetSession::SetOption(Option option, long value) {
    switch (option) {
        case kConnectTimeoutMs:
            connect_timeout_ms_ = value;
            break;
        case kLowSpeedLimit:
            low_speed_limit_ = value;
            break;
        case kLowSpeedTimeSec:
            low_speed_time_sec_ = value;
            break;
        case kMaxRedirects:
            max_redirects_ = value;
            break;
        case kListingDeadlineMs:
            listing_deadline_ms_ = value;
            break;
        case kFileDeadlineFloorMs:
            file_deadline_floor_ms_ = value;
            break;
        case kFileDeadlineBytesPerSec:
            file_deadline_bytes_per_sec_ = value;
            break;
    }
}

long CInternetSession::GetOption(Option option) const {
    switch (option) {
        case kConnectTimeoutMs:
            return connect_timeout_ms_;
        case kLowSpeedLimit:
            return low_speed_limit_;
        case kLowSpeedTimeSec:
            return low_speed_time_sec_;
        case kMaxRedirects:
            return max_redirects_;
        case kListingDeadlineMs:
            return listing_deadline_ms_;
        case kFileDeadlineFloorMs:
            return file_deadline_floor_ms_;
        case kFileDeadlineBytesPerSec:
            return file_deadline_bytes_per_sec_;
    }
    return 0;
}

std::chrono::milliseconds CInternetSession::FileDeadline(int64_t declared_size) const {
    // The rate is kept at 1 or more so there is no division by zero; a negative (unknown) size
    // counts as 0 and gives the floor alone.
    const int64_t rate = std::max<long>(1, file_deadline_bytes_per_sec_);
    const int64_t size = std::max<int64_t>(0, declared_size);
    // Splitting into whole seconds and a remainder avoids multiplying the size by 1000 first.
    // Example with the defaults: 10,000 bytes give 2 × 1000 + 1808 × 1000 / 4096 = 2000 + 441 ms,
    // so 60,000 + 2,441 = 62,441 ms.
    return std::chrono::milliseconds(file_deadline_floor_ms_) +
           std::chrono::milliseconds(size / rate * 1000 + size % rate * 1000 / rate);
}

CHttpConnection* CInternetSession::GetHttpConnection(const ByteString& scheme,
                                                     const ByteString& server, uint16_t port) {
    // No contact is made here; the base string is only kept for OpenRequest.
    return new CHttpConnection(*this, scheme + "://" + server + ":" + std::to_string(port));
}

void CInternetSession::Close() {}

CHttpFile* CHttpConnection::OpenRequest(const ByteString& object) {
    return new CHttpFile(session_, base_ + EncodeTarget(object));
}

// Either handle can be null when curl fails to create it; SendRequest then returns false and Close
// skips it.
CHttpFile::CHttpFile(const CInternetSession& session, ByteString url)
    : session_(session), url_(std::move(url)), easy_(curl_easy_init()), multi_(curl_multi_init()) {}

CHttpFile::~CHttpFile() { Close(); }

size_t CHttpFile::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* file = static_cast<CHttpFile*>(self);
    size_t n = size * count;
    file->body_started_ = true;
    // Every byte received counts towards the limit, whether or not it has been read. Returning
    // fewer bytes than given makes curl end the transfer with a write error; too_large_ lets Read
    // and LastFailure tell that case apart.
    file->body_bytes_ += static_cast<int64_t>(n);
    if (file->body_bytes_ > file->max_body_) {
        file->too_large_ = true;
        return 0;  // ends the transfer with a write error
    }
    // Once everything buffered has been read the buffer is emptied, so it does not keep growing
    // over a long body read as it arrives.
    if (file->pending_pos_ == file->pending_.size()) {
        file->pending_.clear();
        file->pending_pos_ = 0;
    }
    file->pending_.append(data, n);
    return n;
}

bool CHttpFile::SendRequest() {
    // A request is sent only once, and not after an abort.
    if (!easy_ || !multi_ || sent_ || aborted_) return false;
    sent_ = true;
    headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    headers_ = curl_slist_append(headers_, "Pragma: no-cache");
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    // Only http and https are allowed, for the first request and for every redirect.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, session_.GetOption(CInternetSession::kMaxRedirects));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "update");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     session_.GetOption(CInternetSession::kConnectTimeoutMs));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT,
                     session_.GetOption(CInternetSession::kLowSpeedLimit));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME,
                     session_.GetOption(CInternetSession::kLowSpeedTimeSec));
    // Keeps curl from using signals, which matters when requests run off the main thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CHttpFile::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // curl reads a limit of 0 as none; such a body is stopped at its first byte in OnBody.
    if (max_body_ > 0) curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{max_body_});
    // The easy handle is driven only through its own multi handle, so Pump can wait with a time
    // limit and be woken by Abort.
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    // Pumps until the first body byte arrives or the transfer ends; a response without a body runs
    // to its end here.
    while (!body_started_ && Pump()) {
    }
    if (aborted_) return false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    // A nonzero status means a status line arrived; a failure before that leaves 0.
    return status != 0;
}

bool CHttpFile::Pump() {
    if (done_ || aborted_) return false;
    const Clock::time_point now = Clock::now();
    // The deadline is checked before each step, so a transfer that keeps curl busy still stops
    // once it has passed.
    if (now >= deadline_) {
        timed_out_ = true;
        done_ = true;
        result_ = CURLE_OPERATION_TIMEDOUT;
        return false;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        done_ = true;
        result_ = CURLE_FAILED_INIT;
        return false;
    }
    int left = 0;
    // All queued messages are drained; a DONE message carries the transfer's final result.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) {
            done_ = true;
            result_ = msg->data.result;
        }
    }
    if (done_ || running == 0) {
        done_ = true;
        return false;
    }
    // With unread body bytes waiting, returns at once so Read can hand them out without a wait.
    if (pending_pos_ < pending_.size()) return true;
    // Waits at most 200 ms and barely beyond the deadline: with 50 ms left the wait is 51 ms. The
    // wakeup from Abort cuts the wait short.
    const auto wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<int64_t>(200, wait_ms)), nullptr);
    return !aborted_;
}

ByteString CHttpFile::QueryStatusCode() const {
    long status = 0;
    // The code of the last response received, after any redirects.
    if (easy_) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return std::to_string(status);
}

ByteString CHttpFile::QueryContentLength() const {
    curl_off_t length = -1;
    if (easy_) curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when no length was declared, which gives "".
    return length < 0 ? ByteString() : std::to_string(length);
}

long CHttpFile::Read(char* buf, size_t size) {
    if (!sent_ || !easy_) return -1;
    // Pumps until bytes are buffered, the transfer ends, or an abort arrives.
    while (pending_pos_ == pending_.size() && !aborted_) {
        if (!Pump()) break;
    }
    if (aborted_) return -1;
    if (pending_pos_ < pending_.size()) {
        // Hands out at most size bytes; the rest waits for the next call.
        size_t n = std::min(size, pending_.size() - pending_pos_);
        std::memcpy(buf, pending_.data() + pending_pos_, n);
        pending_pos_ += n;
        return static_cast<long>(n);
    }
    // A body that curl's own size limit stopped is reported as too large as well.
    if (result_ == CURLE_FILESIZE_EXCEEDED) too_large_ = true;
    // At the end, 0 only when curl finished without error; a cut-off or stalled body gives -1.
    return result_ == CURLE_OK ? 0 : -1;
}

CHttpFile::Failure CHttpFile::LastFailure() const {
    // Abort, then the deadline, then the body limit take precedence over curl's result, because
    // the deadline and the limit leave curl results of their own.
    if (aborted_) return Failure::kAborted;
    if (timed_out_) return Failure::kTimedOut;
    if (too_large_) return Failure::kTooLarge;
    switch (result_) {
        case CURLE_OK:
            return Failure::kNone;
        // An answer without a status line (curl refuses HTTP/0.9) or with a broken one.
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Counts as not HTTP only when the request was sent and no body byte had come;
            // otherwise it is a broken transfer.
            return body_started_ || !sent_ ? Failure::kNoConnection : Failure::kNoHttp;
        default:
            return Failure::kNoConnection;
    }
}

void CHttpFile::Abort() {
    // The flag is set before the wakeup, so the woken Pump returns false.
    aborted_ = true;
    // curl_multi_wakeup may be called from another thread; the owner keeps the handle alive
    // until Close, which must not run at the same time as Abort.
    if (multi_) curl_multi_wakeup(multi_);
}

void CHttpFile::Close() {
    // The easy handle is taken out of the multi handle before either is cleaned up.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
    // The pointers are cleared so the destructor's second Close does nothing and later calls find
    // no handles.
    easy_ = nullptr;
    multi_ = nullptr;
    headers_ = nullptr;
}

}  // namespace verdane
