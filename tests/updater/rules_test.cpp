// Profile files, the updater's configuration files, versions and target paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/temp_folder.h"
#include "support/test_support.h"
#include "updater/install_files.h"
#include "updater/profile.h"
#include "updater/update_config.h"

namespace verdane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Tests the updater's building blocks one function at a time: the INI-style profile reader and
// writer, the install settings in app.ini, the version and numbered file entries of a published
// listing, version comparison, the mapping of a listed file and folder onto a path under the
// program folder, the removal of crash leftovers, and the per-user private temporary folder. Most
// tests are tables of cases run through a single call, with the input echoed on failure. Tests
// that touch disk work in a TempDir and use real POSIX calls (chmod, stat, symlink, access), so
// modes and links are checked on the file system itself. The private-folder test changes TMPDIR
// and XDG_RUNTIME_DIR for the whole process.
TEST(ProfileTest, ReadRules) {
    // Each case looks up key in section of content, with "dflt" as the fallback; size counts the
    // terminator, so the size-4 case keeps only "abc" of "abcdef".
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        size_t size;
        const char* want;
    } cases[] = {
        {"", "s", "k", 260, "dflt"},                             // empty file
        {"[s]\nk=v\n", "s", "k", 260, "v"},                      // plain
        {"[s]\r\nk=v\r\n", "s", "k", 260, "v"},                  // CRLF
        {"[s]\nk=\n", "s", "k", 260, ""},                        // empty value
        {"[s]\nother=v\n", "s", "k", 260, "dflt"},               // missing key
        {"[t]\nk=v\n", "s", "k", 260, "dflt"},                   // missing section
        {"[S]\nK=v\n", "s", "k", 260, "v"},                      // ASCII case ignored
        {"[s]\nk=first\nK=second\n", "s", "k", 260, "first"},    // first key wins
        {"[s]\nk=one\n[S]\nk=two\n", "s", "k", 260, "one"},      // first section wins
        {"[s]\nx=1\n[s]\nk=two\n", "s", "k", 260, "dflt"},       // ...even without the key
        {"[s]\n  k  =  v w  \n", "s", "k", 260, "v w"},          // spaces dropped
        {"[s]\nk=\t\"quoted \"\t\n", "s", "k", 260, "quoted "},  // double quotes removed
        {"[s]\nk='single'\n", "s", "k", 260, "single"},          // single quotes removed
        {"[s]\nk=\"half\n", "s", "k", 260, "\"half"},            // unbalanced: kept
        {"[s]\nk=abcdef\n", "s", "k", 4, "abc"},                 // cut to size - 1
        {"[ s ]\nk=v\n", "s", "k", 260, "v"},                    // spaces in brackets
        {"[s]\nk=a=b\n", "s", "k", 260, "a=b"},                  // first "=" splits
        {"[s]\nk=v", "s", "k", 260, "v"},                        // no final line end
        {"[1.00]\nk=v\n", "1.0", "k", 260, "dflt"},              // names are texts
    };
    // ProfileGetString works on text in memory, so no file is needed; the streamed message names
    // the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileGetString(c.content, c.section, c.key, "dflt", c.size), c.want)
            << "content: " << c.content << " key: " << c.key;
    }
}

// The section name comes from kConfigSection, whatever bytes it holds; the key is asked for as
// "URL", so key case folding still applies inside it.
TEST(ProfileTest, GbkSectionNamesMatchByteForByte) {
    std::string content = std::string("[") + kConfigSection + "]\nurl=http://x/\n";
    EXPECT_EQ(ProfileGetString(content, kConfigSection, "URL", "", 260), "http://x/");
    // Only ASCII letters fold: a GBK byte pair differing in a letter-range byte does not match.
    EXPECT_EQ(ProfileGetString("[\xB8\x61]\nk=v\n", "\xB8\x41", "k", "d", 260), "d");
}

