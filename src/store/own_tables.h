// What the stores of the program's own tables in the dictionary file share.
#pragma once

#include "store/connection.h"

namespace verdane {

// Whether the dictionary open on db has a table called name. False with db.error() set when
// that cannot be read.
bool HasTable(Connection& db, const char* name, bool* exists);

}  // namespace verdane
