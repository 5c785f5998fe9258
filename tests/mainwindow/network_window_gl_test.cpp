// The real main window as a network master on loopback, against a slave
// controller: the deck menu's "Bind in network..." decides which slave gets
// the deck with the project.
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QTimer>

#include "console/consolepanels.h"
#include "console/mediamanagerform.h"
#include "geometry/area.h"
#include "netsync/projectsync.h"
#include "network/nettestnode.h"
#include "params/widgets/multiselectordialog.h"
#include "project/project.h"
#include "sources/decksource.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

TEST_F(MainWindowTest, DeckMenuBindsTheDeckPerSlave)
{
    const quint16 announcePort = freeUdpPort();
    TestNode self("127.0.0.2", announcePort), peer("127.0.0.3", announcePort);
    // The controller's configuration belongs to the whole process, so it has to be in place before
    // make() builds the window; the end of the test puts an empty one back.
    KovraNetworkController::stopNetworkController();
    KovraNetworkController::setProcessConfig(self.config);
    QList<QByteArray> projects; // what the slave received
    // Each payload is kept whole, because the test later needs both how many projects were sent
    // and how large the last one was.
    QObject::connect(peer.cmd(CmdProject), &NetworkCommand::doit, context.get(),
                     [&](QUuid, QByteArray data) { projects << data; });

    make();
    ASSERT_TRUE(showReady());
    MediaManagerForm *console = window->mediaConsole();
    ASSERT_NE(console, nullptr);
    // A master project naming the slave, loaded from its file.
    NetworkSlaveInfo slave;
    slave.uuid = peer.id;
    slave.name = QStringLiteral("stage");
    const QString file = dir.filePath(QStringLiteral("master.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), Qt::red}}, [&](Project *p) {
        ProjectProperties &props = p->properties();
        // The switch and the slave list go into the group of the null id, while the master flag
        // goes into the current group.
        props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
        props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
        props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList({slave}));
    }));
    ASSERT_TRUE(project()->load(file, false));
    ProjectProperties &props = project()->properties();
    // The peer comes up only now, under the id and name the loaded slave list holds. Its first
    // project proves that the link works before anything is counted.
    peer.start(net::kFlagSlave, QStringLiteral("stage"));
    ASSERT_TRUE(waitFor([&] { return !projects.isEmpty(); }, 30000));

    QList<Area *> slices;
    for (MapPrimitive *p : project()->areas(true))
        slices << static_cast<Area *>(p);
    ASSERT_FALSE(slices.isEmpty());
    auto *deck = static_cast<DeckSource *>(console->createDeck(slices));
    ASSERT_NE(deck, nullptr);
    // The panel is looked up by its deck pointer and polled for, since it need not exist as soon
    // as createDeck returns.
    DeckSourceWidget *panel = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (DeckSourceWidget *p : console->findChildren<DeckSourceWidget *>())
            if (p->deck() == deck)
                panel = p;
        return panel != nullptr;
    }, 10000));
    QAction *bind = nullptr;
    // The action is found by its visible text, so rewording the menu entry makes this lookup fail.
    for (QAction *a : panel->deckMenu()->actions())
        if (a->text() == QLatin1String("Bind in network..."))
            bind = a;
    ASSERT_NE(bind, nullptr);
    EXPECT_TRUE(bind->isEnabled());
    // The deck's own changes go out first.
    waitFor([] { return false; }, 1500);
    // Taken after a wait whose condition is never true, so it lasts the full 1.5 s. A late send
    // caused by creating the deck would otherwise pass for the one the binding causes.
    const int before = projects.size();

    // The dialog is modal and runs its own event loop inside trigger(), so the timer must be
    // running beforehand. Each tick looks for the dialog and stops the timer once it is there, so
    // the dialog is accepted once.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *d = qobject_cast<MultiSelectorDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        driver.stop();
        for (int i = 0; i < d->listWidget->count(); ++i)
            if (d->listWidget->item(i)->text() == QLatin1String("stage"))
                d->listWidget->item(i)->setCheckState(Qt::Unchecked);
        d->accept();
    });
    driver.start();
    bind->trigger();
    ASSERT_TRUE(waitFor([&] { return projects.size() == before + 1; }, 10000));
    // The choice is stored under the slave's id as a serialized set of the sources it goes
    // without, so unchecking "stage" puts the deck's id in.
    QDataStream in(props.valueOf(peer.id, QStringLiteral("SKIP_SAVE_SET")));
    QSet<QString> skipped;
    in >> skipped;
    EXPECT_EQ(skipped, QSet<QString>() << deck->id());
    // The slave's project is the smaller by the deck it goes without.
    ProjectSync *sync = context->projectSync();
    ASSERT_NE(sync, nullptr);
    // A fresh random id has no such set, so its project still holds the deck and serves as the
    // full size to compare with.
    EXPECT_LT(projects.last().size(), sync->serializeProjectFor(QUuid::createUuid()).size());

    delete window;
    window = nullptr;
    KovraNetworkController::setProcessConfig({});
}
