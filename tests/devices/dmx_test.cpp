// DMX fixtures: correction, composition, the holder's fixtures and stored
// form, and the controller's frame output, highlights and restore.
#include <QApplication>
#include <QCheckBox>
#include <cmath>
#include <QBuffer>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include "core/storeblock.h"
#include "app/style/theme.h"
#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetnet.h"
#include "platform/netiface_list.h"
#include "devices/dmx/correction.h"
#include "devices/dmx/deusbdmxdevice.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "devices/dmx/ftdibaseddmxdevice.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixeltype.h"
#include "project/projectproperties.h"
#include "dmxtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;


namespace {

// Answers the next message box with `button` once it shows.
void answerNextBox(QMessageBox::StandardButton button, QString *text)
{
    // Call this before the action that opens the box: the action blocks, and the box's own event
    // loop runs the timer. Without a visible box it arms itself again, so `text` must live until
    // one has been answered.
    QTimer::singleShot(0, [button, text] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                *text = box->text();
                // The text is copied before this click, which closes the box and lets the blocked
                // caller go on.
                box->button(button)->click();
                return;
            }
        answerNextBox(button, text);
    });
}

// Binds sample i to pixel i. The controller is not set here; tests that need one fill it in.
PixelMappingElement boundElement(DMXDeviceHolder *h, int fixtureId, int pixels)
{
    PixelMappingElement e = h->fixtureElement(fixtureId);
    for (int i = 0; i < pixels; ++i) {
        e.sampleIndexes << i;
        e.pixelIndexes << i;
    }
    return e;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

// Each setter fills the table anew rather than on top of the last one: after setLogarithmic(),
// setWhiteLevel(128) takes 100 to 100 * 128 / 255 = 50, with no trace of the logarithmic curve.
TEST(CorrectionTest, TablesAndChains)
{
    CorrectionTable t;
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t.at(i), i);
    t.setLogarithmic();
    EXPECT_EQ(t.at(0), 0);
    // The curve is flat at the dark end: 18 still gives 0 and 19 is the first input to give 1.
    EXPECT_EQ(t.at(18), 0);
    EXPECT_EQ(t.at(19), 1);
    EXPECT_EQ(t.at(128), 15);
    EXPECT_EQ(t.at(192), 64);
    EXPECT_EQ(t.at(255), 255);
    t.setWhiteLevel(128);
    EXPECT_EQ(t.at(255), 128);
    EXPECT_EQ(t.at(100), 100 * 128 / 255);
    t.setWhiteLevel(400); // cut to 255
    EXPECT_EQ(t.at(200), 200);
    t.setWhiteLevel(-3);
    EXPECT_EQ(t.at(255), 0);
    t.setGamma(2.0);
    EXPECT_EQ(t.at(128), int(255.0 * (128 / 255.0) * (128 / 255.0)));
    EXPECT_EQ(t.at(255), 255);
    EXPECT_TRUE(t.isBuilt());

    // Applied from the last table to the first.
    CorrectionTable white, gamma;
    white.setWhiteLevel(128);
    gamma.setGamma(2.0);
    CorrectionChain chain;
    EXPECT_EQ(chain.lookup(77), 77); // empty list
    chain.setTables({&white, &gamma});
    // The expected value tells the order apart. Gamma first takes 128 to 64 and white then takes
    // 64 to 32; the other way round white gives 64 and gamma 16.
    EXPECT_EQ(chain.lookup(128), (int(255.0 * std::pow(128 / 255.0, 2.0)) * 128) / 255);
    EXPECT_TRUE(chain.isValid());
    // A rebuilt table shows only after the chain is invalidated.
    white.setWhiteLevel(255);
    // The chain keeps its computed results, so 255 still comes out as 128 although the white table
    // is now the identity. Whoever changes a table has to call invalidate() on the chains that use
    // it.
    EXPECT_NE(chain.lookup(255), 255);
    chain.invalidate();
    EXPECT_EQ(chain.lookup(255), 255);
}

