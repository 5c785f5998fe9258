// Pixel types, element keys, sensors and their records, the devices panel
// and how the window follows the project.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QtEndian>

#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixeltype.h"
#include "pixelmaptestsupport.h"
#include "recordingcontroller.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Log lines gathered while a LogCapture is alive. It has to be a global because Qt takes the
// message handler as a plain function pointer, which cannot carry state of its own.
QStringList g_log;
void recordLog(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // Category and text share one line, so a test can filter either by the category, such as MSG,
    // or by the wording of the message.
    g_log << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
}

// Redirects Qt's log into g_log for the length of a scope. Captures must not be nested, because
// the inner one would empty the list the outer one is still filling.
struct LogCapture
{
    LogCapture()
    {
        // Emptied before the handler goes in, so the counts a test takes belong to its own scope
        // alone. The lines stay readable after the capture ends, until the next one starts.
        g_log.clear();
        // The handler in force before is kept for the destructor. While recordLog is installed
        // nothing is passed on to it, so captured messages do not reach the console.
        previous = qInstallMessageHandler(recordLog);
    }
    // Putting the handler back in a destructor also covers a failed ASSERT, which leaves the test
    // body with a plain return.
    ~LogCapture() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// Colour source with predictable values. Red, green, blue and alpha come from the colour itself,
// while white and luminance are the constants 200 and 100 (0xC8 and 0x64), so each channel can be
// told apart in the composed bytes below.
struct Components : SubPixelGetter
{
    quint8 red(QRgb c) const override { return quint8(qRed(c)); }
    quint8 green(QRgb c) const override { return quint8(qGreen(c)); }
    quint8 blue(QRgb c) const override { return quint8(qBlue(c)); }
    quint8 white(QRgb) const override { return 200; }
    quint8 luminance(QRgb) const override { return 100; }
    quint8 alpha(QRgb c) const override { return quint8(qAlpha(c)); }
};

TEST(PixelTypeTest, TextFormsStreamAndComposition)
{
    // Each row gives the text, the channels kept, the text written back and the number of
    // warnings. "R0B" keeps three channels and shows the 0 as a dash. "RGBX" drops the X with one
    // warning. "RGBWAL1" is cut to six channels without a warning, and the empty text gives a type
    // with no channels.
    struct Case
    {
        const char *text;
        int channels;
        const char *shown;
        int warnings;
    } cases[] = {
        {"rgbw", 4, "RGBW", 0}, {"R0B", 3, "R-B", 0},    {"RGBX", 3, "RGB", 1},
        {"RGBWAL1", 6, "RGBWAL", 0}, {"9", 1, "9", 0}, {"", 0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew in every round, which empties the log, so a warning from "RGBX" is not counted
        // again for the rows after it.
        LogCapture log;
        const PixelType t = PixelType::fromString(QString::fromLatin1(c.text));
        EXPECT_EQ(t.channelCount, c.channels);
        EXPECT_EQ(t.toString(), QString::fromLatin1(c.shown));
        // filter() keeps the lines that contain the substring, so the wording is matched letter
        // for letter and the size is the number of warnings.
        EXPECT_EQ(g_log.filter(QStringLiteral("Unknow pixel type:")).size(), c.warnings);
        // first() needs a list that is not empty, so the category and the rejected letter are
        // checked only for rows that expect a warning.
        if (c.warnings)
            EXPECT_TRUE(g_log.filter(QStringLiteral("MSG")).first().contains(QLatin1Char('X')));
    }
    // Seven int32 whatever the count.
    QByteArray bytes;
    {
        // The inner scope ends the stream before the bytes are looked at, and frees its name for
        // the byte array further down.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << PixelType::fromString(QStringLiteral("RGB"));
    }
    // Big-endian, as QDataStream writes by default: the count 3, then the codes of R (0x52), G
    // (0x47) and B (0x42), then three zeros for the unused places. That makes 7 x 4 = 28 bytes.
    EXPECT_EQ(hex(bytes), QStringLiteral("00000003000000520000004700000042000000000000000000000000"));
    PixelType back;
    QDataStream in(bytes);
    in >> back;
    EXPECT_EQ(back, PixelType::fromString(QStringLiteral("RGB")));
    // A damaged count cannot make a composer walk past the codes.
    QByteArray forged = bytes;
    // The count is the first of the seven numbers, so writing 1000 over the first four bytes
    // leaves the codes behind it as they were.
    qToBigEndian<qint32>(1000, forged.data());
    QDataStream forgedIn(forged);
    forgedIn >> back;
    // Held to six, the number of code places in the stream, instead of the 1000 that was read.
    EXPECT_EQ(back.channelCount, 6);

    const Components source;
    quint8 out[6] = {};
    const QRgb colour = qRgba(10, 20, 30, 40);
    // Each letter picks the source of one output byte: W gives 200 (C8), L gives 100 (64), the
    // dash gives 00, the 9 gives FF, G gives 20 (14) and A gives 40 (28). With a null order the
    // bytes stay in the order of the letters.
    PixelType::fromString(QStringLiteral("WL-9GA")).composePixel(out, colour, source, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 6), QByteArray("\xC8\x64\x00\xFF\x14\x28", 6));
    // The order turns 10, 20, 30 into 30, 20, 10, which is 1E 14 0A. This permutation is its own
    // inverse, so the check holds whether an entry names the place to read from or the place to
    // write to.
    const int reversed[3] = {2, 1, 0};
    PixelType::fromString(QStringLiteral("RGB")).composePixel(out, colour, source, reversed);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray("\x1E\x14\x0A", 3));

