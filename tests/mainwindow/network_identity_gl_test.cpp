// The instance identity dialog, opened from the network settings window of
// the real main window; a peer in the second namespace reads the identity.
#include "netsettingsfixture.h"

#include <QSettings>

using namespace kovra;
using namespace kovra::test;

// "Instance's ID": Save stores the UUIDs the fields hold and keeps a stored
// one whose field is no UUID; the next set-up of the network announces the
// new identity, which the peer reads from the announce.
TEST_F(NetworkSettingsWindow, InstanceIdentityRenewsOnTheNetwork)
{
    SettingsStore *store = SettingsStore::instance();
    const QUuid oldKovra = QUuid::createUuid(), oldObserver = QUuid::createUuid();
    store->setValue(QStringLiteral("KovraNetworkEntityUuid"), oldKovra.toString());
    store->setValue(QStringLiteral("ObserverNetworkEntityUuid"), oldObserver.toString());
    const QString peerId = QUuid::createUuid().toString();
    NodeProcess &other = peer({"--uuid", peerId, "--role", "slave"});
    ASSERT_TRUE(waitFor([&] { return other.saw("ready " + peerId + " 10.203.0.2"); }, 20000));

    w.make();
    ASSERT_TRUE(w.showReady());
    QTest::keyClick(w.window, Qt::Key_F9);
    auto *form = qobject_cast<NetworkSettingsForm *>(w.context->networkSettingsWindow());
    ASSERT_NE(form, nullptr);
    auto *enable = form->findChild<QCheckBox *>("checkBoxEnable");
    enable->click();
    ASSERT_TRUE(w.project()->isNetworkEnabled());
    ASSERT_TRUE(waitFor([&] { return other.lastStartingWith("entities ").contains(oldKovra.toString()); }, 20000))
        << other.lines.join('\n').toStdString();

    auto *idButton = form->findChild<QPushButton *>("pushButton");
    ASSERT_NE(idButton, nullptr);
    auto runDialog = [&](const std::function<void(MachineIDDialog *)> &steps) {
        return withModalDialog<MachineIDDialog>([&] { idButton->click(); }, steps);
    };
    auto button = [](MachineIDDialog *d, QDialogButtonBox::StandardButton which) {
        return d->findChild<QDialogButtonBox *>("buttonBox")->button(which);
    };

    // Cancel after "Generate new" keeps both.
    ASSERT_TRUE(runDialog([&](MachineIDDialog *d) {
        EXPECT_EQ(d->windowTitle(), "Instance's ID");
        EXPECT_EQ(d->kovraId(), oldKovra.toString());
        EXPECT_EQ(d->observerId(), oldObserver.toString());
        d->findChild<QPushButton *>("pushButton_kovra")->click();
        EXPECT_NE(d->kovraId(), oldKovra.toString());
        EXPECT_EQ(d->observerId(), oldObserver.toString());
        button(d, QDialogButtonBox::Cancel)->click();
    }));
    EXPECT_EQ(store->value("KovraNetworkEntityUuid").toString(), oldKovra.toString());
    EXPECT_EQ(store->value("ObserverNetworkEntityUuid").toString(), oldObserver.toString());

    // Save: a new editor UUID, typed without braces; the watchdog's text is
    // no UUID and its stored value stays.
    const QUuid newKovra = QUuid::createUuid();
    ASSERT_TRUE(runDialog([&](MachineIDDialog *d) {
        d->setKovraId(newKovra.toString(QUuid::WithoutBraces));
        d->setObserverId(QStringLiteral("not-a-uuid"));
        button(d, QDialogButtonBox::Save)->click();
    }));
    EXPECT_EQ(store->value("KovraNetworkEntityUuid").toString(), newKovra.toString());
    EXPECT_EQ(store->value("ObserverNetworkEntityUuid").toString(), oldObserver.toString());

    // The running node keeps its identity until the network is set up again.
    EXPECT_EQ(KovraNetworkController::instance()->entityId(), oldKovra);
    enable->click();
    ASSERT_FALSE(w.project()->isNetworkEnabled());
    enable->click();
    ASSERT_TRUE(w.project()->isNetworkEnabled());
    EXPECT_EQ(KovraNetworkController::instance()->entityId(), newKovra);
    EXPECT_TRUE(waitFor([&] {
        const QString seen = other.lastStartingWith("entities ");
        return seen.contains(newKovra.toString()) && !seen.contains(oldKovra.toString());
    }, 30000)) << other.lines.join('\n').toStdString();

    // A real editor started afterwards over the store as saved (its own OSC
    // port kept) announces the saved identity too.
    enable->click();
    ASSERT_FALSE(w.project()->isNetworkEnabled());
    ASSERT_TRUE(waitFor([&] { return !other.lastStartingWith("entities ").contains(newKovra.toString()); }, 30000));
    EditorProcess editor;
    editor.netns = m_a;
    const QString saved = QSettings(QSettings::NativeFormat, QSettings::UserScope, "TALVENIR", "Kovra2Dravo").fileName();
    QFile::remove(editor.home.settingsFile());
    ASSERT_TRUE(QFile::copy(saved, editor.home.settingsFile()));
    QSettings(editor.home.settingsFile(), QSettings::IniFormat).setValue("OSCINPUTPORT", editor.oscPort);
    editor.home.keepUpdatesOnLoopback();
    editor.start({"--network", "slave", "--disablerestore"});
    EXPECT_TRUE(waitFor([&] { return other.lastStartingWith("entities ").contains(newKovra.toString()); }, 120000))
        << other.lines.join('\n').toStdString() << "\n--\n" << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}
