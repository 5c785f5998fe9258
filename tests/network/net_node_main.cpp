// A network node for the namespace tests: runs one controller with the
// protocol's real ports and broadcast address inside whatever network
// namespace it was started in, and reports on stdout what it sees.
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "network/networkcommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimer>

#include <cstdio>

using namespace kovra;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addOptions({{"uuid", "entity UUID", "uuid"},
                    {"role", "master or slave", "role"},
                    {"slave", "slave to drive (master only)", "uuid"},
                    {"announce-ms", "announce period", "ms", "2500"},
                    {"expire-ms", "silence before a node is dropped", "ms", "60000"},
                    {"send-bytes", "acknowledged payload for the slave once attached", "n", "0"}});
    cli.process(app);

    auto settings = std::make_shared<MemoryNetworkSettings>();
    settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), cli.value("uuid"));
    NetworkControllerConfig config;
    config.settings = settings;
    config.timings.announceMs = cli.value("announce-ms").toInt();
    config.timings.entityTimeoutMs = cli.value("expire-ms").toInt();
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    KovraNetworkController ctl(config);
    const bool master = cli.value("role") == QLatin1String("master");
    ctl.setEntity(cli.value("role"), QUuid(), master ? net::kFlagMaster : net::kFlagSlave, 7555);

    auto say = [](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    const int sendBytes = cli.value("send-bytes").toInt();
    bool sent = false;
    QObject::connect(&ctl, &KovraNetworkController::slaveAttached, &app, [&](QUuid id) {
        say("attached " + id.toString());
        if (sendBytes > 0 && !sent) {
            sent = true;
            QByteArray payload(sendBytes, Qt::Uninitialized);
            for (int i = 0; i < sendBytes; ++i)
                payload[i] = char(i * 131 % 251);
            ctl.sendCommand(id, ctl.command(CmdProject), payload, true);
        }
    });
    QObject::connect(&ctl, &KovraNetworkController::sendFinished, &app,
                     [&](uint, int result) { say("finished " + QString::number(result)); });
    QObject::connect(ctl.command(CmdProject), &NetworkCommand::doit, &app,
                     [&](QUuid from, QByteArray data) {
                         say("received " + from.toString() + " " + QString::number(data.size()) + " "
                             + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
                     });
    ctl.setEnabled(true);
    if (master) {
        NetworkSlaveInfo slave;
        slave.uuid = QUuid::fromString(cli.value("slave"));
        ctl.setSlaves({slave});
    }
    say("ready " + ctl.entityId().toString() + " " + ctl.hostAddress().toString());

    QUuid lastMaster;
    QStringList lastEntities;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (ctl.masterId() != lastMaster) {
            lastMaster = ctl.masterId();
            say("master " + lastMaster.toString());
        }
        QStringList ids;
        for (const QUuid &id : ctl.entities().keys())
            ids << id.toString();
        ids.sort();
        if (ids != lastEntities) {
            lastEntities = ids;
            say("entities " + ids.join(' '));
        }
    });
    poll.start(10);
    return app.exec();
}
