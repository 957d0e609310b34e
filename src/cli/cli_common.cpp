/*
 * Turns read and decode outcomes into Failure messages, written in UTF-8 Chinese, that name the
 * input as standard input or as a quoted file. DecodeText checks the bytes, then fills the local
 * text; it takes UTF-8 through a conversion and other text as it is. ReadInput reads standard
 * input for "" or "-" and a file otherwise, then hands the outcome to ReadFailure. Shown converts
 * a finished message only when the terminal expects GB18030.
 */
#include "cli/cli_common.h"

#include "base/file_io.h"
#include "base/messages.h"

namespace verdane {

std::string Quote(const std::string& s) { return "“" + s + "”"; }

std::string Cause(int error) { return LocalToUtf8(SystemErrorText(error)); }

std::string Shown(const std::string& utf8, bool messages_gb18030) {
    return messages_gb18030 ? Utf8ToLocal(utf8) : utf8;
}

namespace {
std::string Where(const std::string& text, size_t offset) {
    return LocalToUtf8(TextPosition(text, offset));
}
}  // namespace

namespace {

// Why text read from where is not taken, if it is not.
std::optional<Failure> CheckText(const std::string& text, const std::string& where, bool utf8) {
    size_t bad = 0;
    const bool valid = utf8 ? IsValidUtf8(text, &bad) : IsValidLocal(text, &bad);
    const size_t zero = text.find('\0');
    if (!valid || zero != std::string::npos) {
        // When the text has both a zero byte and an invalid sequence, the earlier one is reported:
        // a zero at 3 and a bad byte at 7 give the zero-byte message.
        if (zero != std::string::npos && (valid || zero < bad)) {
            return Failure{where + "含有空字节（" + Where(text, zero) + "）"};
        }
        return Failure{where + "不是有效的 " + (utf8 ? "UTF-8" : "GB18030") + " 文本（" +
                       Where(text, bad) + "）"};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Failure> DecodeText(const std::string& text, const std::string& where, bool utf8,
                                  ByteString& local) {
    // The check comes first, so local is left untouched when the text is refused.
    if (auto f = CheckText(text, where, utf8)) return f;
    local = utf8 ? Utf8ToLocal(text) : text;
    return std::nullopt;
}

std::optional<Failure> DecodeText(std::string&& text, const std::string& where, bool utf8,
                                  ByteString& local) {
    if (auto f = CheckText(text, where, utf8)) return f;
    if (utf8) {
        local = Utf8ToLocal(text);
    } else {
        // Non-UTF-8 text goes into local unchanged, so this overload moves the bytes instead of
        // copying them.
        local = std::move(text);
    }
    return std::nullopt;
}

std::string InputName(const std::string& path) {
    return path.empty() || path == "-" ? "标准输入" : "文件 " + Quote(path);
}

std::optional<Failure> ReadFailure(const ReadOutcome& read, const std::string& path) {
    switch (read.kind) {
        case ReadOutcome::Ok:
            return std::nullopt;
        case ReadOutcome::TooLarge:
            return Failure{InputName(path) + "超过 1 GiB，不予处理"};
        case ReadOutcome::Failed:
            break;
    }
    // An error of 0 means no system error code was recorded, so a generic cause is shown.
    return Failure{"无法读取" + InputName(path) + "：" +
                   (read.error ? Cause(read.error) : "读取出错")};
}

std::optional<Failure> ReadInput(const std::string& path, std::istream& in, std::string& bytes) {
    const bool standard = path.empty() || path == "-";
    return ReadFailure(standard ? ReadStream(in, bytes) : ReadFileBytes(path, bytes), path);
}

}  // namespace verdane