TEST_F(DmxTest, ComposesPixelTypesWithAndWithoutCorrection)
{
    DMXDeviceHolder holder(&wc, nullptr);
    holder.buildPanel(nullptr);
    struct Case
    {
        // The letters give the channel order, so "BGR" writes 30, 20, 10 for the colour 10, 20,
        // 30.
        const char *type;
        QRgb colour;
        bool logarithmic;
        // Passes no chains at all, so the holder's logarithmic setting has no effect: red 128
        // stays 128 instead of becoming 15.
        bool raw;
        // A byte still at 0x55 was not written. The table shows `A` and `9` stepping over their
        // channel while `-` writes 0. The weights of "L" add up to 255, so white stays 255, and
        // 100, 50, 200 gives 20900 / 255 = 81.
        QByteArray want; // the buffer starts as 0x55 bytes
    } cases[] = {
        {"RGBW", qRgb(128, 128, 128), false, true, bytes({128, 128, 128, 128})},
        {"RGBW", qRgb(128, 128, 128), false, false, bytes({128, 128, 128, 128})},
        {"RGB", qRgb(10, 20, 30), false, false, bytes({10, 20, 30, 0x55})},
        {"BGR", qRgb(10, 20, 30), false, false, bytes({30, 20, 10, 0x55})},
        {"RAG", qRgb(10, 20, 30), false, false, bytes({10, 0x55, 20, 0x55})},
        {"R9-", qRgb(10, 20, 30), false, false, bytes({10, 0x55, 0, 0x55})},
        {"W", qRgb(0, 0, 0), false, false, bytes({0, 0x55, 0x55, 0x55})},
        {"W", qRgb(255, 0, 0), false, false, bytes({0, 0x55, 0x55, 0x55})},
        {"L", qRgb(255, 255, 255), false, false, bytes({255, 0x55, 0x55, 0x55})},
        {"L", qRgb(100, 50, 200), false, false, bytes({(76 * 100 + 150 * 50 + 29 * 200) / 255, 0x55, 0x55, 0x55})},
        {"R", qRgb(128, 0, 0), true, false, bytes({15, 0x55, 0x55, 0x55})},
        {"R", qRgb(128, 0, 0), true, true, bytes({128, 0x55, 0x55, 0x55})},
        {"L", qRgb(255, 255, 255), true, false, bytes({255, 0x55, 0x55, 0x55})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 log %3 raw %4").arg(c.type).arg(c.colour, 0, 16).arg(c.logarithmic).arg(c.raw).toStdString());
        holder.setLogCorrection(c.logarithmic);
        QByteArray buffer(4, 0x55);
        composeFixturePixel(reinterpret_cast<quint8 *>(buffer.data()), 4, PixelType::fromString(QLatin1String(c.type)),
                            c.colour, c.raw ? nullptr : holder.chains());
        EXPECT_EQ(buffer.toHex(), c.want.toHex());
    }
    // Never more bytes than the room left in the buffer.
    QByteArray buffer(4, 0x55);
    // With room for 2 bytes the three-channel pixel is cut after green, and the bytes behind stay
    // 0x55.
    composeFixturePixel(reinterpret_cast<quint8 *>(buffer.data()), 2, PixelType::fromString(QStringLiteral("RGB")),
                        qRgb(1, 2, 3), nullptr);
    EXPECT_EQ(buffer.toHex(), bytes({1, 2, 0x55, 0x55}).toHex());

    // Defaults give the identity on every chain.
    holder.setLogCorrection(false);
    // The last case above left the logarithmic correction on, so it has to be switched off before
    // this check.
    for (int c = 0; c < kCorrectionChainCount; ++c)
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(holder.chains()[c].lookup(quint8(v)), v) << c;
}

TEST_F(DmxTest, DefaultFixtureAndFreeChannelSearch)
{
    RecordingDmxDevice device(&wc);
    DMXDeviceHolder holder(&wc, &device);
    QList<PixelMappingElement> chosen;
    // Connected before buildPanel(), which makes the default fixture and announces it; a later
    // connection would miss that signal.
    QObject::connect(&holder, &DMXDeviceHolder::choicedDevice, [&](PixelMappingElement e) { chosen << e; });
    holder.buildPanel(nullptr);
    ASSERT_EQ(holder.fixtures().size(), 1);
    Fixture *first = holder.fixtures().first();
    EXPECT_EQ(first->start, 0);
    // As many RGB pixels as a universe holds: 512 / 3 = 170, or 510 channels. `start` counts from
    // 0 while titles count from 1, hence "[1 - 510]".
    EXPECT_EQ(first->pixels, 170);
    EXPECT_EQ(first->pixelType.toString(), QStringLiteral("RGB"));
    EXPECT_EQ(first->titleButton->text(), QStringLiteral("Fixture RGB [1 - 510]"));
    EXPECT_EQ(holder.buffer().size(), 512);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().deviceId, holder.id());
    EXPECT_EQ(chosen.first().elementId, first->id);
    EXPECT_EQ(holder.fixtureInfo(first->id), QStringLiteral("Recorder[1] -> Fixture RGB [1 - 510]"));
    // An unknown fixture id gives an empty string, not an error.
    EXPECT_EQ(holder.fixtureInfo(first->id + 1000), QString());

    // 0-29 and 40-511 taken: 10 channels free from 30.
    first->pixelsBox->setValue(10);
    EXPECT_EQ(first->pixels, 10);
    Fixture *second = holder.addFixture(40, 0);
    second->typeEditor->setEditText(QStringLiteral("RGBW"));
    second->pixelsBox->setValue(118);
    // 118 pixels of 4 channels are 472, and 40 + 472 = 512, so the fixture ends exactly at the end
    // of the universe.
    EXPECT_EQ(second->length(), 472);
    int start = -1, length = -1;
    ASSERT_TRUE(holder.findFreeChannels(start, length));
    EXPECT_EQ(start, 30);
    EXPECT_EQ(length, 10);
    holder.addFixtureButonClick();
    Fixture *third = holder.fixture(holder.currentFixture());
    EXPECT_EQ(third->start, 30);
    // A new fixture takes as many whole RGB pixels as the gap holds: 10 / 3 = 3, which leaves
    // channel 39 free.
    EXPECT_EQ(third->pixels, 3);
    EXPECT_EQ(third->pixelType.toString(), QStringLiteral("RGB"));
    // The newly added fixture becomes the current one, and its title is the pushed one.
    EXPECT_TRUE(third->titleButton->isPushed());
    EXPECT_FALSE(first->titleButton->isPushed());

    // Only 510 and 511 free: one "L" pixel.
    third->pixelsBox->setValue(500); // clamped to what fits
    // The limit is the end of the universe, not the next fixture: (512 - 30) / 3 = 160 pixels run
    // over the second fixture at 40, and that is allowed.
    EXPECT_EQ(third->pixels, (512 - 30) / 3);
    third->pixelsBox->setValue(3);
    third->offsetBox->setValue(509); // pixels shrink to fit
    // From 509 only 3 channels are left, enough for one RGB pixel. The offset is kept and the
    // pixel count gives way.
    EXPECT_EQ(third->pixels, 1);
    second->pixelsBox->setValue(117);
    third->offsetBox->setValue(30);
    third->pixelsBox->setValue(1);
    // Now 0-29, 30-32, 40-507 taken.
    EXPECT_TRUE(holder.findFreeChannels(start, length));
    // Two gaps are open here, 33-39 and 508-511, and the search reports the one at 33.
    EXPECT_EQ(start, 33);
    third->pixelsBox->setValue(159); // 30..506
    // 117 pixels of 4 channels are 468, so moving the start from 40 to 42 frees no end channel but
    // 510 and 511.
    second->offsetBox->setValue(42); // 42..509
    first->pixelsBox->setValue(10);
    EXPECT_TRUE(holder.findFreeChannels(start, length));
    EXPECT_EQ(start, 510);
    EXPECT_EQ(length, 2);
    holder.addFixtureButonClick();
    Fixture *last = holder.fixture(holder.currentFixture());
    EXPECT_EQ(last->start, 510);
    EXPECT_EQ(last->pixels, 1);
    // Two channels cannot hold an RGB pixel, so the new fixture falls back to the one-channel "L".
    EXPECT_EQ(last->pixelType.toString(), QStringLiteral("L"));

    // Every channel taken.
    last->typeEditor->setEditText(QStringLiteral("LL"));
    EXPECT_FALSE(holder.findFreeChannels(start, length));
    QString said;
    answerNextBox(QMessageBox::Ok, &said);
    holder.addFixtureButonClick();
    EXPECT_EQ(said, QStringLiteral("There is no available channels"));
    // Still the four from before: the refused click added nothing.
    EXPECT_EQ(holder.fixtures().size(), 4);
}

