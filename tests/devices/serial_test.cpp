// Serial output over socat pty pairs: the port's frame on the wire, the
// send thread's failures and lifetime, and the devices and controller.
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/style/theme.h"
#include "devices/serial/serialdevicecontroller.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serial/serialportdescriptor.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/editors.h"
#include "params/widgets/slider.h"
#include "params/widgets/slidebox.h"
#include "project/projectproperties.h"
#include "dmxtestsupport.h"
#include "serialtestsupport.h"

using namespace kovra::test;

namespace {

// The machine's own serial ports are never touched.
const bool g_systemPortsHidden = (SerialPortList::setSystemPortsListed(false), true);

// Byte arrays are compared as hex text so that a failed EXPECT_EQ prints both frames readably,
// zeros and control bytes included.
std::string hexs(const QByteArray &b) { return hex(b).toStdString(); }

// Taking int values lets a test write bytes above 127 without a narrowing error in the braces; the
// cast to char keeps the low eight bits, so 255 goes in as 0xff.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// 0, 1, 2, ... from `first`.
QByteArray ramp(int n, int first = 1)
{
    QByteArray out;
    // With the default start of 1, ramp(6) is 01 02 03 04 05 06, so no data byte of it can be
    // mistaken for the zero padding in front of it.
    for (int i = 0; i < n; ++i)
        out.append(char(first + i));
    return out;
}

// A port released at the end of the test, as its device would.
struct PortGuard
{
    // The guard takes over one release of the port, and null is allowed. It must not be copied,
    // since each copy would release the same port again. Declared after the pty pair, it lets the
    // port go while the line still exists.
    SerialPortDescriptor *port;
    ~PortGuard()
    {
        if (port)
            port->release();
    }
    SerialPortDescriptor *operator->() const { return port; }
};

// Call this before the click that opens the box. A modal box blocks the click in its own event
// loop, and the zero timer fires inside that loop to press the button. The box must have the given
// standard button, because QMessageBox::button() returns null for one it lacks.
void answerNextBox(QMessageBox::StandardButton button)
{
    QTimer::singleShot(0, [button] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                box->button(button)->click();
                return;
            }
        // No box was visible on this pass of the event loop, so the search is queued again. It
        // repeats until a box turns up, which means a test that arms it has to open one.
        answerNextBox(button);
    });
}

} // namespace

// Port and frame -------------------------------------------------------------------

struct SerialPortTest : ::testing::Test
{
    PtyPair pty;
    // A fatal failure here keeps the test body from running, so the tests below may rely on both
    // ends of the pair being there.
    void SetUp() override { ASSERT_TRUE(pty.start()) << "socat pty pair"; }
};

TEST_F(SerialPortTest, HeaderAndDataMakeTheFrameOnTheWire)
{
    PortGuard port{new SerialPortDescriptor(linkEntry(pty.a))};
    // The values of a new port before any panel or stored setting has touched it: 9600 baud, 8
    // data bits, no parity, 1 stop bit and no flow control.
    EXPECT_EQ(port->baudRateValue(), 9600);
    EXPECT_EQ(port->dataBitsValue(), 8);
    EXPECT_EQ(port->parityValue(), 0);
    EXPECT_EQ(port->stopBitsValue(), 1);
    EXPECT_EQ(port->flowControlValue(), 0);

    // setData (5, 6 bytes) with header 2 on an empty frame: 13 bytes.
    port->setHeaderLength(2);
    port->setHeader(QStringLiteral("HI"));
    port->setData(5, ramp(6));
    // Data offsets count from the end of the header, so offset 5 is frame byte 7. The five bytes
    // between header and data were never written and go out as zeros: 2 + 5 + 6 = 13.
    const QByteArray expected = QByteArray("HI") + QByteArray(5, '\0') + ramp(6);
    EXPECT_EQ(hexs(port->frame()), hexs(expected));
    EXPECT_EQ(hexs(pty.readEndingWith(expected)), hexs(expected)) << "one frame, the whole frame";

    // A text longer than the length is cut; the header alone sends nothing.
    port->setHeader(QStringLiteral("XYZ"));
    EXPECT_EQ(port->header(), QByteArray("XY"));
    // Changing the header does not mark the port for sending; only data does. The new text
    // therefore waits for the next setData.
    EXPECT_FALSE(port->isPending());
    port->setData(0, bytes({9}));
    // One byte at offset 0 replaces frame byte 2 only. The four zeros and the ramp from the first
    // write stay, and the full 13 bytes are sent again, not just the changed one.
    const QByteArray next = QByteArray("XY") + bytes({9, 0, 0, 0, 0}) + ramp(6);
    EXPECT_EQ(hexs(pty.readEndingWith(next)), hexs(next));

    // A later, shorter write leaves the frame's length and bytes; the frame
    // grows only further out.
    port->setData(20, bytes({7}));
    // Offset 20 plus one byte behind the two header bytes needs 2 + 20 + 1 = 23 bytes. Growing
    // does not carry data over: the 9 and the ramp are gone afterwards, while the header is put
    // back in front.
    EXPECT_EQ(port->frame().size(), 23);
    EXPECT_EQ(port->frame().left(13), QByteArray(13, '\0').replace(0, 2, "XY")) << "grown frames start zeroed";
    port->setData(-3, bytes({1, 2, 3}));
    EXPECT_EQ(port->frame().size(), 23) << "a negative offset writes nothing";
}

