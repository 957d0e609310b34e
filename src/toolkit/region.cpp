// Window regions: rectangles and rounded rectangles that cut a window to their shape.
#include <QPainterPath>
#include <algorithm>

#include "toolkit/window_host.h"

namespace verdane {

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto* r = new Region;
    // QRegion takes a width and height, so a right below left or a bottom below top gives an empty
    // region, not a negative size. info keeps the arguments as given, unclamped, for
    // GetWindowRegionInfo.
    r->region = QRegion(left, top, std::max(0, right - left), std::max(0, bottom - top));
    r->info.rect = {left, top, right, bottom};
    return r;
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int cx, int cy) {
    auto* r = new Region;
    // The shape is one pixel less than the span in each direction, and cx by cy are halved into
    // radii. For example, 0,0,100,50 with cx=cy=10 gives a 99x49 path with corner radius 5.
    const int w = std::max(0, right - left - 1);
    const int hgt = std::max(0, bottom - top - 1);
    QPainterPath path;
    path.addRoundedRect(QRectF(left, top, w, hgt), cx / 2.0, cy / 2.0);
    r->region = QRegion(path.toFillPolygon().toPolygon());
    r->info.rect = {left, top, right, bottom};
    r->info.rounded = true;
    r->info.cx = cx;
    r->info.cy = cy;
    return r;
}

void DeleteObject(HRGN region) { delete region; }

// This takes region in every case: it is deleted at once when h is no window, and otherwise it is
// handed to h->region. A null region clears the mask.
int SetWindowRgn(HWND h, HRGN region, bool) {
    if (!IsWindow(h)) {
        delete region;
        return 0;
    }
    h->region.reset(region);
    if (region) {
        h->setMask(region->region);
    } else {
        h->clearMask();
    }
    return 1;
}

bool GetWindowRegionInfo(HWND h, RegionInfo* info) {
    if (!IsWindow(h) || !h->region) return false;
    if (info) *info = h->region->info;
    return true;
}

bool PtInWindowRegion(HWND h, POINT pt) {
    if (!IsWindow(h)) return false;
    // A window without a region counts every point as inside it.
    return !h->region || h->region->region.contains(QPoint(pt.x, pt.y));
}

}  // namespace verdane
