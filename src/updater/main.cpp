// The updater's entry point. It takes no arguments and its exit code carries no meaning.
#include <QApplication>

#include "base/program_folder.h"
#include "updater/update_app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    verdane::CUpdateApp update(verdane::ExecutableDirectory());
    update.InitInstance();
    return 0;
}