    // The editor is made without a parent here, so the test owns it and deletes it.
    std::unique_ptr<QComboBox> editor(createPixelTypeEditor());
    EXPECT_TRUE(editor->isEditable());
    // The typed text can be no longer than the six channels a pixel type holds.
    EXPECT_EQ(editor->lineEdit()->maxLength(), 6);
    EXPECT_EQ(editor->count(), 9);
    EXPECT_EQ(editor->itemText(8), QStringLiteral("L--"));
}

TEST(PixelMappingElementTest, KeysPlacementWordsAndCollidingBindings)
{
    // Answers every settings lookup with the default passed to it, so no stored setting can change
    // the outcome. The context is declared before the controllers and therefore outlives them.
    WorkContext wc([](const QString &, const QVariant &d) { return d; });
    RecordingController dmx(&wc, PixelDeviceController::Dmx), pusher(&wc, PixelDeviceController::PixelPusher);
    // The key folds offset, element and device together with shifts of eight bits and then mixes
    // in a number for the controller. Element 2 of device 44 gives 0x200 ^ 0x2C = 0x22C, and
    // element 3 of device 300 gives 0x300 ^ 0x12C = 0x22C, so two different fixtures share a key.
    // The pusher row gives 0x100105 ^ 0x16F = 0x10006A. An element without a controller has a key
    // too.
    struct Case
    {
        PixelDeviceController *controller;
        qint64 device;
        int element, offset;
        uint key;
    } cases[] = {
        {nullptr, 0, 0, 0, 0x86E6},
        {&dmx, 44, 2, 0, 0x22C ^ 734},
        {&dmx, 300, 3, 0, 0x22C ^ 734},
        {&pusher, 5, 1, 16, ((((16u << 8) ^ 1u) << 8) ^ 5u) ^ 367u},
        // Only the low 32 bits of the device id count.
        {&pusher, (qint64(7) << 32) | 5, 1, 16, ((((16u << 8) ^ 1u) << 8) ^ 5u) ^ 367u},
    };
    for (const Case &c : cases) {
        PixelMappingElement e;
        e.controller = c.controller;
        e.deviceId = c.device;
        e.elementId = c.element;
        e.pixelOffset = c.offset;
        // The message names the device and the element because this loop sets no trace of its own.
        EXPECT_EQ(qHash(e), c.key) << c.device << " " << c.element;
    }
    struct Word
    {
        int run, line, column, row;
        quint32 word;
    } words[] = {
        {0, 1, 0, 0, 0x21}, {3, 2, 5, 7, 0x00700534}, {1, 0, 5000, 4095, 0xFFFFFF12}, {-1, -1, 0, 0, 0},
    };
    for (const Word &w : words) {
        PixelMappingElement e;
        e.placement = packPlacement(w.run, w.line, w.column, w.row);
        EXPECT_EQ(e.placement, w.word);
        // Zero means not placed. Since the directions are stored plus one, a run of direction 0
        // from cell 0, 0 still gives 0x21 and is not mistaken for an unplaced element.
        EXPECT_EQ(e.isPlaced(), w.word != 0);
        if (e.isPlaced()) {
            EXPECT_EQ(e.runDirection(), w.run);
            EXPECT_EQ(e.lineDirection(), w.line);
            // A column beyond 12 bits is held at 4095 and does not spill into the row: 5000 comes
            // back as 4095.
            EXPECT_EQ(e.startColumn(), std::min(w.column, 4095));
        }
    }

    // Fixture 2 of holder 44 and fixture 3 of holder 300 share a key but
    // stay bound side by side.
    PixelMappingViewState state(1, nullptr, nullptr);
    PixelMappingElement a, b;
    a.controller = b.controller = &dmx;
    a.deviceId = 44;
    a.elementId = 2;
    b.deviceId = 300;
    b.elementId = 3;
    // The rest of the test depends on this. If the two keys ever differed, the checks below would
    // pass without showing that a collision is handled.
    ASSERT_EQ(qHash(a), qHash(b));
    state.addElement(a);
    state.addElement(b);
    // Two elements under one key means the state tells them apart by what they are bound to and
    // not by the hash alone.
    EXPECT_EQ(state.elementCount(), 2);
    // The same fixture again replaces only itself.
    PixelMappingElement a2 = a;
    // Controller, device and element stay the same and only the samples differ, so this counts as
    // the same fixture and takes the old one's place.
    a2.sampleIndexes = {4, 5};
    state.addElement(a2);
    EXPECT_EQ(state.elementCount(), 2);
    // The return value is the number of elements removed. It is 1 here although the other element
    // has the same key, and that one must survive with the samples given last.
    EXPECT_EQ(state.removeElement(b), 1);
    ASSERT_EQ(state.elementList().size(), 1);
    EXPECT_EQ(state.elementList().first().sampleIndexes, QVector<qint32>({4, 5}));
    // Removing an element that is no longer bound is harmless and reports 0.
    EXPECT_EQ(state.removeElement(b), 0);
    // A key that is not bound gives back an element with a null controller, so callers can test
    // the controller to see whether anything was found.
    EXPECT_EQ(state.elementByKey(12345).controller, nullptr);
    // Replacing the whole list must keep a colliding pair as well, not only adding one element at
    // a time.
    state.replaceElements({a, b});
    EXPECT_EQ(state.elementCount(), 2);
}

