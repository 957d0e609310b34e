#include "cli/connect_command.h"

#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>

#include "base/json_string.h"
#include "net/session.h"

namespace verdane {

const char kConnectUsage[] =
    "\n会话服务器：\n"
    "  connect 服务器 端口 [--seconds 秒数]  连接会话服务器，每个事件输出一行 JSON，\n"
    "                                      直到 Ctrl+C 或给定的秒数过去；停止时尚未写出的\n"
    "                                      行会丢失（最后一行可能不完整）\n";

namespace {

// A MessagePack string as UTF-8: as it is when it is UTF-8, otherwise read as local text.
std::string TextOf(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string utf8;
    size_t start = 0;
    for (;;) {  // the conversion stops at a zero byte: convert around each
        const size_t zero = bytes.find('\0', start);
        utf8 += LocalToUtf8(ByteString(bytes.substr(start, zero - start)));
        if (zero == std::string_view::npos) return utf8;
        utf8 += '\0';
        start = zero + 1;
    }
}

std::string HexOf(const char* data, std::uint32_t size) {
    std::string hex;
    char pair[3];
    for (std::uint32_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[i]));
        hex += pair;
    }
    return hex;
}

// Thrown when a stop request comes while a line is being made: the line is given up.
struct LineAbandoned {};

// Counts the values put into a line and looks at the stop request every so many of them.
class StopCheck {
  public:
    explicit StopCheck(const Event& stop) : stop_(stop) {}
    void Count() {
        if (++count_ % 4096 == 0 && stop_.IsSet()) throw LineAbandoned{};
    }

  private:
    const Event& stop_;
    std::size_t count_ = 0;
};

// A decoded value as JSON: nil, booleans, numbers, strings and arrays as themselves (a number
// that is not finite as null), binary as {"bin": hex}, extensions as {"ext": type, "data": hex},
// maps as {"map": [[key, value], ...]}.
void AppendJson(std::string& json, const msgpack::object& value, StopCheck& check) {
    check.Count();
    switch (value.type) {
        case msgpack::type::NIL:
            json += "null";
            break;
        case msgpack::type::BOOLEAN:
            json += value.via.boolean ? "true" : "false";
            break;
        case msgpack::type::POSITIVE_INTEGER:
            json += std::to_string(value.via.u64);
            break;
        case msgpack::type::NEGATIVE_INTEGER:
            json += std::to_string(value.via.i64);
            break;
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            if (std::isfinite(value.via.f64)) {
                char number[32];
                std::snprintf(number, sizeof number, "%.17g", value.via.f64);
                json += number;
            } else {
                json += "null";
            }
            break;
        case msgpack::type::STR:
            AppendJsonString(TextOf({value.via.str.ptr, value.via.str.size}), json);
            break;
        case msgpack::type::BIN:
            json += "{\"bin\":\"" + HexOf(value.via.bin.ptr, value.via.bin.size) + "\"}";
            break;
        case msgpack::type::EXT:
            json += "{\"ext\":" + std::to_string(value.via.ext.type()) + ",\"data\":\"" +
                    HexOf(value.via.ext.data(), value.via.ext.size) + "\"}";
            break;
        case msgpack::type::ARRAY:
            json += '[';
            for (std::uint32_t i = 0; i < value.via.array.size; ++i) {
                if (i) json += ',';
                AppendJson(json, value.via.array.ptr[i], check);
            }
            json += ']';
            break;
        case msgpack::type::MAP:
            json += "{\"map\":[";
            for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
                if (i) json += ',';
                json += '[';
                AppendJson(json, value.via.map.ptr[i].key, check);
                json += ',';
                AppendJson(json, value.via.map.ptr[i].val, check);
                json += ']';
            }
            json += "]}";
            break;
    }
}

// Where the event lines go. Standard output is written by its descriptor, a piece at a time once
// it can take one, so that a stop request abandons a line that waits for a reader (the rest of
// it, and the lines after it, are lost); any other stream (as tests give) is written as it is.
class LineOutput {
  public:
    explicit LineOutput(std::ostream& out)
        : out_(out), fd_(out.rdbuf() == std::cout.rdbuf() ? STDOUT_FILENO : -1) {
        out_.flush();
    }

