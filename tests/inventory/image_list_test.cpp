#include "inventory/image_list.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

namespace inv = tarnwick::inventory;

namespace {

const QSet<QRgb>& classicPalette() {
    static const QSet<QRgb> colours = {
        qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00),
        qRgb(0x80, 0x80, 0x00), qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80),
        qRgb(0x00, 0x80, 0x80), qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0x00, 0x00),
        qRgb(0x00, 0xFF, 0x00), qRgb(0xFF, 0xFF, 0x00), qRgb(0x00, 0x00, 0xFF),
        qRgb(0xFF, 0x00, 0xFF), qRgb(0x00, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF)};
    return colours;
}

QImage pictureOf(const QIcon& icon, int size) {
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Every pixel is either fully transparent (where light grey was) or opaque
// in one of the other fifteen classic colours.
void expectSixteenColours(const QImage& image, const char* what) {
    int transparent = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) {
                ++transparent;
                continue;
            }
            ASSERT_EQ(qAlpha(p), 255) << what << " at " << x << "," << y;
            ASSERT_TRUE(classicPalette().contains(p | 0xFF000000u))
                << what << " at " << x << "," << y << std::hex << " colour " << p;
        }
    EXPECT_GT(transparent, 0) << what;
}

int countColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == colour;
    return n;
}

}  // namespace

TEST(ImageList, HoldsTheFourSixteenPixelPictures) {
    inv::ImageList images;
    for (const char* key : {"SVR", "IP", "DRV", "SVR_DIS"}) {
        ASSERT_TRUE(images.contains(key)) << key;
        const QIcon icon = images.icon(key);
        ASSERT_FALSE(icon.isNull()) << key;
        const QImage image = pictureOf(icon, 16);
        ASSERT_EQ(image.size(), QSize(16, 16)) << key;
        expectSixteenColours(image, key);
    }
    EXPECT_TRUE(images.icon("svr").isNull());
    EXPECT_FALSE(images.contains("svr"));
}

TEST(ImageList, TheUnreachedServerIsTheServerCrossedOutInRed) {
    inv::ImageList images;
    const QImage server = pictureOf(images.icon("SVR"), 16);
    const QImage crossed = pictureOf(images.icon("SVR_DIS"), 16);
    const QRgb red = qRgb(0xFF, 0x00, 0x00);
    EXPECT_EQ(countColour(server, red), 0);
    EXPECT_GE(countColour(crossed, red), 20);
    // Apart from the cross, the two are the same picture.
    int differing = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (crossed.pixel(x, y) != red) differing += crossed.pixel(x, y) != server.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST(ImageList, TheConsolePictureHasWhiteCharactersOnBlack) {
    inv::ImageList images;
    const QImage console = pictureOf(images.icon("IP"), 16);
    EXPECT_GE(countColour(console, qRgb(0, 0, 0)), 60);
    EXPECT_GE(countColour(console, qRgb(0xFF, 0xFF, 0xFF)), 8);
}

TEST(ProgramIcon, IsADiscInSixteenAndThirtyTwoPixels) {
    const QIcon icon = inv::programIcon();
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    for (int size : {16, 32}) {
        const QImage image = pictureOf(icon, size);
        ASSERT_EQ(image.size(), QSize(size, size));
        expectSixteenColours(image, size == 16 ? "disc16" : "disc32");
        // Round: the corners are clear, and so is the hole in the middle.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 4)), 255);
    }
}
