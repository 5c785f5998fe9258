// The running editor, inside the test's network namespace, drives olad from
// its DMX panel: "DMX" on, "Add Art-Net", olad's port chosen in the node
// chooser; a hovered fixture and bound frames reach olad's universe. Floods
// of forged replies from the other namespace leave it bounded, olad served.
#include "mainwindowfixture.h"
#include "dmxeditorsupport.h"

#include <QComboBox>
#include <cstdio>
#include <cstring>
#include <QPainter>
#include <QTest>

#include "app/style/theme.h"
#include "artnetnetns.h"
#include "devices/artnet/artnetobserver.h"
#include "floodsupport.h"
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

using ArtNetEditorTest = InArtNetNamespaces<MainWindowTest>;

// "Add Art-Net" offers the multi-universe kinds; x4 adds a universe.
ArtNet3MultiDMXDevice *addArtNetX4(DMXDeviceController *dmx)
{
    ButtonWidget *entry = nullptr;
    for (QWidget *w : dmx->artnetMenuButton()->popupWidgets)
        if (auto *b = qobject_cast<ButtonWidget *>(w); b && b->text() == QLatin1String("Art-Net multi-universes (x4)"))
            entry = b;
    pickFromPopup(dmx->artnetMenuButton(), entry);
    // A fatal assertion in a helper leaves only that helper, so the failure is checked here before
    // the holders are read.
    if (::testing::Test::HasFatalFailure())
        return nullptr;
    // The new device is taken from the last holder. A device of another kind gives null, which the
    // callers catch with ASSERT_NE.
    return dmx->holders().isEmpty() ? nullptr : qobject_cast<ArtNet3MultiDMXDevice *>(dmx->holders().last()->device());
}

} // namespace

TEST_F(ArtNetEditorTest, DmxPanelDrivesOladThroughArtNet)
{
    startOlad();
    // Ports 0 to 3 are patched to universes 1 to 4, one for each universe of the x4 device.
    for (int port = 0; port < 4; ++port)
        patchInput(port, port + 1);

    PixelMappingForm *form = nullptr;
    DMXDeviceController *dmx = nullptr;
    ASSERT_NO_FATAL_FAILURE(openDmxPanel(*this, form, dmx));
    ASSERT_NE(dmx->artnetMenuButton(), nullptr);

    auto *device = addArtNetX4(dmx);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(dmx->holders().size(), 1);
    DMXDeviceHolder *holder = dmx->holders().first();
    // Each universe carries 170 whole RGB pixels, 510 of its 512 channels, and 4 * 510 is 2040.
    EXPECT_EQ(device->maxChannels(), 2040);

    // olad's first port shows in the node chooser once it answered our poll.
    QComboBox *chooser = device->nodeChooser();
    ASSERT_NE(chooser, nullptr);
    const QString wanted = "OlaNode:1 [" + mac() + "]";
    ASSERT_TRUE(waitFor([&] { return chooser->findText(wanted) >= 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return chooser->isVisible(); }, 5000));
    chooser->setCurrentIndex(chooser->findText(wanted));
    // The pointers are compared: the choice must hand over the very entry of olad's first port.
    // The address then comes from the node, so the address field is locked.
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
    // Compares all 170 pixels in each of the four universes. A missing or short universe counts as
    // not there yet instead of failing, so waitFor goes on asking.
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
        // The pointer has to leave the button first, because a new enter event comes only when it
        // crosses the edge again.
        QTest::mouseMove(form, QPoint(2, 2));
        QTest::mouseMove(fixture->titleButton, fixture->titleButton->rect().center());
    };
    // The universes are read before hovering again, so a match ends the wait without starting
    // another highlight.
    ASSERT_TRUE(waitFor([&] {
        if (universeIs(control.red(), control.green(), control.blue()))
            return true;
        hoverAgain();
        return false;
    }, 20000))
        << oladDmx(4).toHex().left(24).toStdString() << " colour " << control.name().toStdString();
    // With the pointer away no new highlight starts. All channels must be back at 0 before bound
    // frames are tested, or leftovers could be taken for them.
    QTest::mouseMove(form, QPoint(2, 2));
    ASSERT_TRUE(waitFor([&] { return universeIs(0, 0, 0); }, 10000));
    dmx->endScanning();

    // A bound element goes out every frame as ArtDmx.
    QByteArray u;
    // u lives outside the lambda so that a failure prints the last frame read. Channel 63 * 3 =
    // 189 is the red of the 64th pixel, so the colour is checked there as well as at the start,
    // and the size check keeps that index in range. Each compared channel may be off by 2.
    ASSERT_TRUE(bindAndWaitFrames(*this, form, dmx, holder, fixture, [&] {
        u = oladDmx(1);
        return u.size() > 63 * 3 && std::abs(quint8(u[0]) - 200) <= 2 && std::abs(quint8(u[1]) - 40) <= 2
            && std::abs(quint8(u[2]) - 10) <= 2 && std::abs(quint8(u[63 * 3]) - 200) <= 2;
    }))
        << u.toHex().left(30).toStdString();
}