// ProfileSetString returns the whole new text. A missing section is appended at the end. A missing
// key goes after the last non-blank line of its section. An existing value is replaced from just
// after "=", and its trailing spaces and inline comment are dropped. New lines take the file's own
// line ends, or CRLF for an empty file. The first section that matches case-insensitively is the
// one changed, which is the same section the reader uses.
TEST(ProfileTest, WriteChangesOnlyTheOneValue) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[s]\r\nk=new\r\n"},
        {"; note\n[s]\nk = old  ; c\nz=1\n", "; note\n[s]\nk =new\nz=1\n"},
        {"[a]\nx=1\n\n[s]\ny=2\n\n[b]\n", "[a]\nx=1\n\n[s]\ny=2\nk=new\n\n[b]\n"},
        {"[a]\r\nx=1", "[a]\r\nx=1\r\n[s]\r\nk=new\r\n"},
        {"[S]\nK=old\n[s]\nk=other\n", "[S]\nK=new\n[s]\nk=other\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileSetString(c.before, "s", "k", "new"), c.after) << c.before;
}

// The first write creates the file with CRLF line ends. Later writes must keep whatever mode the
// file has, and leave no ".new" file beside it.
TEST(ProfileTest, FileWriteCreatesAndKeepsPermissions) {
    TempDir dir;
    const std::string ini = dir.File("app.ini");
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", ini));
    EXPECT_EQ(ReadFile(ini), "[s]\r\nk=v\r\n");
    // A mode other than the creation default, so the next write has to carry it over.
    chmod(ini.c_str(), 0640);
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "w", ini));
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", 260, ini), "w");
    // Reading a file that does not exist gives the caller's default.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "gone", 260, dir.File("missing.ini")), "gone");
    // Nothing is left beside the file.
    EXPECT_EQ(access(dir.File("app.ini.new").c_str(), F_OK), -1);
}

// ReadPublishedVersion refuses to open a symlink. Through the link it gives its "1.0" default,
// while the same file opened directly gives "9".
TEST(ProfileTest, NoFollowReadRefusesALink) {
    TempDir dir;
    WriteFile(dir.File("real.ini"), "[update]\nVERSION=9\n");
    ASSERT_EQ(symlink(dir.File("real.ini").c_str(), dir.File("update.ini").c_str()), 0);
    EXPECT_EQ(ReadPublishedVersion(dir.File("update.ini")), "1.0");
    EXPECT_EQ(ReadPublishedVersion(dir.File("real.ini")), "9");
}

// ReadInstallSettings fills in a default for each missing value. With no app.ini it also sets
// problem to a message naming the path. Once the file exists, problem is empty even though only
// url is given.
TEST(UpdateConfigTest, InstallSettingsAndDefaults) {
    TempDir dir;
    const std::string app = dir.File("app.ini");
    InstallSettings none = ReadInstallSettings(app);  // no app.ini at all
    EXPECT_EQ(none.url, "");
    EXPECT_EQ(none.version, "1.0");
    EXPECT_EQ(none.name, "krclient");
    EXPECT_EQ(none.problem, Utf8ToLocal("找不到配置文件") + app +
                                Utf8ToLocal("，无法检查更新。\n请重新安装客户端。"));

    WriteFile(app, std::string("[") + kConfigSection + "]\nurl=http://h/u.ini\n");
    InstallSettings only_url = ReadInstallSettings(app);
    EXPECT_EQ(only_url.url, "http://h/u.ini");
    EXPECT_EQ(only_url.version, "1.0");
    EXPECT_EQ(only_url.name, "krclient");
    EXPECT_EQ(only_url.pubkey, "");
    EXPECT_EQ(only_url.problem, "");

    // RecordInstalledVersion appends VERSION to the config section with the file's "\n" line ends.
    // The value reads back as the text "1.10", not as the number 1.1.
    ASSERT_TRUE(RecordInstalledVersion(app, "1.10"));
    EXPECT_EQ(ReadFile(app),
              std::string("[") + kConfigSection + "]\nurl=http://h/u.ini\nVERSION=1.10\n");
    EXPECT_EQ(ReadInstallSettings(app).version, "1.10");
}

// ProfileSectionsWithKey lists, in file order, every section header under which the key appears,
// written as in the file, with "" for lines before any header. ProfileSectionCount matches headers
// case-insensitively, so "[a]", "[A]" and the trailing "[a]" count 3.
TEST(ProfileTest, EverySectionHoldingAKey) {
    const char content[] = "pubkey=0\n[a]\nPUBKEY=1\n[b]\nx=1\n[A]\n pubkey = 2\n[a]\n";
    EXPECT_EQ(ProfileSectionsWithKey(content, "pubkey"), (std::vector<ByteString>{"", "a", "A"}));
    EXPECT_EQ(ProfileSectionCount(content, "a"), 3u);
    EXPECT_EQ(ProfileSectionCount(content, "b"), 1u);
    EXPECT_EQ(ProfileSectionCount(content, "c"), 0u);
}

