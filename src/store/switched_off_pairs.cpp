/*
 * Stores switched-off pairs in the tingyong table and reads them back either as a list of pairs in
 * the local code page or as a set of UTF-8 keys for filtering loads. Both readers go through
 * ReadAll, which treats a missing table as an empty one; SwitchOff creates the table, while
 * SwitchOn deletes from it only when it exists. Each operation opens its own Connection and runs
 * inside one transaction.
 */
#include "store/switched_off_pairs.h"

#include "store/connection.h"
#include "store/own_tables.h"

namespace verdane {
namespace {

constexpr const char* kCreate =
    "create table if not exists tingyong(benci text not null, jinyici text not null, "
    "unique(benci, jinyici))";

std::string Key(std::string_view head, std::string_view replacement) {
    std::string key(head);
    // The zero byte keeps head and replacement apart, so (ab, c) and (a, bc) give different keys.
    key += '\0';
    key += replacement;
    return key;
}

std::string_view Column(sqlite3_stmt* row, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    // The length comes from sqlite3_column_bytes, called after sqlite3_column_text; a NULL value
    // gives an empty view.
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(row, column)))
                : std::string_view();
}

// Runs visit for every row of the table, if there is one, on db (a transaction open).
template <class Visit>
bool ReadAll(Connection& db, Visit visit) {
    bool exists = false;
    if (!HasTable(db, "tingyong", &exists)) return false;
    if (!exists) return true;
    PreparedStatement select = db.Prepare("select benci, jinyici from tingyong order by rowid");
    return select && db.Run(select.get(), {}, [&](sqlite3_stmt* row) {
        // The views point into SQLite's current row and are valid only during this call, so each
        // visitor copies what it keeps.
        visit(Column(row, 0), Column(row, 1));
    }) == SQLITE_DONE;
}

}  // namespace

bool SwitchedOffPairStore::List(WordPairs& pairs) {
    pairs.clear();
    Connection db;
    const bool ok = db.Open(file_) && db.Execute("begin") &&
                    ReadAll(db, [&](std::string_view head, std::string_view replacement) {
                        pairs.push_back({Utf8ToLocal(ByteString(head)),
                                         Utf8ToLocal(ByteString(replacement))});
                    });
    error_ = db.error();
    if (!ok) pairs.clear();
    return ok;
}

bool SwitchedOffPairStore::SwitchOff(const WordPair& pair, bool* changed) {
    if (changed) *changed = false;
    Connection db;
    if (!IsStorableWord(pair.head) || !IsStorableWord(pair.replacement)) {
        // The pair is refused before the file is opened, so nothing is read or written.
        db.RefuseWord();
        error_ = db.error();
        return false;
    }
    bool ok = db.Open(file_) && db.Begin() && db.Execute(kCreate);
    if (ok) {
        PreparedStatement insert =
            db.Prepare("insert or ignore into tingyong(benci, jinyici) values(?, ?)");
        ok = insert && db.Run(insert.get(), pair.head, pair.replacement) == SQLITE_DONE;
        // With insert or ignore, an already switched-off pair changes 0 rows, so *changed becomes
        // false.
        if (ok && changed) *changed = db.Changes() > 0;
    }
    ok = ok && db.Commit();
    error_ = db.error();
    if (!ok && changed) *changed = false;
    return ok;
}

bool SwitchedOffPairStore::SwitchOn(const WordPair& pair, bool* changed) {
    if (changed) *changed = false;
    Connection db;
    bool ok = db.Open(file_) && db.Begin();
    bool exists = false;
    ok = ok && HasTable(db, "tingyong", &exists);
    // Without the table no pair is off: the call succeeds with *changed false.
    if (ok && exists) {
        PreparedStatement remove = db.Prepare("delete from tingyong where benci=? and jinyici=?");
        ok = remove && db.Run(remove.get(), pair.head, pair.replacement) == SQLITE_DONE;
        if (ok && changed) *changed = db.Changes() > 0;
    }
    ok = ok && db.Commit();
    error_ = db.error();
    if (!ok && changed) *changed = false;
    return ok;
}

bool SwitchedOffSet::Read(const std::string& dictionary_file, StoreError* error) {
    keys_.clear();
    Connection db;
    const bool ok = db.Open(dictionary_file) && db.Execute("begin") &&
                    ReadAll(db, [&](std::string_view head, std::string_view replacement) {
                        keys_.insert(Key(head, replacement));
                    });
    if (error) *error = db.error();
    if (!ok) keys_.clear();
    return ok;
}

bool SwitchedOffSet::Contains(std::string_view head, std::string_view replacement) const {
    // Checking for an empty set first avoids building a key when nothing is switched off.
    return !keys_.empty() && keys_.count(Key(head, replacement)) > 0;
}

}  // namespace verdane