TEST_F(DmxTest, HolderWithoutInterfaceHasNoChannels)
{
    DMXDeviceHolder holder(&wc, nullptr);
    holder.buildPanel(nullptr);
    ASSERT_EQ(holder.fixtures().size(), 1);
    // Without an interface there are no channels to fill, yet the holder still gets one fixture, a
    // single-channel one, so code that asks for the first fixture finds it.
    EXPECT_EQ(holder.fixtures().first()->pixelType.toString(), QStringLiteral("L"));
    EXPECT_EQ(holder.fixtures().first()->start, 0);
    EXPECT_EQ(holder.deviceCombo()->count(), 1);
    EXPECT_EQ(holder.deviceCombo()->itemText(0), QStringLiteral("None/Not found"));
    // The fixture exists, but its description starts with the interface's name and there is none,
    // so it is empty.
    EXPECT_EQ(holder.fixtureInfo(holder.fixtures().firstKey()), QString());
    QString said;
    answerNextBox(QMessageBox::Ok, &said);
    holder.addFixtureButonClick();
    EXPECT_EQ(said, QStringLiteral("There is no available channels"));
}

TEST_F(DmxTest, DeletingFixturesAndTheLastOne)
{
    RecordingDmxDevice device(&wc);
    DMXDeviceHolder holder(&wc, &device);
    holder.buildPanel(nullptr);
    const int firstId = holder.fixtures().firstKey();
    // 5 RGB pixels take 15 channels. The default 510 would leave room for just one "L" pixel.
    holder.fixture(firstId)->pixelsBox->setValue(5);
    holder.addFixtureButonClick();
    QList<PixelMappingElement> removed;
    QObject::connect(&holder, &DMXDeviceHolder::removingElement, [&](PixelMappingElement e) { removed << e; });
    int deviceRemovals = 0;
    QObject::connect(&holder, &DMXDeviceHolder::removingDevice, [&] { ++deviceRemovals; });
    holder.deleteCurrentFixture();
    ASSERT_EQ(removed.size(), 1);
    // The added fixture was the current one, so it is the one that goes, and the selection returns
    // to the first.
    EXPECT_NE(removed.first().elementId, firstId);
    EXPECT_EQ(holder.currentFixture(), firstId);
    EXPECT_TRUE(holder.fixture(firstId)->titleButton->isPushed());

    QString asked;
    answerNextBox(QMessageBox::No, &asked);
    holder.deleteCurrentFixture();
    EXPECT_EQ(asked, QStringLiteral("This is the last fixture. Remove the device?"));
    // Answering No still resets the last fixture: its 5 pixels are back at the default 170.
    EXPECT_EQ(holder.fixture(firstId)->pixels, 170);
    EXPECT_EQ(deviceRemovals, 0);
    answerNextBox(QMessageBox::Yes, &asked);
    holder.deleteCurrentFixture();
    EXPECT_EQ(deviceRemovals, 1);
    // One element from the first deletion and one from the answer Yes; the answer No sent none.
    // Removing the device therefore announces its last fixture too.
    EXPECT_EQ(removed.size(), 2);
}

