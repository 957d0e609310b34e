// Draws the skin's images into a folder: the menu's frame image (a soft shadow around a white
// face with a tinted icon column), the caption button icons and the program icon.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

bool Save(const QImage& image, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// 64 x 64: an 8-pixel shadow ring whose alpha falls off smoothly outwards, a 1-pixel border,
// the white face and a light column for the first 40 pixels.
QImage MenuFrame() {
    const int size = 64;
    const int ring = 8;
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = std::max({ring - 0.5 - x, x + 0.5 - (size - ring), 0.0});
            const double dy = std::max({ring - 0.5 - y, y + 0.5 - (size - ring), 0.0});
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > 0.0) {
                const double t = std::max(0.0, 1.0 - d / ring);
                image.setPixel(x, y, qRgba(20, 30, 28, static_cast<int>(std::lround(64 * t * t))));
            } else if (x == ring || y == ring || x == size - ring - 1 || y == size - ring - 1) {
                image.setPixel(x, y, qRgba(196, 204, 201, 255));
            } else if (x < 40) {
                image.setPixel(x, y, qRgba(240, 245, 243, 255));
            } else {
                image.setPixel(x, y, qRgba(255, 255, 255, 255));
            }
        }
    }
    return image;
}

QImage Icon(void (*draw)(QPainter&)) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(255, 255, 255), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return image;
}

// The program icon, 256 x 256: a page of text on the product's green, and an orange badge with
// two arrows that swap one word for another.
QImage ProgramIcon() {
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x6B, 0x5E));
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.setBrush(QColor(255, 255, 255));
    p.drawRoundedRect(QRectF(52, 40, 128, 168), 14, 14);
    p.setPen(QPen(QColor(0x9D, 0xB8, 0xB0), 10, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 5; ++i) {
        const double y = 76 + i * 26;
        p.drawLine(QPointF(76, y), QPointF(i % 2 ? 132 : 156, y));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE5, 0x8E, 0x26));
    p.drawEllipse(QPointF(178, 178), 54, 54);
    QPen arrow(QColor(255, 255, 255), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(152, 164), QPointF(202, 164));
    p.drawPolyline(QPolygonF({QPointF(188, 150), QPointF(204, 164), QPointF(188, 178)}));
    p.drawLine(QPointF(204, 194), QPointF(154, 194));
    p.drawPolyline(QPolygonF({QPointF(168, 180), QPointF(152, 194), QPointF(168, 208)}));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    bool ok = Save(MenuFrame(), out, "menu_bk.png");
    ok = Save(Icon([](QPainter& p) { p.drawLine(QPointF(3.5, 8.5), QPointF(12.5, 8.5)); }), out,
              "btn_min.png") &&
         ok;
    ok = Save(Icon([](QPainter& p) { p.drawRect(QRectF(3.5, 3.5, 9, 9)); }), out, "btn_max.png") &&
         ok;
    ok = Save(Icon([](QPainter& p) {
                  p.drawRect(QRectF(3.5, 5.5, 7, 7));
                  QPainterPath back;
                  back.moveTo(5.5, 5.5);
                  back.lineTo(5.5, 3.5);
                  back.lineTo(12.5, 3.5);
                  back.lineTo(12.5, 10.5);
                  back.lineTo(10.5, 10.5);
                  p.drawPath(back);
              }),
              out, "btn_restore.png") &&
         ok;
    ok = Save(Icon([](QPainter& p) {
                  p.drawLine(QPointF(4, 4), QPointF(12, 12));
                  p.drawLine(QPointF(12, 4), QPointF(4, 12));
              }),
              out, "btn_close.png") &&
         ok;
    ok = Save(ProgramIcon(), out, "verdane.png") && ok;
    return ok ? 0 : 1;
}
