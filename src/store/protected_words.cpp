/*
 * Reads, adds and removes the protected words kept in the dictionary file's baohuci table. Each
 * public method opens its own Connection, checks for or creates the table inside one transaction,
 * and copies the connection's error into error_ on every path, so error() reflects the latest
 * call. The file-local helper runs one prepared statement per word for both Add and Remove.
 */
#include "store/protected_words.h"

#include "store/connection.h"

namespace verdane {
namespace {

constexpr const char* kTableExists =
    "select 1 from sqlite_master where type='table' and name='baohuci'";

// Runs statement once for each non-empty word, summing the rows it changed. False on the first
// failure.
bool RunForEach(Connection& db, const char* statement, const std::vector<ByteString>& words,
                size_t* changed) {
    PreparedStatement prepared = db.Prepare(statement);
    if (!prepared) return false;
    size_t total = 0;
    for (const ByteString& word : words) {
        // Empty words are skipped, not refused, so they add nothing to the count.
        if (word.empty()) continue;
        if (db.Run(prepared.get(), {word}) != SQLITE_DONE) return false;
        // Changes() counts this run alone; with insert or ignore a word already present adds 0, so
        // for words {a, a, b} with b already stored the total is 1.
        total += static_cast<size_t>(db.Changes());
    }
    if (changed) *changed = total;
    return true;
}

}  // namespace

bool ProtectedWordStore::List(std::vector<ByteString>& words) {
    words.clear();
    Connection db;
    bool ok = db.Open(file_) && db.Execute("begin");
    bool exists = false;
    if (ok) {
        PreparedStatement check = db.Prepare(kTableExists);
        ok = check && db.Run(check.get(), {}, [&](sqlite3_stmt*) { exists = true; }) == SQLITE_DONE;
    }
    if (ok && exists) {
        PreparedStatement select = db.Prepare("select ci from baohuci order by rowid");
        ok = select && db.Run(select.get(), {}, [&](sqlite3_stmt* row) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
            // NULL and empty values are left out of the list.
            if (text && *text) words.push_back(Utf8ToLocal(text));
        }) == SQLITE_DONE;
    }
    error_ = db.error();
    // A failed read never leaves a partial list behind.
    if (!ok) words.clear();
    return ok;
}

bool ProtectedWordStore::Add(const std::vector<ByteString>& words, size_t* added) {
    if (added) *added = 0;
    for (const ByteString& word : words) {
        // Checked before the file is opened, so a refused word leaves the file untouched; empty
        // words pass here and RunForEach skips them.
        if (!word.empty() && !IsStorableWord(word)) {
            error_ = RefusedWordError();
            return false;
        }
    }
    Connection db;
    const bool ok = db.Open(file_) && db.Begin() &&
                    db.Execute("create table if not exists baohuci(ci text not null unique)") &&
                    RunForEach(db, "insert or ignore into baohuci(ci) values(?)", words, added) &&
                    db.Commit();
    error_ = db.error();
    // RunForEach may already have set *added before Commit failed; the reset keeps a failed call
    // from reporting words as added.
    if (!ok && added) *added = 0;
    return ok;
}

bool ProtectedWordStore::Remove(const std::vector<ByteString>& words, size_t* removed) {
    if (removed) *removed = 0;
    Connection db;
    bool ok = db.Open(file_) && db.Begin();
    bool exists = false;
    if (ok) {
        PreparedStatement check = db.Prepare(kTableExists);
        ok = check && db.Run(check.get(), {}, [&](sqlite3_stmt*) { exists = true; }) == SQLITE_DONE;
    }
    // A missing table means there is nothing to remove: ok stays true and *removed stays 0.
    if (ok && exists) ok = RunForEach(db, "delete from baohuci where ci=?", words, removed);
    ok = ok && db.Commit();
    error_ = db.error();
    if (!ok && removed) *removed = 0;
    return ok;
}

}  // namespace verdane