TEST_F(SerialPortTest, SendRateOverTheLastIntervals)
{
    PortGuard port{new SerialPortDescriptor(linkEntry(pty.a))};
    // A clock that moves on by 20000 at every reading takes real time out of the test. Read as
    // microseconds, that is 1000000 / 20000 = 50 frames per second. It is atomic so that another
    // thread can read it too.
    std::atomic<qint64> now{1000000};
    port->setClock([&] { return now.fetch_add(20000); });
    for (int i = 0; i < 20; ++i) {
        port->setData(0, bytes({i}));
        // Waiting for each frame to leave keeps the writes apart. Two setData calls before a send
        // would share one frame, and fewer than 20 intervals would be measured.
        ASSERT_TRUE(waitFor([&] { return !port->isPending(); }, 3000)) << i;
    }
    ASSERT_TRUE(waitFor([&] { return port->framesPerSecond() > 49.99; }, 3000));
    QWidget *panel = port->createSettingsWidget();
    port->updateInfo();
    EXPECT_TRUE(port->statusLabel()->text().contains(QStringLiteral("<b>FPS:</b> 50.00<br/>")))
        << port->statusLabel()->text().toStdString();
    // The red colour marks a port error in the status text, as the absent-port test shows, so its
    // absence means the sends went through.
    EXPECT_FALSE(port->statusLabel()->text().contains(QStringLiteral("color: #FF3311")));
    delete panel;
}

TEST_F(SerialPortTest, SettingsPanelEditsTheLine)
{
    PortGuard port{new SerialPortDescriptor(linkEntry(pty.a))};
    // The panel is declared after the port guard and so is destroyed first, while the port it
    // edits is still alive.
    std::unique_ptr<QWidget> panel(port->createSettingsWidget());
    QComboBox *baud = port->baudRateBox();
    EXPECT_EQ(baud->currentText(), QStringLiteral("9600"));
    // setEditText stands in for typing: the port follows the text as it changes, without Enter.
    // The unusable text leaves the last good rate of 9600 in force.
    baud->setEditText(QStringLiteral("fast"));
    EXPECT_EQ(port->baudRateValue(), 9600) << "a text that is not a number changes nothing";
    baud->setEditText(QStringLiteral("115200"));
    EXPECT_EQ(port->baudRateValue(), 115200);

    // Item index to stored value, as the advanced boxes map them.
    const auto boxStarting = [&](const char *item) -> QComboBox * {
        // The boxes are told apart by their first entry. An entry that starts no box gives null,
        // and the callers below use the result unchecked, so their texts must match the panel's.
        for (QComboBox *b : panel->findChildren<QComboBox *>())
            if (b->itemText(0) == QLatin1String(item))
                return b;
        return nullptr;
    };
    ASSERT_EQ(panel->findChildren<QComboBox *>().size(), 5);
    boxStarting("5")->setCurrentIndex(2);         // data bits "7"
    boxStarting("No parity")->setCurrentIndex(2); // "Odd"
    boxStarting("1")->setCurrentIndex(2);         // stop bits "1,5"
    boxStarting("No")->setCurrentIndex(1);        // "HW (RTS/CTS)"
    // The stored values are QSerialPort's enum values, not the item indexes. Index 2 gives 7 for
    // data bits, 3 for odd parity and 3 for one and a half stop bits. Reordering a box's items
    // without its mapping would change what is stored.
    EXPECT_EQ(port->dataBitsValue(), 7);
    EXPECT_EQ(port->parityValue(), 3);
    EXPECT_EQ(port->stopBitsValue(), 3);
    EXPECT_EQ(port->flowControlValue(), 1);

    // Header length 3 and "AB", then "A" typed over it.
    auto *length = panel->findChild<QSpinBox *>();
    auto *text = panel->findChild<LineEditWidget *>();
    ASSERT_NE(length, nullptr);
    ASSERT_NE(text, nullptr);
    length->setValue(3);
    QTest::keyClicks(text, QStringLiteral("AB"));
    // Two characters in a header of length 3 are padded with a zero at the end. After the
    // Backspace below, the byte that held B returns to zero instead of keeping its old value.
    EXPECT_EQ(hexs(port->header()), hexs(bytes({0x41, 0x42, 0})));
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(hexs(port->header()), hexs(bytes({0x41, 0, 0})));

    // Stored and read back, with a file's header length held to 0-999.
    QByteArray stored;
    {
        QDataStream out(&stored, QIODevice::WriteOnly);
        port->saveSettings(out);
    }
    // The copy is given a name with no link behind it, so it does not compete with the first port
    // for the same line. Restoring settings does not need the port to exist.
    PortGuard copy{new SerialPortDescriptor(linkEntry(pty.a + QStringLiteral(".none")))};
    QDataStream in(stored);
    copy->restoreSettings(in);
    EXPECT_EQ(copy->baudRateValue(), 115200);
    EXPECT_EQ(copy->parityValue(), 3);
    EXPECT_EQ(copy->headerLength(), 3);
    EXPECT_EQ(hexs(copy->header()), hexs(bytes({0x41, 0, 0})));
    // Each pair is the length in the file and the length kept: -5 becomes 0, 5000 becomes 999, and
    // 4 stays. The stored header text has six bytes, so it is cut to 4 in the last case and padded
    // to 999 in the second.
    for (const auto &[storedLength, held] : {std::pair{-5, 0}, {5000, 999}, {4, 4}}) {
        QByteArray forged;
        // The order written here is the one restoreSettings reads: baud rate, data bits, parity,
        // stop bits, flow control, header length, header bytes. A change to the stored format has
        // to be made here as well.
        QDataStream(&forged, QIODevice::WriteOnly)
            << qint32(9600) << qint32(8) << qint32(0) << qint32(1) << qint32(0) << qint32(storedLength)
            << QByteArray("HEADER");
        QDataStream fin(forged);
        copy->restoreSettings(fin);
        EXPECT_EQ(copy->headerLength(), held) << storedLength;
        EXPECT_EQ(copy->header().size(), held);
        copy->setData(0, bytes({1}));
        // Comparing with the larger of the two makes this a lower bound: the frame has to hold the
        // header and one data byte, at least 5 bytes for a header of 4. A frame still longer from
        // an earlier round passes as well.
        EXPECT_EQ(copy->frame().size(), qMax(held + 1, copy->frame().size()));
    }
}