// Each case sends one kind of traffic for a fixed time, then checks the node table, the longest
// stall, memory, threads, the chooser and the log. All cases run on the same editor without a
// reset between them, so what one leaves behind is still there for the next.
TEST_F(ArtNetEditorTest, FloodsOfForgedRepliesLeaveTheEditorBoundedAndOladServed)
{
    startOlad();
    patchInput(0, 1);
    PixelMappingForm *form = nullptr;
    DMXDeviceController *dmx = nullptr;
    ASSERT_NO_FATAL_FAILURE(openDmxPanel(*this, form, dmx));
    auto *device = addArtNetX4(dmx);
    ASSERT_NE(device, nullptr);
    QComboBox *chooser = device->nodeChooser();
    const QString olad = "OlaNode:1 [" + mac() + "]";
    // olad must be listed before the first flood, since each case checks that its entry has
    // survived.
    ASSERT_TRUE(waitFor([&] { return chooser->findText(olad) >= 0; }, 10000));

    // The flood's own addresses beside olad's: two, and 64 more.
    const QStringList many = floodSources(64);
    addPeerAddresses(QStringList{"10.204.0.3", "10.204.0.4"} + many);

    ArtNetObserver *observer = ArtNetController::instance()->observer();
    // rate is in datagrams per second: 900 for 10 seconds gives the 9000 of the first flood. A
    // rate of 0 sends nothing and shows how long the editor stalls by itself.
    struct Case {
        const char *what;
        const char *kind;
        QString sources;
        double rate, seconds;
        int maxNodes; // made-up nodes the table may hold after it
        bool refused; // some of it must be refused, with log lines
    };
    const QString one = QStringLiteral("10.204.0.3"), other = QStringLiteral("10.204.0.4");
    const int perSender = ArtNetObserver::kMaxNodesPerSender;
    // The limits allow for nodes left by earlier cases: up to perSender from the first address may
    // still be listed when the second address adds its single node, hence perSender + 1.
    const Case cases[] = {
        {"nothing sent: the editor's own stalls", "none", one, 0, 3, 0, false},
        {"9000 made-up nodes from one address in 10 s", "nodes", one, 900, 10, perSender, true},
        {"bound replies of one made-up node, ever other ports", "bound", other, 4000, 5, perSender + 1, true},
        {"one made-up node, ever changing", "changes", other, 4000, 5, perSender + 1, false},
        {"made-up nodes from 64 addresses", "nodes", many.join(','), 4000, 5, ArtNetObserver::kMaxNodes, true},
        {"cut-short and oversized datagrams", "garbage", one, 4000, 3, ArtNetObserver::kMaxNodes, true},
    };
    StallWatch watch;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RefusalLog refusals;
        const qint64 rssBefore = residentKb();
        const int threadsBefore = threadCount();
        const quint64 handledBefore = observer->datagramsHandled();
        watch.restart();
        QString sent = QStringLiteral("0");
        // A condition that is never true turns waitFor into a wait of fixed length.
        if (c.rate == 0)
            waitFor([] { return false; }, int(c.seconds * 1000));
        else
            ASSERT_TRUE(runPeer(oladNs, kFloodPeer,
                            {kOurIp, "6454", QString::number(c.rate), QString::number(c.seconds), c.kind, c.sources},
                            int(c.seconds * 1000) + 30000, &sent));
        // What was read is handled and the list rebuilt.
        waitFor([] { return false; }, 500);
        // Taken after the extra 500 ms, so a stall while the list is rebuilt counts as well.
        const qint64 stall = watch.worstMs();
        const qint64 grownKb = residentKb() - rssBefore;
        const QStringList macs = observer->nodeMacs();
        std::printf("[ flood    ] %s: %s sent, %llu handled, %lld ms worst stall, %lld kB grown, %d nodes, "
                    "%d threads before %d after, %d refusal lines\n",
                    c.what, qPrintable(sent), static_cast<unsigned long long>(observer->datagramsHandled() - handledBefore),
                    static_cast<long long>(stall), static_cast<long long>(grownKb), int(macs.size()), threadsBefore,
                    threadCount(), refusals.total());
        EXPECT_LE(macs.size(), c.maxNodes + 1); // olad's node besides
        // These two kinds put their whole load on one node, so a limit on the number of nodes
        // would not show growth. The ports of that node are counted instead.
        if (std::strcmp(c.kind, "bound") == 0 || std::strcmp(c.kind, "changes") == 0) {
            ArtNetNode *root = observer->lockNode(QStringLiteral("02:aa:00:00:00:01"));
            // This must not be an ASSERT: it would return before unlockNodes() and leave the nodes
            // locked. The unlock is also due when lockNode() gave null.
            EXPECT_NE(root, nullptr);
            if (root) {
                EXPECT_LE(root->ports.size(), ArtNetObserver::kMaxPortsPerNode);
            }
            observer->unlockNodes();
        }
        EXPECT_TRUE(macs.contains(mac()));
        EXPECT_LT(stall, kMaxStallMs);
        EXPECT_LT(grownKb, 8 * 1024);
        EXPECT_LE(threadCount(), threadsBefore);
        // Entries for at most the nodes known and the gone ones kept, four ports each.
        EXPECT_LE(chooser->count(), 16 + 4 * (macs.size() + ArtNetController::kKeptGoneNodes));
        EXPECT_GE(chooser->findText(olad), 0);
        ASSERT_NE(oladEntryAt(1), nullptr);
        // Only a lower limit: a case with refused set to false may still have refusals.
        if (c.refused) {
            EXPECT_GT(refusals.total(), 0);
        }
        // The log may grow by one refusal line a second at most, even with 4000 datagrams a second
        // coming in.
        EXPECT_LE(refusals.worstPerSecond(), 1) << refusals.sample().join('\n').toStdString();
    }

    // olad is still heard at once: a port it gains shows within a poll.
    patchInput(1, 2);
    QElapsedTimer served;
    served.start();
    ASSERT_TRUE(waitFor([&] { return oladEntryAt(2) != nullptr; }, 10000));
    std::printf("[ flood    ] olad's new port listed after %lld ms\n", static_cast<long long>(served.elapsed()));
}