// The path is derived from the program folder alone and is repeatable. It is the given folder,
// which already ends in "/", followed by "update-" and a part that differs per installation.
TEST(UpdateConfigTest, EachInstallationHasItsOwnLocalListing) {
    EXPECT_NE(LocalListingPath("/t/", "/opt/a"), LocalListingPath("/t/", "/opt/b"));
    EXPECT_EQ(LocalListingPath("/t/", "/opt/a"), LocalListingPath("/t/", "/opt/a"));
    EXPECT_EQ(LocalListingPath("/t/", "/opt/a").rfind("/t/update-", 0), 0u);
}

// ReadPublishedVersion falls back to "1.0" for a missing file or a missing "update" section. A
// 200-character value comes back cut to 127 characters.
TEST(UpdateConfigTest, PublishedFileEntries) {
    TempDir dir;
    const std::string ini = dir.File("update.ini");
    EXPECT_EQ(ReadPublishedVersion(ini), "1.0");  // no file
    WriteFile(ini, "[other]\nVERSION=3\n");
    EXPECT_EQ(ReadPublishedVersion(ini), "1.0");  // no section "update"
    WriteFile(ini, "[update]\nVERSION=" + std::string(200, '7') + "\n");
    EXPECT_EQ(ReadPublishedVersion(ini), std::string(127, '7'));

    WriteFile(ini,
              "[update]\nVERSION=1.2\n"
              "[1.00]\nFILE1=/upd/wrong.exe\n"
              "[1.0]\nFILE1=/upd/main.exe\nfilepath1=\\\nFILE2=/upd/data.db\nfilepath2=\\data\\\n"
              "FILE4=/upd/never.dll\nsha2561=AB\nsize2=12\n");
    struct Case {
        int n;
        const char* file;
        const char* folder;
    } cases[] = {
        {1, "/upd/main.exe", "\\"},
        {2, "/upd/data.db", "\\data\\"},
        {3, "", "\\"},  // a gap ends the list: FILE4 is never reached
    };
    // Entries are read from the section named exactly by the installed version text, so "[1.00]"
    // is skipped for "1.0". An absent FILEn gives an empty file and the default "\\" folder.
    for (const Case& c : cases) {
        FileEntry e = ReadFileEntry(ini, "1.0", c.n);
        EXPECT_EQ(e.file, c.file) << c.n;
        EXPECT_EQ(e.folder, c.folder) << c.n;
    }
    // The entry number is appended directly to each key name, so sha2561 belongs to entry 1 and
    // size2 to entry 2.
    EXPECT_EQ(ReadFileEntry(ini, "1.0", 1).sha256, "AB");
    EXPECT_EQ(ReadFileEntry(ini, "1.0", 2).size, "12");
    // An installed version without its own section: FILE1 is empty, so no update.
    EXPECT_EQ(ReadFileEntry(ini, "1.000", 1).file, "");
    // A missing filepathn: the program folder.
    WriteFile(ini, "[1.0]\nFILE1=/a/b.txt\n");
    EXPECT_EQ(ReadFileEntry(ini, "1.0", 1).folder, "\\");
}

// IsNewerVersion compares VersionNumber values, and IsNewerVersion is true only when the published
// value is greater. Text with no leading number ("beta2", "") never beats 1.0, and "abc" ranks
// below 0.1. A leading space is skipped, exponent form counts, so "1e1" is 10, and "1,5" stops at
// the comma and reads as 1.
TEST(VersionTest, Decisions) {
    struct Case {
        const char* installed;
        const char* published;
        bool newer;
    } cases[] = {
        {"1.0", "1.0", false},
        {"1.0", "1.00", false},
        {"1.9", "1.10", false},
        {"1.6.6.8", "2.0", true},
        {"1.0", "1.1", true},
        {"1.0", "beta2", false},
        {"abc", "0.1", true},
        {"1.0", " 2", true},
        {"2.0", "1.9.9", false},
        {"1.0", "", false},
        {"1.0", "1e1", true},
        {"1,5", "1.2", true},  // "," is no decimal point, whatever the user's locale
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(c.installed, c.published), c.newer)
            << c.installed << " -> " << c.published;
    // Reading stops at the second dot, and "1.10" is the decimal 1.1, so 1.9 installed is not
    // older than 1.10.
    EXPECT_DOUBLE_EQ(VersionNumber("1.6.6.8"), 1.6);
    EXPECT_DOUBLE_EQ(VersionNumber("1.10"), 1.1);
}

