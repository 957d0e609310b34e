/*
 * Tests how TDrawInfo reads a drawing description, and how CRenderEngine::DrawImage draws a
 * nine-slice frame clipped to a paint rectangle. The image comes from a skin archive set through
 * CPaintManagerUI and is looked up by name regardless of case. BorderImage makes a PNG whose
 * coloured border shows in the output where each slice ended up.
 */
#include "toolkit/render.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "qt_test_support.h"
#include "support/test_support.h"
#include "toolkit/skin_archive.h"

namespace verdane {
namespace {

TEST(DrawInfoTest, DescriptionsAreParsed) {
    TDrawInfo info("file='menu_bk.png' corner='40,8,8,8'");
    EXPECT_EQ(info.sImageName, "menu_bk.png");
    EXPECT_EQ(info.rcCorner, (RECT{40, 8, 8, 8}));
    EXPECT_EQ(info.sDrawString, "file='menu_bk.png' corner='40,8,8,8'");
    // Parse starts afresh, so the corner from the first description goes back to empty. Values may
    // sit in single or double quotes, and a quoted value may hold a space.
    info.Parse("file=\"a b.png\" source='1,2,3,4' fade='128' hole='true'");
    EXPECT_EQ(info.sImageName, "a b.png");
    EXPECT_EQ(info.rcSource, (RECT{1, 2, 3, 4}));
    EXPECT_EQ(info.rcCorner, (RECT{}));
    EXPECT_EQ(info.uFade, 128);
    EXPECT_TRUE(info.bHole);
    // A description without key=value pairs is taken whole as the image name.
    info.Parse("plain.png");
    EXPECT_EQ(info.sImageName, "plain.png");
}

// A 12 x 12 image: a 4-pixel border in red at the left, green at the top, blue at the right
// and bottom, and a white middle; half transparent in the top-left corner.
QByteArray BorderImage() {
    QImage img(12, 12, QImage::Format_ARGB32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            QRgb c = qRgba(255, 255, 255, 255);
            // Later assignments win: green overrides blue in the top-right corner, and red
            // overrides it at the bottom-left. So pixel (10, 2) is green and (2, 10) is red.
            if (x >= 8 || y >= 8) c = qRgba(0, 0, 255, 255);
            if (y < 4) c = qRgba(0, 255, 0, 255);
            if (x < 4) c = qRgba(255, 0, 0, 255);
            if (x < 4 && y < 4) c = qRgba(0, 0, 0, 128);
            img.setPixel(x, y, c);
        }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return png;
}

TEST(RenderTest, NineSliceKeepsTheBordersAndStretchesTheMiddle) {
    testing::EnsureApplication();
    testing::TempDir dir;
    const QByteArray png = BorderImage();
    ASSERT_TRUE(WriteArchive(dir.File("skin.zip"),
                             {{"frame.png", std::string(png.constData(), png.size()), false}}));
    CPaintManagerUI::SetResourcePath(dir.path().c_str());
    CPaintManagerUI::SetResourceZip("skin.zip");

    QImage out(100, 60, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // The upper-case name still finds frame.png in the archive. With 4-pixel corners on the
    // 12-pixel image, the 4 x 4 middle is stretched to 92 x 52 while each edge keeps its 4-pixel
    // thickness.
    TDrawInfo info("file='FRAME.PNG' corner='4,4,4,4'");
    {
        QPainter p(&out);
        const RECT rc{0, 0, 100, 60};
        ASSERT_TRUE(CRenderEngine::DrawImage(&p, nullptr, rc, rc, info));
    }
    struct Probe {
        int x, y;
        QRgb colour;
    } probes[] = {
        {1, 1, qRgba(0, 0, 0, 128)},         // corner at its own size, alpha kept
        {3, 30, qRgba(255, 0, 0, 255)},      // left edge: 4 pixels wide everywhere
        {4, 30, qRgba(255, 255, 255, 255)},  // the middle begins right after it
        {50, 2, qRgba(0, 255, 0, 255)},      // top edge stretched along
        {50, 30, qRgba(255, 255, 255, 255)},
        {96, 30, qRgba(0, 0, 255, 255)},  // right edge at the far side
        {95, 30, qRgba(255, 255, 255, 255)},
        {50, 57, qRgba(0, 0, 255, 255)},
    };
    // Read back as straight ARGB. The small tolerances absorb the rounding that premultiplying the
    // half-transparent corner causes.
    for (const Probe& pr : probes) {
        const QRgb got = out.convertToFormat(QImage::Format_ARGB32).pixel(pr.x, pr.y);
        EXPECT_NEAR(qAlpha(got), qAlpha(pr.colour), 2) << pr.x << "," << pr.y;
        EXPECT_NEAR(qRed(got), qRed(pr.colour), 3) << pr.x << "," << pr.y;
        EXPECT_NEAR(qGreen(got), qGreen(pr.colour), 3) << pr.x << "," << pr.y;
        EXPECT_NEAR(qBlue(got), qBlue(pr.colour), 3) << pr.x << "," << pr.y;
    }
    // Only inside the paint rectangle.
    QImage clipped(100, 60, QImage::Format_ARGB32_Premultiplied);
    clipped.fill(Qt::transparent);
    {
        QPainter p(&clipped);
        // The second rectangle limits the painting. The frame is laid out over the full 100 x 60,
        // but only x from 50 on is touched, so (10, 30) stays transparent.
        ASSERT_TRUE(CRenderEngine::DrawImage(&p, nullptr, {0, 0, 100, 60}, {50, 0, 100, 60}, info));
    }
    EXPECT_EQ(qAlpha(clipped.pixel(10, 30)), 0);
    EXPECT_EQ(qAlpha(clipped.pixel(60, 30)), 255);

    TDrawInfo missing("file='none.png'");
    QPainter p(&clipped);
    EXPECT_FALSE(CRenderEngine::DrawImage(&p, nullptr, {0, 0, 10, 10}, {0, 0, 10, 10}, missing));
    // Clears the global archive setting so that later tests do not read this temporary skin.
    CPaintManagerUI::SetResourceZip("");
}

}  // namespace
}  // namespace verdane
