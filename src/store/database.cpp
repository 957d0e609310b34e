/*
 * Runs each statement of the program on a connection opened for it alone: each Execute, GetTable
 * and ReadRows opens the file, runs, records the outcome and closes it again. The outcome lands in
 * file-wide error records that the static accessors read, and RecordFailure lets a caller working
 * through a Connection put that connection's failure into the same records. The parameter forms
 * share RunBound, which prepares, binds and wraps a write in BeginCheckedWrite with its own
 * commit. ReadRows holds one read transaction across an optional header check and the query.
 */
#include "store/database.h"

#include <algorithm>

#include "store/connection.h"

namespace verdane {
namespace {

// Static, so the accessors need no instance; no lock guards them.
int g_last_result_code = 0;
int g_last_extended_code = 0;
int g_last_system_errno = 0;
ByteString g_last_error_text;
// Set only by RecordFailure; every open and every statement result puts it back to false.
bool g_last_word_refused = false;

// A SQL NULL arrives as a null pointer and becomes an empty string, so NULL and '' read alike.
ByteString ColumnText(const unsigned char* utf8) {
    return utf8 ? Utf8ToLocal(reinterpret_cast<const char*>(utf8)) : ByteString();
}

}  // namespace

Database& Database::Instance() {
    static Database instance;
    return instance;
}

Database::Database() { SetName("data.db"); }

void Database::SetName(const ByteString& name) {
    name_ = name;
    path_ = "./" + name;
    path_changed_ = true;
}

// Keeps the bytes as given and clears path_changed_, so Open uses them without converting path_
// back. The name is what follows the last '/', e.g. "/a/b.db" gives "b.db"; with no '/' it is the
// whole file.
void Database::SetFilePath(const std::string& file) {
    const size_t slash = file.rfind('/');
    name_ = Utf8ToLocal(slash == std::string::npos ? file : file.substr(slash + 1));
    path_ = Utf8ToLocal(file);
    utf8_path_ = file;
    path_changed_ = false;
}

void Database::SetDirectory(const ByteString& directory) {
    if (directory.empty()) return;
    const char last = directory.back();
    // E.g. "d" and "x.db" give "d/x.db"; "d\" gives "d\x.db". Setting path_changed_ makes the next
    // Open convert path_, dropping any SetFilePath bytes.
    path_ = (last == '\\' || last == '/') ? directory + name_ : directory + "/" + name_;
    path_changed_ = true;
}

bool Database::Open() {
    if (path_changed_) {
        utf8_path_ = LocalToUtf8(path_);
        path_changed_ = false;
    }
    // handle_ is set even on failure, which is why the codes below can read it.
    const int rc = OpenDictionaryHandle(utf8_path_, &handle_);
    g_last_word_refused = false;
    g_last_result_code = rc & 0xFF;
    // The result code keeps only the primary low byte; the extended code and errno come from the
    // failed handle.
    g_last_extended_code = rc == SQLITE_OK ? rc : sqlite3_extended_errcode(handle_);
    g_last_system_errno = rc == SQLITE_OK ? 0 : sqlite3_system_errno(handle_);
    if (rc == SQLITE_OK) return true;
    g_last_error_text = "Open database " + path_ + " failed.";
    Close();  // sqlite3_open hands out a handle even when it fails
    return false;
}

void Database::Close() {
    sqlite3_close(handle_);
    handle_ = nullptr;
}

void Database::RecordStatementResult(int code, const char* message_utf8) {
    g_last_result_code = code & 0xFF;
    // Only a failure reads the handle; on success the extended code is the code itself and errno
    // 0.
    g_last_extended_code = handle_ && code != SQLITE_OK ? sqlite3_extended_errcode(handle_) : code;
    g_last_system_errno = handle_ && code != SQLITE_OK ? sqlite3_system_errno(handle_) : 0;
    g_last_error_text = message_utf8 ? Utf8ToLocal(message_utf8) : ByteString();
    g_last_word_refused = false;
}

bool Database::Execute(const ByteString& statement) {
    if (!Open()) return false;
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, not just the first.
    const int rc =
        sqlite3_exec(handle_, LocalToUtf8(statement).c_str(), nullptr, nullptr, &message);
    RecordStatementResult(rc, message);
    sqlite3_free(message);
    Close();
    return rc == SQLITE_OK;
}

bool Database::GetTable(const ByteString& statement, TableRows& rows) {
    if (!Open()) return false;
    rows.clear();
    char** values = nullptr;
    int row_count = 0;
    int column_count = 0;
    char* message = nullptr;
    const int rc = sqlite3_get_table(handle_, LocalToUtf8(statement).c_str(), &values, &row_count,
                                     &column_count, &message);
    RecordStatementResult(rc, message);
    sqlite3_free(message);
    if (rc == SQLITE_OK) {
        rows.reserve(row_count);
        // values holds the header row of column names first, then the rows one after the other.
        for (int r = 1; r <= row_count; ++r) {
            TableRow row;
            row.reserve(column_count);
            for (int c = 0; c < column_count; ++c) {
                // The header row takes the first column_count entries; e.g. with 2 columns, row 1
                // starts at values[2].
                row.push_back(ColumnText(
                    reinterpret_cast<const unsigned char*>(values[r * column_count + c])));
            }
            rows.push_back(std::move(row));
        }
    }
    // Freed on failure too, since a failed call may still have filled values.
    sqlite3_free_table(values);
    Close();
    return rc == SQLITE_OK;
}

bool Database::Execute(const ByteString& statement, const StatementParams& params) {
    return RunBound(statement, params, nullptr);
}

bool Database::GetTable(const ByteString& statement, const StatementParams& params,
                        TableRows& rows) {
    return RunBound(statement, params, &rows);
}

// rows null means Execute: rows are stepped through but kept nowhere. Each value is copied by
// SQLite (SQLITE_TRANSIENT), so its temporary UTF-8 string may go at once.
bool Database::RunBound(const ByteString& statement, const StatementParams& params,
                        TableRows* rows) {
    if (!Open()) return false;
    if (rows) rows->clear();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle_, LocalToUtf8(statement).c_str(), -1, &stmt, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i) {
        rc = sqlite3_bind_text(stmt, static_cast<int>(i + 1), LocalToUtf8(params[i]).c_str(), -1,
                               SQLITE_TRANSIENT);
    }
    // A write runs in a transaction of its own that first checks the file, so that a damaged
    // dictionary is reported rather than written into.
    const bool write = rc == SQLITE_OK && stmt && !sqlite3_stmt_readonly(stmt);
    if (write) rc = BeginCheckedWrite(handle_);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!rows) continue;
            const int columns = sqlite3_column_count(stmt);
            TableRow row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row.push_back(ColumnText(sqlite3_column_text(stmt, c)));
            rows->push_back(std::move(row));
        }
        // DONE becomes OK, so one code marks success for the checks below.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Reset before the commit so the statement holds nothing open when the transaction ends.
    sqlite3_reset(stmt);
    if (write && rc == SQLITE_OK) rc = sqlite3_exec(handle_, "commit", nullptr, nullptr, nullptr);
    RecordStatementResult(rc, rc == SQLITE_OK ? nullptr : sqlite3_errmsg(handle_));
    // The check reports SQLITE_CORRUPT after calls that succeeded, so the handle's extended code
    // no longer shares the low byte of the recorded result code; then the generic text for rc is
    // used.
    if (rc != SQLITE_OK && (g_last_extended_code & 0xFF) != g_last_result_code) {
        // The check found damage without a failed call of SQLite's behind it.
        g_last_extended_code = rc;
        g_last_error_text = sqlite3_errstr(rc);
    }
    // Any write whose transaction is still open here failed somewhere (check, step or commit), so
    // it is undone.
    if (write && !sqlite3_get_autocommit(handle_)) {
        sqlite3_exec(handle_, "rollback", nullptr, nullptr, nullptr);
    }
    // A failed query never hands back the rows read before the failure.
    if (rc != SQLITE_OK && rows) rows->clear();
    sqlite3_finalize(stmt);
    Close();
    return rc == SQLITE_OK;
}