// Failures and the send thread -------------------------------------------------------

TEST(SerialSendThreadTest, AbsentPortFailsUntilASettingChangeOnceItExists)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("later"));
    LogCapture log;
    PortGuard port{new SerialPortDescriptor(linkEntry(path))};
    std::unique_ptr<QWidget> panel(port->createSettingsWidget());
    port->setData(0, bytes({1, 2, 3}));
    // Three error lines show that the send is tried again and again, while the check below wants
    // the longer opening message just once. The log is not flooded with it on each attempt.
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Error code:")) >= 3; }, 5000));
    EXPECT_EQ(log.count(QStringLiteral("Opening serial port is failed. Error message: ")), 1);
    EXPECT_EQ(port->lastError(), int(QSerialPort::DeviceNotFoundError));
    port->updateInfo();
    EXPECT_TRUE(port->statusLabel()->text().contains(
        QStringLiteral("<b style='color: #FF3311'>DeviceNotFoundError: attempting to open an non-existing "
                       "device</b><br/>")));
    EXPECT_EQ(port->longDescription(), QStringLiteral("N/A"));

    // Once the port exists the error still holds it closed, until a setting
    // changes.
    PtyPair pty(path, dir.filePath(QStringLiteral("far")));
    ASSERT_TRUE(pty.start(false));
    // The count is taken after the link exists, and three more failures are awaited. One attempt
    // may have begun before the link was there; the later ones prove that its appearance alone
    // does not reopen the port.
    const int failures = log.count(QStringLiteral("Error code:"));
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Error code:")) > failures + 2; }, 5000));
    EXPECT_TRUE(pty.drain().isEmpty());
    port->baudRateBox()->setEditText(QStringLiteral("19200"));
    // Nothing is written again after the baud rate change. The bytes set before the first failed
    // open are still pending and go out once the setting change lets the port be opened.
    EXPECT_EQ(hexs(pty.readEndingWith(bytes({1, 2, 3}))), hexs(bytes({1, 2, 3})));
    EXPECT_EQ(log.count(QStringLiteral("Opening serial port is failed")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Creating a serial port with baudrate:19200 databits:Data8 parity:NoParity "
                                       "stopbits:OneStop flowcontrol:NoFlowControl")),
              1);
}

TEST(SerialSendThreadTest, SecondPortOnALineInUseAndEmptyNames)
{
    PtyPair pty;
    ASSERT_TRUE(pty.start());
    PortGuard first{new SerialPortDescriptor(linkEntry(pty.a))};
    first->setData(0, bytes({5}));
    // Reading the byte at the far end proves that the first port has the line open. Without this
    // wait the second port might open it first, and the wrong one would fail.
    ASSERT_EQ(hexs(pty.readEndingWith(bytes({5}))), hexs(bytes({5})));
    PortGuard second{new SerialPortDescriptor(linkEntry(pty.a))};
    second->setData(0, bytes({6}));
    ASSERT_TRUE(waitFor([&] { return second->lastError() != QSerialPort::NoError; }, 5000));
    EXPECT_TRUE(second->statusText().contains(QStringLiteral("color: #FF3311")));
    EXPECT_TRUE(pty.drain().isEmpty()) << "the second open failed";

    // A port with an empty name is never sent; the pass goes on to others.
    PortGuard unnamed{new SerialPortDescriptor(SerialPortEntry())};
    unnamed->setData(0, bytes({8}));
    first->setData(0, bytes({9}));
    // Two rounds through the first port give the thread time to pass the unnamed one with data
    // waiting. That port must come out still pending and without an error: it is skipped, not
    // tried and failed.
    ASSERT_EQ(hexs(pty.readEndingWith(bytes({9}))), hexs(bytes({9})));
    first->setData(0, bytes({10}));
    ASSERT_EQ(hexs(pty.readEndingWith(bytes({10}))), hexs(bytes({10})));
    EXPECT_TRUE(unnamed->isPending());
    EXPECT_EQ(unnamed->lastError(), int(QSerialPort::NoError));
}

TEST(SerialSendThreadTest, LastReleaseEndsTheThreadAndANewPortStartsOne)
{
    // The send thread is shared by the ports of the whole process. A port left unreleased by an
    // earlier test keeps it alive and fails this check.
    ASSERT_EQ(SerialSendThread::existing(), nullptr);
    auto *a = new SerialPortDescriptor(SerialPortEntry());
    auto *b = new SerialPortDescriptor(SerialPortEntry());
    // QPointer turns null when the thread object is destroyed, which is what the test looks for at
    // the end. A plain pointer would dangle there and prove nothing.
    QPointer<SerialSendThread> thread = SerialSendThread::existing();
    ASSERT_FALSE(thread.isNull());
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(thread->portCount(), 2);
    a->release();
    EXPECT_EQ(SerialSendThread::existing(), thread.data());
    EXPECT_EQ(thread->portCount(), 1);
    QElapsedTimer t;
    t.start();
    // Releasing the last port ends the thread before release() returns, as the pointer is already
    // null on the next check. The time limit catches a thread that is slow to notice that it
    // should stop.
    b->release();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(thread.isNull()) << "ended and destroyed";
    EXPECT_EQ(SerialSendThread::existing(), nullptr);

    PortGuard c{new SerialPortDescriptor(SerialPortEntry())};
    ASSERT_NE(SerialSendThread::existing(), nullptr);
    EXPECT_TRUE(SerialSendThread::existing()->isRunning());
}