// Gives an element's record as bytes. Comparing two such records also covers values that no getter
// exposes.
QByteArray saved(const Element &e)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    e.save(out);
    return bytes;
}

// Reads a record with the project's reader; the stream's end is checked.
std::unique_ptr<Element> readRecord(WorkContext *wc, quint16 type, const QByteArray &bytes, int version,
                                    bool *atEnd = nullptr)
{
    QDataStream in(bytes);
    // The caller names the type because the bytes hold only what save() wrote. The result is owned
    // here, and its casts in the tests are checked before use.
    std::unique_ptr<Element> e(Project::createElement(wc, type, in, version));
    // Both conditions are needed. A good status alone would let unread bytes pass, and reaching
    // the end alone would also be true after a read that ran out of data.
    if (atEnd)
        *atEnd = in.status() == QDataStream::Ok && in.atEnd();
    return e;
}

// Reference for the matrix layout, worked out apart from the sensor's code. u runs from q[0] to
// q[1] and t from q[0] to q[3]. At u = t = 0.5 every corner weighs a quarter, which gives the mean
// of the four.
QPointF bilinearPoint(const QPolygonF &q, double u, double t)
{
    return (1 - u) * (1 - t) * q[0] + u * (1 - t) * q[1] + u * t * q[2] + (1 - u) * t * q[3];
}

// Gives each test a new project and context. The reference is a shorthand into fx and has to be
// declared after it.
struct SensorTest : ::testing::Test
{
    ProjectFixture fx;
    WorkContext &wc = fx.wc;
};