    // Writes line and a line end, or as much of it as was written before stop was signalled.
    void Write(std::string line, const Event& stop) {
        line += '\n';
        std::lock_guard lock(lock_);
        if (fd_ < 0) {
            out_ << line;
            out_.flush();
            return;
        }
        for (std::size_t done = 0; done < line.size() && !failed_;) {
            if (WaitForAny({stop.Descriptor(), Writable(fd_)}) == 0) return;
            // A pipe that can take anything can take PIPE_BUF bytes without blocking.
            const std::size_t piece = std::min<std::size_t>(line.size() - done, PIPE_BUF);
            const ssize_t n = write(fd_, line.data() + done, piece);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                failed_ = true;  // nothing more can be written
            }
        }
    }

  private:
    std::ostream& out_;
    const int fd_;
    std::mutex lock_;
    bool failed_ = false;
};

// The session with its outcomes as event lines instead of window messages and boxes.
class PrintingSession : public CSocketBussiness {
  public:
    explicit PrintingSession(std::ostream& out) : out_(out) {}
    ~PrintingSession() override { Close(true); }

    int OnStatus(int index) override {
        CSocketBussiness::OnStatus(index);
        std::string line = "{\"event\":\"status\",\"text\":";
        AppendJsonString(LocalToUtf8(StatusText()), line);
        Print(line + "}");
        return 0;
    }
    int OnConnected() override {
        Print("{\"event\":\"connected\"}");
        return 0;
    }
    int OnReceive() override {
        const int result = CSocketBussiness::OnReceive();
        if (result != kHandled && result != kStopped) {
            Print("{\"event\":\"discarded\",\"result\":" + std::to_string(result) + "}");
        }
        return result;
    }

  protected:
    void OnLoginSucceeded() override { Print("{\"event\":\"login-succeeded\"}"); }
    void OnLoginFailed() override {
        Print("{\"event\":\"login-failed\",\"text\":\"登录失败！\",\"caption\":\"提示\"}");
    }
    void OnReply(const msgpack::object_array& elements) override {
        std::string line = "{\"event\":\"reply\",\"elements\":[";
        StopCheck check(StopEvent());
        try {
            for (std::uint32_t i = 0; i < elements.size; ++i) {
                if (i) line += ',';
                AppendJson(line, elements.ptr[i], check);
            }
        } catch (const LineAbandoned&) {
            return;
        }
        line += "]}";
        Print(std::move(line));
    }

  private:
    void Print(std::string line) { out_.Write(std::move(line), StopEvent()); }

    LineOutput out_;
};

std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

int Usage(std::ostream& err, const std::string& message) {
    err << "verdane-cli: " << message
        << "\n用法：verdane-cli connect 服务器 端口 [--seconds 秒数]\n";
    return 2;
}

// Blocks SIGINT and SIGTERM on this thread (and the threads it starts) for its lifetime, so that
// they are taken with sigtimedwait; the previous mask comes back afterwards.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // Waits for one of the signals, at most seconds (none: as long as it takes).
    void Wait(std::optional<long> seconds) {
        timespec limit{seconds.value_or(0), 0};
        while (sigtimedwait(&set_, nullptr, seconds ? &limit : nullptr) < 0 && errno == EINTR) {
        }
    }

  private:
    sigset_t set_, previous_;
};

}  // namespace

int ConnectCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> positional;
    std::optional<long> seconds;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--seconds" || arg.rfind("--seconds=", 0) == 0) {
            std::string value;
            if (arg == "--seconds") {
                if (i + 1 >= args.size()) return Usage(err, "选项 --seconds 缺少参数");
                value = args[++i];
            } else {
                value = arg.substr(std::string("--seconds=").size());
            }
            seconds = ParseNumber(value, 1, 1'000'000'000);
            if (!seconds) return Usage(err, "秒数无效：" + value + "（应为正整数）");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(err, "未知选项：" + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return Usage(err, "connect 需要两个参数：服务器 端口");
    const std::optional<long> port = ParseNumber(positional[1], 1, 65535);
    if (!port) return Usage(err, "端口无效：" + positional[1] + "（应为 1 到 65535）");

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(positional[0].c_str(), nullptr, &hints, &found);
    if (error != 0 || !found) {
        err << "verdane-cli: 无法解析服务器地址“" << positional[0] << "”：" << gai_strerror(error)
            << "\n";
        return 1;
    }
    sockaddr_in server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    server.sin_port = htons(static_cast<std::uint16_t>(*port));

    BlockedSignals signals;  // before the connection thread exists, so that it inherits the mask
    PrintingSession session(out);
    session.SetServer(server);
    session.Start(false);
    signals.Wait(seconds);
    session.Close(true);
    return 0;
}

}  // namespace verdane
