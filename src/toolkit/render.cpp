/*
 * Turns a draw description into a TDrawInfo and draws the named skin image into an item rectangle
 * as a three-by-three grid. Parse splits key=value pairs into the file, source, dest, corner, fade
 * and hole fields. DrawImage loads the image from the paint manager's resources, cuts out the
 * source part and places it inside the item rectangle. It draws the corners at a fixed size and
 * stretches the edges and the middle. The painter's state is saved and restored around the
 * drawing, so the clip, opacity and hints set here do not reach the caller.
 */
#include "toolkit/render.h"

#include <QImage>
#include <QPainter>

#include "toolkit/skin_archive.h"

namespace verdane {
namespace {

// Reads up to four comma-separated integers with atoi. Missing fields stay 0 and non-numbers read
// as 0, so "40,8" gives {40,8,0,0}.
RECT ParseRect(const std::string& v) {
    int n[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= v.size(); ++i) {
        size_t comma = v.find(',', start);
        n[i] = std::atoi(
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)
                .c_str());
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {n[0], n[1], n[2], n[3]};
}

// A zero or negative width or height counts as empty. The default all-zero rectangles therefore
// mean "not given".
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

QRect ToQ(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

void tagTDrawInfo::Clear() { *this = tagTDrawInfo(); }

void tagTDrawInfo::Parse(const CDuiString& description) {
    Clear();
    sDrawString = description;
    // Without any '=' the whole description is the image name, as in "menu_bk.png".
    if (description.find('=') == std::string::npos) {
        sImageName = description;
        return;
    }
    size_t i = 0;
    while (i < description.size()) {
        while (i < description.size() && (description[i] == ' ' || description[i] == '\t')) ++i;
        size_t eq = description.find('=', i);
        if (eq == std::string::npos) break;
        std::string key = description.substr(i, eq - i);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        size_t open = eq + 1;
        if (open >= description.size()) break;
        std::string value;
        // A quoted value runs to the matching quote, or to the end if it is unclosed, and may hold
        // spaces. An unquoted value ends at the next space. Keys not listed below are skipped.
        if (description[open] == '\'' || description[open] == '"') {
            size_t close = description.find(description[open], open + 1);
            if (close == std::string::npos) close = description.size();
            value = description.substr(open + 1, close - open - 1);
            i = close + 1;
        } else {
            size_t end = description.find(' ', open);
            if (end == std::string::npos) end = description.size();
            value = description.substr(open, end - open);
            i = end;
        }
        if (key == "file") {
            sImageName = value;
        } else if (key == "source") {
            rcSource = ParseRect(value);
        } else if (key == "dest") {
            rcDest = ParseRect(value);
        } else if (key == "corner") {
            rcCorner = ParseRect(value);
        } else if (key == "fade") {
            // Out-of-range values are clamped: "300" gives 255 and "-5" gives 0.
            uFade = static_cast<unsigned char>(std::clamp(std::atoi(value.c_str()), 0, 255));
        } else if (key == "hole") {
            bHole = value == "true";
        }
    }
}

bool CRenderEngine::DrawImage(HDC hDC, CPaintManagerUI*, const RECT& rcItem, const RECT& rcPaint,
                              TDrawInfo& info) {
    if (!hDC || info.sImageName.empty()) return false;
    ByteString bytes;
    if (!CPaintManagerUI::LoadResource(info.sImageName, &bytes, kMaxImageSize)) return false;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()))) {
        return false;
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The source is cut to the image bounds. dest is relative to the item's top-left corner and is
    // cut to the item rectangle.
    const QRect src = IsEmpty(info.rcSource) ? image.rect() : ToQ(info.rcSource) & image.rect();
    QRect dst = ToQ(rcItem);
    if (!IsEmpty(info.rcDest)) dst = ToQ(info.rcDest).translated(rcItem.left, rcItem.top) & dst;
    // Having nothing to draw is not a failure, so this returns true.
    if (src.isEmpty() || dst.isEmpty()) return true;

    QPainter& p = *hDC;
    p.save();
    p.setClipRect(ToQ(rcPaint), Qt::IntersectClip);
    p.setOpacity(info.uFade / 255.0);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);

    // Fixed borders, never wider than the source or the destination allow.
    auto clampPair = [](int a, int b, int limit) {
        if (a + b <= limit) return std::pair{a, b};
        // Borders that exceed the limit are scaled in proportion, and sum is at least 1 so there
        // is no division by zero. For example, borders 40 and 8 on a width of 24 give 40*24/48=20
        // and 24-20=4.
        const int sum = std::max(1, a + b);
        return std::pair{a * limit / sum, limit - a * limit / sum};
    };
    auto [sl, sr] = clampPair(info.rcCorner.left, info.rcCorner.right, src.width());
    auto [st, sb] = clampPair(info.rcCorner.top, info.rcCorner.bottom, src.height());
    // The destination borders start from the clamped source borders. Corners therefore keep their
    // pixel size unless the destination is too small for them.
    auto [dl, dr] = clampPair(sl, sr, dst.width());
    auto [dt, db] = clampPair(st, sb, dst.height());

    // These are four edges: outer left, inner left, inner right and outer right. Neighbouring
    // pairs bound the three columns, and the same holds for rows.
    const int sx[4] = {src.left(), src.left() + sl, src.left() + src.width() - sr,
                       src.left() + src.width()};
    const int sy[4] = {src.top(), src.top() + st, src.top() + src.height() - sb,
                       src.top() + src.height()};
    const int dx[4] = {dst.left(), dst.left() + dl, dst.left() + dst.width() - dr,
                       dst.left() + dst.width()};
    const int dy[4] = {dst.top(), dst.top() + dt, dst.top() + dst.height() - db,
                       dst.top() + dst.height()};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // hole leaves out the middle cell. Cells of zero width or height, such as those for a
            // corner of 0, are skipped below.
            if (info.bHole && row == 1 && col == 1) continue;
            const QRect s(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            const QRect d(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]);
            if (s.isEmpty() || d.isEmpty()) continue;
            p.drawImage(d, image, s);
        }
    }
    p.restore();
    return true;
}

}  // namespace verdane
