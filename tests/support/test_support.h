// Helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>

namespace verdane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name as a string.
    std::string File(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

// Writes bytes to a file, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Creates (or replaces) an SQLite database at path and runs the SQL script in it (UTF-8).
// Throws on any failure.
void MakeDatabase(const std::string& path, const std::string& sql);
// Runs the SQL script in the database at path through a connection of its own, as another
// program would. Throws on any failure.
void RunSql(const std::string& path, const std::string& sql);

// The small dictionary of tests/fixtures/small_dictionary.sql, made at path.
void MakeSmallDictionary(const std::string& path);

// True when the process can bypass file permissions (root), so a read-only file stays writable.
bool PermissionsAreIgnored();

}  // namespace verdane::testing