namespace {

QByteArray savedHolder(DMXDeviceHolder &h)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    h.save(s);
    return out;
}

} // namespace

TEST_F(DmxTest, HolderStoredFormRoundTrips)
{
    RecordingDmxDevice device(&wc);
    DMXDeviceHolder holder(&wc, &device);
    holder.buildPanel(nullptr);
    // Shrunk to 12 channels so that the next click finds room for a second fixture.
    holder.fixtures().first()->pixelsBox->setValue(4);
    holder.addFixtureButonClick();
    holder.setGammaValue(3, 1.7); // red
    holder.setWhiteLevelValue(200);
    holder.logarithmicBox()->setChecked(true);
    const QByteArray bytes = savedHolder(holder);

    QDataStream in(bytes);
    QDataStream fields(bytes);
    qint32 id = 0;
    double gamma = 0, red = 0;
    // The stored order is not the index order: red, number 3 in setGammaValue(), comes directly
    // after the overall gamma.
    fields >> id >> gamma >> red;
    EXPECT_EQ(id, holder.id());
    EXPECT_FLOAT_EQ(float(red), 1.7f);

    DMXDeviceHolder back(&wc, nullptr);
    back.load(in, 0x20301);
    // Reading must use up exactly what save() wrote, because in a project the next holder follows
    // directly.
    EXPECT_TRUE(in.atEnd());
    // Type 250 is no kind the manager finds: no interface, all else restored.
    EXPECT_EQ(back.device(), nullptr);
    // load() ran without a panel, so the controls are made here and applyLoadedState() then brings
    // them in line with the loaded values. The count of 2 below also shows that no default fixture
    // is added to loaded ones.
    back.buildPanel(nullptr);
    back.applyLoadedState();
    EXPECT_EQ(back.id(), holder.id());
    EXPECT_EQ(back.fixtures().size(), 2);
    EXPECT_EQ(back.whiteLevel(), 200);
    EXPECT_TRUE(back.logarithmicBox()->isChecked());
    EXPECT_EQ(back.chains()[0].lookup(255), holder.chains()[0].lookup(255));
    // Written again without an interface: type and id 0.
    QByteArray again = savedHolder(back);
    QByteArray expected = bytes;
    // The last 12 bytes are the interface's type and id, 4 + 8. Nothing else may differ from the
    // first saving.
    expected.replace(expected.size() - 12, 12, QByteArray(12, '\0'));
    EXPECT_EQ(again.toHex(), expected.toHex());
}

