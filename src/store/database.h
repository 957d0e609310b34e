// The program's one access to SQLite.
//
// Database remembers which file to use and runs one statement at a time. No connection stays
// open between calls: every Execute and GetTable opens the file, runs the statement and closes
// it again. Statements, paths and result values are byte strings in the local code page; they
// are converted to and from UTF-8 at this boundary. The file is opened as every dictionary
// connection is (see store/connection.h): never created, and every statement waits for another
// program's lock for the busy timeout. UI thread only: no call is locked; work on another
// thread uses a Connection of its own.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "store/store_error.h"

namespace verdane {

// The rows of a query in the order SQLite returns them, each a sequence of values in column
// order, without the header row. A SQL NULL value is an empty string.
using TableRow = std::vector<ByteString>;
using TableRows = std::vector<TableRow>;

// Values bound to the "?" parameters of a statement, in order, as local-code-page text.
using StatementParams = std::vector<ByteString>;

class Database {
  public:
    // The one object, created with name "data.db" and path "./data.db" on first use.
    static Database& Instance();

    // name := name; path := "./" + name.
    void SetName(const ByteString& name);
    // path := directory + name, with a "/" between them unless directory already ends in "/"
    // or "\"; an empty directory changes nothing. The directory is not remembered: a later
    // SetName drops it again, so set the name first and the directory second.
    void SetDirectory(const ByteString& directory);

    // Uses file exactly as the file system spells it (the bytes given to open(2)), which a
    // local-code-page path cannot always carry; path() shows it in the local code page.
    void SetFilePath(const std::string& file);

    const ByteString& name() const { return name_; }
    const ByteString& path() const { return path_; }

    // Opens the connection on path. Only Execute and GetTable call it; public for tests.
    // A missing file is not created: the open fails (SQLITE_CANTOPEN). On failure the last
    // error text is "Open database <path> failed.".
    bool Open();

    // Runs statement for its effect; rows, if any, are discarded. True when SQLite reports OK.
    bool Execute(const ByteString& statement);
    // Runs a query and fills rows (emptied first). When the open fails rows stay as they were;
    // when the statement fails rows are empty.
    bool GetTable(const ByteString& statement, TableRows& rows);

    // The same two, with user text bound to the statement's "?" parameters instead of written
    // into it. Only the first statement of the text runs. A statement that writes runs in a
    // transaction of its own that first checks the file (BeginCheckedWrite in
    // store/connection.h): a damaged file fails with SQLITE_CORRUPT and is not written.
    bool Execute(const ByteString& statement, const StatementParams& params);
    bool GetTable(const ByteString& statement, const StatementParams& params, TableRows& rows);

    // The fast way to read many rows: runs a query in a read transaction of its own and calls
    // visit for each row, with the statement standing on it (values as SQLite gives them, not
    // converted). When unchanged is given, it is called first, while the transaction keeps
    // every writer out of the file, with the file's first 100 bytes (fewer if it is shorter);
    // if it answers true the query does not run and *ran is false. Returns false on any
    // failure, with the error records set as for GetTable.
    using RowVisitor = std::function<void(sqlite3_stmt*)>;
    using UnchangedCheck = std::function<bool(std::string_view header)>;
    bool ReadRows(const ByteString& statement, const RowVisitor& visit,
                  const UnchangedCheck& unchanged = {}, bool* ran = nullptr);

    // The error records, overwritten by every open and every statement: SQLite's primary result
    // code (0 is SQLITE_OK), its extended code, and its message in the local code page (or
    // "Open database <path> failed." after a failed open; empty when SQLite gives none).
    static int LastResultCode();
    static int LastExtendedResultCode();
    static const ByteString& LastErrorText();
    // Sets the records as a failed statement would: for a store operation that refuses to run
    // one (an empty word), or a failure met on a connection of its own (a Connection) by a
    // caller that reads through both.
    static void RecordFailure(const StoreError& error);
    // All of them at once, with the errno behind a failed open or I/O error; for
    // ClassifyFailure and the messages of store/store_error.h.
    static StoreError LastError();

  private:
    Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Close();
    void RecordStatementResult(int code, const char* message_utf8);
    bool RunBound(const ByteString& statement, const StatementParams& params, TableRows* rows);

    ByteString name_;
    ByteString path_;
    sqlite3* handle_ = nullptr;
    ByteString utf8_path_;
    bool path_changed_ = true;
};

}  // namespace verdane
