// The updater program: single instance, address check, version check, then the dialog.
#pragma once

#include <string>

#include "base/codepage.h"
#include "updater/install_files.h"

namespace verdane {

class CUpdateApp {
  public:
    // program_folder: where app.ini and the files to update lie, without a trailing "/".
    explicit CUpdateApp(ByteString program_folder) : m_strAppPath(std::move(program_folder)) {}

    // Runs the whole program; returns false in every case, as the program ends afterwards.
    // A second updater of the same installation ends at once, silently; so does one that finds
    // no newer version, cannot reach the server, or has an empty "url" in app.ini.
    bool InitInstance();

  private:
    ByteString m_strAppPath;
};

// Takes the installation's single-instance lock: the lock's descriptor, or -1 when another
// updater holds it or no lock file can be had.
int AcquireInstanceLock(const std::string& program_folder);

// Carries a swap that a crash interrupted to its end (or puts the old files back), from the
// journal in the program folder and without the server; tells the user when it could not be
// completed. Then removes the working copies and unfinished journals that a crash left and no
// journal still needs.
void FinishUnfinishedSwap(const std::string& program_folder);

}  // namespace verdane
