#include "store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.h"

namespace verdane {
namespace {

using testing::TempDir;

// Names of the files this process holds open.
std::vector<std::string> OpenFiles() {
    std::vector<std::string> names;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec) names.push_back(target.string());
    }
    return names;
}

// Points the one Database object at a fresh, empty database file in dir.
Database& DatabaseIn(const TempDir& dir, const char* name = "test.db") {
    testing::MakeDatabase(dir.File(name), "");
    Database& db = Database::Instance();
    db.SetName(name);
    db.SetDirectory(dir.path().string());
    return db;
}

TEST(DatabaseTest, NameAndDirectoryComposeThePath) {
    struct Case {
        const char* name;
        const char* directory;
        const char* path;
    } cases[] = {
        {"dzall.db", "/opt/verdane", "/opt/verdane/dzall.db"},
        {"dzall.db", "/opt/verdane/", "/opt/verdane/dzall.db"},
        {"dzall.db", "C:\\verdane\\", "C:\\verdane\\dzall.db"},
        {"dzall.db", "", "./dzall.db"},  // an empty directory changes nothing
        {"\xD7\xD6.db", "/\xCE\xC4", "/\xCE\xC4/\xD7\xD6.db"},
    };
    for (const Case& c : cases) {
        Database& db = Database::Instance();
        db.SetName(c.name);
        db.SetDirectory(c.directory);
        EXPECT_EQ(db.path(), c.path) << c.name << " in " << c.directory;
    }
    Database& db = Database::Instance();
    db.SetDirectory("/somewhere");
    db.SetName("other.db");  // drops the directory again
    EXPECT_EQ(db.path(), "./other.db");
}

TEST(DatabaseTest, FreshObjectUsesDataDbInTheCurrentFolder) {
    TempDir dir;
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Database& db = Database::Instance();
    EXPECT_EQ(db.path(), "./data.db");
    TableRows rows = {{"kept"}};
    // A missing file is never created: the open fails.
    EXPECT_FALSE(db.GetTable("select benci from jinyici", rows));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data.db"));
    EXPECT_EQ(Database::LastResultCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(Database::LastError().system_errno, ENOENT);
    testing::MakeDatabase(dir.File("data.db"), "create table other(x)");
    EXPECT_FALSE(db.GetTable("select benci from jinyici", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(Database::LastResultCode(), SQLITE_ERROR);
    EXPECT_EQ(Database::LastErrorText(), "no such table: jinyici");
    std::filesystem::current_path(old_cwd);
}

TEST(DatabaseTest, FailedOpenRecordsThePathAndLeavesRowsAlone) {
    Database& db = Database::Instance();
    db.SetName("dzall.db");
    db.SetDirectory("/nonexistent-folder/\xD7\xD6");
    TableRows rows = {{"kept"}};
    EXPECT_FALSE(db.GetTable("select 1", rows));
    EXPECT_EQ(rows, (TableRows{{"kept"}}));
    EXPECT_EQ(Database::LastResultCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(Database::LastErrorText(),
              "Open database /nonexistent-folder/\xD7\xD6/dzall.db failed.");
    EXPECT_FALSE(db.Execute("create table t(x)"));
}

TEST(DatabaseTest, GbkTextGoesInAsUtf8AndComesBackAsGbk) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    // 美丽 -> 漂亮, written into the statement in GBK.
    ASSERT_TRUE(
        db.Execute("create table jinyici(benci, jinyici, bzdy);"
                   "insert into jinyici values('\xC3\xC0\xC0\xF6', '\xC6\xAF\xC1\xC1', 0)"));
    TableRows rows;
    ASSERT_TRUE(db.GetTable("select benci, jinyici, length(benci) from jinyici", rows));
    EXPECT_EQ(rows, (TableRows{{"\xC3\xC0\xC0\xF6", "\xC6\xAF\xC1\xC1", "2"}}));

    // What the file holds is UTF-8.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("test.db").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select benci from jinyici", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "美丽");
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

TEST(DatabaseTest, RowsComeInOrderWithNullAsEmptyText) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    ASSERT_TRUE(
        db.Execute("create table t(a, b); insert into t values('x', NULL);"
                   "insert into t values(NULL, 2); insert into t values('z', 'w')"));
    TableRows rows;
    ASSERT_TRUE(db.GetTable("select a, b from t", rows));
    EXPECT_EQ(rows, (TableRows{{"x", ""}, {"", "2"}, {"z", "w"}}));
    ASSERT_TRUE(db.GetTable("select a, b from t where a = ?", {""}, rows));
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(db.GetTable("select b, a from t where a = ?", {"z"}, rows));
    EXPECT_EQ(rows, (TableRows{{"w", "z"}}));
}

TEST(DatabaseTest, QueryMatchingNothingSucceedsWithNoRows) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    ASSERT_TRUE(db.Execute("create table t(a)"));
    TableRows rows = {{"old"}};
    EXPECT_TRUE(db.GetTable("select a from t", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(Database::LastResultCode(), SQLITE_OK);
    EXPECT_EQ(Database::LastErrorText(), "");
}

TEST(DatabaseTest, FailedStatementEmptiesRowsAndRecordsSqliteMessage) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    ASSERT_TRUE(db.Execute("create table t(a text unique); insert into t values('k')"));
    TableRows rows = {{"old"}};
    EXPECT_FALSE(db.GetTable("selec a from t", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(Database::LastResultCode(), SQLITE_ERROR);
    EXPECT_NE(Database::LastErrorText().find("syntax error"), ByteString::npos);

    rows = {{"old"}};
    EXPECT_FALSE(db.GetTable("select a from missing where a = ?", {"x"}, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(Database::LastErrorText(), "no such table: missing");

    EXPECT_FALSE(db.Execute("insert into t values(?)", {"k"}));
    EXPECT_EQ(Database::LastResultCode(), SQLITE_CONSTRAINT);
    EXPECT_EQ(Database::LastExtendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_FALSE(db.Execute("insert into t values('k')"));
    EXPECT_EQ(Database::LastExtendedResultCode(), SQLITE_CONSTRAINT_UNIQUE);
}

TEST(DatabaseTest, BoundTextIsNeverSql) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    ASSERT_TRUE(db.Execute("create table t(a)"));
    const ByteString hostile = "x'); drop table t; --";
    ASSERT_TRUE(db.Execute("insert into t values(?)", {hostile}));
    TableRows rows;
    ASSERT_TRUE(db.GetTable("select a from t", rows));
    EXPECT_EQ(rows, (TableRows{{hostile}}));
}

TEST(DatabaseTest, NoConnectionStaysOpenBetweenStatements) {
    TempDir dir;
    Database& db = DatabaseIn(dir);
    TableRows rows;
    ASSERT_TRUE(db.Execute("create table t(a); insert into t values(1)"));
    ASSERT_TRUE(db.GetTable("select a from t", rows));
    ASSERT_TRUE(db.GetTable("select a from t where a = ?", {"1"}, rows));
    EXPECT_FALSE(db.GetTable("select nothing from t", rows));
    for (const std::string& name : OpenFiles()) {
        EXPECT_EQ(name.find(dir.path().string()), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace verdane
