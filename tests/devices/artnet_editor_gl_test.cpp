// The running editor, inside the test's network namespace, drives olad from
// its DMX panel: "DMX" on, "Add Art-Net", olad's port chosen in the node
// chooser; a hovered fixture and bound frames reach olad's universe.
#include "mainwindowfixture.h"
#include "dmxeditorsupport.h"

#include <QComboBox>
#include <QPainter>
#include <QTest>

#include "app/style/theme.h"
#include "artnetnetns.h"
#include "devices/artnet/artnetcontroller.h"
#include "devices/artnet/artnetdevice.h"
#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/dmx/dmxdeviceholder.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "support/popupinput.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

struct ArtNetEditorTest : MainWindowTest, ArtNetNamespaces {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(setUp());
        if (skipped)
            GTEST_SKIP() << "network namespaces are not available here";
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowTest::TearDown(); // the window and with it the DMX controller
        tearDown();
    }
};

} // namespace

TEST_F(ArtNetEditorTest, DmxPanelDrivesOladThroughArtNet)
{
    startOlad();
    for (int port = 0; port < 4; ++port)
        patchInput(port, port + 1);

    PixelMappingForm *form = nullptr;
    DMXDeviceController *dmx = nullptr;
    ASSERT_NO_FATAL_FAILURE(openDmxPanel(*this, form, dmx));
    ASSERT_NE(dmx->artnetMenuButton(), nullptr);

    // "Add Art-Net" offers the multi-universe kinds; x4 adds a universe.
    ButtonWidget *entry = nullptr;
    for (QWidget *w : dmx->artnetMenuButton()->popupWidgets)
        if (auto *b = qobject_cast<ButtonWidget *>(w); b && b->text() == QLatin1String("Art-Net multi-universes (x4)"))
            entry = b;
    pickFromPopup(dmx->artnetMenuButton(), entry);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(dmx->holders().size(), 1);
    DMXDeviceHolder *holder = dmx->holders().first();
    auto *device = qobject_cast<ArtNet3MultiDMXDevice *>(holder->device());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->maxChannels(), 2040);

    // olad's first port shows in the node chooser once it answered our poll.
    QComboBox *chooser = device->nodeChooser();
    ASSERT_NE(chooser, nullptr);
    const QString wanted = "OlaNode:1 [" + mac() + "]";
    ASSERT_TRUE(waitFor([&] { return chooser->findText(wanted) >= 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return chooser->isVisible(); }, 5000));
    chooser->setCurrentIndex(chooser->findText(wanted));
    ASSERT_EQ(device->destination(), oladEntryAt(1));
    EXPECT_FALSE(device->ipEditor()->isEnabled());

    ASSERT_FALSE(holder->fixtures().isEmpty());
    Fixture *fixture = holder->fixtures().first();
    const int start = fixture->start, length = fixture->length();
    ASSERT_GT(length, 0);
    const QColor control = kovra::COLORS::instance()->control();
    // The fixture spans the four universes, 510 channels of each.
    ASSERT_EQ(start, 0);
    ASSERT_EQ(length, 2040);
    const auto universeIs = [&](int r, int g, int b) {
        const QList<QByteArray> universes = oladDmx({1, 2, 3, 4});
        if (universes.size() != 4)
            return false;
        for (const QByteArray &u : universes) {
            if (u.size() < 510)
                return false;
            for (int c = 0; c < 510; c += 3)
                if (quint8(u[c]) != r || quint8(u[c + 1]) != g || quint8(u[c + 2]) != b)
                    return false;
        }
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return fixture->titleButton->isVisible(); }, 5000));
    QTest::mouseMove(fixture->titleButton, fixture->titleButton->rect().center());
    // Each look starts a new 2 s highlight, so a slow look still sees it.
    const auto hoverAgain = [&] {
        QTest::mouseMove(form, QPoint(2, 2));
        QTest::mouseMove(fixture->titleButton, fixture->titleButton->rect().center());
    };
    ASSERT_TRUE(waitFor([&] {
        if (universeIs(control.red(), control.green(), control.blue()))
            return true;
        hoverAgain();
        return false;
    }, 20000))
        << oladDmx(4).toHex().left(24).toStdString() << " colour " << control.name().toStdString();
    QTest::mouseMove(form, QPoint(2, 2));
    ASSERT_TRUE(waitFor([&] { return universeIs(0, 0, 0); }, 10000));
    dmx->endScanning();

    // A bound element goes out every frame as ArtDmx.
    QByteArray u;
    ASSERT_TRUE(bindAndWaitFrames(*this, form, dmx, holder, fixture, [&] {
        u = oladDmx(1);
        return u.size() > 63 * 3 && std::abs(quint8(u[0]) - 200) <= 2 && std::abs(quint8(u[1]) - 40) <= 2
            && std::abs(quint8(u[2]) - 10) <= 2 && std::abs(quint8(u[63 * 3]) - 200) <= 2;
    }))
        << u.toHex().left(30).toStdString();
}