TEST_F(DmxTest, UnboundInterfacesKeepTheStreamAligned)
{
    // An absent FTDI interface (its settings int32), an Art-Net universe and
    // a multi-universe one, then a plain holder: each reads aligned. The
    // Art-Net side sees no interface, so nothing leaves the machine.
    kovra::artnet::environment().interfaces = std::make_shared<kovra::platform::FakeNetInterfaceList>();
    RecordingDmxDevice device(&wc);
    DMXDeviceHolder plain(&wc, &device);
    plain.buildPanel(nullptr);
    QByteArray stream;
    {
        QDataStream out(&stream, QIODevice::WriteOnly);
        // Writes by hand what a holder stores before the settings of its interface, with one
        // fixture of id `id + 1`, 3 pixels and start 9. The explicit qint32 and qint64 fix the
        // field widths; a plain literal of another width would shift all that follows.
        const auto header = [&](int id, int type) {
            out << qint32(id) << 1.0 << 1.0 << 1.0 << 1.0 << qint32(255) << false << qint32(1);
            out << qint32(id + 1) << qint32(3) << qint32(9) << PixelType::fromString(QStringLiteral("RGB"));
            out << qint32(type) << qint64(1234);
        };
        header(500, 300);
        // The settings of an FTDI interface are this single int32 with no block around it, so
        // load() must read it even though no such interface is present.
        out << qint32(0x00010001);
        header(600, 1);
        {
            // The inner scope destroys the block, and so ends it, before the next header goes into
            // the stream.
            kovra::StoreBlock block(&out);
            block << qint32(7) << QString(QStringLiteral("art-net settings"));
        }
        header(700, 2);
        {
            kovra::StoreBlock block(&out);
            block << qint32(8);
        }
        // The multi-universe type stores two more int32 behind its block; skipping the block alone
        // would leave the next holder 8 bytes off.
        out << qint32(4) << qint32(5);
        plain.save(out);
    }
    QDataStream in(stream);
    // Loaded in the order written. `last` is the real check: its id comes out right only if the
    // three before it read exactly their own bytes.
    DMXDeviceHolder ftdiHolder(&wc, nullptr), artnet(&wc, nullptr), multi(&wc, nullptr), last(&wc, nullptr);
    ftdiHolder.load(in, 0x20301);
    artnet.load(in, 0x20301);
    multi.load(in, 0x20301);
    last.load(in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(ftdiHolder.id(), 500);
    EXPECT_EQ(ftdiHolder.device(), nullptr);
    EXPECT_EQ(artnet.id(), 600);
    EXPECT_FALSE(artnet.isDeviceSelectable());
    EXPECT_EQ(multi.id(), 700);
    EXPECT_EQ(last.id(), plain.id());
    EXPECT_EQ(ftdiHolder.fixture(501)->start, 9);
    // Loading the Art-Net types can bring the shared controller to life. It goes before the
    // environment it works with is reset, so that neither reaches the next test.
    ArtNetController::destroyInstance();
    kovra::artnet::resetEnvironment();
}

TEST_F(DmxTest, StoredFixturesOutOfRangeAndForgedCounts)
{
    // Writes a single fixture whatever count is claimed, so a large `fixtures` promises far more
    // than the stream holds. Pixels come before start, as in the stored form.
    const auto holderBytes = [](qint32 fixtures, qint32 start, qint32 pixels) {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << qint32(1) << 1.0 << 1.0 << 1.0 << 1.0 << qint32(255) << false << fixtures;
        out << qint32(2) << pixels << start << PixelType::fromString(QStringLiteral("RGB"));
        out << qint32(0) << qint64(0);
        return b;
    };
    struct Case
    {
        qint32 start, pixels;
        // Start is brought into 0 to 511 and pixels into 1 to 512, each by itself. They are not
        // fitted to each other here: start 600 becomes 511 and keeps its 5 pixels, although 15
        // channels do not fit there.
        int wantStart, wantPixels;
    } cases[] = {{-40, 5, 0, 5}, {600, 5, 511, 5}, {10, 0, 10, 1}, {10, -7, 10, 1}, {10, 9000, 10, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        QDataStream in(holderBytes(1, c.start, c.pixels));
        DMXDeviceHolder h(&wc, nullptr);
        h.load(in, 0x20301);
        ASSERT_NE(h.fixture(2), nullptr);
        EXPECT_EQ(h.fixture(2)->start, c.wantStart);
        EXPECT_EQ(h.fixture(2)->pixels, c.wantPixels);
    }
    // A count that cannot fit the bytes left reads nothing.
    QDataStream in(holderBytes(100000000, 0, 1));
    DMXDeviceHolder h(&wc, nullptr);
    h.load(in, 0x20301);
    // The stream is marked corrupt, so whoever reads on from it can tell that the holder was not
    // restored.
    EXPECT_EQ(in.status(), QDataStream::ReadCorruptData);
    EXPECT_TRUE(h.fixtures().isEmpty());

    DMXDeviceController controller(&wc);
    QByteArray forged;
    // A count of 5000 with nothing behind it: restore() must add no holder at all rather than
    // empty ones.
    QDataStream(&forged, QIODevice::WriteOnly) << qint32(5000);
    QDataStream cin(forged);
    controller.restore(cin, 0x20301);
    EXPECT_TRUE(controller.holders().isEmpty());
}

// Controller ---------------------------------------------------------------------

struct ControllerTest : DmxTest
{
    // Declared before the controller and so destroyed after it: the holder added to the controller
    // keeps a pointer to this device.
    RecordingDmxDevice device{&wc};
    DMXDeviceController controller{&wc};
    DMXDeviceHolder *holder = nullptr;
    void SetUp() override
    {
        DmxTest::SetUp();
        // Builds the panel first, so that the holder added next gets its box in it.
        controller.devicesWidget(nullptr);
        holder = new DMXDeviceHolder(&wc, &device);
        controller.addDevice(holder);
    }
    int fixtureId() const { return holder->fixtures().firstKey(); }
};

TEST_F(ControllerTest, FramesSendWrittenUniversesOnly)
{
    EXPECT_EQ(controller.controllerType(), 2);
    EXPECT_EQ(controller.name(), QStringLiteral("DMX"));
    EXPECT_EQ(controller.rootAddresses(), QStringList{QStringLiteral("/kovra/dmxpixelout")});
    holder->fixture(fixtureId())->pixelsBox->setValue(4);
    holder->fixture(fixtureId())->offsetBox->setValue(2);
    PixelMappingElement e = boundElement(holder, fixtureId(), 4);
    e.controller = &controller;
    // Sample 9 does not exist, pixel 7 lies past the fixture.
    e.sampleIndexes = {0, 1, 9, 2};
    // Samples and pixels pair up by position: 0 to 0, 1 to 3, 9 to 1 and 2 to 7. The last two
    // pairs are dropped, each for one bad side, without stopping the others.
    e.pixelIndexes = {0, 3, 1, 7};
    const QVector<QRgb> samples = {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)};

    controller.beginFrame();
    controller.endFrame();
    EXPECT_TRUE(device.taken().isEmpty()) << "nothing written, nothing sent";

    controller.beginFrame();
    controller.writePixels(samples, e);
    controller.endFrame();
    QList<RecordingDmxDevice::Write> sent = device.taken();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().start, 0);
    ASSERT_EQ(sent.first().data.size(), 512);
    // The fixture starts at channel 2, so pixel 0 lands on 2-4 and pixel 3 on 2 + 3 * 3 = 11-13. A
    // frame sends all 512 channels from 0, even though few were written.
    EXPECT_EQ(sent.first().data.left(14).toHex(), bytes({0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 4, 5, 6}).toHex());

    // Unknown fixtures and holders change nothing.
    PixelMappingElement unknown = e;
    unknown.elementId += 999;
    controller.beginFrame();
    controller.writePixels(samples, unknown);
    // Starts again from the good element, so that this time only the device id is wrong.
    unknown = e;
    unknown.deviceId += 999;
    controller.writePixels(samples, unknown);
    controller.endFrame();
    EXPECT_TRUE(device.taken().isEmpty());
    EXPECT_EQ(controller.elementInfo(unknown), QString());
    EXPECT_EQ(controller.elementWidget(unknown), nullptr);

    // Scanning pauses the frame output; fills go out at once, raw when asked.
    controller.beginScanning();
    controller.beginFrame();
    controller.writePixels(samples, e);
    controller.endFrame();
    // The write is dropped while scanning and not held back: no full frame shows up among the
    // writes checked below.
    EXPECT_TRUE(device.taken().isEmpty());
    holder->setLogCorrection(true);
    // Fills send just the fixture's own channels, here 12 bytes from channel 2. With the
    // logarithmic correction on, 128 goes out as 15.
    controller.fillElement(e, qRgb(128, 128, 128));
    controller.setCorrectionEnabled(false);
    // With correction off 128 goes out unchanged. Pixel 1 covers bytes 3-5 of the fixture, and
    // filling it sends the other pixels as black.
    controller.fillPixel(e, 1, qRgb(128, 128, 128));
    controller.fillPixel(e, 4, qRgb(128, 128, 128)); // past the fixture
    controller.setCorrectionEnabled(true);
    controller.endScanning();
    sent = device.taken();
    // Two writes for three fills: pixel 4 of a fixture with pixels 0 to 3 sends nothing.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].start, 2);
    EXPECT_EQ(sent[0].data, QByteArray(12, char(15)));
    EXPECT_EQ(sent[1].data.toHex(), bytes({0, 0, 0, 128, 128, 128, 0, 0, 0, 0, 0, 0}).toHex());

    const QList<PixelMappingElement> all = controller.elements();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().controller, &controller);
    EXPECT_EQ(all.first().pixelCount, 4);
    EXPECT_EQ(controller.elementInfo(e), QStringLiteral("Recorder[1] -> Fixture RGB [3 - 14]"));
}

