#include "cli/json_lines.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/json_string.h"
#include "base/messages.h"
#include "rewrite/change_report.h"

namespace verdane {
namespace {

// Reads one JSON object line without building it: checks it against the JSON grammar and finds
// its top-level members, so that every value is copied as written (numbers of any size and
// form, duplicate keys, escapes) and only the text is rewritten. Nesting is followed with a
// stack of its own, never by recursion, so no depth can exhaust the program's stack.
class ObjectLine {
  public:
    struct Member {
        std::string key;         // decoded
        size_t value_begin = 0;  // where the value lies in the line
        size_t value_end = 0;
        bool is_string = false;
    };

    explicit ObjectLine(const std::string& line) : s_(line) {}

    // Reads the line: Object, or why not.
    enum Verdict { Object, NotJson, NotAnObject };
    Verdict Read();

    const std::vector<Member>& members() const { return members_; }
    size_t close() const { return close_; }  // where the object's "}" lies

    // The text of a string value [begin, end) of the line (with its quotes), escapes decoded,
    // as UTF-8; false when it holds an escape of half a surrogate pair.
    bool Decode(size_t begin, size_t end, std::string& text) const;

  private:
    void Blanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }
    bool String(std::string* key);
    bool Number();
    bool Word(std::string_view word);
    bool Value();

    const std::string& s_;
    size_t i_ = 0;
    std::vector<Member> members_;
    size_t close_ = 0;
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ObjectLine::String(std::string* key) {
    if (!At('"')) return false;
    const size_t begin = i_++;
    for (; i_ < s_.size(); ++i_) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            ++i_;
            return !key || Decode(begin, i_, *key);
        }
        if (c < 0x20) return false;
        if (c != '\\') continue;
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
            if (i_ + 4 >= s_.size()) return false;
            for (int k = 1; k <= 4; ++k) {
                if (!IsHex(s_[i_ + k])) return false;
            }
            i_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return false;
}

bool ObjectLine::Number() {
    const size_t begin = i_;
    if (At('-')) ++i_;
    if (At('0')) {
        ++i_;
    } else if (i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') {
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    } else {
        return false;
    }
    if (At('.')) {
        ++i_;
        if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    if (At('e') || At('E')) {
        ++i_;
        if (At('+') || At('-')) ++i_;
        if (!(i_ < s_.size() && IsDigit(s_[i_]))) return false;
        while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
    }
    return i_ > begin;
}

bool ObjectLine::Word(std::string_view word) {
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
}

// One value, however deeply nested, with i_ at its first byte; i_ ends just behind it.
bool ObjectLine::Value() {
    std::vector<char> open;  // the containers around the current place: '{' or '['
    for (;;) {
        // A value is due here.
        Blanks();
        bool complete = true;
        if (At('{') || At('[')) {
            open.push_back(s_[i_++]);
            Blanks();
            if (At(open.back() == '{' ? '}' : ']')) {
                ++i_;
                open.pop_back();
            } else if (open.back() == '{') {
                if (!String(nullptr)) return false;
                Blanks();
                if (!At(':')) return false;
                ++i_;
                complete = false;
            } else {
                complete = false;
            }
        } else if (At('"')) {
            if (!String(nullptr)) return false;
        } else if (At('t') || At('f') || At('n')) {
            if (!Word("true") && !Word("false") && !Word("null")) return false;
        } else if (!Number()) {
            return false;
        }
        if (!complete) continue;
        // A value has ended: close the containers it ends, or go on to the next member.
        for (;;) {
            if (open.empty()) return true;
            Blanks();
            if (At(',')) {
                ++i_;
                if (open.back() == '{') {
                    Blanks();
                    if (!String(nullptr)) return false;
                    Blanks();
                    if (!At(':')) return false;
                    ++i_;
                }
                break;
            }
            if (!At(open.back() == '{' ? '}' : ']')) return false;
            ++i_;
            open.pop_back();
        }
    }
}

ObjectLine::Verdict ObjectLine::Read() {
    Blanks();
    if (!At('{')) {
        // Any other JSON value is still JSON, only not an object.
        return Value() && (Blanks(), i_ == s_.size()) ? NotAnObject : NotJson;
    }
    ++i_;
    Blanks();
    if (!At('}')) {
        for (;;) {
            Blanks();
            Member& member = members_.emplace_back();
            if (!String(&member.key)) return NotJson;
            Blanks();
            if (!At(':')) return NotJson;
            ++i_;
            Blanks();
            member.value_begin = i_;
            member.is_string = At('"');
            if (!Value()) return NotJson;
            member.value_end = i_;
            Blanks();
            if (At(',')) {
                ++i_;
                continue;
            }
            if (At('}')) break;
            return NotJson;
        }
    }
    close_ = i_++;
    Blanks();
    return i_ == s_.size() ? Object : NotJson;
}

void AppendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool ObjectLine::Decode(size_t begin, size_t end, std::string& text) const {
    text.clear();
    const auto hex4 = [this](size_t at) {
        return static_cast<uint32_t>(std::stoul(s_.substr(at, 4), nullptr, 16));
    };
    size_t run = begin + 1;
    for (size_t k = begin + 1; k + 1 < end; ++k) {
        if (s_[k] != '\\') continue;
        text.append(s_, run, k - run);
        const char e = s_[++k];
        switch (e) {
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                uint32_t code = hex4(k + 1);
                k += 4;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (!(k + 6 < end && s_[k + 1] == '\\' && s_[k + 2] == 'u')) return false;
                    const uint32_t low = hex4(k + 3);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    k += 6;
                }
                AppendUtf8(code, text);
                break;
            }
            default:
                text += e;  // " \ /
        }
        run = k + 1;
    }
    text.append(s_, run, end - 1 - run);
    return true;
}

