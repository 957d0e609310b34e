// Icons read from image files.
#include <QFile>
#include <QPixmap>

#include "toolkit/window_host.h"

namespace verdane {

// Returns null for a null path or a file Qt cannot read as an image. Otherwise it returns a new
// Icon that DestroyIcon deletes.
HICON LoadIconFile(const char* path) {
    if (!path) return nullptr;
    QPixmap picture(QFile::decodeName(QByteArray(path)));
    if (picture.isNull()) return nullptr;
    auto* icon = new Icon;
    icon->icon.addPixmap(picture);
    return icon;
}

void DestroyIcon(HICON icon) { delete icon; }

// Picks the available size with the largest area: of 16x16 and 32x32 it picks 32x32. A null icon
// gives an empty SIZE.
SIZE GetIconSize(HICON icon) {
    if (!icon) return {};
    const QList<QSize> sizes = icon->icon.availableSizes();
    QSize largest;
    for (const QSize& s : sizes)
        if (s.width() * s.height() > largest.width() * largest.height()) largest = s;
    return {largest.width(), largest.height()};
}

}  // namespace verdane
