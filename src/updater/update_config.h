// The updater's files: app.ini of the installation, the published update.ini, the ".upg" copies
// and their targets. Everything here is free of Qt and of the network.
#pragma once

#include <cstdint>
#include <string>

#include "base/codepage.h"

namespace verdane {

// "更新配置" in the local code page: the section of app.ini.
inline constexpr const char kConfigSection[] = "\xB8\xFC\xD0\xC2\xC5\xE4\xD6\xC3";

// What app.ini says about the installation, defaults filled in.
struct InstallSettings {
    ByteString url;           // "url": address of the published update.ini (default empty)
    ByteString version;       // "VERSION": installed version (default "1.0")
    ByteString name;          // "name": client program's file name (default "krclient")
    ByteString pubkey;        // "pubkey": base64 Ed25519 key that signs update.ini (default empty)
    bool has_url = false;     // "url" is present (perhaps empty)
    bool has_pubkey = false;  // "pubkey" is present (perhaps empty): update.ini must be signed
    // Empty, or why app.ini cannot be trusted to say what it means (missing or unreadable, a
    // "pubkey" outside the section, the section twice), as a message for the user. The updater
    // asks nothing of the server then.
    ByteString problem;
};

InstallSettings ReadInstallSettings(const std::string& app_ini);

// "VERSION" of section "update" of a listing's content (default "1.0", at most 127 bytes).
ByteString PublishedVersionOf(const ByteString& listing);
// The same of the file update_ini.
ByteString ReadPublishedVersion(const std::string& update_ini);

// Where an installation keeps its local copy of the listing: a name of its own in the per-user
// temporary folder (temp_folder ends with "/"), so that installations of one user never read
// or remove each other's.
std::string LocalListingPath(const std::string& temp_folder, const ByteString& program_folder);

// Entry n (from 1) of the section named by the installed version of a listing: of its content
// (FileEntryOf) or of the file update_ini (ReadFileEntry).
struct FileEntry {
    ByteString file;    // FILEn: request path on the update server; empty ends the list
    ByteString folder;  // filepathn: folder below the program folder (default "\")
    ByteString sha256;  // sha256n: expected SHA-256 of the body, hex (default empty)
    ByteString size;    // sizen: expected size in bytes, decimal (default empty)
};
FileEntry FileEntryOf(const ByteString& listing, const ByteString& version, int n);
FileEntry ReadFileEntry(const std::string& update_ini, const ByteString& version, int n);

// Writes "VERSION" of app.ini's section, byte for byte; false when app.ini cannot be written.
bool RecordInstalledVersion(const std::string& app_ini, const ByteString& version);

// Deletes the local update.ini; a failure is ignored.
void RemoveLocalCopy(const std::string& update_ini);

// A version text as a number the way the C runtime's atof reads it in the "C" locale: leading
// white space skipped, the longest leading decimal number taken, 0 when there is none. So
// "1.6.6.8" is 1.6 and "1.10" is 1.1.
double VersionNumber(const ByteString& text);

// True when the published version counts as newer than the installed one.
bool IsNewerVersion(const ByteString& installed, const ByteString& published);

// The file's name on disk: the text of FILEn after its last "/", or all of it.
ByteString FileNameOf(const ByteString& file);

// The target path of a listed file: program folder + folder + file name, with "\" in folder
// read as "/". Refused (false) when the result could leave the program folder or name no file:
// a folder that does not begin with a separator, a ".." component in the folder, a file name
// that is empty, "." or "..", or holds "\", and a NUL byte anywhere.
bool ComposeTarget(const ByteString& app_path, const ByteString& file, const ByteString& folder,
                   ByteString& target);

// The same target as a place below the program folder: its folder ("/"-separated, "" for the
// program folder itself) and its name there. Refused as ComposeTarget refuses.
bool TargetBeneath(const ByteString& file, const ByteString& folder, ByteString& below,
                   ByteString& name);

// True when a listed file's name or folder, which ComposeTarget may accept as written, reads as
// a way out of the program folder once its percent escapes are decoded ("..%2f", "%2e%2e"):
// such a place is refused too, as no file name on disk should hold it.
bool HasEncodedTraversal(const ByteString& file, const ByteString& folder);

// True when a folder value is written the way an absolute place is written rather than a
// folder below the program folder: beginning with "/" or with two separators.
bool LooksAbsolute(const ByteString& folder);

// The key of section "update" in a signed update.ini that says until when it may be used.
inline constexpr char kExpiresKey[] = "EXPIRES";

// An expiry text, "YYYY-MM-DDTHH:MM:SSZ" (UTC), as seconds since 1970; false when text is not
// one.
bool ParseExpiry(const ByteString& text, int64_t& seconds);
ByteString FormatExpiry(int64_t seconds);

}  // namespace verdane