TEST_F(SensorTest, RecordsRoundTripByteForByte)
{
    MatrixSensor matrix(&wc);
    matrix.setOutputCorners({0.1, 0.8}, {0.7, 0.9}, {0.8, 0.2}, {0.2, 0.1});
    matrix.columnsParameter()->setValue(5);
    matrix.rowsParameter()->setValue(3);
    matrix.sizeParameter()->setValue(4.5);
    matrix.modeParameter()->setValue(4);
    // Runs the layout now, so the nodes saved and compared below hold the positions of this 5 x 3
    // grid.
    matrix.updateGeometry();
    const QByteArray matrixBytes = saved(matrix);
    bool atEnd = false;
    std::unique_ptr<Element> matrixBack = readRecord(&wc, ObjectTypeMatrixSensor, matrixBytes, 0x20301, &atEnd);
    // Stops here if the record gave no element or was not read to its exact end, since the casts
    // below need a whole element.
    ASSERT_TRUE(matrixBack && atEnd);
    auto *m = qobject_cast<MatrixSensor *>(matrixBack.get());
    ASSERT_NE(m, nullptr);
    // Saving the copy again must give the same bytes, which includes fields that the checks after
    // this one do not name.
    EXPECT_EQ(saved(*m), matrixBytes);
    EXPECT_EQ(m->columnCount(), 5);
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->sampleMode(), 4);
    EXPECT_EQ(m->nodes(), matrix.nodes());
    EXPECT_EQ(m->name(), matrix.name());
    EXPECT_TRUE(m->isKind(KindSensor));

    AutoMapSensor automatic(&wc);
    // The fields of a found point are its position, whether it is disabled, the key of the element
    // it belongs to and its index.
    automatic.appendFoundPoints({{QPointF(0.25, 0.5), true, 0x22C, 3}, {QPointF(0.75, 0.1), false, 7, 0}});
    automatic.modeParameter()->setValue(0);
    const QByteArray autoBytes = saved(automatic);
    std::unique_ptr<Element> autoBack = readRecord(&wc, ObjectTypeAutoMappingSensor, autoBytes, 0x20301, &atEnd);
    ASSERT_TRUE(autoBack && atEnd);
    auto *a = qobject_cast<AutoMapSensor *>(autoBack.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(saved(*a), autoBytes);
    EXPECT_EQ(a->foundPoints(), automatic.foundPoints());

    // A line sensor exists only in old files: a record made by hand.
    QByteArray lineBytes;
    int baseSize = 0;
    {
        // A plain primitive writes the part shared with the line sensor. Its length is noted so
        // that the sensor's own part can be compared by itself later.
        MapPrimitive base(&wc, 4);
        QDataStream out(&lineBytes, QIODevice::WriteOnly);
        base.save(out);
        baseSize = lineBytes.size();
        // The reader takes the values in this order: number of points, size, mode, then the
        // polyline. The first three are stored as variants.
        out << QVariant(12) << QVariant(2.5) << QVariant(3);
        out << QPolygonF(QVector<QPointF>{QPointF(0.1, 0.2), QPointF(0.3, 0.4)});
    }
    std::unique_ptr<Element> lineBack = readRecord(&wc, ObjectTypeLineSensor, lineBytes, 0x20301, &atEnd);
    ASSERT_TRUE(lineBack && atEnd);
    auto *line = qobject_cast<LineSensor *>(lineBack.get());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->pointCount(), 12);
    EXPECT_FLOAT_EQ(line->sampleSize(), 2.5f);
    EXPECT_EQ(line->sampleMode(), 3);
    EXPECT_EQ(line->polyline(), QPolygonF(QVector<QPointF>{QPointF(0.1, 0.2), QPointF(0.3, 0.4)}));
    // The twelve points are only a stored setting: a restored line sensor has no nodes of its own.
    EXPECT_EQ(line->nodeCount(), 0);
    const QByteArray lineSaved = saved(*line);
    // Written back with its parameters and polyline as they were read.
    EXPECT_TRUE(lineSaved.endsWith(lineBytes.mid(baseSize)));
    // The first record had a primitive's base part, so only its tail could be compared. From the
    // second save on, the whole record must stay the same byte for byte.
    std::unique_ptr<Element> lineAgain = readRecord(&wc, ObjectTypeLineSensor, lineSaved, 0x20301, &atEnd);
    ASSERT_TRUE(lineAgain && atEnd);
    EXPECT_EQ(saved(*lineAgain), lineSaved);

    // Restored in place, as a snapshot load does, each reads exactly its
    // own record.
    const std::pair<Element *, QByteArray> inPlace[] = {{m, matrixBytes}, {a, autoBytes}, {line, lineSaved}};
    for (const auto &c : inPlace) {
        SCOPED_TRACE(c.first->objectType());
        // Two marker bytes follow the record. They come back whole only if restore() neither stops
        // short nor reads past its own data, which matters where several records follow each other
        // in one stream.
        const QByteArray withTail = c.second + QByteArray("\x01\x02", 2);
        QDataStream in(withTail);
        c.first->restore(in, 0x20301, false);
        char tail[2] = {};
        EXPECT_EQ(in.readRawData(tail, 2), 2);
        EXPECT_EQ(QByteArray(tail, 2), QByteArray("\x01\x02", 2));
        EXPECT_TRUE(in.atEnd());
    }
    // Still two points after restoring over a sensor that already had two: restore() replaces the
    // list and does not append to it.
    EXPECT_EQ(a->foundPoints(), automatic.foundPoints());
}

