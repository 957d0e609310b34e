/*
 * Looks up a table name in sqlite_master through a caller's Connection, for the stores of the
 * program's own tables.
 */
#include "store/own_tables.h"

namespace verdane {

bool HasTable(Connection& db, const char* name, bool* exists) {
    *exists = false;
    PreparedStatement check =
        db.Prepare("select 1 from sqlite_master where type='table' and name=?");
    return check && db.Run(check.get(), {ByteString(name)}, [&](sqlite3_stmt*) {
        *exists = true;
    }) == SQLITE_DONE;
}

}  // namespace verdane