// ComposeTarget joins the program folder, the folder with backslashes turned into "/", and the
// part of file after its last "/", with no separator added between folder and name. The folder
// must start with a separator. The call refuses a missing or empty name, a "." or ".." name, a
// name holding a backslash, a drive letter, and any ".." part in the folder.
TEST(TargetTest, PathsStayInsideTheProgramFolder) {
    struct Case {
        const char* file;
        const char* folder;
        const char* want;  // null: refused
    } cases[] = {
        {"/upd/main.exe", "\\", "/opt/v/main.exe"},
        {"/upd/data.db", "\\data\\", "/opt/v/data/data.db"},
        {"data.db", "\\", "/opt/v/data.db"},        // no "/": the whole value
        {"/a/b.db", "\\data", "/opt/v/datab.db"},   // joined to the name, still inside
        {"/a/b.db", "/data/", "/opt/v/data/b.db"},  // forward slashes work too
        {"/a/b.db", "\\.\\x\\", "/opt/v/./x/b.db"},
        {"/a/b.db", "data\\", nullptr},  // would join the folder's own name
        {"/a/b.db", "", nullptr},
        {"/a/b.db", "C:\\Windows\\", nullptr},
        {"/a/b.db", "\\..\\", nullptr},
        {"/a/b.db", "\\x\\..\\..\\", nullptr},
        {"/a/b.db", "\\..", nullptr},
        {"/a/", "\\", nullptr},  // empty name
        {"/a/..", "\\", nullptr},
        {"/a/.", "\\", nullptr},
        {"/a/..\\..\\evil", "\\", nullptr},
    };
    for (const Case& c : cases) {
        ByteString target;
        // The target is only compared when the call succeeds.
        bool ok = ComposeTarget("/opt/v", c.file, c.folder, target);
        EXPECT_EQ(ok, c.want != nullptr) << c.file << " in " << c.folder;
        if (ok && c.want) {
            EXPECT_EQ(target, c.want);
        }
    }
    ByteString target;
    // The std::string keeps all 6 bytes, including the NUL that a C path would stop at, so a name
    // cut short at the NUL must be refused rather than used.
    EXPECT_FALSE(ComposeTarget("/opt/v", std::string("/a/b\0c", 6), "\\", target));
}