TEST_F(SensorTest, MatrixRecordsOfOtherVersionsAndLengths)
{
    MatrixSensor source(&wc);
    source.columnsParameter()->setValue(2);
    source.rowsParameter()->setValue(2);
    QByteArray base;
    {
        QDataStream out(&base, QIODevice::WriteOnly);
        // The qualified call skips the sensor's own save() and writes the base part only. The four
        // parameters follow in the order the reader expects, and the node list is left out so that
        // each case can add its own.
        source.MapPrimitive::save(out);
        source.columnsParameter()->save(out);
        source.rowsParameter()->save(out);
        source.sizeParameter()->save(out);
        source.modeParameter()->save(out);
    }
    const QByteArray tail = QByteArray("\xAB\xCD", 2);
    // Before node lists were stored: every point enabled, no element key.
    bool atEnd = false;
    // Version 0x20204 has no node list, so the record ends after the parameters and the reader
    // must not look for a count.
    std::unique_ptr<Element> old = readRecord(&wc, ObjectTypeMatrixSensor, base, 0x20204, &atEnd);
    ASSERT_TRUE(old && atEnd);
    auto *oldMatrix = qobject_cast<Sensor *>(old.get());
    ASSERT_EQ(oldMatrix->nodeCount(), 4);
    for (const SensorNode &n : oldMatrix->nodes())
        EXPECT_TRUE(!n.disabled && n.elementKey == 0);

    // A list longer than rows x columns is read whole and cut.
    QVector<SensorNode> six;
    // Six nodes for a 2 x 2 grid, with keys 100 to 105 and every second one disabled, so the nodes
    // that are kept can be recognised.
    for (int i = 0; i < 6; ++i)
        six << SensorNode{QPointF(i, i), i % 2 == 0, 100 + i, i};
    QByteArray longer = base;
    {
        // Append mode starts behind the base record. In plain write mode the list would be written
        // over it from the first byte.
        QDataStream out(&longer, QIODevice::Append);
        writeNodes(out, six);
        // Raw, because streaming a byte array would put its length in front and the marker would
        // no longer be just two bytes.
        out.writeRawData(tail.constData(), tail.size());
    }
    // Read by hand and not through readRecord(), since the stream is still needed afterwards to
    // fetch the marker.
    QDataStream in(longer);
    std::unique_ptr<Element> cut(Project::createElement(&wc, ObjectTypeMatrixSensor, in, 0x20301));
    ASSERT_TRUE(cut);
    // The first four nodes are kept. The marker check after this shows that the other two were
    // consumed as well and not left in the stream.
    EXPECT_EQ(qobject_cast<Sensor *>(cut.get())->nodes(), six.mid(0, 4));
    char rest[2] = {};
    EXPECT_EQ(in.readRawData(rest, 2), 2);
    EXPECT_EQ(QByteArray(rest, 2), tail);

    // Counts that the bytes cannot hold, and values outside the ranges.
    QByteArray forged = base;
    {
        QDataStream out(&forged, QIODevice::Append);
        out << qint32(0x7fffffff);
    }
    // Only the stream is judged here: a count of 0x7fffffff with no node behind it must not end in
    // a good status.
    readRecord(&wc, ObjectTypeMatrixSensor, forged, 0x20301, &atEnd);
    EXPECT_FALSE(atEnd);
    QByteArray huge;
    {
        QDataStream out(&huge, QIODevice::WriteOnly);
        source.MapPrimitive::save(out);
        // Values far outside the ranges are held at the limits and do not fail the record: columns
        // and rows at 512, the size at 25 and the mode at 5. The node count of 0 ends the record.
        out << QVariant(100000) << QVariant(100000) << QVariant(1000.0) << QVariant(77);
        out << qint32(0);
    }
    std::unique_ptr<Element> bounded = readRecord(&wc, ObjectTypeMatrixSensor, huge, 0x20301, &atEnd);
    ASSERT_TRUE(bounded && atEnd);
    auto *b = qobject_cast<MatrixSensor *>(bounded.get());
    EXPECT_EQ(b->columnCount(), 512);
    EXPECT_EQ(b->rowCount(), 512);
    EXPECT_FLOAT_EQ(b->sampleSize(), 25.0f);
    EXPECT_EQ(b->sampleMode(), 5);
}

