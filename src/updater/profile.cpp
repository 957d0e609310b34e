#include "updater/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/temp_folder.h"

namespace verdane {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare character by character; only single-byte (ASCII) letters fold, never the
// second byte of a double-byte character.
bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size();) {
        const size_t len = LocalCharLength(a, i);
        if (len == 1) {
            if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
        } else if (a.compare(i, len, b, i, len) != 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// One line of a profile file: where it lies in the content and what it holds.
struct Line {
    size_t begin = 0;  // first byte of the line
    size_t end = 0;    // one past its last byte, before the line end
    size_t next = 0;   // first byte of the following line
    bool is_section = false;
    std::string_view name;  // section name, or key name of a key line
    bool is_key = false;
    size_t value_begin = 0;  // first byte after "=" of a key line
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        Line line;
        line.begin = pos;
        size_t nl = content.find('\n', pos);
        line.next = nl == std::string_view::npos ? content.size() : nl + 1;
        line.end = nl == std::string_view::npos ? content.size() : nl;
        if (line.end > line.begin && content[line.end - 1] == '\r') --line.end;
        std::string_view text = Trim(content.substr(line.begin, line.end - line.begin));
        if (!text.empty() && text.front() == '[') {
            line.is_section = true;
            size_t close = text.find(']');
            line.name = Trim(text.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        } else {
            size_t eq = content.substr(line.begin, line.end - line.begin).find('=');
            if (eq != std::string_view::npos) {
                line.is_key = true;
                line.name = Trim(content.substr(line.begin, eq));
                line.value_begin = line.begin + eq + 1;
            }
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

// Index of the first line of the first section called section, or lines.size().
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].is_section && NamesEqual(lines[i].name, section)) return i;
    return lines.size();
}

// Index of the first key line called key in the section starting at line first, or npos.
size_t FindKey(const std::vector<Line>& lines, size_t first, std::string_view key) {
    for (size_t i = first + 1; i < lines.size() && !lines[i].is_section; ++i)
        if (lines[i].is_key && NamesEqual(lines[i].name, key)) return i;
    return std::string_view::npos;
}

// Index of the line of key in section (both first matches), or npos.
size_t FindEntry(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    size_t sec = FindSection(lines, section);
    return sec == lines.size() ? std::string_view::npos : FindKey(lines, sec, key);
}

}  // namespace

ByteString ProfileGetString(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view fallback, size_t size) {
    std::vector<Line> lines = SplitLines(content);
    size_t found = FindEntry(lines, section, key);
    std::string_view value = fallback;
    if (found != std::string_view::npos) {
        const Line& line = lines[found];
        value = Trim(content.substr(line.value_begin, line.end - line.value_begin));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
    }
    if (size == 0) return {};
    return ByteString(value.substr(0, size - 1));
}

bool ProfileHasKey(std::string_view content, std::string_view section, std::string_view key) {
    return FindEntry(SplitLines(content), section, key) != std::string_view::npos;
}

ByteString ProfileSetString(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value) {
    std::vector<Line> lines = SplitLines(content);
    std::string_view eol = "\r\n";
    if (!lines.empty() && lines[0].next > lines[0].end)
        eol = content.substr(lines[0].end, lines[0].next - lines[0].end);

    ByteString out;
    size_t sec = FindSection(lines, section);
    if (sec == lines.size()) {
        out.assign(content);
        if (!out.empty() && out.back() != '\n') out += eol;
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
        return out;
    }
    size_t found = FindKey(lines, sec, key);
    if (found != std::string_view::npos) {
        const Line& line = lines[found];
        out.assign(content.substr(0, line.value_begin));
        out.append(value);
        out.append(content.substr(line.end));
        return out;
    }
    // A new key goes after the section's last non-empty line.
    size_t last = sec;
    for (size_t i = sec + 1; i < lines.size() && !lines[i].is_section; ++i)
        if (!Trim(content.substr(lines[i].begin, lines[i].end - lines[i].begin)).empty()) last = i;
    size_t at = lines[last].next;
    out.assign(content.substr(0, at));
    if (!out.empty() && out.back() != '\n') out += eol;
    out.append(key).append("=").append(value).append(eol);
    out.append(content.substr(at));
    return out;
}

std::vector<ByteString> ProfileSectionNames(std::string_view content) {
    std::vector<ByteString> names;
    for (const Line& line : SplitLines(content))
        if (line.is_section) names.emplace_back(line.name);
    return names;
}

bool ProfileNamesEqual(std::string_view a, std::string_view b) { return NamesEqual(a, b); }

size_t ProfileSectionCount(std::string_view content, std::string_view section) {
    size_t count = 0;
    for (const Line& line : SplitLines(content))
        if (line.is_section && NamesEqual(line.name, section)) ++count;
    return count;
}

std::vector<ByteString> ProfileSectionsWithKey(std::string_view content, std::string_view key) {
    std::vector<ByteString> found;
    std::string_view section;
    for (const Line& line : SplitLines(content)) {
        if (line.is_section) section = line.name;
        if (line.is_key && NamesEqual(line.name, key)) found.emplace_back(section);
    }
    return found;
}

bool ReadProfileFile(const std::string& path, ByteString& content, bool no_follow,
                     size_t max_size) {
    content.clear();
    int fd = no_follow ? OpenNoFollow(path, O_RDONLY) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[4096];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(buf, static_cast<size_t>(n));
        if (content.size() > max_size) ok = false;
    }
    close(fd);
    if (!ok) content.clear();
    return ok;
}

ByteString GetPrivateProfileString(std::string_view section, std::string_view key,
                                   std::string_view fallback, size_t size,
                                   const std::string& path) {
    ByteString content;
    ReadProfileFile(path, content);
    return ProfileGetString(content, section, key, fallback, size);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
    ByteString content;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !ReadProfileFile(path, content)) return false;
    ByteString updated = ProfileSetString(content, section, key, value);

    std::string temp = path + ".new";
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = !exists || fchmod(fd, st.st_mode & 07777) == 0;
    for (size_t done = 0; ok && done < updated.size();) {
        ssize_t n = write(fd, updated.data() + done, updated.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace verdane