// Devices and controller ---------------------------------------------------------------

struct SerialControllerTest : ::testing::Test
{
    ProjectFixture fx;
    // A reference into fx, so fx has to be declared first. The controller comes after both and the
    // pty pair, as it is built on the context and its ports use the line.
    WorkContext &wc = fx.wc;
    PtyPair pty;
    std::unique_ptr<SerialDeviceController> controller;
    // Not owned, and valid only while the controller keeps this device. After a refresh, a restore
    // or a reset of the controller, look the device up again by its id.
    SerialDeviceHolder *holder = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(pty.start());
        controller = std::make_unique<SerialDeviceController>(&wc);
        controller->devicesWidget(nullptr);
        // A new controller has one device without any addDevice call, and the tests below start
        // from it.
        ASSERT_EQ(controller->holders().size(), 1);
        holder = controller->holders().first();
        choose(holder, pty.a);
    }
    void TearDown() override { controller.reset(); }
    static void choose(SerialDeviceHolder *h, const QString &name)
    {
        QComboBox *combo = h->portCombo();
        // A name that is not in the box gives index -1, which clears the selection. Choosing the
        // entry that is already current emits no change signal, so the device then keeps the port
        // it has.
        combo->setCurrentIndex(combo->findText(name));
    }
    // The fixtures are a map keyed by id, so this is the one with the lowest id. It needs at least
    // one fixture, which holds until the last one is deleted together with its device.
    Fixture *first() const { return holder->fixtures().first(); }
    // Devices are matched by id because the tests do not rely on the order in which a restore or
    // refresh puts them back. An unknown id gives null.
    static SerialDeviceHolder *byId(SerialDeviceController &c, int id)
    {
        for (SerialDeviceHolder *h : c.holders())
            if (h->id() == id)
                return h;
        return nullptr;
    }
    PixelMappingElement bound(Fixture *f, int pixels) const
    {
        // Sample i drives pixel i for the first `pixels` pixels. fixtureElement names the device
        // and fixture, and the controller is set here by hand. A test that needs another mapping
        // overwrites one of the lists afterwards.
        PixelMappingElement e = holder->fixtureElement(f->id);
        e.controller = controller.get();
        for (int i = 0; i < pixels; ++i) {
            e.sampleIndexes << i;
            e.pixelIndexes << i;
        }
        return e;
    }
};

