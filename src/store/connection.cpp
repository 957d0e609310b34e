#include "store/connection.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace verdane {
namespace {

std::atomic<int> g_busy_timeout_ms{5000};

// Waits for a lock by trying again every millisecond until the timeout (passed as the argument)
// has gone by. SQLite's own timeout backs off to a tenth of a second between tries, so a reader
// could miss every short pause of a writer that commits often and give up after five seconds;
// this one meets the next pause.
int WaitForLock(void* timeout_ms, int tries) {
    if (tries >= static_cast<int>(reinterpret_cast<intptr_t>(timeout_ms))) return 0;
    sqlite3_sleep(1);
    return 1;
}

}  // namespace

int BusyTimeoutMs() { return g_busy_timeout_ms; }
void SetBusyTimeoutMs(int ms) { g_busy_timeout_ms = ms; }

int OpenDictionaryHandle(const std::string& file, sqlite3** handle) {
    // A connection is used by one thread at a time (see database.h), so SQLite need not lock
    // each of its calls.
    const int rc =
        sqlite3_open_v2(file.c_str(), handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_handler(*handle, WaitForLock,
                             reinterpret_cast<void*>(static_cast<intptr_t>(BusyTimeoutMs())));
    }
    return rc;
}

int BeginCheckedWrite(sqlite3* handle) {
    int rc = sqlite3_exec(handle, "begin immediate", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt* check = nullptr;
    rc = sqlite3_prepare_v2(handle, "pragma quick_check(1)", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
            rc = verdict && std::string_view(verdict) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(check);
    // A file too damaged to check at all gives its own failure (SQLITE_CORRUPT, SQLITE_NOTADB).
    return rc;
}

Connection::~Connection() {
    Rollback();
    sqlite3_close(handle_);
}

bool Connection::Open(const std::string& file) {
    sqlite3_close(handle_);
    handle_ = nullptr;
    const int rc = OpenDictionaryHandle(file, &handle_);
    Record(rc);
    if (rc == SQLITE_OK) return true;
    error_.text = Utf8ToLocal("Open database " + file + " failed.");
    sqlite3_close(handle_);
    handle_ = nullptr;
    return false;
}

void Connection::Record(int code) {
    error_ = StoreError{};
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    error_.code = code & 0xFF;
    error_.extended_code = handle_ ? sqlite3_extended_errcode(handle_) : code;
    error_.system_errno = handle_ ? sqlite3_system_errno(handle_) : 0;
    if (handle_) error_.text = Utf8ToLocal(sqlite3_errmsg(handle_));
}

bool Connection::Execute(const char* sql) {
    const int rc = handle_ ? sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    Record(rc);
    return rc == SQLITE_OK;
}

PreparedStatement Connection::Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc =
        handle_ ? sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr) : SQLITE_MISUSE;
    Record(rc);
    return PreparedStatement(statement, sqlite3_finalize);
}

int Connection::Run(sqlite3_stmt* statement, const ByteString& first, const ByteString& second) {
    return Run(statement, {first, second});
}

int Connection::Run(sqlite3_stmt* statement, const std::vector<ByteString>& values,
                    const std::function<void(sqlite3_stmt*)>& row) {
    int rc = SQLITE_OK;
    for (size_t i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
        rc = sqlite3_bind_text(statement, static_cast<int>(i + 1), LocalToUtf8(values[i]).c_str(),
                               -1, SQLITE_TRANSIENT);
    }
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (row) row(statement);
        }
    }
    Record(rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return rc;
}

bool Connection::Begin() {
    const int rc = handle_ ? BeginCheckedWrite(handle_) : SQLITE_MISUSE;
    Record(rc);
    // A check that found damage has no failed call of SQLite's behind it.
    if (rc != SQLITE_OK && (error_.extended_code & 0xFF) != error_.code) {
        error_.extended_code = rc;
        error_.text = sqlite3_errstr(rc);
    }
    if (rc != SQLITE_OK) Rollback();
    return rc == SQLITE_OK;
}

void Connection::Rollback() {
    if (handle_ && !sqlite3_get_autocommit(handle_)) {
        sqlite3_exec(handle_, "rollback", nullptr, nullptr, nullptr);
    }
}

}  // namespace verdane