TEST_F(ControllerTest, HighlightsPauseAndRestartTheirTime)
{
    const PixelMappingElement e = holder->fixtureElement(fixtureId());
    // -1 lights the whole element in the Control colour; an index from 0 up lights that pixel
    // alone in the Selected colour.
    controller.highlightElement(e, -1);
    EXPECT_TRUE(controller.isPaused());
    const QColor control = kovra::COLORS::instance()->control();
    QList<RecordingDmxDevice::Write> sent = device.taken();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().data.size(), 510);
    EXPECT_EQ(sent.first().data.left(3).toHex(), bytes({control.red(), control.green(), control.blue()}).toHex());
    EXPECT_TRUE(controller.highlightTimer().isActive());

    // A second highlight within the pause starts the 2 seconds again.
    ASSERT_TRUE(waitFor([&] { return controller.highlightTimer().remainingTime() < 1600; }, 3000));
    controller.highlightElement(e, 2);
    // The wait above let the timer fall below 1600 ms, so 1800 or more can only come from a
    // restart.
    EXPECT_GE(controller.highlightTimer().remainingTime(), 1800);
    sent = device.taken();
    ASSERT_EQ(sent.size(), 1);
    const QColor selected = kovra::COLORS::instance()->selected();
    // Pixel 2 starts at byte 2 * 3 = 6. The zeros before it show that the earlier highlight of the
    // whole fixture was replaced, not added to.
    EXPECT_EQ(sent.first().data.mid(6, 3).toHex(), bytes({selected.red(), selected.green(), selected.blue()}).toHex());
    EXPECT_EQ(sent.first().data.left(6), QByteArray(6, '\0'));

    // The pause ends by itself.
    ASSERT_TRUE(waitFor([&] { return !controller.isPaused(); }, 4000));
    controller.highlightElement(e, -1);
    // Ending the scan by hand must also stop the timer, or it would fire into a later pause.
    controller.endScanning();
    EXPECT_FALSE(controller.isPaused());
    EXPECT_FALSE(controller.highlightTimer().isActive());
    controller.clearHighlight(e);
    // Clearing sends black at once, even with no pause running.
    EXPECT_EQ(device.taken().last().data, QByteArray(510, '\0'));
}