// The statement standing on a row is handed to visit; no row is converted to the local code page.
bool Database::ReadRows(const ByteString& statement, const RowVisitor& visit,
                        const UnchangedCheck& unchanged, bool* ran) {
    if (ran) *ran = false;
    if (!Open()) return false;
    // "begin" takes no lock yet; reading the schema version takes the shared lock that keeps
    // writers out until "commit". The rows are read once, page after page: a small page cache
    // serves that as well as the usual 2 MB.
    int rc = sqlite3_exec(handle_, "pragma cache_size = -128; begin; pragma schema_version",
                          nullptr, nullptr, nullptr);
    bool skip = false;
    if (rc == SQLITE_OK && unchanged) {
        // Zeroed, but only length bytes are passed on, so the zeros never reach the check.
        char header[100] = {};
        sqlite3_file* file = nullptr;
        // Reaches the main database's file object so the header is read straight from the file.
        rc = sqlite3_file_control(handle_, "main", SQLITE_FCNTL_FILE_POINTER, &file);
        sqlite3_int64 size = 0;
        if (rc == SQLITE_OK && file && file->pMethods) rc = file->pMethods->xFileSize(file, &size);
        // A file shorter than 100 bytes gives fewer, e.g. 60 bytes gives 60; an empty file gives
        // an empty view.
        const int length = static_cast<int>(std::min<sqlite3_int64>(size, sizeof header));
        if (rc == SQLITE_OK && file && file->pMethods && length > 0)
            rc = file->pMethods->xRead(file, header, length, 0);
        // The check runs only when every read above succeeded.
        if (rc == SQLITE_OK) skip = unchanged(std::string_view(header, length));
    }
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK && !skip) {
        rc = sqlite3_prepare_v2(handle_, LocalToUtf8(statement).c_str(), -1, &stmt, nullptr);
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            visit(stmt);
            // Back to OK after each row so the loop condition goes on stepping.
            rc = SQLITE_OK;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        // True only when the query ran to its end.
        if (ran) *ran = rc == SQLITE_OK;
    }
    RecordStatementResult(rc, rc == SQLITE_OK ? nullptr : sqlite3_errmsg(handle_));
    sqlite3_finalize(stmt);
    // Ends the read transaction even after a failure so the shared lock is released; its own
    // result is not recorded, keeping the error above.
    sqlite3_exec(handle_, "commit", nullptr, nullptr, nullptr);
    Close();
    return rc == SQLITE_OK;
}

void Database::RecordFailure(const StoreError& error) {
    g_last_result_code = error.code;
    g_last_extended_code = error.extended_code;
    g_last_system_errno = error.system_errno;
    g_last_error_text = error.text;
    g_last_word_refused = error.word_refused;
}

int Database::LastResultCode() { return g_last_result_code; }
int Database::LastExtendedResultCode() { return g_last_extended_code; }
const ByteString& Database::LastErrorText() { return g_last_error_text; }

// A copy, so a caller can keep it after the next call overwrites the records.
StoreError Database::LastError() {
    return {g_last_result_code, g_last_extended_code, g_last_system_errno, g_last_error_text,
            g_last_word_refused};
}

}  // namespace verdane
