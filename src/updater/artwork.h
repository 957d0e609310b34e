// The updater's pictures, drawn at run time: the picture band on the left of the dialog and
// the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace verdane {

// The 145 x 278 picture band.
QPixmap PictureBand();

// The window icon.
QIcon UpdaterIcon();

}  // namespace verdane