TEST_F(ControllerTest, HoverFollowsTheHighlightProperty)
{
    Fixture *f = holder->fixture(fixtureId());
    emit f->titleButton->hovered(true);
    // The size checks count on taken() emptying the record, so each one sees only the writes since
    // the last call.
    EXPECT_EQ(device.taken().size(), 1);
    emit f->titleButton->hovered(false);
    EXPECT_EQ(device.taken().last().data, QByteArray(510, '\0'));
    // Hovering had paused the controller. Without ending that pause the isPaused() check at the
    // end could not show what the property does.
    controller.endScanning();
    fx.project->properties().current()->values.insert(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), false);
    emit f->titleButton->hovered(true);
    emit f->titleButton->hovered(false);
    EXPECT_TRUE(device.taken().isEmpty());
    EXPECT_FALSE(controller.isPaused());
}

TEST_F(ControllerTest, ChooserAndSignalsCarryTheController)
{
    QList<PixelMappingElement> chosen;
    QObject::connect(&controller, &PixelDeviceController::choicedDevice, [&](PixelMappingElement e) { chosen << e; });
    holder->addFixtureButonClick(); // 512 - 510 = 2 channels: one "L" pixel
    ASSERT_EQ(chosen.size(), 1);
    // The controller passes the holder's signal on with itself filled in, so that a listener knows
    // whom to write to.
    EXPECT_EQ(chosen.first().controller, &controller);
    EXPECT_EQ(chosen.first().deviceId, holder->id());

    PixelMappingElement current;
    current.deviceId = holder->id();
    current.elementId = fixtureId();
    // The chooser keeps working on `current` and changes it with the selection, so `current` is
    // declared first and outlives it.
    std::unique_ptr<QWidget> chooser(controller.elementsWidget(nullptr, current));
    auto *tree = chooser->findChild<QTreeWidget *>();
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Recorder"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0)->child(0));
    QTreeWidgetItem *second = tree->topLevelItem(0)->child(1);
    // First channel, last channel and pixel count, with channels counted from 1: the "L" pixel at
    // 510 shows as 511 to 511.
    EXPECT_EQ(second->text(1), QStringLiteral("511"));
    EXPECT_EQ(second->text(2), QStringLiteral("511"));
    EXPECT_EQ(second->text(3), QStringLiteral("1"));
    tree->setCurrentItem(second);
    EXPECT_EQ(current.controller, &controller);
    EXPECT_EQ(current.elementId, holder->fixtures().lastKey());
    EXPECT_EQ(current.pixelCount, 1);
    // The row of the interface itself stands for no fixture, so selecting it leaves the last
    // choice in place.
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(current.elementId, holder->fixtures().lastKey());
}

