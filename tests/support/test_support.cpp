#include "support/test_support.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace verdane::testing {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "verdane-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return (path_ / name).string(); }

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void MakeDatabase(const std::string& path, const std::string& sql) {
    std::filesystem::remove(path);
    RunSql(path, sql);
}

void RunSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sql: " + text);
}

void MakeSmallDictionary(const std::string& path) {
    MakeDatabase(path, ReadFile(VERDANE_FIXTURES_DIR "/small_dictionary.sql"));
}

bool PermissionsAreIgnored() {
    TempDir dir;
    std::string file = dir.File("probe");
    WriteFile(file, "x");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    return access(file.c_str(), W_OK) == 0;
}

}  // namespace verdane::testing
