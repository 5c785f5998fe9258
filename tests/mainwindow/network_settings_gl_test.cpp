// The network settings window of the real main window: a master drives the
// watchdog, the slave editor and the Wake-on-LAN listener of the second
// namespace from its table.
#include "netsettingsfixture.h"

using namespace kovra;
using namespace kovra::test;

TEST_F(NetworkSettingsWindow, MasterDrivesSlavesAndWatchdogsFromTheTable)
{
    const QString watchdogId = QUuid::createUuid().toString();
    const QString stageId = QUuid::createUuid().toString();
    const QUuid farId = QUuid::createUuid();
    NodeProcess &watchdog = peer({"--uuid", watchdogId, "--role", "watchdog", "--name", "obs"});
    NodeProcess &wol = peer({"--listen-udp", "9"});
    ASSERT_TRUE(waitFor([&] { return watchdog.saw("ready " + watchdogId + " 10.203.0.2") && wol.saw("listening"); },
                        20000)) << watchdog.lines.join('\n').toStdString();

    // A master project that knows two slaves: "stage" on the watchdog's
    // machine and "far", which never comes.
    NetworkSlaveInfo stage, far;
    stage.name = QStringLiteral("stage");
    stage.uuid = QUuid::fromString(stageId);
    stage.macText = QStringLiteral("02:00:00:00:00:02");
    stage.address = QHostAddress(QStringLiteral("10.203.0.2"));
    far.name = QStringLiteral("far");
    far.uuid = farId;
    far.macText = QStringLiteral("02:00:00:00:00:77");
    far.address = QHostAddress(QStringLiteral("10.203.0.9"));
    const QString file = w.dir.filePath(QStringLiteral("master.kva"));
    ASSERT_TRUE(writeNetworkMasterProject(file, w.dir.path(), {stage, far}, [](Project *p) {
        p->properties().setValue(QStringLiteral("NETWORK_NAME"), QStringLiteral("front"));
    }));
    w.make();
    ASSERT_TRUE(w.showReady());
    ASSERT_TRUE(w.project()->load(file, false));

    // F9 makes the window; the status bar's button shows the same one again.
    QTest::keyClick(w.window, Qt::Key_F9);
    auto *form = qobject_cast<NetworkSettingsForm *>(w.context->networkSettingsWindow());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Network control");
    form->hide();
    QPushButton *networkButton = nullptr;
    for (QPushButton *b : w.window->findChildren<QPushButton *>())
        if (b->statusTip() == QLatin1String("KOVRA 2 Network settings, Shortcut F9."))
            networkButton = b;
    ASSERT_NE(networkButton, nullptr);
    QTest::mouseClick(networkButton, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(w.context->networkSettingsWindow(), form);
    EXPECT_FALSE(form->findChild<QCheckBox *>("checkBoxAutoSendWOL")->isChecked());
    EXPECT_EQ(form->findChild<QLineEdit *>("lineEditName")->text(), "front");
    EXPECT_TRUE(form->findChild<QRadioButton *>("radioButtonMaster")->isChecked());
    // The interface box lists the namespace's one interface, current.
    auto *interfaces = form->findChild<QComboBox *>("comboBox_IPaddr");
    ASSERT_NE(interfaces, nullptr);
    ASSERT_EQ(interfaces->count(), 1);
    EXPECT_TRUE(interfaces->currentText().startsWith("10.203.0.1 [")) << interfaces->currentText().toStdString();
    EXPECT_TRUE(interfaces->currentText().endsWith("]"));
    EXPECT_EQ(interfaces->currentText().size(), QString("10.203.0.1 [AA:BB:CC:DD:EE:FF]").size());
    auto *table = form->findChild<QTableWidget *>("tableWidget");
    auto *labelMode = form->findChild<QLabel *>("labelMode");
    ASSERT_NE(table, nullptr);

    const QStringList watchdogButtons{"Start slave", "PC Rst", "PC Off", "Update"};
    const QStringList slaveButtons{"Detach", "Refresh", "Restart", "Stop", "PC Rst", "PC Off", "Update"};
    const QStringList offTips{"Restart: KOVRA Observer is not running", "Stop: KOVRA Observer is not running",
                              "PC Rst: KOVRA Observer is not running.", "PC Off: KOVRA Observer is not running.",
                              "Update: KOVRA Observer is not running."};
    struct Expected {
        QString name, status, ip, osc;
        bool hasAction, nameEnabled;
        QStringList buttons, disabled, tips;
    };
    auto check = [&](const QList<Expected> &expected) {
        const QList<TableRow> rows = rowsOf(table);
        if (rows.size() != expected.size())
            return false;
        for (const Expected &e : expected) {
            bool found = false;
            for (const TableRow &r : rows) {
                if (r.name != e.name)
                    continue;
                found = r.status == e.status && r.ip == e.ip && r.osc == e.osc && r.hasAction == e.hasAction
                    && r.nameEnabled == e.nameEnabled && r.buttons == e.buttons && r.disabled == e.disabled
                    && r.tips == e.tips;
            }
            if (!found)
                return false;
        }
        return rows.first().status == QLatin1String("Current");
    };
    auto dump = [&] {
        QString text;
        for (const TableRow &r : rowsOf(table))
            text += r.name + " | " + r.status + " | " + r.ip + " | " + r.osc + " | " + r.buttons.join(',') + " | off:"
                + r.disabled.join(',') + " | tips:" + r.tips.join(',') + "\n";
        return text.toStdString();
    };

    // The watchdog runs, the stage editor does not: its watchdog row, its
    // offline row with the watchdog's buttons on, and far's with them off.
    const QList<Expected> beforeStage{
        {"front", "Current", "10.203.0.1", QString::number(w.oscPort), false, false, {}, {}, {}},
        {"obs", "Observer", "10.203.0.2", "N/A", true, false, watchdogButtons, {}, {}},
        {"stage(offline)", "Slave", "10.203.0.2", "", true, true, slaveButtons, {"Refresh"}, {}},
        {"far(offline)", "Slave", "10.203.0.9", "", true, true, slaveButtons,
         {"Refresh", "Restart", "Stop", "PC Rst", "PC Off", "Update"}, offTips},
    };
    ASSERT_TRUE(waitFor([&] { return check(beforeStage); }, 30000)) << dump();
    EXPECT_EQ(labelMode->text(), "The number of attached slaves: 2");
    EXPECT_TRUE(labelMode->isVisible());
    EXPECT_EQ(table->columnCount(), 6);
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "Action");
    EXPECT_EQ(table->cellWidget(0, 2), nullptr);
    // This node first, then ascending addresses.
    quint32 last = 0;
    for (int r = 1; r < table->rowCount(); ++r) {
        const quint32 a = table->item(r, 3)->data(NetworkSettingsForm::kSortRole).toUInt();
        EXPECT_GE(a, last) << dump();
        last = a;
    }

    // Every watchdog button reaches the watchdog with its code.
    const QString self = KovraNetworkController::instance()->entityId().toString();
    const struct {
        const char *row, *button;
        int code;
    } watchdogClicks[] = {{"obs", "Start slave", 4096}, {"obs", "PC Rst", 4102}, {"obs", "PC Off", 8191},
                          {"stage(offline)", "Restart", 4098}, {"stage(offline)", "Stop", 4100}};
    for (const auto &c : watchdogClicks) {
        SCOPED_TRACE(c.button);
        click(buttonOf(table, c.row, c.button));
        EXPECT_TRUE(waitFor([&] { return watchdog.saw(QStringLiteral("got %1 %2 0").arg(c.code).arg(self)); }, 20000))
            << watchdog.lines.join('\n').toStdString();
    }

    // "Update" before any installer: the cancelled dialog sends nothing.
    ModalAnswerer answers;
    click(buttonOf(table, "obs", "Update"));
    EXPECT_TRUE(waitFor([&] { return answers.texts.contains("file dialog: Choice the KOVRA 2 update file."); }, 20000));
    const int offsBefore = watchdog.lines.count(QStringLiteral("got 8191 %1 0").arg(self));
    click(buttonOf(table, "obs", "PC Off"));
    ASSERT_TRUE(waitFor([&] {
        watchdog.pump();
        return watchdog.lines.count(QStringLiteral("got 8191 %1 0").arg(self)) > offsBefore;
    }, 20000));
    EXPECT_TRUE(watchdog.lines.filter("got 4104").isEmpty()) << watchdog.lines.join('\n').toStdString();

    // An installer that cannot be read, and one too large for a message.
    auto *updateFile = form->findChild<QLineEdit *>("lineEditUpdateFile");
    const QString unreadable = w.dir.filePath("folder.msi");
    ASSERT_TRUE(QDir().mkpath(unreadable));
    form->setInstallFile(unreadable);
    EXPECT_EQ(updateFile->text(), "can't open file...");
    EXPECT_TRUE(form->installName().isEmpty());
    const QString large = w.dir.filePath("large.msi");
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray((1 << 20) + 1, 'x'));
    }
    form->setInstallFile(large);
    EXPECT_EQ(updateFile->text(), "file too large (1 MB at most)...");
    EXPECT_TRUE(form->installName().isEmpty());
    // A good one is asked for by "Update" and sent to the watchdog.
    const QString good = w.dir.filePath("kovra-update.msi");
    const QByteArray goodBytes(3000, 'k');
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(goodBytes);
    }
    answers.answerFile(good);
    click(buttonOf(table, "stage(offline)", "Update"));
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << QStringLiteral("kovra-update.msi") << goodBytes;
    }
    EXPECT_TRUE(waitFor([&] { return watchdog.saw(QStringLiteral("got 4104 %1 %2").arg(self).arg(payload.size())); },
                        20000)) << watchdog.lines.join('\n').toStdString();
    EXPECT_EQ(updateFile->text(), "kovra-update.msi");
    // "Browse..." takes another; "Update" then sends it without asking.
    const QString second = w.dir.filePath("second.msi");
    {
        QFile f(second);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 's'));
    }
    answers.answerFile(second);
    QTest::mouseClick(form->findChild<QPushButton *>("pushButtonBrowseUpdate"), Qt::LeftButton);
    EXPECT_EQ(updateFile->text(), "second.msi");
    const int dialogs = answers.texts.size();
    click(buttonOf(table, "obs", "Update"));
    payload.clear();
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out << QStringLiteral("second.msi") << QByteArray(100, 's');
    }
    EXPECT_TRUE(waitFor([&] { return watchdog.saw(QStringLiteral("got 4104 %1 %2").arg(self).arg(payload.size())); },
                        20000)) << watchdog.lines.join('\n').toStdString();
    EXPECT_EQ(answers.texts.size(), dialogs);

    // The stage editor comes: one live row at the watchdog's address.
    NodeProcess &slave = peer({"--uuid", stageId, "--role", "slave", "--name", "stage"});
    const QList<Expected> withStage{
        {"front", "Current", "10.203.0.1", QString::number(w.oscPort), false, false, {}, {}, {}},
        {"stage", "Slave", "10.203.0.2", "7555", true, true, slaveButtons, {}, {}},
        {"far(offline)", "Slave", "10.203.0.9", "", true, true, slaveButtons,
         {"Refresh", "Restart", "Stop", "PC Rst", "PC Off", "Update"}, offTips},
    };
    ASSERT_TRUE(waitFor([&] { return check(withStage); }, 30000)) << dump();
    ASSERT_TRUE(waitFor([&] { return slave.saw("master " + self); }, 20000));

    // Refresh sends the project, a click on the name flashes the output.
    const int projectsBefore = slave.lines.filter("got 257 " + self).size();
    click(buttonOf(table, "stage", "Refresh"));
    EXPECT_TRUE(waitFor([&] {
        slave.pump();
        return slave.lines.filter("got 257 " + self).size() > projectsBefore;
    }, 20000));
    auto *stageHeader = qobject_cast<DeckHeaderWidget *>(table->cellWidget(rowNamed(table, "stage"), 0));
    ASSERT_NE(stageHeader, nullptr);
    QTest::mouseClick(stageHeader, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));
    EXPECT_TRUE(waitFor([&] { return slave.saw("got 289 " + self + " 0"); }, 20000)) << slave.lines.join('\n').toStdString();

    // Renaming the slave stores its name in its own group and sends the project.
    const int projectsBeforeName = slave.lines.filter("got 257 " + self).size();
    // The wait may have rebuilt the table.
    stageHeader = qobject_cast<DeckHeaderWidget *>(table->cellWidget(rowNamed(table, "stage"), 0));
    ASSERT_NE(stageHeader, nullptr);
    stageHeader->startEdit();
    ASSERT_NE(stageHeader->nameEditor(), nullptr);
    stageHeader->nameEditor()->setText(QStringLiteral("stage left"));
    stageHeader->editingNameFinished();
    QDataStream name(w.project()->properties().valueOf(QUuid::fromString(stageId), QStringLiteral("NETWORK_NAME")));
    QString stored;
    name >> stored;
    EXPECT_EQ(stored, "stage left");
    EXPECT_TRUE(waitFor([&] {
        slave.pump();
        return slave.lines.filter("got 257 " + self).size() > projectsBeforeName;
    }, 20000));

    // Detach reaches the slave, which then offers "Attach". Its row keeps
    // the new title until a rebuild names it as it announces itself.
    click(buttonOf(table, rowNamed(table, "stage left") >= 0 ? "stage left" : "stage", "Detach"));
    EXPECT_TRUE(waitFor([&] {
        return slave.saw("got 3 " + self + " 0") || slave.saw("master {00000000-0000-0000-0000-000000000000}");
    }, 20000)) << slave.lines.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return buttonOf(table, "stage", "Attach") != nullptr; }, 20000)) << dump();
    // "Attach" takes it back.
    click(buttonOf(table, "stage", "Attach"));
    EXPECT_TRUE(waitFor([&] { return slave.pump(), slave.lines.count("master " + self) == 2; }, 20000))
        << slave.lines.join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return buttonOf(table, "stage", "Detach") != nullptr; }, 20000)) << dump();

    // Live mode locks what would disturb the show, and lets go again.
    QAction *live = w.action("actionLiveMode");
    ASSERT_NE(live, nullptr);
    auto stageDisabled = [&] {
        for (const TableRow &r : rowsOf(table))
            if (r.name == QLatin1String("stage"))
                return r.disabled;
        return QStringList{"no row"};
    };
    live->trigger();
    ASSERT_TRUE(w.project()->showMode());
    EXPECT_TRUE(waitFor([&] { return stageDisabled() == QStringList{"Detach", "Stop", "Update"}; }, 20000)) << dump();
    live->trigger();
    EXPECT_TRUE(waitFor([&] { return stageDisabled().isEmpty(); }, 20000)) << dump();

    // "Send WOL" wakes the one offline slave on port 9, with its MAC.
    auto *sendWol = form->findChild<QPushButton *>("pushButtonWakeUpLan");
    QTest::mouseClick(sendWol, Qt::LeftButton);
    const QString farPacket = "udp " + wakeOnLanHex(far.macText);
    EXPECT_TRUE(waitFor([&] { return wol.saw(farPacket); }, 20000)) << wol.lines.join('\n').toStdString();
    EXPECT_EQ(wol.lines, (QStringList{"listening", farPacket}));

    // As a slave the table drops its Action column, and "Send WOL" sends
    // nothing: the marker sent after it is the next datagram to arrive.
    form->findChild<QRadioButton *>("radioButtonSlave")->click();
    EXPECT_FALSE(w.project()->isNetworkMaster());
    ASSERT_TRUE(waitFor([&] { return table->columnCount() == 5; }, 20000));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "IP");
    EXPECT_EQ(cellText(table, 0, 2), "10.203.0.1");
    EXPECT_EQ(cellText(table, 0, 1), "Current");
    EXPECT_TRUE(labelMode->text() == "Not attached" || labelMode->text().startsWith("Attached to: "))
        << labelMode->text().toStdString();
    QTest::mouseClick(sendWol, Qt::LeftButton);
    QUdpSocket marker;
    marker.writeDatagram(QByteArray("marker"), QHostAddress(QStringLiteral("10.203.0.2")), 9);
    const QString markerLine = "udp " + QString::fromLatin1(QByteArray("marker").toHex());
    EXPECT_TRUE(waitFor([&] { return wol.saw(markerLine); }, 20000));
    EXPECT_EQ(wol.lines, (QStringList{"listening", farPacket, markerLine}));

    // "Auto-send WOL" is stored in the project at once.
    auto *autoWol = form->findChild<QCheckBox *>("checkBoxAutoSendWOL");
    autoWol->click();
    EXPECT_EQ(w.project()->properties().current()->values.value("AUTO_SEND_WOL"), QVariant(true));

    // This node's name: stored, announced, and cut to the field by the controller.
    QSignalSpy renamed(w.project(), &Project::networkNameChanged);
    auto *nameEdit = form->findChild<QLineEdit *>("lineEditName");
    nameEdit->setText(QString(64, QLatin1Char('n')));
    QMetaObject::invokeMethod(nameEdit, "editingFinished");
    EXPECT_EQ(renamed.count(), 1);
    EXPECT_EQ(w.project()->networkName(), QString(64, QLatin1Char('n')));
    EXPECT_TRUE(waitFor([&] { return rowsOf(table).value(0).name == QString(63, QLatin1Char('n')); }, 20000)) << dump();

    // A master that attaches this slave is named in labelMode.
    NodeProcess &boss = peer({"--uuid", QUuid::createUuid().toString(), "--role", "master", "--name", "boss",
                              "--slave", self});
    EXPECT_TRUE(waitFor([&] { return labelMode->text() == "Attached to: boss"; }, 30000))
        << labelMode->text().toStdString() << "\n" << boss.lines.join('\n').toStdString();

    // The master gone from the table, labelMode says so.
    boss.process.kill();
    EXPECT_TRUE(waitFor([&] { return labelMode->text() == "Attached to: Not found"; }, 30000))
        << labelMode->text().toStdString();

    // A master again, the controller wakes the offline slave by itself.
    form->findChild<QRadioButton *>("radioButtonMaster")->click();
    EXPECT_TRUE(waitFor([&] { return wol.pump(), wol.lines.count(farPacket) >= 3; }, 20000))
        << wol.lines.join('\n').toStdString();

    // Switched off: no rows, a disabled table, no labelMode; the headers
    // still follow the controller's role.
    form->findChild<QCheckBox *>("checkBoxEnable")->click();
    EXPECT_FALSE(w.project()->isNetworkEnabled());
    EXPECT_TRUE(waitFor([&] { return table->rowCount() == 0; }, 20000));
    EXPECT_FALSE(table->isEnabled());
    EXPECT_FALSE(labelMode->isVisible());
    EXPECT_EQ(table->columnCount(), 6);
}