TEST_F(ControllerTest, PanelDeletedBeforeTheController)
{
    // The devices view lets the panel go first, then the controller: the
    // boxes and fixture rows went with it.
    delete controller.devicesPanel();
    // The holder is still there, but its box is gone: boxOf() has to notice the deletion and not
    // hand out a stale pointer.
    EXPECT_EQ(controller.boxOf(holder->id()), nullptr);
    // Has to work on holders whose widgets no longer exist, without deleting them a second time.
    controller.removeAllDevices();
    EXPECT_TRUE(controller.holders().isEmpty());
}

TEST_F(ControllerTest, RestoreReplacesEveryUniverse)
{
    // Three saved universes restored into a controller holding two.
    DMXDeviceController source(&wc);
    source.devicesWidget(nullptr);
    for (int i = 0; i < 3; ++i)
        source.addDevice(new DMXDeviceHolder(&wc, nullptr));
    QByteArray saved;
    {
        QDataStream out(&saved, QIODevice::WriteOnly);
        source.save(out);
    }
    controller.addDevice(new DMXDeviceHolder(&wc, nullptr));
    // The holder from SetUp() and the one just added. Both have to go, or the restored list would
    // hold five.
    ASSERT_EQ(controller.holders().size(), 2);
    QDataStream in(saved);
    controller.restore(in, 0x20301);
    EXPECT_TRUE(in.atEnd());
    QList<int> ids, want;
    for (DMXDeviceHolder *h : controller.holders())
        ids << h->id();
    for (DMXDeviceHolder *h : source.holders())
        want << h->id();
    // Compared as lists, so the order of the universes has to survive as well as their ids.
    EXPECT_EQ(ids, want);
    for (DMXDeviceHolder *h : controller.holders()) {
        // One fixture each: the stored one, with no default fixture added when the box is built.
        EXPECT_EQ(h->fixtures().size(), 1);
        EXPECT_NE(controller.boxOf(h->id()), nullptr);
    }
    QByteArray again;
    {
        QDataStream out(&again, QIODevice::WriteOnly);
        controller.save(out);
    }
    // Saving again gives the same bytes, which also covers stored fields that have no check of
    // their own here.
    EXPECT_EQ(again.toHex(), saved.toHex());
    // restore() did away with the holder made in SetUp(), so the pointer must not be used any
    // more.
    holder = nullptr;
}

TEST_F(DmxTest, WithoutUsbdmx64NoSuchInterfaces)
{
    // A library that cannot be loaded is an ordinary state, not an error: the count is 0, the list
    // is null, and the manager's scan comes back empty.
    EXPECT_FALSE(DEUSBDMXDevice::loadUsbDmxLibrary());
    EXPECT_EQ(DEUSBDMXDevice::countUsbDmxInterfaces(), 0);
    int n = 0;
    EXPECT_TRUE(DEUSBDMXDevice::listUsbDmxInterfaces(n).isNull());
    EXPECT_TRUE(UsbDevicesManager::instance()->scanUsbDevices().isEmpty());
}
