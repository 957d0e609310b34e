// Layered windows: a window painted from a per-pixel-alpha image (UpdateLayeredWindow). Where
// the screen cannot blend (no compositing manager), the image is shown over the window colour,
// cut to its visible pixels.
#include <QBitmap>
#include <QPaintEvent>
#include <QPainter>

#include "toolkit/window_host.h"

namespace verdane {

namespace {

// The pixels of a per-pixel-alpha image that are opaque enough to show when the screen cannot
// blend: fainter ones would come out as a hard dark band.
QRegion VisiblePixels(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage mask(argb.size(), QImage::Format_MonoLSB);
    mask.fill(0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) >= 48) mask.setPixel(x, y, 1);
    }
    return QRegion(QBitmap::fromImage(mask));
}

}  // namespace

void WindowHost::paintEvent(QPaintEvent* e) {
    if (!(exstyle & WS_EX_LAYERED)) {
        QWidget::paintEvent(e);
        return;
    }
    if (!ScreenBlendsAlpha()) {
        // No compositor: show the image over the window colour, cut to its visible pixels.
        if (!layered.isNull() && layered.size() != flattened_mask_size) {
            flattened_mask_size = layered.size();
            setMask(VisiblePixels(layered));
        }
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (!layered.isNull()) p.drawImage(0, 0, layered);
        return;
    }
    if (!flattened_mask_size.isEmpty()) {
        flattened_mask_size = QSize();
        clearMask();
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!layered.isNull()) p.drawImage(0, 0, layered);
}

bool UpdateLayeredWindow(HWND h, const POINT* pptDst, const SIZE* psize, const QImage& image) {
    if (!IsWindow(h) || !(h->exstyle & WS_EX_LAYERED)) return false;
    h->layered = image;
    if (pptDst) h->move(pptDst->x, pptDst->y);
    if (psize) {
        if (h->width() != psize->cx || h->height() != psize->cy) h->resize(psize->cx, psize->cy);
    }
    h->update();
    return true;
}

QImage GetLayeredWindowImage(HWND h) { return IsWindow(h) ? h->layered : QImage(); }

}  // namespace verdane