TEST_F(SerialControllerTest, NewControllerAndFixturesAtByteOffsets)
{
    EXPECT_EQ(controller->controllerType(), 3);
    EXPECT_EQ(controller->name(), QStringLiteral("Serial"));
    EXPECT_EQ(controller->rootAddresses(), QStringList{QStringLiteral("/kovra/serialpixelout")});
    ASSERT_NE(holder->port(), nullptr);
    EXPECT_EQ(holder->port()->entry().name, pty.a);
    EXPECT_EQ(controller->boxOf(holder->id())->headerButton()->text(), pty.a + QStringLiteral(" []"));
    ASSERT_EQ(holder->fixtures().size(), 1);
    Fixture *f = first();
    // Titles count bytes from 1 and include the last one: 10 RGB pixels take 10 * 3 = 30 bytes at
    // offset 0, shown as 1 - 30. The header is not part of these numbers.
    EXPECT_EQ(f->titleButton->text(), QStringLiteral("Fixture RGB [1 - 30]"));
    EXPECT_EQ(f->totalLabel->text(), QStringLiteral("Total bytes: 30"));
    const QList<PixelMappingElement> all = controller->elements();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().pixelCount, 10);
    EXPECT_EQ(all.first().controller, controller.get());

    // Header 3 "AB", fixtures at 0 (10 RGB) and 40 (4 RGBW): the exact frame.
    auto *length = holder->port()->settingsWidget()->findChild<QSpinBox *>();
    auto *text = holder->port()->settingsWidget()->findChild<LineEditWidget *>();
    length->setValue(3);
    QTest::keyClicks(text, QStringLiteral("AB"));
    ButtonWidget *add = holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"));
    add->click();
    ASSERT_EQ(holder->fixtures().size(), 2);
    // The added fixture becomes the current one, so the current id finds it. It starts at 30, the
    // first byte behind the existing fixture.
    Fixture *second = holder->fixture(holder->currentFixture());
    EXPECT_EQ(second->start, 30);
    second->offsetBox->setValue(40);
    second->pixelsBox->setValue(4);
    second->typeEditor->setEditText(QStringLiteral("RGBW"));
    // Four RGBW pixels take 4 * 4 = 16 bytes. From offset 40 they fill offsets 40 to 55, shown as
    // 41 - 56, and the next free offset is 56.
    EXPECT_EQ(second->titleButton->text(), QStringLiteral("Fixture RGBW [41 - 56]"));
    EXPECT_EQ(holder->nextFreeOffset(), 56);

    QVector<QRgb> samples;
    for (int i = 0; i < 10; ++i)
        samples << qRgb(10 * i + 1, 10 * i + 2, 10 * i + 3);
    // The frame grows zeroed at the second fixture's first write; the next
    // frame has both.
    QVector<QRgb> white = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int frame = 0; frame < 2; ++frame) {
        // In the first round this write makes a frame of 3 + 30 = 33 bytes. The write for the
        // second fixture needs 3 + 56 = 59, and growing clears the first fixture's colours, which
        // the second round puts back.
        controller->writePixels(samples, bound(f, 10));
        controller->writePixels(white, bound(second, 4));
    }
    QByteArray expected = bytes({0x41, 0x42, 0});
    for (QRgb c : samples)
        expected += bytes({qRed(c), qGreen(c), qBlue(c)});
    // The first fixture ends at offset 30 and the second starts at 40, so ten bytes between them
    // belong to no fixture and stay zero.
    expected += QByteArray(10, '\0');
    // White sets the fourth byte to 255 along with the other three, while pure red, green and blue
    // leave it at 0.
    expected += bytes({255, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0});
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(expected));
    // Shorter or half-filled frames from the first round may come before the full one, so only the
    // tail of what was read is compared.
    EXPECT_EQ(hexs(pty.readEndingWith(expected).right(expected.size())), hexs(expected));

    // "A" in place of "AB" goes out with the next write.
    QTest::keyClick(text, Qt::Key_Backspace);
    controller->writePixels(samples, bound(f, 10));
    expected[1] = 0;
    EXPECT_EQ(hexs(pty.readEndingWith(expected).right(expected.size())), hexs(expected));

    // A fixture that shrinks leaves its old bytes in the frame.
    f->pixelsBox->setValue(5);
    // The element still lists ten pixels, but the fixture now has five, so 5 * 3 = 15 bytes behind
    // the header turn black. The other 15 keep their last colours, because a later frame is never
    // cut down.
    controller->writePixels(QVector<QRgb>(10, qRgb(0, 0, 0)), bound(f, 10));
    QByteArray shrunk = expected;
    shrunk.replace(3, 15, QByteArray(15, '\0'));
    EXPECT_EQ(hexs(pty.readEndingWith(shrunk).right(shrunk.size())), hexs(shrunk));

    // An element with fewer listed pixels writes only its own bytes.
    f->pixelsBox->setValue(10);
    PixelMappingElement partial = bound(f, 2);
    partial.sampleIndexes = {0, 99};
    // The vector holds one colour, so sample 99 lies outside it and its pixel shows black instead
    // of causing a read past the end. The third pixel is not listed in the element and keeps its
    // bytes.
    controller->writePixels({qRgb(7, 7, 7)}, partial);
    EXPECT_EQ(hexs(holder->port()->frame().mid(3, 6)), hexs(bytes({7, 7, 7, 0, 0, 0})));
    EXPECT_EQ(holder->port()->frame().mid(9, 3), shrunk.mid(9, 3));

    EXPECT_EQ(controller->elementInfo(bound(second, 4)), pty.a + QStringLiteral(" [/] -> Fixture RGBW [41 - 56]"));
    PixelMappingElement unknown = bound(f, 1);
    // An id that no fixture has gives an empty text and a null widget, so callers have to be ready
    // for both.
    unknown.elementId += 999;
    EXPECT_EQ(controller->elementInfo(unknown), QString());
    EXPECT_EQ(controller->elementWidget(unknown), nullptr);
    EXPECT_EQ(controller->elementWidget(bound(f, 1)), f->rowWidget);
}

TEST_F(SerialControllerTest, PausesHighlightsAndFills)
{
    Fixture *f = first();
    f->pixelsBox->setValue(3);
    const PixelMappingElement e = bound(f, 3);
    const QVector<QRgb> red(3, qRgb(200, 0, 0));

    controller->beginScanning();
    controller->writePixels(red, e);
    EXPECT_TRUE(holder->port()->frame().isEmpty()) << "paused: no byte written";
    // fillPixel (2) on 3 RGB pixels: six zeros, then the colour.
    controller->fillPixel(e, 2, qRgb(1, 2, 3));
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(bytes({0, 0, 0, 0, 0, 0, 1, 2, 3})));
    for (const int outside : {3, -1}) {
        // Pixel 2 is lit first so that there is something to clear. An index past the end or below
        // zero must then blacken the whole fixture, not leave the old pixel on.
        controller->fillPixel(e, 2, qRgb(1, 2, 3));
        controller->fillPixel(e, outside, qRgb(9, 9, 9));
        EXPECT_EQ(holder->port()->frame(), QByteArray(9, '\0')) << outside << ": no pixel lit, the rest black";
    }
    holder->setLogCorrection(true);
    controller->fillElement(e, qRgb(128, 128, 128));
    EXPECT_EQ(holder->port()->frame(), QByteArray(9, char(15)));
    // This switch overrides the device's own setting: log correction is still on in the holder,
    // yet 128 now goes out unchanged instead of as 15. Both are put back below, so that the later
    // 200 is expected uncorrected.
    controller->setCorrectionEnabled(false);
    controller->fillElement(e, qRgb(128, 128, 128));
    EXPECT_EQ(holder->port()->frame(), QByteArray(9, char(128)));
    controller->setCorrectionEnabled(true);
    holder->setLogCorrection(false);
    controller->endScanning();
    controller->writePixels(red, e);
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(bytes({200, 0, 0, 200, 0, 0, 200, 0, 0})));

    // A highlight ignores frames for 2000 ms.
    QElapsedTimer t;
    // The timer starts before the highlight does, so the measured time cannot come out shorter
    // than the pause itself.
    t.start();
    // Pixel -1 lights the whole fixture here, unlike in fillPixel, where -1 lights nothing.
    controller->highlightElement(e, -1);
    const QColor control = kovra::COLORS::instance()->control();
    const QByteArray lit = bytes({control.red(), control.green(), control.blue()}).repeated(3);
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(lit));
    EXPECT_TRUE(controller->isPaused());
    controller->writePixels(red, e);
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(lit));
    ASSERT_TRUE(waitFor([&] { return !controller->isPaused(); }, 4000));
    // The limit lies 100 ms under the nominal 2000 because a coarse Qt timer may fire up to 5%
    // early.
    EXPECT_GE(t.elapsed(), 1900);
    controller->writePixels(red, e);
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(bytes({200, 0, 0, 200, 0, 0, 200, 0, 0})));

    // Hover follows the highlight property.
    emit f->titleButton->hovered(true);
    EXPECT_EQ(hexs(holder->port()->frame()), hexs(lit));
    emit f->titleButton->hovered(false);
    EXPECT_EQ(holder->port()->frame(), QByteArray(9, '\0'));
    // Any pause left by the hover is ended first. The final isPaused check then tells only whether
    // a hover with the property off starts a new one.
    controller->endScanning();
    fx.project->properties().current()->values.insert(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), false);
    emit f->titleButton->hovered(true);
    EXPECT_EQ(holder->port()->frame(), QByteArray(9, '\0'));
    EXPECT_FALSE(controller->isPaused());
}

