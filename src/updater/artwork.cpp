/*
 * Draws the updater's pictures with QPainter at run time. PictureBand paints a 145 x 278 band: a
 * green vertical gradient, a curved stem with four leaves, a light disc holding a download arrow,
 * and the title. UpdaterIcon paints the same arrow on a green disc at 16, 32 and 48 pixels into
 * one QIcon. DrawLeaf and DrawArrow are the shared helpers.
 */
#include "updater/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace verdane {
namespace {

// A leaf: two arcs meeting at the tip, with a centre vein.
void DrawLeaf(QPainter& p, QPointF base, qreal length, qreal angle, const QColor& colour) {
    // Saving and restoring keeps this leaf's translation and rotation from shifting every later
    // leaf.
    p.save();
    p.translate(base);
    p.rotate(angle);
    QPainterPath leaf;
    leaf.moveTo(0, 0);
    // Before rotation the leaf points along +x from its base. The side arcs bulge half their 0.32
    // control offset, so a 44-pixel leaf is about 7 pixels wide on each side.
    leaf.quadTo(length * 0.5, -length * 0.32, length, 0);
    leaf.quadTo(length * 0.5, length * 0.32, 0, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(leaf);
    p.setPen(QPen(colour.darker(130), 1.2));
    p.drawLine(QPointF(0, 0), QPointF(length * 0.9, 0));
    p.restore();
}

void DrawArrow(QPainter& p, const QRectF& box, const QColor& colour) {
    const qreal w = box.width(), h = box.height();
    QPainterPath arrow;
    // The arrow is placed in fractions of the box. In the band's 60 x 60 box at (42, 24), the tip
    // lands at (72, 74.4).
    arrow.moveTo(box.left() + w * 0.38, box.top() + h * 0.18);
    arrow.lineTo(box.left() + w * 0.62, box.top() + h * 0.18);
    arrow.lineTo(box.left() + w * 0.62, box.top() + h * 0.52);
    arrow.lineTo(box.left() + w * 0.80, box.top() + h * 0.52);
    arrow.lineTo(box.left() + w * 0.50, box.top() + h * 0.84);
    arrow.lineTo(box.left() + w * 0.20, box.top() + h * 0.52);
    arrow.lineTo(box.left() + w * 0.38, box.top() + h * 0.52);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(arrow);
}

}  // namespace

QPixmap PictureBand() {
    // No transparent fill is needed because the gradient covers every pixel.
    QPixmap band(145, 278);
    QPainter p(&band);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 278);
    sky.setColorAt(0.0, QColor(0x1f, 0x6f, 0x4a));
    sky.setColorAt(0.6, QColor(0x3d, 0x9a, 0x62));
    sky.setColorAt(1.0, QColor(0xb9, 0xe2, 0xa8));
    p.fillRect(band.rect(), sky);

    // A stem with leaves rising from the bottom.
    p.setPen(QPen(QColor(0x2b, 0x5d, 0x34), 3));
    QPainterPath stem;
    stem.moveTo(72, 278);
    stem.cubicTo(60, 220, 92, 180, 74, 120);
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    DrawLeaf(p, QPointF(70, 245), 44, -150, QColor(0x6c, 0xbf, 0x5a));
    DrawLeaf(p, QPointF(74, 210), 48, -30, QColor(0x86, 0xcf, 0x6b));
    DrawLeaf(p, QPointF(80, 172), 40, -160, QColor(0x9b, 0xd8, 0x7c));
    DrawLeaf(p, QPointF(75, 140), 26, -40, QColor(0xc6, 0xec, 0xa0));

    // The download arrow in a light disc.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 215));
    p.drawEllipse(QRectF(42, 24, 60, 60));
    DrawArrow(p, QRectF(42, 24, 60, 60), QColor(0x1f, 0x6f, 0x4a));

    QFont font = p.font();
    font.setPixelSize(17);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRectF(0, 92, 145, 24), Qt::AlignCenter, QStringLiteral("Verdane"));
    return band;
}

QIcon UpdaterIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pix(size, size);
        // A new QPixmap is uninitialised, so the corners outside the disc need this clear fill.
        pix.fill(Qt::transparent);
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x8a, 0x55));
        // The half-pixel inset keeps the antialiased rim inside the pixmap.
        p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
        DrawArrow(p, QRectF(0, 0, size, size), Qt::white);
        icon.addPixmap(pix);
    }
    return icon;
}

}  // namespace verdane