// HasEncodedTraversal flags percent escapes for "." (%2e), "/" (%2f) or "\\" (%5c), in either
// case, in the name or the folder; other escapes such as %20 and %25 pass. LooksAbsolute is true
// for a leading "/" or for a backslash followed by another separator of either kind, but not for a
// single leading backslash.
TEST(TargetTest, EncodedWaysOutAndAbsoluteFolders) {
    struct Case {
        const char* file;
        const char* folder;
        bool encoded;
    } cases[] = {
        {"/upd/main.bin", "\\", false},
        {"/upd/a%20b.txt", "\\", false},         // an escape that leads nowhere
        {"/upd/100%25.txt", "\\data\\", false},  // "%" itself
        {"/upd/..%2f..%2fmain.bin", "\\", true},
        {"/upd/..%5cmain.bin", "\\", true},
        {"/upd/%2e%2e", "\\", true},
        {"/upd/main.bin", "\\%2e%2E\\", true},
        {"/upd/main.bin", "\\x%2f..%2f..\\", true},
        {"/upd/main.bin", "%5c..%5c", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasEncodedTraversal(c.file, c.folder), c.encoded) << c.file << " in " << c.folder;
    for (const char* folder : {"/etc/", "\\\\host\\share\\", "//host/x/", "\\/x\\"})
        EXPECT_TRUE(LooksAbsolute(folder)) << folder;
    for (const char* folder : {"\\", "\\data\\", "data\\", ""})
        EXPECT_FALSE(LooksAbsolute(folder)) << folder;
}

// What a crash leaves: working copies anywhere below, unfinished journals in the program folder.
TEST(LeftoverTest, OnlyUnclaimedWorkingFilesGo) {
    // A ".upg" copy counts only with exactly eight lowercase hex digits before the suffix and a
    // non-empty name before them, and such copies are removed at any depth. A
    // "update.journal.<tag>.new" file is removed only at the top. A subfolder holding
    // KRUPDATE.lock is left whole, even its ".upg" copies.
    TempDir dir;
    const std::string root = dir.path().string();
    for (const char* sub : {"/sub", "/sub/deeper", "/other-install"})
        std::filesystem::create_directory(root + sub);
    struct Case {
        const char* path;
        bool removed;
    } cases[] = {
        {"/main.bin.0123abcd.upg", true},
        {"/sub/deeper/data.db.89abcdef.upg", true},
        {"/update.journal.0123abcd.new", true},
        {"/main.bin", false},
        {"/main.bin.0123ABCD.upg", false},  // not a tag of ours
        {"/main.bin.0123abc.upg", false},
        {"/.0123abcd.upg", false},
        {"/notes.upg", false},
        {"/sub/update.journal.0123abcd.new", false},  // journals live in the program folder only
        {"/update.journal", false},                   // a complete journal is not a leftover
        {"/other.journal.0123abcd.new", false},
        {"/sub/kept.bin.fedcba98.upg", false},    // named by the journal to finish
        {"/other-install/KRUPDATE.lock", false},  // another installation's
        {"/other-install/x.bin.0123abcd.upg", false},
    };
    for (const Case& c : cases) WriteFile(root + c.path, "x");
    // A link to a folder outside is not followed.
    TempDir outside;
    WriteFile(outside.File("y.bin.0123abcd.upg"), "y");
    ASSERT_EQ(symlink(outside.path().c_str(), (root + "/sub/link").c_str()), 0);

    // The journal passed in names "kept.bin.fedcba98.upg" in "sub", so that copy must survive to
    // finish its swap.
    SwapJournal keep{"2.0", {SwapEntry{"sub", "kept.bin", "kept.bin.fedcba98.upg", "", 1, ""}}};
    // RemoveLeftovers works relative to this folder descriptor rather than a path string.
    UniqueFd fd = OpenProgramFolder(root);
    ASSERT_TRUE(fd.valid());
    RemoveLeftovers(fd.get(), &keep);
    for (const Case& c : cases)
        EXPECT_EQ(access((root + c.path).c_str(), F_OK) != 0, c.removed) << c.path;
    // The file reached through sub/link is still there, so the walk did not descend into the
    // linked folder.
    EXPECT_EQ(ReadFile(outside.File("y.bin.0123abcd.upg")), "y");
}

// With XDG_RUNTIME_DIR unset, PrivateTempFolder uses $TMPDIR/verdane-<euid>/, creates it with mode
// 0700, and sets 0700 again if the mode was widened. It returns "" when that name is a symlink. It
// prefers $XDG_RUNTIME_DIR/verdane/ while the runtime folder itself is 0700.
TEST(PrivateFolderTest, MadePrivateAndLinksRefused) {
    TempDir tmp;
    // Cleared so the TMPDIR branch is taken first.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string expect = tmp.path().string() + "/verdane-" + std::to_string(geteuid()) + "/";
    EXPECT_EQ(PrivateTempFolder(), expect);
    struct stat st;
    ASSERT_EQ(lstat(expect.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder opened up to others is closed again.
    chmod(expect.c_str(), 0777);
    EXPECT_EQ(PrivateTempFolder(), expect);
    ASSERT_EQ(lstat(expect.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A planted link in place of the folder is not used.
    TempDir other;
    setenv("TMPDIR", other.path().c_str(), 1);
    const std::string planted = other.path().string() + "/verdane-" + std::to_string(geteuid());
    ASSERT_EQ(symlink(tmp.path().c_str(), planted.c_str()), 0);
    EXPECT_EQ(PrivateTempFolder(), "");

    // The runtime folder is preferred when it is private.
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_EQ(PrivateTempFolder(), runtime.path().string() + "/verdane/");
    // At 0755 the runtime folder is no longer used, and the existing folder under tmp is returned
    // again.
    chmod(runtime.path().c_str(), 0755);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_EQ(PrivateTempFolder(), expect);
}

}  // namespace
}  // namespace verdane