TEST_F(SerialControllerTest, RefreshKeepsDevicesAndRebindsByName)
{
    holder->correction().setGammaValue(DeviceCorrection::GammaTable, 2.2);
    holder->correction().setGammaValue(DeviceCorrection::RedTable, 1.5);
    holder->port()->baudRateBox()->setEditText(QStringLiteral("57600"));
    holder->port()->setHeaderLength(2);
    holder->port()->setHeader(QStringLiteral("Z"));
    holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"))->click();
    ButtonWidget *addPort = nullptr;
    for (ButtonWidget *b : controller->devicesPanel()->findChildren<ButtonWidget *>())
        if (b->text() == QLatin1String("Add port"))
            addPort = b;
    ASSERT_NE(addPort, nullptr);
    addPort->click();
    ASSERT_EQ(controller->holders().size(), 2);
    SerialDeviceHolder *other = controller->holders().last();
    choose(other, QStringLiteral("None/Not found"));
    EXPECT_EQ(other->port(), nullptr);
    const int id = holder->id(), otherId = other->id();
    // The ids are copied before the refresh, since the holder and its fixtures must not be used
    // through the old pointers afterwards.
    const QList<int> fixtureIds = holder->fixtures().keys();

    ButtonWidget *refresh = nullptr;
    for (ButtonWidget *b : controller->devicesPanel()->findChildren<ButtonWidget *>())
        if (b->text() == QLatin1String("Refresh"))
            refresh = b;
    ASSERT_NE(refresh, nullptr);
    refresh->click();

    const QList<SerialDeviceHolder *> after = controller->holders();
    ASSERT_EQ(after.size(), 2);
    // Neither order of the two devices is assumed, so the one with the port is picked by its id,
    // and the one without a port likewise further down.
    SerialDeviceHolder *h = after.first()->id() == id ? after.first() : after.last();
    EXPECT_EQ(h->id(), id);
    EXPECT_TRUE(after.first()->id() == otherId || after.last()->id() == otherId);
    EXPECT_EQ(h->fixtures().keys(), fixtureIds);
    EXPECT_EQ(h->fixtures().last()->start, 30);
    ASSERT_NE(h->port(), nullptr);
    EXPECT_EQ(h->port()->entry().name, pty.a);
    EXPECT_EQ(h->portCombo()->currentText(), pty.a);
    EXPECT_EQ(h->port()->baudRateValue(), 57600);
    EXPECT_EQ(h->port()->baudRateBox()->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(hexs(h->port()->header()), hexs(bytes({'Z', 0})));
    // The gammas come back through single precision: 2.2 returns as the double nearest to 2.2f,
    // about 2.20000005. Comparing with plain 2.2 would fail. The sliders have to show the restored
    // values too.
    EXPECT_DOUBLE_EQ(h->correction().gammaValue(DeviceCorrection::GammaTable), double(2.2f));
    EXPECT_DOUBLE_EQ(h->correction().gammaValue(DeviceCorrection::RedTable), double(1.5f));
    EXPECT_DOUBLE_EQ(h->correction().sliders()[1]->currentValue(), double(2.2f));
    EXPECT_DOUBLE_EQ(h->correction().sliders()[2]->currentValue(), double(1.5f));
    EXPECT_EQ(controller->boxOf(id)->headerButton()->text(), pty.a + QStringLiteral(" []"));
    ASSERT_NE(controller->boxOf(otherId), nullptr);
    SerialDeviceHolder *portless = after.first()->id() == otherId ? after.first() : after.last();
    EXPECT_EQ(portless->port(), nullptr) << "stored without a port, restored without one";
    EXPECT_EQ(portless->portCombo()->currentText(), QStringLiteral("None/Not found"));

    // The rebound port sends.
    PixelMappingElement e = h->fixtureElement(fixtureIds.first());
    e.sampleIndexes = {0};
    e.pixelIndexes = {0};
    // The restored gammas of 2.2 and 1.5 would alter the colour 1, 2, 3, so correction is switched
    // off to compare raw bytes. Equality over the whole read also shows that rebinding alone sent
    // nothing.
    controller->setCorrectionEnabled(false);
    controller->writePixels({qRgb(1, 2, 3)}, e);
    EXPECT_EQ(hexs(pty.readEndingWith(bytes({'Z', 0, 1, 2, 3}))), hexs(bytes({'Z', 0, 1, 2, 3})));
}

TEST_F(SerialControllerTest, StoredBlocksAbsentPortsAndForgedCounts)
{
    // A device made while no port was present has an empty port name.
    pty.stop();
    auto *unnamed = new SerialDeviceHolder(&wc);
    controller->addDevice(unnamed);
    // Two states are easily confused here: a device made while no port is present has a port
    // object with an empty name, whereas choosing "None/Not found" leaves it with no port object
    // at all.
    ASSERT_NE(unnamed->port(), nullptr);
    EXPECT_TRUE(unnamed->port()->entry().name.isEmpty());
    PtyPair again;
    ASSERT_TRUE(again.start());
    auto *withPort = new SerialDeviceHolder(&wc);
    controller->addDevice(withPort);
    ASSERT_NE(withPort->port(), nullptr);
    ASSERT_EQ(withPort->port()->entry().name, again.a) << "a new device takes the first port present";
    withPort->port()->baudRateBox()->setEditText(QStringLiteral("38400"));
    QByteArray stored;
    {
        QDataStream out(&stored, QIODevice::WriteOnly);
        controller->save(out);
    }
    SerialDeviceController copy(&wc);
    copy.devicesWidget(nullptr);
    {
        QDataStream in(stored);
        copy.restore(in, 0x20301);
        // The restore must use up exactly what save wrote. Leftover bytes would shift whatever is
        // stored behind this block.
        EXPECT_TRUE(in.atEnd());
        EXPECT_EQ(in.status(), QDataStream::Ok);
    }
    // The three are the device from SetUp, the unnamed one and the one on the new pair.
    ASSERT_EQ(copy.holders().size(), 3);
    SerialDeviceHolder *named = byId(copy, withPort->id());
    ASSERT_NE(named, nullptr);
    ASSERT_NE(named->port(), nullptr);
    EXPECT_EQ(named->port()->entry().name, again.a);
    EXPECT_EQ(named->port()->baudRateValue(), 38400);

    // The stored port gone: name and settings kept, "N/A", the not-found error.
    again.stop();
    SerialDeviceController absent(&wc);
    absent.devicesWidget(nullptr);
    {
        QDataStream in(stored);
        absent.restore(in, 0x20301);
    }
    SerialDeviceHolder *lost = byId(absent, withPort->id());
    ASSERT_NE(lost, nullptr);
    ASSERT_NE(lost->port(), nullptr);
    EXPECT_EQ(lost->port()->entry().name, again.a);
    EXPECT_EQ(lost->port()->baudRateValue(), 38400);
    EXPECT_EQ(lost->title(), QStringLiteral("N/A"));
    EXPECT_EQ(lost->portCombo()->currentText(), QStringLiteral("None/Not found"));
    EXPECT_FALSE(lost->portCombo()->isEnabled()) << "no port present at all";
    // A write is needed to make the send thread try the absent port. The error therefore shows up
    // some time later, and the status is polled below until it does.
    lost->write(0, bytes({1}));
    ASSERT_TRUE(waitFor(
        [&] {
            lost->port()->updateInfo();
            return lost->port()->statusLabel()->text().contains(
                QStringLiteral("<b style='color: #FF3311'>DeviceNotFoundError: attempting to open an non-existing "
                               "device</b>"));
        },
        5000));
    QByteArray resaved;
    {
        QDataStream out(&resaved, QIODevice::WriteOnly);
        absent.save(out);
    }
    // Saving after a restore without the port has to give the same bytes as before. A project
    // opened and saved on a machine that lacks the port keeps its name and settings.
    EXPECT_EQ(hexs(resaved), hexs(stored)) << "nothing of the absent port is lost";

    // Counts and ranges from a file.
    QByteArray forged;
    {
        QDataStream out(&forged, QIODevice::WriteOnly);
        // A device block begins with its id, here 77, ahead of the correction values. The fixture
        // count follows, and each fixture is an id, a start offset, a pixel count and a type, in
        // that order.
        out << qint32(1) << qint32(77) << 1.0 << 1.0 << 1.0 << 1.0 << qint32(255) << false;
        out << qint32(2);
        PixelType rgb = PixelType::fromString(QStringLiteral("RGB"));
        out << qint32(5) << qint32(0) << qint32(-40) << rgb;
        out << qint32(6) << qint32(50000) << qint32(20000) << rgb;
        out << QString() << qint32(0);
    }
    {
        QDataStream in(forged);
        copy.restore(in, 0x20301);
    }
    ASSERT_EQ(copy.holders().size(), 1);
    SerialDeviceHolder *r = copy.holders().first();
    EXPECT_EQ(r->id(), 77);
    ASSERT_EQ(r->fixtures().size(), 2);
    EXPECT_EQ(r->fixture(5)->start, 0);
    // Out-of-range numbers are pulled to the nearest limit, not rejected: -40 pixels become 1, a
    // start of 50000 becomes 10000 and 20000 pixels become 10000. The offset box has to agree with
    // the stored start.
    EXPECT_EQ(r->fixture(5)->pixels, 1);
    EXPECT_EQ(r->fixture(6)->start, 10000);
    EXPECT_EQ(r->fixture(6)->pixels, 10000);
    EXPECT_EQ(r->fixture(6)->offsetBox->value(), 10000);
    // A device count that is too large or negative restores no device, and the devices from the
    // restore before are gone as well.
    for (const qint32 count : {5000, -1}) {
        QByteArray bad;
        QDataStream(&bad, QIODevice::WriteOnly) << qint32(count);
        QDataStream in(bad);
        copy.restore(in, 0x20301);
        EXPECT_TRUE(copy.holders().isEmpty()) << count;
    }
    QByteArray badFixtures;
    QDataStream(&badFixtures, QIODevice::WriteOnly)
        << qint32(1) << qint32(3) << 1.0 << 1.0 << 1.0 << 1.0 << qint32(255) << false << qint32(100000) << QString()
        << qint32(0);
    QDataStream in(badFixtures);
    copy.restore(in, 0x20301);
    ASSERT_EQ(copy.holders().size(), 1);
    // An impossible fixture count costs the device its fixtures but not its place in the
    // controller. The stream is left in an error state, which tells the caller that the rest
    // cannot be read.
    EXPECT_TRUE(copy.holders().first()->fixtures().isEmpty());
    EXPECT_NE(in.status(), QDataStream::Ok);
}

TEST_F(SerialControllerTest, DeletingFixturesAndTheLastOne)
{
    ButtonWidget *add = holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"));
    ButtonWidget *remove = holder->panel()->findChild<ButtonWidget *>(QStringLiteral("deleteFixture"));
    add->click();
    ASSERT_EQ(holder->fixtures().size(), 2);
    std::vector<PixelMappingElement> removed;
    QObject::connect(controller.get(), &PixelDeviceController::removingElement,
                     [&](PixelMappingElement e) { removed.push_back(e); });
    // The id is read before the click, because deleting the fixture makes another one current.
    // With two fixtures present no question is asked, so no answer is armed here.
    const int secondId = holder->currentFixture();
    remove->click();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].elementId, secondId);
    EXPECT_EQ(removed[0].controller, controller.get());
    ASSERT_EQ(holder->fixtures().size(), 1);

    Fixture *f = first();
    f->offsetBox->setValue(12);
    f->pixelsBox->setValue(3);
    // Deleting the last fixture asks first. No keeps the device but sets the fixture back to its
    // defaults: offset 12 with 3 pixels becomes offset 0 with 10.
    answerNextBox(QMessageBox::No);
    remove->click();
    EXPECT_EQ(f->start, 0);
    EXPECT_EQ(f->pixels, 10);
    EXPECT_EQ(f->titleButton->text(), QStringLiteral("Fixture RGB [1 - 30]"));

    answerNextBox(QMessageBox::Yes);
    remove->click();
    EXPECT_TRUE(controller->holders().isEmpty());
    // Yes removes the whole device and announces its remaining fixture. The total of two also
    // shows that the No answer announced nothing.
    EXPECT_EQ(removed.size(), 2u);
}