TEST_F(SensorTest, MatrixPointsAreTheCellCentresRowByRow)
{
    MatrixSensor matrix(&wc);
    // Uneven on purpose of the check: in a quad that is not a parallelogram, a bilinear and a
    // perspective mapping place inner points differently.
    const QPolygonF quad({QPointF(0.1, 0.9), QPointF(0.8, 0.95), QPointF(0.95, 0.15), QPointF(0.05, 0.2)});
    matrix.setOutputCorners(quad[0], quad[1], quad[2], quad[3]);
    matrix.columnsParameter()->setValue(4);
    matrix.rowsParameter()->setValue(3);
    // The return value tells whether a layout was run, so the second call in a row gives false.
    ASSERT_TRUE(matrix.updateGeometry());
    EXPECT_FALSE(matrix.updateGeometry()); // only when dirty
    ASSERT_EQ(matrix.nodeCount(), 12);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            // Nodes are stored row by row: node 6 of this grid is row 1, column 2.
            const SensorNode &n = matrix.nodes()[i * 4 + j];
            // The half steps give the centre of the cell and not its corner. For row 1, column 2
            // that is u = 2.5 / 4 = 0.625 and t = 1.5 / 3 = 0.5.
            const QPointF want = bilinearPoint(quad, (j + 0.5) / 4, (i + 0.5) / 3);
            EXPECT_NEAR(n.position.x(), want.x(), 1e-9) << i << "," << j;
            EXPECT_NEAR(n.position.y(), want.y(), 1e-9) << i << "," << j;
            EXPECT_EQ(n.index, i * 4 + j);
        }
    matrix.columnsParameter()->setValue(1);
    matrix.rowsParameter()->setValue(1);
    matrix.updateGeometry();
    ASSERT_EQ(matrix.nodeCount(), 1);
    // A single cell has its centre at u = t = 0.5, the mean of the corners: x = 1.9 / 4 = 0.475
    // and y = 2.2 / 4 = 0.55.
    const QPointF mean = (quad[0] + quad[1] + quad[2] + quad[3]) / 4;
    EXPECT_NEAR(matrix.nodes()[0].position.x(), mean.x(), 1e-9);
    EXPECT_NEAR(matrix.nodes()[0].position.y(), mean.y(), 1e-9);

    // An automatic sensor maps its found points onto the quad.
    AutoMapSensor automatic(&wc);
    automatic.setOutputCorners(quad[0], quad[1], quad[2], quad[3]);
    automatic.appendFoundPoint({QPointF(0.5, 0.5), false, 9, 0});
    automatic.appendFoundPoint({QPointF(0, 1), true, 8, 1});
    // Rewrites the key of the first point from 9 to 11 before the layout, and the laid out node
    // has to carry the new one.
    automatic.replaceElementKey(9, 11);
    ASSERT_TRUE(automatic.updateGeometry());
    ASSERT_EQ(automatic.nodeCount(), 2);
    EXPECT_EQ(automatic.nodes()[0].elementKey, 11);
    EXPECT_NEAR(automatic.nodes()[0].position.x(), automatic.toArea(QPointF(0.5, 0.5), false).x(), 1e-9);
    // Found points have y running the other way from the matrix rows: (0, 1) lands on the first
    // corner, where the matrix has t = 0.
    EXPECT_NEAR(automatic.nodes()[1].position.x(), quad[0].x(), 1e-6);
    EXPECT_NEAR(automatic.nodes()[1].position.y(), quad[0].y(), 1e-6);
    EXPECT_TRUE(automatic.nodes()[1].disabled);
}

TEST_F(SensorTest, ParametersNamesAndGoToMapping)
{
    // Looking at the counter does not use a number up. The names are checked relative to this
    // value because sensors made by earlier tests may have moved it.
    const int first = Sensor::nextSensorNumber();
    MatrixSensor matrix(&wc);
    AutoMapSensor automatic(&wc);
    EXPECT_EQ(matrix.name(), QStringLiteral("Sensor %1").arg(first));
    EXPECT_EQ(automatic.name(), QStringLiteral("Sensor %1").arg(first + 1));
    // A restored sensor keeps its name and leaves the counter.
    std::unique_ptr<Element> back = readRecord(&wc, ObjectTypeMatrixSensor, saved(matrix), 0x20301);
    EXPECT_EQ(back->name(), matrix.name());
    // Three sensors have been made by now but only two numbers are taken, since restoring one
    // leaves the counter alone.
    EXPECT_EQ(Sensor::nextSensorNumber(), first + 2);

    QStringList names;
    for (Parameter *p : *matrix.parameters())
        names << p->name();
    EXPECT_EQ(names, QStringList({"Number of columns", "Number of rows", "Size of sensor", "Type sensor",
                                  "Go to Mapping"}));
    // The default grid is 8 x 8. After the change to 4 columns the count is 4 x 8 = 32 at once,
    // while the positions wait for the next layout, as the dirty flag shows.
    EXPECT_EQ(matrix.nodeCount(), 64);
    QSignalSpy changed(&matrix, &Sensor::sensorChanged);
    matrix.columnsParameter()->setValue(4);
    EXPECT_EQ(matrix.nodeCount(), 32);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(matrix.isGeometryDirty());

    // For a matrix, mode 0 has no use for the size, so the parameter is hidden and locked. The
    // automatic sensor keeps its size in the same mode.
    matrix.modeParameter()->setValue(0);
    EXPECT_FALSE(matrix.sizeParameter()->isVisible());
    EXPECT_TRUE(matrix.sizeParameter()->isReadOnly());
    matrix.modeParameter()->setValue(2);
    EXPECT_TRUE(matrix.sizeParameter()->isVisible());
    automatic.modeParameter()->setValue(0);
    EXPECT_TRUE(automatic.sizeParameter()->isVisible());
    EXPECT_FALSE(automatic.sizeParameter()->isReadOnly());

    QList<int> shown;
    // The handler is shared by all sensors and refers to a local list, so it has to be cleared
    // before this test ends.
    Sensor::setShowMappingHandler([&](int id) { shown << id; });
    // "Go to Mapping" is the last parameter, and calling its change hook stands for a press of the
    // button. Each sensor reports its own id.
    matrix.parameters()->last()->onChangeParameter();
    automatic.parameters()->last()->onChangeParameter();
    Sensor::setShowMappingHandler({});
    EXPECT_EQ(shown, QList<int>({matrix.id(), automatic.id()}));
}

