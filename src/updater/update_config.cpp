#include "updater/update_config.h"

#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "updater/profile.h"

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

InstallSettings ReadInstallSettings(const std::string& app_ini) {
    ByteString content;
    ReadProfileFile(app_ini, content);
    InstallSettings s;
    s.url = ProfileGetString(content, kConfigSection, "url", "", kPathBuffer);
    s.version = ProfileGetString(content, kConfigSection, "VERSION", "1.0", kPathBuffer);
    s.name = ProfileGetString(content, kConfigSection, "name", "krclient", kPathBuffer);
    s.pubkey = ProfileGetString(content, kConfigSection, "pubkey", "", kPathBuffer);
    s.has_url = ProfileHasKey(content, kConfigSection, "url");
    s.has_pubkey = ProfileHasKey(content, kConfigSection, "pubkey");
    return s;
}

ByteString ReadPublishedVersion(const std::string& update_ini) {
    return ProfileGetString(ReadUpdateIni(update_ini), "update", "VERSION", "1.0",
                            kPublishedVersionBuffer);
}

FileEntry ReadFileEntry(const std::string& update_ini, const ByteString& version, int n) {
    ByteString content = ReadUpdateIni(update_ini);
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
