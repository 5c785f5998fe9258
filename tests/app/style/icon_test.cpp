/*
 * Checks how greyscale icon images are recoloured from the current theme, and how the recoloured
 * results are cached. The first tests call the tinting function directly on tiny images, picking
 * the dark and light end colours out of a numbered colour set. The fixture tests write a small PNG
 * to a temporary folder, fetch it through the cache and compare object pointers and single pixels.
 * The theme and the cache are shared by the whole process, so tests select the theme they need,
 * and cached objects are deleted when a test is done.
 */
#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "styletest.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QTemporaryDir>

using namespace kovra;

namespace {

// The values index the pairs array in tintWithSet, so their order must match the order in which
// that array is filled.
enum Look { Normal, Active, Selected, Alternative };

// ARGB32 stores straight, not premultiplied, colour, so the given value reaches the tint function
// unchanged even when its alpha is below 255.
QImage onePixel(QRgb pixel)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, pixel);
    return image;
}

// The set's colours are dereferenced when the tint runs, so the result follows the theme applied
// last. There is no null check: set must be an index for which iconColorSet returns an entry.
QRgb tintWithSet(QRgb source, int set, Look look)
{
    const IconColorSet *cs = iconColorSet(set);
    const IconColorSet::Pair pairs[] = {cs->normal, cs->active, cs->selected, cs->alternative};
    const IconColorSet::Pair &p = pairs[look];
    return tintImage(onePixel(source), *p.dark, *p.light).pixel(0, 0);
}

std::string argb(QRgb v) { return QColor::fromRgba(v).name(QColor::HexArgb).toStdString(); }

} // namespace

