/*
 * Checks that image files become GL textures of the right size, orientation and colour, and that
 * unreadable files fail without leaving a texture. The first test writes small pictures in several
 * pixel formats, takes each through load() and then setupGL(), and compares two texels with the
 * expected rows. The second switches smoothing on after the texture exists. The last needs no GL
 * context, as it covers only texts, parameters and the restoring of saved records.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QOpenGLFunctions>
#include <QTemporaryDir>

#include "params/parameter.h"
#include "sources/imagesource.h"
#include "gltestsupport.h"
#include "sourcestestsupport.h"

using kovra::test::GLFixture;

namespace {

// Top row red (white for mono), the rest blue (black), in the given format.
QImage fixture(int w, int h, QImage::Format format)
{
    const bool mono = format == QImage::Format_Mono;
    QImage base(w, h, QImage::Format_ARGB32);
    base.fill(mono ? QColor(Qt::black) : QColor(0, 0, 255));
    for (int x = 0; x < w; ++x)
        base.setPixelColor(x, 0, mono ? QColor(Qt::white) : QColor(255, 0, 0));
    // Painting is done in ARGB32 and converted last, because setPixelColor does not work on mono
    // or indexed images.
    return base.convertToFormat(format);
}

// The picture's own colour as Qt decodes it, in straight-alpha RGBA.
QRgb decoded(const QString &file, int x, int y)
{
    return QImageReader(file).read().pixelColor(x, y).rgba();
}

// The cap is static, so it would carry over into later tests. The destructor also runs when an
// ASSERT leaves the test early. It sets 0 rather than the earlier value, so scopes do not nest.
struct CapScope
{
    explicit CapScope(int cap) { ImageSource::setTextureSizeCap(cap); }
    ~CapScope() { ImageSource::setTextureSizeCap(0); }
};

} // namespace

TEST_F(GLFixture, ImageFilesBecomeTexturesOrFail)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(fixture(64, 32, QImage::Format_RGBA8888).save(path("rgba.png")));
    ASSERT_TRUE(fixture(40, 20, QImage::Format_RGBA64).save(path("deep.png")));
    ASSERT_TRUE(fixture(30, 10, QImage::Format_Grayscale16).save(path("grey16.png")));
    ASSERT_TRUE(fixture(24, 12, QImage::Format_Indexed8).save(path("indexed.png")));
    ASSERT_TRUE(fixture(24, 12, QImage::Format_Mono).save(path("mono.png")));
    ASSERT_TRUE(fixture(256, 128, QImage::Format_ARGB32).save(path("large.png")));
    {
        // The file has a PNG signature but no valid chunks after it, so it looks like a PNG and
        // fails only in decoding. The block closes it, which flushes the bytes before the loop
        // loads it.
        QFile corrupt(path("corrupt.png"));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write("\x89PNG\r\n\x1a\n this is no picture");
    }
    // The formats Qt hands over for these files, so the table covers them.
    EXPECT_EQ(QImageReader(path("deep.png")).read().format(), QImage::Format_RGBA64);
    EXPECT_EQ(QImageReader(path("grey16.png")).read().format(), QImage::Format_Grayscale16);

    // Only large.png exceeds this: 256 x 128 is halved to 128 x 64, keeping its shape. Its top row
    // must still come out pure red, so a scaler that averages rows 0 and 1 into purple would fail
    // the check.
    CapScope cap(128);
    struct Case {
        const char *file;
        bool loaded;
        QSize texture;
        // Opaque black is 0xff000000 and not 0, so the mono row can still name it as an explicit
        // colour.
        QRgb top, bottom; // the picture's first and last row; 0: as Qt decodes the file
    } cases[] = {
        {"rgba.png", true, {64, 32}, qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255)},
        {"deep.png", true, {40, 20}, qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255)},
        {"grey16.png", true, {30, 10}, 0, 0},
        {"indexed.png", true, {24, 12}, qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255)},
        {"mono.png", true, {24, 12}, qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255)},
        {"large.png", true, {128, 64}, qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255)},
        {"corrupt.png", false, {}, 0, 0},
        {"missing.png", false, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ImageSource source(nullptr, path(c.file), QString());
        source.load();
        // The state is read straight after load(), so these checks require loading to be finished
        // when the call returns.
        EXPECT_EQ(source.isLoaded(), c.loaded);
        EXPECT_EQ(source.isLoadFailed(), !c.loaded);
        EXPECT_FALSE(source.isLoading());
        // Called for failed files too: it must leave them not ready and with texture 0.
        source.setupGL(&context);
        EXPECT_EQ(source.isGLReady(), c.loaded);
        if (!c.loaded) {
            EXPECT_EQ(source.texture(), 0u);
            continue;
        }
        // Unlike the EXPECT checks, this one ends the whole test, so the remaining rows of the
        // table are not tried.
        ASSERT_NE(source.texture(), 0u);
        EXPECT_EQ(source.textureSize(), c.texture);
        const int w = c.texture.width(), h = c.texture.height();
        // GL counts rows from the bottom, so the picture's first row is at y = h - 1, which is 31
        // for the 64 x 32 file. A texture uploaded without the flip would swap the two colours.
        const QRgb top = textureColour(source.texture(), w, h, 0, h - 1);
        const QRgb bottom = textureColour(source.texture(), w, h, 0, 0);
        const QString file = path(c.file);
        const QRgb wantTop = c.top ? c.top : decoded(file, 0, 0);
        const QRgb wantBottom = c.bottom ? c.bottom : decoded(file, 0, source.image().height() - 1);
        EXPECT_TRUE(colourNear(top, wantTop, 2)) << std::hex << top << " " << wantTop;
        EXPECT_TRUE(colourNear(bottom, wantBottom, 2)) << std::hex << bottom << " " << wantBottom;
        // Guards the rows whose expected colours come from the decoder: a file that decoded to one
        // flat colour would pass both comparisons above.
        EXPECT_NE(top, bottom);
    }
}

TEST_F(GLFixture, SmoothRebuildsTheTextureWithMipmaps)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(fixture(16, 16, QImage::Format_ARGB32).save(file));
    ImageSource source(nullptr, file, QString());
    source.load();
    source.setupGL(&context);
    const uint before = source.texture();
    // The new texture is expected as soon as setValue returns, with no further setupGL call, so
    // the fixture's context has to be current here.
    source.smoothParameter()->setValue(true);
    EXPECT_NE(source.texture(), 0u);
    // 0 is not a valid minification filter, so a query that writes nothing fails the comparison
    // below.
    GLint minFilter = 0;
    QOpenGLFunctions *gl = context.functions();
    gl->glBindTexture(GL_TEXTURE_2D, source.texture());
    gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    Q_UNUSED(before)
}

TEST(ImageSourceModel, InfoTextFormatsAndRecords)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(QImage(20, 10, QImage::Format_ARGB32).save(file));
    ImageSource source(nullptr, file, QString());
    source.load();
    EXPECT_EQ(source.displayName(), QStringLiteral("p.png"));
    EXPECT_EQ(source.frameSize(), QSize(20, 10));
    // Only the end of the text is compared: size and format on one line, then the folder. Whatever
    // comes before them is left open.
    EXPECT_TRUE(source.infoText().endsWith(QStringLiteral("\n20 x 10 ARGB32\n") + dir.path()))
        << qPrintable(source.infoText());
    EXPECT_EQ(ImageSource::formatName(QImage::Format_Grayscale8), QStringLiteral("Grayscale8"));
    EXPECT_EQ(ImageSource::formatName(QImage::Format_RGBA8888_Premultiplied),
              QStringLiteral("RGBA8888 premultiplied"));
    EXPECT_EQ(QString::fromLatin1(ImageSource::kDialogFilter),
              QStringLiteral("Images files (*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico "
                             "*.tga *.wbmp);;All files(*.*)"));
    EXPECT_EQ(source.parameters().size(), 7);
    EXPECT_EQ(source.parameters().at(5)->name(), QStringLiteral("Image file"));
    EXPECT_EQ(source.parameters().at(6)->oscName(), QStringLiteral("smooth"));

    // Records by version: 0x20003 reads the duration only, 0x20004 four values.
    QByteArray old;
    {
        QDataStream out(&old, QIODevice::WriteOnly);
        // The second value, 1.0, is written to keep the order of the record but is not checked
        // below.
        out << QVariant(9.0) << QVariant(1.0) << QVariant(2.0) << QVariant(true);
    }
    struct Case {
        int version;
        double duration, fadeOut;
        bool smooth;
    } cases[] = {{0x20003, 9.0, 0.0, false}, {0x20004, 9.0, 2.0, true}, {0x20002, 0.0, 0.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        ImageSource s(nullptr, file, QString());
        // Each case reads the same bytes from the start, so the version alone decides how much is
        // used. 0x20003 takes 9.0 and ignores the rest, while 0x20002 must leave the duration at 0
        // although 9.0 comes first.
        QDataStream in(old);
        s.restore(in, c.version);
        EXPECT_DOUBLE_EQ(s.duration(), c.duration);
        EXPECT_DOUBLE_EQ(s.fadeOutParameter()->toDouble(), c.fadeOut);
        EXPECT_EQ(s.smoothParameter()->toBool(), c.smooth);
    }
}