// The rate as the change report writes it: rounded to four decimals, a JSON number.
std::string JsonRate(double rate) {
    return nlohmann::json(std::round(rate * 10000) / 10000).dump();
}

// The name of the member that the program adds to a line it cannot rewrite: not "error", so
// that a line's own field of that name is kept.
constexpr char kErrorField[] = "verdane_error";

// line with members appended to its object (before its "}"; close_at is where that lies):
// everything the line holds is copied as written.
std::string WithMembers(const std::string& line, size_t close_at, bool has_members,
                        const std::string& members) {
    std::string out;
    out.reserve(line.size() + members.size() + 2);
    out.append(line, 0, close_at);
    if (has_members) out += ',';
    out += members;
    out.append(line, close_at, std::string::npos);
    out += '\n';
    return out;
}

// An output line of only the program's error.
std::string ErrorLine(const std::string& error) {
    std::string out = "{\"";
    out += kErrorField;
    out += "\":";
    AppendJsonString(error, out);
    return out + "}\n";
}

}  // namespace

std::string JsonLine(const std::string& line, bool too_long, size_t number,
                     const Rewriter& rewriter) {
    const std::string where = "第 " + std::to_string(number) + " 行";
    if (too_long) return ErrorLine(where + "超过 1 GiB，不予处理");
    if (line.find_first_not_of(" \t\r") == std::string::npos) return ErrorLine(where + "是空行");
    size_t bad = 0;
    if (!IsValidUtf8(line, &bad)) {
        return ErrorLine(where + "不是有效的 UTF-8 文本（" + LocalToUtf8(TextPosition(line, bad)) +
                         "）");
    }
    ObjectLine object(line);
    switch (object.Read()) {
        case ObjectLine::Object:
            break;
        case ObjectLine::NotJson:
            return ErrorLine(where + "不是有效的 JSON");
        case ObjectLine::NotAnObject:
            return ErrorLine(where + "不是 JSON 对象");
    }
    const ObjectLine::Member* text = nullptr;
    size_t texts = 0;
    for (const ObjectLine::Member& m : object.members()) {
        if (m.key == "text") {
            ++texts;
            text = &m;
        }
    }
    const bool has_members = !object.members().empty();
    std::string error;
    std::string decoded;
    if (texts > 1) {
        error = where + "有不止一个 text 字段";
    } else if (!text || !text->is_string) {
        error = where + "缺少字符串字段 text";
    } else if (!object.Decode(text->value_begin, text->value_end, decoded)) {
        error = where + "的 text 含有不成对的 \\u 代理项";
    }
    ByteString source;
    if (error.empty()) {
        if (auto f = DecodeText(decoded, where + "的 text ", true, source)) error = f->message;
    }
    if (!error.empty()) {
        std::string member = "\"";
        member += kErrorField;
        member += "\":";
        AppendJsonString(error, member);
        return WithMembers(line, object.close(), has_members, member);
    }
    std::string().swap(decoded);
    RewriteDetails details;
    ByteString result = rewriter.Rewrite(source, &details);
    ByteString().swap(source);
    const ChangeFigures figures = FiguresOf(result, details.changes);
    // The figures under the names of the change report, and the number of head words
    // replaced, which a passage may hold several of.
    char figures_text[96];
    std::snprintf(figures_text, sizeof figures_text,
                  "\"count\":%zu,\"rate\":%s,\"replacements\":%zu", figures.count,
                  JsonRate(figures.rate).c_str(), details.replacements);
    // Each text is let go as soon as the next one is made: a line of a long text then needs
    // little more than the line, its text in UTF-8 and the line made of them.
    const size_t result_size = result.size();
    std::string utf8 = LocalToUtf8(result);
    ByteString().swap(result);
    std::string out;
    out.reserve(line.size() + result_size / 2 + 64);
    out.append(line, 0, text->value_begin);
    AppendJsonString(utf8, out);
    std::string().swap(utf8);
    out.append(line, text->value_end, object.close() - text->value_end);
    out += ',';
    out += figures_text;
    out.append(line, object.close(), std::string::npos);
    out += '\n';
    return out;
}

}  // namespace verdane