// Each channel is dark + (light - dark) * grey / 255 in integer arithmetic. For grey 128 in theme
// 0, red is 17 + 163 * 128 / 255 = 17 + 81 = 98. The pure red source gives grey 85, a plain
// average of the channels, so its red result is 17 + 54 = 71.
TEST(TintImage, SourceGreyAndAlphaMapOntoTheThemeColours)
{
    struct Case
    {
        int theme;
        QRgb source;
        int set;
        Look look;
        QRgb expected;
    };
    // Theme 0: ControlDark #111d2a, UIText #b4b4b4, Selected #a93326.
    // Theme 3: ControlDark #1e1e1e, UIText #e6e6e6, Selected #873339.
    const Case cases[] = {
        {0, qRgba(128, 128, 128, 255), 1, Normal, qRgba(98, 104, 111, 255)},
        {0, qRgba(0, 0, 0, 255), 1, Normal, qRgba(0x11, 0x1d, 0x2a, 255)},
        {0, qRgba(255, 255, 255, 255), 1, Normal, qRgba(0xb4, 0xb4, 0xb4, 255)},
        // Only the grey level counts: pure red is grey 85.
        {0, qRgba(255, 0, 0, 255), 1, Normal, qRgba(17 + (180 - 17) * 85 / 255, 29 + (180 - 29) * 85 / 255,
                                                    42 + (180 - 42) * 85 / 255, 255)},
        {0, qRgba(255, 255, 255, 255), 0, Active, qRgba(0x11, 0x1d, 0x2a, 255)},
        {0, qRgba(255, 255, 255, 255), 0, Selected, qRgba(0xa9, 0x33, 0x26, 255)},
        {0, qRgba(0, 0, 0, 255), 0, Alternative, qRgba(0xa9, 0x33, 0x26, 255)},
        {0, qRgba(0, 0, 0, 255), 2, Normal, qRgba(0xb4, 0xb4, 0xb4, 255)},
        {0, qRgba(255, 255, 255, 255), 3, Selected, qRgba(0xa9, 0x33, 0x26, 255)},
        {0, qRgba(77, 77, 77, 255), 4, Normal, qRgba(0xb4, 0xb4, 0xb4, 255)},
        // Set 5: black becomes fully transparent whatever its alpha.
        {0, qRgba(0, 0, 0, 255), 5, Normal, qRgba(0, 0, 0, 0)},
        {0, qRgba(0, 0, 0, 90), 5, Selected, qRgba(0, 0, 0, 0)},
        {0, qRgba(255, 255, 255, 255), 5, Normal, qRgba(0xb4, 0xb4, 0xb4, 255)},
        // Set 6: white becomes fully transparent.
        {0, qRgba(255, 255, 255, 255), 6, Normal, qRgba(0, 0, 0, 0)},
        {0, qRgba(0, 0, 0, 255), 6, Normal, qRgba(0xb4, 0xb4, 0xb4, 255)},
        {0, qRgba(255, 255, 255, 200), 7, Normal, qRgba(0xb4, 0xb4, 0xb4, 200)},
        // Source alpha scales the result: (255 - 0) * 128 / 255 = 128.
        {0, qRgba(255, 255, 255, 128), 1, Normal, qRgba(0xb4, 0xb4, 0xb4, 128)},
        {0, qRgba(255, 255, 255, 0), 1, Normal, qRgba(0xb4, 0xb4, 0xb4, 0)},
        {3, qRgba(128, 128, 128, 255), 1, Normal,
         qRgba(30 + (230 - 30) * 128 / 255, 30 + (230 - 30) * 128 / 255, 30 + (230 - 30) * 128 / 255, 255)},
        {3, qRgba(255, 255, 255, 255), 7, Selected, qRgba(0x1e, 0x1e, 0x1e, 255)},
        // Signed arithmetic when the light end is darker: 180 + (135-180)*128/255 truncates toward zero.
        {3, qRgba(128, 128, 128, 255), 6, Selected,
         qRgba(230 + (135 - 230) * 128 / 255, 230 + (51 - 230) * 128 / 255, 230 + (57 - 230) * 128 / 255, 255)},
    };
    // In the last row the light end is darker than the dark end, so the step is negative: red is
    // 230 + (135 - 230) * 128 / 255 = 230 - 47 = 183. Rounding down instead would subtract 48 and
    // fail.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << c.theme << " set " << c.set << " look " << c.look
                                        << " source " << argb(c.source));
        // The theme has to be applied before tinting, because the colour sets are read at that
        // moment.
        applyColorTheme(c.theme);
        EXPECT_EQ(argb(tintWithSet(c.source, c.set, c.look)), argb(c.expected));
    }
    // The theme outlives the test, so it is put back to 0 for whatever runs next.
    applyColorTheme(0);
}

TEST(TintImage, AlphaZeroStaysTransparentInEverySet)
{
    // Sets 5 and 6 give one end of the grey range zero alpha, and here the source alpha is zero as
    // well. Black, white and a mixed colour cover both ends and the middle of the range for every
    // set and look.
    for (int set = 0; set < kIconColorSetCount; ++set) {
        for (Look look : {Normal, Active, Selected, Alternative}) {
            for (QRgb src : {qRgba(0, 0, 0, 0), qRgba(255, 255, 255, 0), qRgba(128, 60, 7, 0)}) {
                SCOPED_TRACE(testing::Message() << set << "/" << look);
                EXPECT_EQ(qAlpha(tintWithSet(src, set, look)), 0);
            }
        }
    }
}

TEST(TintImage, KeepsSizeAndReadsPremultipliedSourcesStraight)
{
    QImage src(3, 2, QImage::Format_ARGB32_Premultiplied);
    // fill() with a number writes the raw pixel value. Undoing the premultiplication gives 128 *
    // 255 / 128 = 255, so the source counts as white and takes the light colour. Read as straight
    // grey 128, red would come out as 200 * 128 / 255 = 100 instead of 200.
    src.fill(qRgba(128, 128, 128, 128)); // premultiplied: straight white at half alpha
    const QImage out = tintImage(src, QColor(0, 0, 0), QColor(200, 100, 50));
    ASSERT_EQ(out.size(), QSize(3, 2));
    // The last column of the last row shows that the whole image was processed, not only its first
    // pixel.
    const QRgb p = out.pixel(2, 1);
    EXPECT_EQ(qRed(p), 200);
    EXPECT_EQ(qAlpha(p), 128);
    // A null image goes in and a null image comes out, so a failed load can be passed on without a
    // check beforehand.
    EXPECT_TRUE(tintImage(QImage(), Qt::black, Qt::white).isNull());
}

