// The real main window as a network slave (this process, in one network
// namespace) under floods from a second address in the other: forged
// fragments, node identities and its master's identity, then well-formed
// commands from a node that is not its master. Its memory, its main thread
// and its real master's overlay are what the test watches.
#include "netsettingsfixture.h"
#include "core/datastream.h"

#include <QFile>

using namespace kovra;
using namespace kovra::test;


TEST_F(NetworkSettingsWindow, AFloodLeavesTheSlaveEditorBoundedAndItsMasterServed)
{
    ASSERT_TRUE(runIp({"-n", m_b, "addr", "add", "10.203.0.3/24", "dev", m_vb}));
    SettingsStore *store = SettingsStore::instance();
    const QUuid slaveId = QUuid::createUuid();
    store->setValue(QStringLiteral("KovraNetworkEntityUuid"), slaveId.toString());
    constexpr int kHeldPerSender = 8 << 20, kHeld = 24 << 20;
    store->setValue(QStringLiteral("NET_MAX_HELD_BYTES_PER_SENDER"), kHeldPerSender);
    store->setValue(QStringLiteral("NET_MAX_HELD_BYTES"), kHeld);
    store->setValue(QStringLiteral("NET_MAX_FRAGMENTS_PER_SENDER"), 20000);

    w.make();
    ASSERT_TRUE(w.showReady());
    QTest::keyClick(w.window, Qt::Key_F9);
    auto *form = qobject_cast<NetworkSettingsForm *>(w.context->networkSettingsWindow());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->findChild<QRadioButton *>("radioButtonSlave")->isChecked());
    auto *enable = form->findChild<QCheckBox *>("checkBoxEnable");
    QTest::mouseClick(enable, Qt::LeftButton, Qt::NoModifier, QPoint(8, enable->height() / 2));
    ASSERT_TRUE(w.project()->isNetworkEnabled());
    form->hide();
    KovraNetworkController *net = KovraNetworkController::instance();
    ASSERT_EQ(net->entityId(), slaveId);

    // The master attaches the slave.
    const QUuid masterId = QUuid::createUuid();
    const QStringList asMaster{"--uuid", masterId.toString(), "--role", "master", "--slave", slaveId.toString()};
    NodeProcess &master = peer(asMaster);
    ASSERT_TRUE(waitFor([&] { return net->masterId() == masterId; }, 30000)) << master.lines.join('\n').toStdString();

    // The main thread's own worst lateness, before any flood.
    MainThreadWatch quiet;
    waitFor([] { return false; }, 2000);
    const qint64 quietLateMs = quiet.worstLateMs;
    quiet.tick.stop();

    // The hostile mix, then well-formed cursor commands from a node that is
    // not the master. Each time the master (a second process of it, from
    // its address) sends an overlay of one dot more, seconds into the flood.
    const QStringList modes{"forged", "cursor"};
    for (int round = 0; round < modes.size(); ++round) {
        SCOPED_TRACE(modes[round].toStdString());
        const QString overlay = w.dir.filePath(QStringLiteral("overlay%1.bin").arg(round));
        {
            QFile f(overlay);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QDataStream out(&f);
            pinStreamVersion(out);
            out << qint32(round + 1);
            for (int dot = 0; dot <= round; ++dot)
                out << qint32(1) << QPointF(0.3 + 0.1 * dot, 0.5) << QPointF(3, 3) << QColor(Qt::red);
        }
        const qint64 beforeKb = residentKb();
        const int threadsBefore = threadCount();
        MainThreadWatch watch;
        NodeProcess &sender = peer(asMaster + QStringList{"--command", "33", "--target", slaveId.toString(),
                                                          "--payload-file", overlay, "--send-after-ms", "4000"});
        QProcess flood;
        flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        flood.start(QStringLiteral("ip"), {"netns", "exec", m_b, "python3", QStringLiteral(KOVRA_FLOOD_PEER), "--bind",
                                           "10.203.0.3", "--target", "10.203.0.1", "--seconds", "8", "--mode",
                                           modes[round], "--spoof", masterId.toString()});
        ASSERT_TRUE(flood.waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return w.project()->overlayGraphics().size() == round + 1; }, 30000))
            << sender.lines.join('\n').toStdString();
        EXPECT_TRUE(waitFor([&] { return sender.saw("finished 1"); }, 10000));
        ASSERT_TRUE(waitFor([&] { return flood.state() == QProcess::NotRunning; }, 30000));
        const QString flooded = QString::fromLocal8Bit(flood.readAllStandardOutput()).trimmed();
        ASSERT_TRUE(flooded.startsWith("flooded ")) << flooded.toStdString();
        watch.tick.stop();
        sender.process.kill();
        sender.process.waitForFinished(5000);

        const qint64 growthKb = watch.peakKb - beforeKb;
        std::printf("%s flood of the editor: %s datagrams, resident growth %lld KiB, worst main-thread lateness "
                    "%lld ms (%lld ms without the flood)\n",
                    qPrintable(modes[round]), qPrintable(flooded.mid(8)), static_cast<long long>(growthKb),
                    static_cast<long long>(watch.worstLateMs), static_cast<long long>(quietLateMs));
        EXPECT_LT(growthKb, (kHeld >> 10) + 32 * 1024);
        EXPECT_LT(watch.worstLateMs, quietLateMs + 250);
        EXPECT_EQ(threadCount(), threadsBefore);
        // Still its master's slave: the forged detach was no detach.
        EXPECT_EQ(net->masterId(), masterId);
        EXPECT_EQ(QHostAddress(net->entityInfo(masterId).sourceAddress), QHostAddress(QStringLiteral("10.203.0.2")));
    }
}
