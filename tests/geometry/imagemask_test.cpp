/*
 * Checks an image mask from picture file to renderer: the channel bytes it extracts, the packed
 * record it fills, its placement in the output space and its saved forms. Changing a parameter
 * rebuilds the record under the context's render mutex. New pictures also raise a generation
 * number that each reader compares with its own copy. The fixture supplies the output size through
 * callbacks shared by all masks. The later tests lay out older records byte by byte and put a
 * marker value behind them to show that the reader stops at the right place.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "core/datastream.h"
#include "geometry/area.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "geometry/imagemask.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "core/workcontext.h"
#include "support/testutil.h"

namespace {

// Stands in for the project: its output size and the signal of its change.
class SizeNotifier : public QObject
{
    Q_OBJECT
public:
    // The 16:9 shape is what the placement numbers below are worked out from.
    QSize size{1600, 900};
signals:
    void targetSizeChanged();
};

class ImageMaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
        // The callbacks are set for the mask class as a whole and hold the fixture's this pointer.
        // TearDown replaces them so that no later mask calls into a destroyed fixture.
        MaskBase::setEnvironment({[this](WorkContext *) { return notifier.size; },
                                  [this](WorkContext *) { return static_cast<QObject *>(&notifier); }});
    }
    void TearDown() override { MaskBase::setEnvironment({}); }

    // Top row red, green; bottom row blue, white.
    QString writeRgbPng()
    {
        QImage image(2, 2, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        image.setPixel(1, 0, qRgb(0, 255, 0));
        image.setPixel(0, 1, qRgb(0, 0, 255));
        image.setPixel(1, 1, qRgb(255, 255, 255));
        const QString path = dir.filePath(QStringLiteral("rgb.png"));
        // EXPECT is used because an ASSERT returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QString writeArgbPng()
    {
        // ARGB32 and PNG both store colours not multiplied by alpha, so 10, 20, 30 come back
        // exactly despite the low alpha of 40.
        QImage image(2, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, qRgba(10, 20, 30, 40));
        image.setPixel(1, 0, qRgba(200, 150, 100, 250));
        const QString path = dir.filePath(QStringLiteral("argb.png"));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QTemporaryDir dir;
    SizeNotifier notifier;
    std::unique_ptr<WorkContext> context;
};

QByteArray bytesOf(const std::vector<int> &values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

qint32 le32(const QByteArray &b, int offset) { return qFromLittleEndian<qint32>(b.constData() + offset); }
float leFloat(const QByteArray &b, int offset)
{
    // The integer read fixes the byte order first; memcpy then reinterprets the bits as a float
    // without breaking aliasing rules.
    const quint32 bits = qFromLittleEndian<quint32>(b.constData() + offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Takes a point of the mask's unit square to the output space, using the aspect the mask itself
// reports.
QPointF mapped(const MaskBase &mask, QPointF p) { return mask.placement(mask.spaceAspect()).map(p); }

} // namespace

TEST_F(ImageMaskTest, PictureWithoutAlphaGivesBrightnessBottomRowFirst)
{
    ImageMask mask(context.get(), writeRgbPng());
    EXPECT_EQ(mask.useChannel()->toInt(), ImageMask::Brightness);
    EXPECT_EQ(mask.useChannel()->caseList().value(0), "Alpha(not exist)");
    EXPECT_EQ(mask.frameSize(), QSize(2, 2));
    // Blue, white (the bottom row), then red, green.
    EXPECT_EQ(mask.channelBytes(), bytesOf({29, 255, 76, 149}));
    EXPECT_EQ(mask.cacheData(), mask.channelBytes());

    mask.invert()->setValue(true);
    // Inversion is 255 - v on the finished bytes: 29 becomes 226 and 149 becomes 106.
    EXPECT_EQ(mask.channelBytes(), bytesOf({226, 0, 179, 106}));
}

TEST_F(ImageMaskTest, EachChannelOfAPictureWithAlpha)
{
    const QString path = writeArgbPng();
    // Brightness of the two pixels works out as 18150 / 1000 = 18 and 159250 / 1000 = 159. Alpha
    // plays no part in it.
    const struct
    {
        int channel;
        std::vector<int> bytes;
    } cases[] = {{ImageMask::Alpha, {40, 250}},
                 {ImageMask::Red, {10, 200}},
                 {ImageMask::Green, {20, 150}},
                 {ImageMask::Blue, {30, 100}},
                 {ImageMask::Brightness, {(299 * 10 + 587 * 20 + 114 * 30) / 1000, (299 * 200 + 587 * 150 + 114 * 100) / 1000}}};
    ImageMask mask(context.get(), path);
    EXPECT_EQ(mask.useChannel()->caseList().value(0), "Alpha");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        // Choosing a channel is enough to refresh the bytes; no explicit load is needed.
        mask.useChannel()->setValue(c.channel);
        EXPECT_EQ(mask.useChannel()->toInt(), c.channel);
        EXPECT_EQ(mask.channelBytes(), bytesOf(c.bytes));
    }
}

TEST_F(ImageMaskTest, MissingOrBrokenFilesKeepTheOldPicture)
{
    const QString good = writeRgbPng();
    ImageMask mask(context.get(), good);
    const QByteArray before = mask.channelBytes();
    // The generation is noted as well as the bytes: a failed load must not make readers upload the
    // picture again.
    const quint64 generation = mask.pictureGeneration();

    mask.fileName()->setValue(dir.filePath(QStringLiteral("absent.png")));
    mask.loadImage();
    EXPECT_EQ(mask.channelBytes(), before);

    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file exists and opens, so this load fails in decoding, unlike the absent file above.
    f.write("not a picture");
    f.close();
    mask.fileName()->setValue(broken);
    mask.loadImage();
    EXPECT_EQ(mask.channelBytes(), before);
    EXPECT_EQ(mask.frameSize(), QSize(2, 2));
    EXPECT_EQ(mask.pictureGeneration(), generation);
}

TEST_F(ImageMaskTest, RecordFieldsAndOffsets)
{
    const QString path = writeRgbPng();
    ImageMask mask(context.get(), path);
    mask.setInputSide(true);
    mask.offset()->setValue(0.75);
    mask.contrast()->setValue(0.25);
    mask.threshold()->setValue(0.125);
    const QByteArray b = mask.renderOptionsBytes();
    // The record is sent as raw bytes, so its offsets are fixed. The 16 matrix floats fill bytes
    // 32 to 95, and three tone floats end it at 108.
    ASSERT_EQ(b.size(), 108);
    EXPECT_EQ(le32(b, 0), 108);
    EXPECT_EQ(le32(b, 4), 1);
    EXPECT_EQ(le32(b, 12), 2);
    EXPECT_EQ(le32(b, 16), 2);
    EXPECT_EQ(quint32(le32(b, 20)), ImageMask::fileNameKey(path));
    EXPECT_EQ(le32(b, 28), 1);
    EXPECT_FLOAT_EQ(leFloat(b, 96), 0.25f);
    EXPECT_FLOAT_EQ(leFloat(b, 100), 0.125f);
    // The offset is stored relative to its middle: 0.75 - 0.5 = 0.25. It happens to equal the
    // contrast, so these two fields cannot be told apart here.
    EXPECT_FLOAT_EQ(leFloat(b, 104), 0.25f);
    // Matrix layout: the 0 / 1 slots of the 4 x 4 form.
    EXPECT_FLOAT_EQ(leFloat(b, 32 + 4 * 2), 0.0f);
    EXPECT_FLOAT_EQ(leFloat(b, 32 + 4 * 10), 1.0f);
    EXPECT_FLOAT_EQ(leFloat(b, 32 + 4 * 15), 1.0f);

    MaskRenderOptions back;
    ASSERT_TRUE(back.fromBytes(b));
    EXPECT_TRUE(back.isInputSide());
    // One byte short is refused.
    EXPECT_FALSE(back.fromBytes(b.left(107)));

    // The key: h = h * 31 + byte over the UTF-8 name, wrapping.
    EXPECT_EQ(ImageMask::fileNameKey(QStringLiteral("ab")), quint32('a') * 31 + quint32('b'));
    // The two UTF-8 bytes must count as unsigned, 195 * 31 + 169 = 6214; signed chars would give
    // another key.
    EXPECT_EQ(ImageMask::fileNameKey(QString::fromUtf8("\xc3\xa9")), 0xC3u * 31 + 0xA9u);
}

TEST_F(ImageMaskTest, ModifiedGoesToOneRecordEveryReaderSeesTheGeneration)
{
    ImageMask mask(context.get(), QString());
    // Each reader keeps its own last seen generation. The check takes it by reference and brings
    // it up to date, so a change is reported once to each of them.
    quint64 renderer = mask.pictureGeneration(), agent = mask.pictureGeneration();
    EXPECT_FALSE(mask.pictureChangedSince(renderer));

    mask.fileName()->setValue(writeRgbPng());
    mask.loadImage();
    EXPECT_EQ(mask.renderOptions()->modified, 1);
    // The first rebuild after a load carries the modified flag and the next one clears it, so a
    // reader that relied on the flag alone could miss the picture.
    mask.updateRenderOptions();
    EXPECT_EQ(mask.renderOptions()->modified, 0);

    // The record's flag is gone, but neither reader has missed the change.
    EXPECT_TRUE(mask.pictureChangedSince(renderer));
    EXPECT_FALSE(mask.pictureChangedSince(renderer));
    EXPECT_TRUE(mask.pictureChangedSince(agent));
    EXPECT_FALSE(mask.pictureChangedSince(agent));

    // A tone change is not a new picture; a new inversion is.
    mask.contrast()->setValue(0.5);
    EXPECT_FALSE(mask.pictureChangedSince(renderer));
    mask.invert()->setValue(true);
    EXPECT_TRUE(mask.pictureChangedSince(renderer));
    EXPECT_TRUE(mask.pictureChangedSince(agent));
}

TEST_F(ImageMaskTest, RecordIsRebuiltUnderTheRenderMutex)
{
    ImageMask mask(context.get(), QString());
    std::atomic<bool> held{false}, released{false};
    // Plays a frame being drawn: it holds the render mutex for 150 ms and sets released just
    // before letting go.
    std::thread frame([&] {
        QMutexLocker lock(context->renderMutex());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
    });
    // Waiting here makes sure the other thread owns the mutex before the parameter changes;
    // otherwise the change could slip in first.
    while (!held)
        std::this_thread::yield();
    mask.offset()->setValue(0.9);
    // setValue() can only return once it has had the mutex, so released must be true by now.
    EXPECT_TRUE(released.load());
    frame.join();
    // The stored brightness is 0.9 - 0.5.
    EXPECT_FLOAT_EQ(mask.renderOptions()->bright, 0.4f);
}

TEST_F(ImageMaskTest, PlacementInTheSpace)
{
    QImage square(4, 4, QImage::Format_RGB32);
    square.fill(Qt::white);
    const QString path = dir.filePath(QStringLiteral("square.png"));
    ASSERT_TRUE(square.save(path));
    ImageMask mask(context.get(), path);
    // The share of the width a square fills at full height, 0.5625; centred, it runs from 0.21875
    // to 0.78125.
    const double w = 9.0 / 16;

    // A square in 16:9 keeps its aspect: full height, 9/16 of the width.
    EXPECT_NEAR(mapped(mask, {0, 0}).x(), 0.5 - w / 2, 1e-9);
    EXPECT_NEAR(mapped(mask, {1, 1}).x(), 0.5 + w / 2, 1e-9);
    EXPECT_NEAR(mapped(mask, {0, 0}).y(), 0.0, 1e-9);
    EXPECT_NEAR(mapped(mask, {1, 1}).y(), 1.0, 1e-9);

    mask.setStretched(true);
    // Stretching drops the aspect correction and fills the whole space.
    EXPECT_NEAR(mapped(mask, {0, 0}).x(), 0.0, 1e-9);
    EXPECT_NEAR(mapped(mask, {1, 1}).x(), 1.0, 1e-9);
    mask.setStretched(false);

    // Lock aspect ratio: the vertical scale follows scaleX.
    mask.scaleX()->setValue(0.5);
    mask.scaleY()->setValue(0.9);
    mask.lockAspect()->setValue(true);
    // With the lock on, scaleY 0.9 is ignored and 0.5 applies both ways: the height runs from 0.25
    // to 0.75 and half the width is w / 4.
    EXPECT_NEAR(mapped(mask, {0, 0}).y(), 0.25, 1e-9);
    EXPECT_NEAR(mapped(mask, {0, 0}).x(), 0.5 - w / 4, 1e-9);

    // A quarter turn about the anchor, then the move.
    mask.scaleX()->setValue(1.0);
    mask.lockAspect()->setValue(false);
    mask.scaleY()->setValue(1.0);
    mask.rotate()->setValue(90.0);
    mask.moveX()->setValue(0.1);
    // The middle of the right edge lies half a picture height from the centre. The turn has to
    // happen in true proportions, not in the unit square, so the point lands at y = 0.5 + 0.5 = 1
    // and x = 0.5, which the move takes to 0.6.
    const QPointF p = mapped(mask, {1, 0.5});
    EXPECT_NEAR(p.x(), 0.6, 1e-9);
    EXPECT_NEAR(p.y(), 1.0, 1e-9);

    // The record follows a new output size of the project.
    mask.rotate()->setValue(0.0);
    mask.moveX()->setValue(0.0);
    mask.updateRenderOptions();
    EXPECT_NEAR(mask.renderOptions()->matrix[0], w, 1e-6);
    notifier.size = QSize(1000, 1000);
    // The mask listens to this signal: the record changes without a call to updateRenderOptions().
    // In a square output a square picture needs no narrowing, so the scale goes from 0.5625 to 1.
    emit notifier.targetSizeChanged();
    EXPECT_NEAR(mask.renderOptions()->matrix[0], 1.0, 1e-6);
}

TEST_F(ImageMaskTest, SaveAndRestoreThroughTheOwner)
{
    const QString path = writeRgbPng();
    registerProcessorPrototype(new PerspectiveCorrector);
    MapPrimitive owner(context.get(), 4);
    auto *mask = new ImageMask(context.get(), path);
    mask->setStretched(true);
    mask->setInputSide(true);
    mask->anchorX()->setValue(0.2);
    mask->moveX()->setValue(0.1);
    mask->moveY()->setValue(0.2);
    mask->scaleX()->setValue(0.5);
    mask->scaleY()->setValue(0.25);
    mask->rotate()->setValue(45.0);
    mask->lockAspect()->setValue(true);
    mask->offset()->setValue(0.6);
    mask->contrast()->setValue(0.3);
    mask->threshold()->setValue(0.1);
    mask->invert()->setValue(true);
    owner.addMask(mask);
    EXPECT_EQ(mask->owner(), &owner);

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Writer and reader pin the same stream format, as the encoding of QVariant values depends
        // on it.
        kovra::pinStreamVersion(out);
        // The caller writes the kind code ahead of the mask's own data, because the reader must
        // know which class to create before it can restore one.
        out << qint32(mask->maskType());
        mask->save(out);
    }
    // Kind code, then the block marker with id 0xFFFF.
    EXPECT_EQ(kovra::test::hex(bytes.left(8)), "00000001bdeaffff");

    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    MapPrimitive back(context.get(), 4);
    // The number of masks is passed in and is not in the stream. The new masks belong to the
    // primitive they are restored into.
    back.restoreMasks(in, 0x20301, 1);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    ASSERT_EQ(back.masks().size(), 1);
    auto *r = dynamic_cast<ImageMask *>(back.masks()[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->owner(), &back);
    EXPECT_TRUE(r->isStretched());
    EXPECT_TRUE(r->isInputSide());
    EXPECT_DOUBLE_EQ(r->anchorX()->toDouble(), 0.5); // the anchor is not saved
    EXPECT_DOUBLE_EQ(r->moveX()->toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(r->moveY()->toDouble(), 0.2);
    EXPECT_DOUBLE_EQ(r->scaleX()->toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(r->scaleY()->toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(r->rotate()->toDouble(), 45.0);
    EXPECT_TRUE(r->lockAspect()->toBool());
    EXPECT_DOUBLE_EQ(r->offset()->toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(r->contrast()->toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(r->threshold()->toDouble(), 0.1);
    EXPECT_EQ(r->fileName()->toString(), path);
    EXPECT_EQ(r->useChannel()->toInt(), ImageMask::Brightness);
    EXPECT_EQ(r->channelBytes(), mask->channelBytes());
    // The same record, whichever rebuild took the modified state, once the
    // original's anchor is back where a restore puts it.
    mask->anchorX()->setValue(0.5);
    mask->updateRenderOptions();
    // Blanks bytes 24 to 27, the modified flag, which depends on how often each record was rebuilt
    // rather than on the mask's values.
    auto withoutModified = [](QByteArray b) { return b.replace(24, 4, QByteArray(4, '\0')); };
    EXPECT_EQ(withoutModified(r->renderOptionsBytes()), withoutModified(mask->renderOptionsBytes()));
}

// A block of another id is read all the same: its length says where it ends.
TEST_F(ImageMaskTest, WrongBlockIdIsReadAllTheSame)
{
    ImageMask saved(context.get(), QString());
    saved.setStretched(true);
    saved.scaleX()->setValue(0.5);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        saved.save(out);
        // A value behind the block shows whether the read ends exactly where the block does.
        out << qint32(77);
    }
    ASSERT_EQ(kovra::test::hex(bytes.left(4)), "bdeaffff");
    // Only the lower half, the id, changes from ffff to 0001; the marker bdea stays.
    bytes.replace(0, 4, kovra::test::fromHex("bdea0001"));
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    ImageMask mask(context.get(), QString());
    mask.restore(in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(mask.isStretched());
    EXPECT_DOUBLE_EQ(mask.scaleX()->toDouble(), 0.5);
    qint32 next = 0;
    in >> next;
    EXPECT_EQ(next, 77);
}

TEST_F(ImageMaskTest, RecordBeforeBlocksHoldsTheValuesAlone)
{
    const QString path = writeRgbPng();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        // Twelve bare values with no header around them, so their order alone gives them meaning:
        // the fifth is the vertical scale, the sixth the rotation, the ninth the channel and the
        // last the threshold.
        out << QVariant(path) << QVariant(0.1) << QVariant(0.2) << QVariant(0.5) << QVariant(0.6) << QVariant(30.0)
            << QVariant(false) << QVariant(false) << QVariant(int(ImageMask::Red)) << QVariant(0.7)
            << QVariant(0.2) << QVariant(0.3);
    }
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    ImageMask mask(context.get(), QString());
    // The old form says nothing about the side, so restoring must reset it instead of keeping what
    // was set before.
    mask.setInputSide(true);
    mask.restore(in, 0x20003);
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(mask.isInputSide());
    EXPECT_TRUE(mask.isActive());
    EXPECT_DOUBLE_EQ(mask.scaleY()->toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(mask.rotate()->toDouble(), 30.0);
    EXPECT_DOUBLE_EQ(mask.threshold()->toDouble(), 0.3);
    EXPECT_EQ(mask.useChannel()->toInt(), ImageMask::Red);
    // Red of the bottom row (blue, white) is 0, 255; of the top row (red, green) 255, 0.
    EXPECT_EQ(mask.channelBytes(), bytesOf({0, 255, 255, 0}));
}

namespace {

void putLe32(QByteArray &b, int offset, qint32 v) { qToLittleEndian<qint32>(v, b.data() + offset); }

void writeEmptyChain(QDataStream &s)
{
    // The chain is a header alone: its first word repeats its own length of 8 and the second stays
    // zero. Writing it as a QByteArray puts a big-endian length in front.
    QByteArray h(8, '\0');
    putLe32(h, 0, 8);
    s << h;
}

// Writes the same twelve values as the record above. Only the file, the horizontal move and the
// channel vary, which is enough to tell the masks apart.
void writeOldImageMask(QDataStream &s, const QString &file, double moveX, int channel)
{
    s << QVariant(file) << QVariant(moveX) << QVariant(0.0) << QVariant(1.0) << QVariant(1.0) << QVariant(0.0)
      << QVariant(false) << QVariant(false) << QVariant(channel) << QVariant(0.5) << QVariant(0.0)
      << QVariant(0.0);
}

} // namespace

// Slice records from before typed masks list their image masks by count:
// output-map ones, then input-map ones.
TEST_F(ImageMaskTest, OldSliceRecordsReadTheirImageMasks)
{
    registerProcessorPrototype(new PerspectiveCorrector);
    const QString path = writeRgbPng();
    const QPolygonF square({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    // Each case picks a header layout through its version and uses unequal counts, so that swapped
    // sides would show.
    const struct
    {
        const char *name;
        int version;
        int outputs, inputs;
    } cases[] = {{"old slice header", 0x20002, 2, 1},
                 {"old primitive header", 0x20003, 1, 2},
                 {"old primitive header, no masks", 0x200FF, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(s);
        // Up to this version one 168-byte header holds everything: four corners of 16 bytes each
        // from offset 16, four more from offset 80, and the two mask counts at 152 and 156.
        if (c.version <= Area::kMaxOldVersion) {
            QByteArray h(168, '\0');
            for (int i = 0; i < 4; ++i) {
                const double xy[2] = {square[i].x(), square[i].y()};
                for (int k = 0; k < 2; ++k) {
                    quint64 bits;
                    std::memcpy(&bits, &xy[k], 8);
                    // Corner i, coordinate k: the y of corner 1 goes to 16 + 16 + 8 = 40. The bits
                    // are copied to an integer first so that the bytes are little-endian on any
                    // machine.
                    qToLittleEndian<quint64>(bits, h.data() + 16 + 16 * i + 8 * k);
                    qToLittleEndian<quint64>(bits, h.data() + 80 + 16 * i + 8 * k);
                }
            }
            putLe32(h, 152, c.outputs);
            putLe32(h, 156, c.inputs);
            s << h << QSize(1920, 1080);
        } else {
            // Later versions split the data in two: name and polygons follow a 24-byte header,
            // then comes a chain, then a 44-byte header with the mask counts at 24 and 28.
            QByteArray h(24, '\0');
            putLe32(h, 0, 24);
            putLe32(h, 16, 4);
            s << h << QString("Old slice") << square << square;
            writeEmptyChain(s);
            QByteArray h2(44, '\0');
            putLe32(h2, 0, 44);
            putLe32(h2, 24, c.outputs);
            putLe32(h2, 28, c.inputs);
            s << h2;
        }
        // The masks follow one another with nothing to mark the side. The move 0.1 * i and the
        // alternating channel record each one's place in the list.
        for (int i = 0; i < c.outputs + c.inputs; ++i)
            writeOldImageMask(s, path, 0.1 * i, i % 2 ? ImageMask::Red : ImageMask::Brightness);
        if (c.version <= Area::kMaxOldVersion) {
            // What follows the masks differs by version too: a chain and ten values here, thirteen
            // values without a chain in the other layout. The reader has to consume them exactly
            // to reach the marker.
            writeEmptyChain(s);
            for (int i = 0; i < 10; ++i)
                s << QVariant(i == 0 ? 0.5 : 1.0);
        } else {
            for (int i = 0; i < 13; ++i)
                s << QVariant(1.0);
        }
        s << qint32(0x5EC0DE);

        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        Area slice(context.get(), in, c.version);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        qint32 next = 0;
        in >> next;
        EXPECT_EQ(next, 0x5EC0DE);
        EXPECT_EQ(slice.outputMasks().size(), c.outputs);
        EXPECT_EQ(slice.inputMasks().size(), c.inputs);
        for (int i = 0; i < slice.masks().size(); ++i) {
            auto *m = dynamic_cast<ImageMask *>(slice.masks()[i]);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->owner(), &slice);
            // The side follows from the position: with two output and one input mask, indexes 0
            // and 1 are output and 2 is input. The packed record has to agree with the mask.
            EXPECT_EQ(m->isInputSide(), i >= c.outputs);
            EXPECT_EQ(m->renderOptions()->isInputSide(), i >= c.outputs);
            EXPECT_NEAR(m->moveX()->toDouble(), 0.1 * i, 1e-12);
            EXPECT_EQ(m->channelBytes(), i % 2 ? bytesOf({0, 255, 255, 0}) : bytesOf({29, 255, 76, 149}));
        }
    }
}

TEST_F(ImageMaskTest, ForgedOldMaskCountsStopTheRead)
{
    registerProcessorPrototype(new PerspectiveCorrector);
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(s);
    QByteArray h(168, '\0');
    // Each count is the largest 32-bit signed value, so even their sum would overflow. The stream
    // holds no mask at all, so the read must fail at the first one instead of looping or reserving
    // space for the claimed number.
    putLe32(h, 152, 0x7FFFFFFF);
    putLe32(h, 156, 0x7FFFFFFF);
    s << h << QSize(1920, 1080);
    writeEmptyChain(s);

    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    Area slice(context.get(), in, 0x20002);
    EXPECT_NE(in.status(), QDataStream::Ok);
    EXPECT_TRUE(slice.masks().isEmpty());
}

#include "imagemask_test.moc"
