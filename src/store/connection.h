// Connections to the dictionary file, and a connection of its own for work on another thread.
//
// Every connection is opened read-write on an existing file (a missing file is never created;
// a write-protected one is opened for reading) and waits for another program's lock for the
// busy timeout before any of its statements fails with SQLITE_BUSY.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "store/store_error.h"

namespace verdane {

// How long a statement waits for a lock that another connection holds: 5000 ms unless set.
int BusyTimeoutMs();
// For every connection opened from now on. For tests.
void SetBusyTimeoutMs(int ms);

// Opens file (UTF-8, as the file system spells it) as described above into *handle, which is
// set even on failure and must be closed by the caller. Returns SQLite's result code.
int OpenDictionaryHandle(const std::string& file, sqlite3** handle);

// Begins a write transaction on handle (BEGIN IMMEDIATE) and checks that the file is sound
// (PRAGMA quick_check): damage that the write itself would not come across (a page it does not
// read) is found before anything is written. Returns SQLite's result code: SQLITE_CORRUPT when
// the check finds damage; on failure the caller rolls back. Every write of the store begins so.
int BeginCheckedWrite(sqlite3* handle);

// A prepared statement, finalized when it goes away.
using PreparedStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// One connection owned by its user. It shares nothing with Database or with other connections,
// so a worker thread may use one while the UI thread runs statements through Database. Not for
// two threads at once.
class Connection {
  public:
    Connection() = default;
    ~Connection();  // rolls back a transaction still open, then closes
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens file (as the file system spells it). False with error() set on failure.
    bool Open(const std::string& file);

    // Runs sql (no parameters, no rows) for its effect. False with error() set on failure.
    bool Execute(const char* sql);

    // Prepares sql (UTF-8); a null statement with error() set on failure.
    PreparedStatement Prepare(const char* sql);

    // Binds first and second (local code page) to the statement's two "?" parameters, steps it
    // to its end and resets it for the next use. Returns SQLite's result code of the step
    // (SQLITE_DONE on success) and records a failure in error().
    int Run(sqlite3_stmt* statement, const ByteString& first, const ByteString& second);
    // The same for any number of values; row (if given) is called for each row the statement
    // gives, with the statement standing on it.
    int Run(sqlite3_stmt* statement, const std::vector<ByteString>& values,
            const std::function<void(sqlite3_stmt*)>& row = {});

    // The rows that the last finished insert, update or delete changed.
    int Changes() const { return handle_ ? sqlite3_changes(handle_) : 0; }

    // BEGIN IMMEDIATE: takes the write lock at once (waiting for the busy timeout), so no later
    // statement of the transaction can fail on a lock another writer took in between. Then
    // checks the file (BeginCheckedWrite): a damaged file fails here, with SQLITE_CORRUPT, before
    // anything is written.
    bool Begin();
    // Refuses a word that may not be stored (IsStorableWord), as a failed statement would.
    void RefuseWord() { error_ = RefusedWordError(); }
    bool Commit() { return Execute("commit"); }
    // Undoes the open transaction, if any; error() keeps the failure that led here.
    void Rollback();

    // The last failure of this connection (code 0 when none).
    const StoreError& error() const { return error_; }

  private:
    void Record(int code);

    sqlite3* handle_ = nullptr;
    StoreError error_;
};

}  // namespace verdane