// Gives each test a fresh image file, theme 0 and, through TearDown, a cache emptied of the
// previous test's objects. Pointers obtained from the cache must not be kept beyond the test,
// since deleteAll ends their life.
class IconCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Asymmetric 4 x 2 image: a white pixel top-left, black elsewhere.
        QImage img(4, 2, QImage::Format_ARGB32);
        img.fill(qRgba(0, 0, 0, 255));
        // The single white pixel marks the orientation: where it turns up after mirroring tells
        // which axes were flipped.
        img.setPixel(0, 0, qRgba(255, 255, 255, 255));
        file = dir.filePath("corner.png");
        // PNG is lossless, so the tests can expect exact colours after the file is read back.
        ASSERT_TRUE(img.save(file));
        applyColorTheme(0);
    }
    void TearDown() override { IconStylizer::deleteAll(); }
    QTemporaryDir dir;
    QString file;
};

// The cache identifies an icon by file, set and transform. Asking again with equal values must
// return the same pointer, while a change in any one of them gives another object.
TEST_F(IconCache, SameTripleSharesOneObjectMirroredDoesNot)
{
    IconStylizer *a = IconStylizer::icon(file, 1);
    // An explicit identity transform must count as the same key as leaving the argument out.
    EXPECT_EQ(IconStylizer::icon(file, 1, QTransform()), a);
    EXPECT_EQ(stylizedIcon(file, 1), a);
    EXPECT_NE(IconStylizer::icon(file, 2), a);

    IconStylizer *h = a->mirrored(true, false);
    IconStylizer *v = a->mirrored(false, true);
    IconStylizer *hv = a->mirrored(true, true);
    EXPECT_NE(h, a);
    EXPECT_NE(h, v);
    EXPECT_NE(hv, h);
    // Mirrored variants are cached too, so a second request does not build a new object.
    EXPECT_EQ(a->mirrored(true, false), h);

    // Set 1 maps white to UIText, which is #b4b4b4 in theme 0, so this colour marks the white
    // source pixel after tinting.
    const QRgb light = qRgba(0xb4, 0xb4, 0xb4, 255);
    const QImage plain = a->normalPixmap.toImage();
    ASSERT_EQ(plain.size(), QSize(4, 2));
    EXPECT_EQ(plain.pixel(0, 0), light);
    const QImage hImg = h->normalPixmap.toImage();
    ASSERT_EQ(hImg.size(), QSize(4, 2));
    // The image is 4 wide and 2 high, so flipping moves x from 0 to 3 and y from 0 to 1. The
    // marker lands at (3, 0), (0, 1) or (3, 1), and the size stays the same.
    EXPECT_EQ(hImg.pixel(3, 0), light);
    EXPECT_NE(hImg.pixel(0, 0), light);
    const QImage vImg = v->normalPixmap.toImage();
    EXPECT_EQ(vImg.pixel(0, 1), light);
    const QImage hvImg = hv->normalPixmap.toImage();
    EXPECT_EQ(hvImg.pixel(3, 1), light);

    // The Qt icon carries the three looks, not the alternative one.
    EXPECT_FALSE(a->qicon.isNull());
    // Qt can generate a missing icon mode from another one. Comparing with selectedPixmap shows
    // that the selected look itself was registered, also for the On state.
    EXPECT_EQ(a->qicon.pixmap(QSize(4, 2), QIcon::Selected, QIcon::On).toImage().pixel(0, 0),
              a->selectedPixmap.toImage().pixel(0, 0));
}

