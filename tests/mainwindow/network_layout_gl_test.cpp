// A slave's wall chosen in the real main window's multi-display settings on
// the master (this process, in one network namespace) reaches the slave
// editor (in the other) with the project sent for it.
#include "netsettingsfixture.h"
#include "neteditorsupport.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/multidisplaysettings.h"
#include "outputs/screenarranger.h"
#include "params/widgets/screenwidget.h"
#include "support/pixels.h"

#include <QElapsedTimer>

using namespace kovra;
using namespace kovra::test;

namespace {

bool redAt(const QImage &screen, double x, double y)
{
    return !screen.isNull()
           && kovra::test::near(QColor(screen.pixel(int(x * (screen.width() - 1)), int(y * (screen.height() - 1)))),
                                QColor(Qt::red), 40);
}

std::string colourAt(const QImage &screen, double x, double y)
{
    if (screen.isNull())
        return "no screen";
    return QColor(screen.pixel(int(x * (screen.width() - 1)), int(y * (screen.height() - 1)))).name().toStdString();
}

} // namespace

TEST_F(NetworkSettingsWindow, AWallChosenForASlaveReachesItWithinASecond)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    NetEditor slave(m_b);
    slave.display = server.display();

    // The master's project drives the slave; no wall is chosen for it yet.
    NetworkSlaveInfo info;
    info.name = QStringLiteral("stage");
    info.uuid = QUuid::fromString(slave.id);
    const QString file = w.dir.filePath(QStringLiteral("master.kva"));
    ASSERT_TRUE(writeNetworkMasterProject(file, w.dir.path(), {info}));
    w.make();
    ASSERT_TRUE(w.showReady());
    ASSERT_TRUE(w.project()->load(file, false));
    slave.start({"--debug", "--network", "slave", "--disablerestore"});
    ASSERT_TRUE(slave.waitForLog("Project arrived", 60000)) << slave.log().toStdString();
    // Once the slave's announce holds still (a change of the node list
    // returns the settings below to "Local"): unchanged for an announce
    // period and the change notice after it.
    QByteArray announce;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(waitFor([&] {
        KovraNetworkController *net = KovraNetworkController::instance();
        const QByteArray now = net->entityInfo(QUuid::fromString(slave.id)).announce;
        if (now != announce || net->entitiesSnapshot().isEmpty()) {
            announce = now;
            still.restart();
        }
        return still.elapsed() > 4000;
    }, 40000));
    EXPECT_FALSE(redAt(server.grab(), 0.5, 0.5));

    // F6, the output menu's multi-display entry, opens the settings; the
    // client choice lists the attached slave after "Local".
    QTest::keyClick(w.window, Qt::Key_F6);
    MultiDisplayDestination *wall = w.window->multiDisplayDestination();
    ASSERT_NE(wall, nullptr);
    ASSERT_TRUE(waitFor([&] { return wall->settings() && wall->settings()->isVisible(); }));
    MultiDisplaySettings *settings = wall->settings();
    auto *clients = settings->findChild<QComboBox *>(QStringLiteral("comboBoxNetworkClients"));
    ASSERT_NE(clients, nullptr);
    ASSERT_TRUE(waitFor([&] { return clients->count() == 2 && clients->isEnabled(); }, 20000)) << clients->count();
    EXPECT_EQ(clients->itemText(1), KovraNetworkController::instance()->entityName(QUuid::fromString(slave.id)));
    const int arrivedBeforeChoice = slave.log().count("Project arrived");
    clients->setFocus();
    QTest::keyClick(clients, Qt::Key_Down);
    ASSERT_EQ(clients->currentIndex(), 1);

    // The slave's one screen arrives as a tile.
    NetworkScreensArranger *arranger = nullptr;
    ASSERT_TRUE(waitFor([&] {
        const auto found = settings->findChildren<NetworkScreensArranger *>();
        arranger = found.isEmpty() ? nullptr : found.first();
        return arranger && arranger->tiles().size() == 1 && arranger->tiles().first()->isVisible();
    }, 20000)) << (arranger ? arranger->tiles().size() : -1) << slave.log().toStdString();
    // The layout passes of the screens' arrival send the project too; then
    // it holds still.
    ASSERT_TRUE(waitFor([&] { return slave.log().count("Project arrived") > arrivedBeforeChoice; }, 10000))
        << slave.log().toStdString();
    int projectsBefore = 0;
    QElapsedTimer settled;
    settled.start();
    ASSERT_TRUE(waitFor([&] {
        const int now = slave.log().count("Project arrived");
        if (now != projectsBefore) {
            projectsBefore = now;
            settled.restart();
        }
        return settled.elapsed() > 1500;
    }, 20000));

    // A press on the tile chooses the slave's screen as its wall (the box
    // asks first when the tile stands for the screen with the main window).
    struct Step {
        const char *what;
        bool redAfter;
    };
    for (const Step &step : {Step{"choose the screen", true}, Step{"leave it", false}}) {
        SCOPED_TRACE(step.what);
        const int arrived = slave.log().count("Project arrived");
        ModalAnswerer answers;
        answers.answerBox(QMessageBox::Yes);
        ScreenWidget *tile = arranger->tiles().first();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, tile->rect().center());
        ASSERT_TRUE(waitFor([&] { return slave.log().count("Project arrived") > arrived; }, 10000))
            << slave.log().toStdString();
        EXPECT_LT(clock.elapsed(), 1000);
        QImage screen;
        EXPECT_TRUE(waitFor([&] {
            screen = server.grab();
            return !screen.isNull() && redAt(screen, 0.5, 0.5) == step.redAfter && redAt(screen, 0.05, 0.05) == step.redAfter;
        }, 20000)) << colourAt(screen, 0.5, 0.5) << " at the middle, " << colourAt(screen, 0.05, 0.05)
                   << " near the corner\n" << slave.log().toStdString();
        const PropertyGroup &group = w.project()->properties().group(QUuid::fromString(slave.id));
        EXPECT_EQ(group.values.contains(QStringLiteral("CURDST")), step.redAfter);
    }
    // One project per press, not one per layout pass.
    EXPECT_EQ(slave.log().count("Project arrived"), projectsBefore + 2);
    settings->close();
    EXPECT_EQ(slave.terminate(), 0);
}