TEST_F(SensorTest, ProjectFilesKeepSensorsAndRefuseDamagedOnes)
{
    QTemporaryDir dir;
    auto *matrix = new MatrixSensor(&wc);
    // One cell keeps the node list at a count of 1 and a single node, which the byte search
    // further down relies on.
    matrix->columnsParameter()->setValue(1);
    matrix->rowsParameter()->setValue(1);
    matrix->setOutputCorners({0.125, 0.875}, {0.875, 0.875}, {0.875, 0.125}, {0.125, 0.125});
    matrix->updateGeometry();
    fx.project->addPrimitive(matrix);
    fx.project->addPrimitive(new AutoMapSensor(&wc));
    const QString file = dir.filePath(QStringLiteral("sensors.kva"));
    ASSERT_TRUE(fx.project->saveToFile(file, false));

    ProjectFixture other;
    other.project->setBackupRestoreDisabled(true);
    ASSERT_TRUE(other.project->load(file, false));
    // The sensors come back in the order in which they were added, so the matrix is first and the
    // automatic one second.
    const QList<Sensor *> sensors = PixelMappingForm::collectSensors(other.project);
    ASSERT_EQ(sensors.size(), 2);
    EXPECT_EQ(sensors[0]->objectType(), quint32(ObjectTypeMatrixSensor));
    EXPECT_EQ(sensors[1]->objectType(), quint32(ObjectTypeAutoMappingSensor));
    EXPECT_EQ(sensors[0]->nodes(), matrix->nodes());

    // The node count of the matrix's list, forged: the file is refused and
    // the open project stays.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    QByteArray node;
    {
        QDataStream out(&node, QIODevice::WriteOnly);
        // The pattern is the count followed by the node's own bytes. A count of 1 alone would turn
        // up in many places of the file.
        out << qint32(1) << matrix->nodes()[0];
    }
    const int at = bytes.indexOf(node);
    // indexOf() gives -1 when nothing matches. Writing at that offset would touch memory before
    // the buffer, so the test stops first.
    ASSERT_GT(at, 0);
    // Only the four bytes of the count change, and the file keeps its length.
    qToBigEndian<qint32>(0x7fffffff, bytes.data() + at);
    const QString damaged = dir.filePath(QStringLiteral("damaged.kva"));
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closed before the load so that all bytes are on disk when the project reads them.
    out.close();
    QSignalSpy notices(other.project, &Project::userNotice);
    EXPECT_FALSE(other.project->load(damaged, false));
    // The user is told once, and the checks that follow show the earlier project still open with
    // its sensors and its file name.
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(PixelMappingForm::collectSensors(other.project).size(), 2);
    EXPECT_EQ(other.project->loadedFileName(), file);
    // The check on bytes alone refuses the same damage without a project being loaded.
    EXPECT_FALSE(Project::checkFile(bytes, nullptr));
}

// Answers the next question box with `button` once it shows.
void answerNextBox(QMessageBox::StandardButton button, QString *text)
{
    // Must be called before the click that opens the box, because that click does not return until
    // the box is answered. The timer then fires inside the box's own event loop.
    QTimer::singleShot(0, [button, text] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                *text = box->text();
                // The text is copied before this click, as the box may be gone afterwards. The
                // button has to be one the box offers, since button() gives null for others.
                box->button(button)->click();
                return;
            }
        // No box is visible yet, so it tries again in the next round of the event loop. It goes on
        // until a box shows, and the text it points to has to live that long.
        answerNextBox(button, text);
    });
}

