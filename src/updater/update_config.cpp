#include "updater/update_config.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "updater/profile.h"
#include "updater/signature.h"

namespace verdane {
namespace {

constexpr size_t kPathBuffer = 260;
constexpr size_t kPublishedVersionBuffer = 128;

ByteString ReadUpdateIni(const std::string& update_ini) {
    ByteString content;
    ReadProfileFile(update_ini, content, /*no_follow=*/true);
    return content;
}

}  // namespace

namespace {

// One of the system's texts, written here in UTF-8, in the local code page.
ByteString Text(const char* utf8) { return Utf8ToLocal(utf8); }

// Why app.ini's content does not say one thing about its key: empty when it does.
ByteString ConfigurationProblem(const ByteString& content) {
    const ByteString section = ByteString("[") + kConfigSection + "]";
    if (ProfileSectionCount(content, kConfigSection) > 1)
        return Text("app.ini中有不止一个") + section +
               Text("节，无法确定用哪一节的设置，无法检查更新。\n请把它们合并为一节。");
    for (const ByteString& other : ProfileSectionsWithKey(content, "pubkey")) {
        if (ProfileNamesEqual(other, kConfigSection)) continue;
        const ByteString where =
            other.empty() ? Text("文件开头（任何节之前）") : "[" + other + "]" + Text("节中");
        return Text("app.ini中的公钥pubkey写在了") + where + Text("，不在") + section +
               Text("节中，无法检查更新。\n请把pubkey=这一行移到") + section + Text("节中。");
    }
    return {};
}

}  // namespace

InstallSettings ReadInstallSettings(const std::string& app_ini) {
    ByteString content;
    InstallSettings s;
    if (!ReadProfileFile(app_ini, content)) {
        s.problem =
            errno == ENOENT
                ? Text("找不到配置文件") + app_ini + Text("，无法检查更新。\n请重新安装客户端。")
                : Text("无法读取配置文件") + app_ini +
                      Text("，无法检查更新。\n请检查它的权限，或重新安装客户端。");
    } else {
        s.problem = ConfigurationProblem(content);
    }
    s.url = ProfileGetString(content, kConfigSection, "url", "", kPathBuffer);
    s.version = ProfileGetString(content, kConfigSection, "VERSION", "1.0", kPathBuffer);
    s.name = ProfileGetString(content, kConfigSection, "name", "krclient", kPathBuffer);
    s.pubkey = ProfileGetString(content, kConfigSection, "pubkey", "", kPathBuffer);
    s.has_url = ProfileHasKey(content, kConfigSection, "url");
    s.has_pubkey = ProfileHasKey(content, kConfigSection, "pubkey");
    return s;
}

ByteString PublishedVersionOf(const ByteString& listing) {
    return ProfileGetString(listing, "update", "VERSION", "1.0", kPublishedVersionBuffer);
}

ByteString ReadPublishedVersion(const std::string& update_ini) {
    return PublishedVersionOf(ReadUpdateIni(update_ini));
}

std::string LocalListingPath(const std::string& temp_folder, const ByteString& program_folder) {
    Sha256 digest;
    digest.Update(program_folder.data(), program_folder.size());
    return temp_folder + "update-" + digest.HexDigest().substr(0, 16) + ".ini";
}

FileEntry ReadFileEntry(const std::string& update_ini, const ByteString& version, int n) {
    return FileEntryOf(ReadUpdateIni(update_ini), version, n);
}

FileEntry FileEntryOf(const ByteString& content, const ByteString& version, int n) {
    std::string num = std::to_string(n);
    FileEntry e;
    e.file = ProfileGetString(content, version, "FILE" + num, "", kPathBuffer);
    e.folder = ProfileGetString(content, version, "filepath" + num, "\\", kPathBuffer);
    e.sha256 = ProfileGetString(content, version, "sha256" + num, "", kPathBuffer);
    e.size = ProfileGetString(content, version, "size" + num, "", kPathBuffer);
    return e;
}

bool RecordInstalledVersion(const std::string& app_ini, const ByteString& version) {
    return WritePrivateProfileString(kConfigSection, "VERSION", version, app_ini);
}

void RemoveLocalCopy(const std::string& update_ini) { unlink(update_ini.c_str()); }

double VersionNumber(const ByteString& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

bool IsNewerVersion(const ByteString& installed, const ByteString& published) {
    return VersionNumber(published) > VersionNumber(installed);
}

ByteString FileNameOf(const ByteString& file) {
    size_t slash = file.rfind('/');
    return slash == ByteString::npos ? file : file.substr(slash + 1);
}

namespace {

// The target below the program folder as one relative text (folder and name joined), checked:
// false when it could leave the program folder or names no file.
bool JoinBelow(const ByteString& file, const ByteString& folder, ByteString& joined) {
    ByteString name = FileNameOf(file);
    if (file.find('\0') != ByteString::npos || folder.find('\0') != ByteString::npos) return false;
    if (name.empty() || name == "." || name == ".." || name.find('\\') != ByteString::npos)
        return false;
    ByteString dir = folder;
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty() || dir.front() != '/') return false;
    joined = dir + name;
    // No ".." in the folder as written, nor in the path that results.
    for (const ByteString* text : {&dir, &joined}) {
        size_t pos = 0;
        while (pos <= text->size()) {
            size_t next = text->find('/', pos);
            if (next == ByteString::npos) next = text->size();
            if (text->compare(pos, next - pos, "..") == 0) return false;
            pos = next + 1;
        }
    }
    const ByteString last = joined.substr(joined.rfind('/') + 1);
    return !last.empty() && last != ".";
}

}  // namespace

bool ComposeTarget(const ByteString& app_path, const ByteString& file, const ByteString& folder,
                   ByteString& target) {
    ByteString joined;
    if (!JoinBelow(file, folder, joined)) return false;
    target = app_path + joined;
    return true;
}

bool TargetBeneath(const ByteString& file, const ByteString& folder, ByteString& below,
                   ByteString& name) {
    ByteString joined;
    if (!JoinBelow(file, folder, joined)) return false;
    const size_t slash = joined.rfind('/');
    below = joined.substr(1, slash == 0 ? 0 : slash - 1);
    name = joined.substr(slash + 1);
    return true;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ByteString PercentDecoded(const ByteString& text) {
    ByteString out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int hi = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool HasEncodedTraversal(const ByteString& file, const ByteString& folder) {
    const ByteString name = FileNameOf(file);
    const ByteString decoded_name = PercentDecoded(name), decoded_folder = PercentDecoded(folder);
    if (decoded_name == name && decoded_folder == folder) return false;
    ByteString joined;
    // A decoded name that holds a separator, or a decoded place that leaves the folder.
    return decoded_name.find('/') != ByteString::npos ||
           !JoinBelow(decoded_name, decoded_folder, joined);
}

bool LooksAbsolute(const ByteString& folder) {
    auto separator = [&](size_t i) {
        return i < folder.size() && (folder[i] == '/' || folder[i] == '\\');
    };
    return (!folder.empty() && folder[0] == '/') || (separator(0) && separator(1));
}

bool ParseExpiry(const ByteString& text, int64_t& seconds) {
    struct tm tm = {};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (!end || *end != '\0') return false;
    seconds = static_cast<int64_t>(timegm(&tm));
    return true;
}

ByteString FormatExpiry(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm = {};
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace verdane
