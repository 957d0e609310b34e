// The updater program: single instance, address check, version check, then the dialog.
#pragma once

#include <string>

#include "base/codepage.h"

namespace verdane {

class CUpdateApp {
  public:
    // program_folder: where app.ini and the files to update lie, without a trailing "/".
    explicit CUpdateApp(ByteString program_folder) : m_strAppPath(std::move(program_folder)) {}

    // Runs the whole program; returns false in every case, as the program ends afterwards.
    // A second updater of the same user ends at once, silently; so does one that finds no
    // newer version or cannot reach the server.
    bool InitInstance();

  private:
    ByteString m_strAppPath;
};

// Takes the user's single-instance lock "KRUPDATE": the lock's descriptor, or -1 when another
// updater holds it. *no_lock is set when no lock could be had at all (no private folder).
int AcquireInstanceLock(bool* no_lock = nullptr);

}  // namespace verdane