TEST_F(SensorTest, FeatureTogglesMakeAndDropControllers)
{
    // Makes the DMX controller for this test, with a panel and one listed element: device 4,
    // element 9.
    PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, [](WorkContext *c) {
        auto *r = new RecordingController(c, PixelDeviceController::Dmx);
        r->makePanel = true;
        PixelMappingElement e;
        e.controller = r;
        e.deviceId = 4;
        e.elementId = 9;
        r->listed << e;
        return r;
    });
    auto *matrix = new MatrixSensor(&wc);
    fx.project->addPrimitive(matrix);
    {
        PixelMappingForm form(&wc);
        form.reloadFromProject();
        ButtonWidget *dmx = form.featureButton(PixelDeviceController::Dmx);
        // The spy is connected before the click, since the controller is made during the click.
        QSignalSpy created(form.devicesView(), &PixelDevicesView::createdController);
        dmx->click();
        ASSERT_EQ(created.count(), 1);
        EXPECT_TRUE(dmx->isPushed());
        EXPECT_FALSE(form.devicesView()->isHidden());
        // Its panel sits in the devices panel while it lives.
        const auto panel = [&] { return form.devicesView()->findChild<QWidget *>(QStringLiteral("devices of DMX")); };
        // The panel is looked up anew on each call, so the last check of this block does not use a
        // pointer to a deleted widget.
        EXPECT_NE(panel(), nullptr);
        EXPECT_EQ(form.devicesView()->width(), 316);
        // No factory for serial output yet: nothing is made.
        form.featureButton(PixelDeviceController::Serial)->click();
        EXPECT_EQ(form.devicesView()->controllers().size(), 1);

        auto *controller = form.devicesView()->controllers().first();
        PixelMappingElement bound = controller->elements().first();
        PixelMappingElement other = bound;
        // Same controller and element, but device 5 is not in the controller's list. That is why
        // this binding outlives the controller being switched off below.
        other.deviceId = 5;
        form.viewState(matrix->id())->addElement(bound);
        form.viewState(matrix->id())->addElement(other);

        QString asked;
        // The answer is set up before the click, which blocks in the question box until it comes.
        answerNextBox(QMessageBox::No, &asked);
        dmx->click();
        EXPECT_EQ(asked, QStringLiteral("Do you really want to disable the DMX feature? All mapping elements will be lost."));
        // Answering No pushes the button in again and leaves the controller and both bindings as
        // they were.
        EXPECT_TRUE(dmx->isPushed());
        EXPECT_EQ(form.devicesView()->controllers().size(), 1);
        EXPECT_EQ(form.viewState(matrix->id())->elementCount(), 2);

        // Goes to null by itself when the object is deleted, which lets the test see when that
        // happens.
        QPointer<PixelDeviceController> gone = controller;
        answerNextBox(QMessageBox::Yes, &asked);
        dmx->click();
        EXPECT_TRUE(form.devicesView()->controllers().isEmpty());
        EXPECT_TRUE(form.devicesView()->isHidden());
        // Only the controller's own elements are unbound.
        ASSERT_EQ(form.viewState(matrix->id())->elementCount(), 1);
        EXPECT_EQ(form.viewState(matrix->id())->elementList().first().deviceId, 5);
        // Deleted later, in the event loop.
        EXPECT_FALSE(gone.isNull());
        // The test runs no event loop at this point, so the pending deletion is carried out by
        // hand. Until then the controller is out of the list but still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
        EXPECT_EQ(panel(), nullptr);
    }
    // The factory is static and would otherwise stay in force for the tests that follow. The form
    // is already gone here because it lived in the inner scope.
    PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
}

TEST_F(SensorTest, WindowFollowsTheProjectsSensors)
{
    PixelMappingForm form(&wc);
    EXPECT_TRUE(form.viewIds().isEmpty());
    auto *matrix = new MatrixSensor(&wc);
    auto *automatic = new AutoMapSensor(&wc);
    automatic->appendFoundPoints({{QPointF(0.1, 0.1), false, 0, 0}, {QPointF(0.5, 0.5), false, 0, 1},
                                  {QPointF(0.9, 0.9), false, 0, 2}});
    fx.project->addPrimitives({matrix, automatic});
    // Adding the sensors is followed by the signal sent by hand. The window answers with a delayed
    // reload, which is why the next step waits.
    emit fx.project->projectChanged();
    // One reload, 500 ms after the change; the automatic sensor's points
    // count before their layout has run.
    ASSERT_TRUE(waitFor([&] { return form.viewIds().size() == 2; }, 3000));
    // The matrix has its default 8 x 8 = 64 points and the automatic sensor the three found points
    // given above.
    EXPECT_EQ(form.totalPixelCount(), 64 + 3);
    // Deleting a sensor drops its view at once.
    fx.project->removeElements({automatic->id()});
    // Checked without waiting, unlike after an added sensor, which only shows up with the delayed
    // reload.
    EXPECT_EQ(form.viewIds(), QList<int>({matrix->id()}));
    // A matrix's new size reaches the total with the reload it starts.
    matrix->rowsParameter()->setValue(2);
    // 8 columns x 2 rows = 16, and the automatic sensor's three points no longer count.
    ASSERT_TRUE(waitFor([&] { return form.totalPixelCount() == 16; }, 3000));
    // The views go as soon as a load begins, so none is left pointing at a sensor of the old
    // project. They return with the reload that newProjectLoaded starts.
    emit fx.project->startedLoadingNewProject();
    EXPECT_TRUE(form.viewIds().isEmpty());
    EXPECT_TRUE(form.isReloading() == false);
    emit fx.project->newProjectLoaded();
    EXPECT_TRUE(form.isReloading());
    ASSERT_TRUE(waitFor([&] { return !form.isReloading(); }, 3000));
    EXPECT_EQ(form.viewIds(), QList<int>({matrix->id()}));
    // Clearing the project empties the window at once, with no reload in between.
    emit fx.project->projectClear();
    EXPECT_TRUE(form.viewIds().isEmpty());
}

} // namespace