TEST_F(SerialControllerTest, PanelDeletedBeforeTheController)
{
    // The devices view lets the panel go first, then the controller.
    holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"))->click();
    delete controller->devicesPanel();
    // The box went with the panel, but the device itself belongs to the controller and can still
    // be asked for its id.
    EXPECT_EQ(controller->boxOf(holder->id()), nullptr);
    QTest::qWait(1100); // a status tick with the panel gone
    controller.reset();
    // Destroying the controller releases its last port, and that ends the send thread even though
    // the panel went first.
    EXPECT_EQ(SerialSendThread::existing(), nullptr);
}

TEST_F(SerialControllerTest, ChooserAndShowElement)
{
    holder->panel()->findChild<ButtonWidget *>(QStringLiteral("addFixture"))->click();
    const int firstId = holder->fixtures().firstKey(), secondId = holder->fixtures().lastKey();
    PixelMappingElement current = holder->fixtureElement(firstId);
    // The chooser writes the selection straight into `current`, so the element must outlive the
    // widget. It is declared first and is therefore destroyed last.
    std::unique_ptr<QWidget> chooser(controller->elementsWidget(nullptr, current));
    auto *tree = chooser->findChild<QTreeWidget *>();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *device = tree->topLevelItem(0);
    EXPECT_EQ(device->text(0), pty.a + QStringLiteral(" []"));
    ASSERT_EQ(device->childCount(), 2);
    // The columns hold first byte, last byte and byte count, with bytes counted from 1. The second
    // fixture follows the first 30 bytes and so covers 31 to 60.
    const QStringList second = {device->child(1)->text(1), device->child(1)->text(2), device->child(1)->text(3)};
    EXPECT_EQ(second, (QStringList{QStringLiteral("31"), QStringLiteral("60"), QStringLiteral("30")}));
    EXPECT_EQ(tree->currentItem(), device->child(0));

    tree->setCurrentItem(device->child(1));
    EXPECT_EQ(current.elementId, secondId);
    EXPECT_EQ(current.deviceId, holder->id());
    EXPECT_EQ(current.controller, controller.get());
    EXPECT_EQ(current.pixelCount, 10);
    tree->setCurrentItem(device);
    EXPECT_EQ(current.elementId, secondId) << "a device row changes nothing";

    // showElement expands the device's box and makes the fixture current.
    controller->boxOf(holder->id())->collapse();
    std::vector<PixelMappingElement> chosen;
    QObject::connect(controller.get(), &PixelDeviceController::choicedDevice,
                     [&](PixelMappingElement e) { chosen.push_back(e); });
    controller->showElement(holder->fixtureElement(firstId));
    EXPECT_TRUE(controller->boxOf(holder->id())->isExpanded());
    EXPECT_EQ(holder->currentFixture(), firstId);
    ASSERT_FALSE(chosen.empty());
    // Only the last announcement is checked, because the number of signals sent while the fixture
    // is made current is not fixed by this test.
    EXPECT_EQ(chosen.back().elementId, firstId);
    EXPECT_EQ(chosen.back().controller, controller.get());
}
