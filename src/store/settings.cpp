/*
 * Keeps key-value settings in the dictionary file's shezhi table, each call on its own Connection
 * and transaction; flags are stored as the text "1" or "0" and read back through Get.
 */
#include "store/settings.h"

#include "store/connection.h"
#include "store/own_tables.h"

namespace verdane {

bool SettingStore::Get(const char* key, std::string* value) {
    Connection db;
    bool ok = db.Open(file_) && db.Execute("begin");
    bool exists = false;
    ok = ok && HasTable(db, "shezhi", &exists);
    if (ok && exists) {
        PreparedStatement select = db.Prepare("select zhi from shezhi where jian=?");
        ok = select && db.Run(select.get(), {ByteString(key)}, [&](sqlite3_stmt* row) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
            *value = text ? text : "";
        }) == SQLITE_DONE;
    }
    error_ = db.error();
    return ok;
}

bool SettingStore::Set(const char* key, const std::string& value) {
    Connection db;
    bool ok = db.Open(file_) && db.Begin() &&
              db.Execute("create table if not exists shezhi(jian text not null unique, zhi text)");
    if (ok) {
        PreparedStatement upsert = db.Prepare(
            "insert into shezhi(jian, zhi) values(?, ?) on conflict(jian) do update set zhi=excluded.zhi");
        ok = upsert && db.Run(upsert.get(), ByteString(key), value) == SQLITE_DONE;
    }
    ok = ok && db.Commit();
    error_ = db.error();
    return ok;
}

bool SettingStore::GetFlag(const char* key, bool* on) {
    std::string value;
    const bool ok = Get(key, &value);
    *on = ok && value == "1";
    return ok;
}

}  // namespace verdane