TEST_F(IconCache, CacheKeysTellTransformsApart)
{
    // The two transforms differ only in their translation, so a key built from scale and rotation
    // alone would confuse them. Sets 1 and 11 check that the index stays distinct inside the key,
    // and the last line that equal transforms built separately give equal keys.
    QTransform t1, t2;
    t1.translate(1, 0);
    t2.translate(0, 1);
    EXPECT_NE(iconCacheKey(file, 1, t1), iconCacheKey(file, 1, t2));
    EXPECT_NE(iconCacheKey(file, 1, t1), iconCacheKey(file, 11, t1));
    EXPECT_EQ(iconCacheKey(file, 1, t1), iconCacheKey(file, 1, QTransform().translate(1, 0)));
}

TEST_F(IconCache, ThemeChangeRetintsCachedObjectsInPlace)
{
    IconStylizer *a = IconStylizer::icon(file, 1);
    EXPECT_EQ(a->normalPixmap.toImage().pixel(0, 0), qRgba(0xb4, 0xb4, 0xb4, 255));
    applyColorTheme(3);
    // The pointer is not fetched again afterwards: code holding an icon must see the new colours
    // through the object it already has. White becomes #e6e6e6 and black #1e1e1e, the two ends of
    // set 1 in theme 3.
    IconStylizer::restyleAll();
    EXPECT_EQ(a->normalPixmap.toImage().pixel(0, 0), qRgba(0xe6, 0xe6, 0xe6, 255));
    EXPECT_EQ(a->normalPixmap.toImage().pixel(1, 0), qRgba(0x1e, 0x1e, 0x1e, 255));
    applyColorTheme(0);
}

TEST_F(IconCache, BadNamesAndSetIndicesGiveEmptyLooksNotCrashes)
{
    IconStylizer *missing = IconStylizer::icon(dir.filePath("nope.png"), 1);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->normalPixmap.isNull());
    EXPECT_TRUE(missing->qicon.isNull());
    // A failed load is cached like any other icon, so the same empty object comes back.
    EXPECT_EQ(IconStylizer::icon(dir.filePath("nope.png"), 1), missing);

    // One value below the range, the first one after set 7, and one far outside.
    for (int set : {-1, 8, 1000}) {
        SCOPED_TRACE(set);
        EXPECT_EQ(iconColorSet(set), nullptr);
        IconStylizer *bad = IconStylizer::icon(file, set);
        ASSERT_NE(bad, nullptr);
        EXPECT_TRUE(bad->normalPixmap.isNull());
        EXPECT_TRUE(bad->altPixmap.isNull());
        // Restyling looks the set up again, so an object with a bad index has to get through this
        // step as well and stay empty.
        bad->restyle();
        EXPECT_TRUE(bad->selectedPixmap.isNull());
    }
    // The cache now holds the missing file and the three bad sets, so the sweep over all objects
    // meets each kind of empty entry.
    IconStylizer::restyleAll();
}

TEST(IconResources, EveryShippedImageLoadsAndTints)
{
    // Touch the cache once so the resources are registered.
    stylizedIcon(":/img/images/play.png", 1);
    int count = 0;
    QDirIterator it(":/img", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The recursive iterator also returns directories, which cannot be loaded as images.
        if (!it.fileInfo().isFile())
            continue;
        SCOPED_TRACE(path.toStdString());
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 16);
        EXPECT_FALSE(stylizedIcon(path, 1)->normalPixmap.isNull());
        ++count;
    }
    // Without a minimum count the loop would pass even if the resource folder were empty.
    EXPECT_GE(count, 150);
    // A QIcon of any file name is not null; only its picture shows that the
    // window icon loads.
    const QImage shown = QIcon(":/icons/icon.ico").pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(32, 32));
    int opaque = 0;
    // Counts fully opaque pixels. More than 32 * 32 / 4 = 256 are required, so a blank or nearly
    // transparent picture fails although its size is right.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            opaque += qAlpha(shown.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 32 * 32 / 4);
    // This test does not use the fixture, so it empties the cache itself.
    IconStylizer::deleteAll();
}
