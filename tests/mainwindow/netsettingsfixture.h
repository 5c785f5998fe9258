/*
 * Reads the peer table into plain values, finds and clicks its buttons, writes master projects to
 * load, and brings up a main window that talks to node programs over an isolated network. The
 * fixture puts the test process into the first namespace before the window exists, and starts
 * peers in the second on request. Tests then poll rowsOf() for the state they expect and act
 * through buttonOf() and click().
 */
#pragma once
// The "Network control" window of the real main window, with the editor's
// own controller inside a network namespace of the test's own and the peers
// (node programs) in a second one.
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QApplication>
#include <QDataStream>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QUdpSocket>

#include "netsync/machineiddialog.h"
#include "netsync/networksettingsform.h"
#include "netsync/projectsync.h"
#include "network/netnstestsupport.h"
#include "network/nettestnode.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/editors.h"
#include "project/project.h"
#include "support/testutil.h"

namespace kovra::test {

// The main window fixture, driven by hand inside the namespace fixture.
struct Window : MainWindowTest
{
    // gtest declares this pure virtual; the empty body lets the fixture be a plain member, with
    // SetUp() and TearDown() called by hand.
    void TestBody() override {}
};

struct TableRow
{
    QString name, status, ip, osc, version;
    QStringList buttons;  // action cell captions in order
    QStringList disabled; // those not enabled
    QStringList tips;     // status tips of the buttons that have one
    bool nameEnabled = false;
    bool hasAction = false;
};

inline QString cellText(QTableWidget *t, int row, int column)
{
    QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QString();
}

// Six columns mean the master's table, whose action cell in column 2 pushes the address to 3, OSC
// to 4 and version to 5; otherwise these are 2, 3 and 4 and no actions are read.
inline QList<TableRow> rowsOf(QTableWidget *t)
{
    const bool master = t->columnCount() == 6;
    const int ip = master ? 3 : 2;
    QList<TableRow> rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        TableRow row;
        auto *header = qobject_cast<DeckHeaderWidget *>(t->cellWidget(r, 0));
        row.name = header ? header->title() : QString();
        row.nameEnabled = header && header->isEnabled();
        row.status = cellText(t, r, 1);
        row.ip = cellText(t, r, ip);
        row.osc = cellText(t, r, ip + 1);
        row.version = cellText(t, r, ip + 2);
        // An action cell without buttons still sets hasAction, so the two cases can be told apart.
        if (QWidget *cell = master ? t->cellWidget(r, 2) : nullptr) {
            row.hasAction = true;
            for (ButtonWidget *b : cell->findChildren<ButtonWidget *>()) {
                row.buttons << b->text();
                if (!b->isEnabled())
                    row.disabled << b->text();
                if (!b->statusTip().isEmpty())
                    row.tips << b->text() + ": " + b->statusTip();
            }
        }
        rows << row;
    }
    return rows;
}

inline int rowNamed(QTableWidget *t, const QString &name)
{
    for (int r = 0; r < t->rowCount(); ++r) {
        auto *header = qobject_cast<DeckHeaderWidget *>(t->cellWidget(r, 0));
        if (header && header->title() == name)
            return r;
    }
    return -1;
}

// Null when the row, its cell or the caption is missing; click() turns that into a test failure.
inline ButtonWidget *buttonOf(QTableWidget *t, const QString &rowName, const QString &caption)
{
    const int r = rowNamed(t, rowName);
    QWidget *cell = r >= 0 ? t->cellWidget(r, 2) : nullptr;
    if (!cell)
        return nullptr;
    for (ButtonWidget *b : cell->findChildren<ButtonWidget *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

inline void click(ButtonWidget *b)
{
    // A fatal assertion leaves only this helper; the calling test runs on.
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

// Six ff bytes, then the address 16 times: 12 + 16 * 12 = 204 digits. "AA:BB:CC:DD:EE:FF" goes in
// as "aabbccddeeff"; only colons are stripped.
inline QString wakeOnLanHex(const QString &mac)
{
    QString hex = QStringLiteral("ffffffffffff");
    for (int i = 0; i < 16; ++i)
        hex += mac.toLower().remove(':');
    return hex;
}

// A master project of one red slice with the network on, these slaves and
// no automatic Wake-on-LAN; `more` adds to it.
inline bool writeNetworkMasterProject(const QString &file, const QString &folder, const QList<NetworkSlaveInfo> &slaves,
                                      const std::function<void(Project *)> &more = {})
{
    return writeImageProject(file, folder, {{QRectF(0, 0, 1, 1), Qt::red}}, [&](Project *p) {
        ProjectProperties &props = p->properties();
        props.group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
        props.current()->values.insert(QStringLiteral("NETWORK_MASTER"), true);
        props.current()->values.insert(QStringLiteral("AUTO_SEND_WOL"), false);
        // Runs last, so it can also override the settings made above.
        props.group(QUuid()).datas.insert(QStringLiteral("NETWORK_SLAVES2"), ProjectSync::writeSlaveList(slaves));
        if (more)
            more(p);
    });
}

class NetworkSettingsWindow : public NetNamespaces
{
protected:
    void SetUp() override
    {
        NetNamespaces::SetUp();
        // A skip or fatal failure in the base returns only from the base's SetUp().
        if (IsSkipped() || HasFatalFailure())
            return;
        // Wake-on-LAN goes to the limited broadcast, which needs a route.
        QString error;
        ASSERT_TRUE(runIp({"-n", m_a, "route", "add", "default", "dev", "kva" + QString::number(getpid())}, &error))
            << error.toStdString();
        KovraNetworkController::stopNetworkController();
        // A socket belongs to the namespace its thread is in when it is created, so this precedes
        // the window's setup.
        ASSERT_TRUE(inside.enter(m_a));
        NetworkControllerConfig config;
        config.timings.announceMs = 300;
        // Leaves room for about 13 announcements at 300 ms; peer() passes the same two timings to
        // the nodes.
        config.timings.entityTimeoutMs = 4000;
        config.timings.changeNoticeMs = 100;
        config.maxIncomingMessage = 1 << 20;
        KovraNetworkController::setProcessConfig(config);
        w.SetUp();
    }
    void TearDown() override
    {
        // After an early return from SetUp() there is no window to take down.
        if (w.context) {
            delete w.window;
            // Cleared so that the window fixture's own teardown finds no dangling pointer.
            w.window = nullptr;
            w.TearDown();
        }
        KovraNetworkController::stopNetworkController();
        // The configuration is process-wide, so the defaults are put back for later tests.
        KovraNetworkController::setProcessConfig({});
        peers.clear();
        NetNamespaces::TearDown();
    }
    // The reference stays good when more peers are added, since each node has its own heap
    // allocation; it ends with TearDown().
    NodeProcess &peer(const QStringList &args)
    {
        peers.push_back(std::make_unique<NodeProcess>());
        peers.back()->start(m_b, args + QStringList{"--announce-ms", "300", "--expire-ms", "4000"});
        return *peers.back();
    }

    // Declared first, so it is destroyed after the window and the peers.
    InNamespace inside;
    Window w;
    std::vector<std::unique_ptr<NodeProcess>> peers;
};

} // namespace kovra::test
