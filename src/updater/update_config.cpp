#include "updater/update_config.h"

#include <locale.h>
#include <stdlib.h>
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

bool ComposeTarget(const ByteString& app_path, const ByteString& file, const ByteString& folder,
                   ByteString& target) {
    ByteString name = FileNameOf(file);
    if (file.find('\0') != ByteString::npos || folder.find('\0') != ByteString::npos) return false;
    if (name.empty() || name == "." || name == ".." || name.find('\\') != ByteString::npos)
        return false;
    ByteString dir = folder;
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty() || dir.front() != '/') return false;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t next = dir.find('/', pos);
        if (next == ByteString::npos) next = dir.size();
        if (dir.compare(pos, next - pos, "..") == 0) return false;
        pos = next + 1;
    }
    target = app_path + dir + name;
    return true;
}

}  // namespace verdane
