// A network node for the namespace tests: runs one controller with the
// protocol's real ports and broadcast address inside whatever network
// namespace it was started in, and reports on stdout what it sees.
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QUdpSocket>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace kovra;

// Parses the options and then takes one of three paths, each ending in its own event loop. With
// --listen-udp it prints datagrams in hex, with --raw-to it repeats one encoded datagram, and
// otherwise it enables a controller and reacts to its signals. In the controller path, attach
// signals trigger the project and the test payload, while a 10 ms poll reports changes of master
// and entities and sends --command once its conditions hold. The lambdas share flags that live on
// this stack frame, which stays valid because exec() runs inside it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    // Where a fourth string is given it is a default: value() returns it when the option is
    // absent, while isSet() still says false.
    cli.addOptions({{"uuid", "entity UUID", "uuid"},
                    {"role", "master or slave", "role"},
                    {"slave", "slave to drive (master only)", "uuid"},
                    {"announce-ms", "announce period", "ms", "2500"},
                    {"expire-ms", "silence before a node is dropped", "ms", "60000"},
                    {"send-bytes", "acknowledged payload for the slave once attached", "n", "0"},
                    {"send-after-ms", "wait this long after the attach before sending to the slave", "ms", "0"},
                    {"command", "command code to send to --target once it is heard", "code"},
                    {"target", "entity to send --command to", "uuid"},
                    {"package-name", "--command payload: a file name and", "name"},
                    {"package-file", "the bytes of this file, as a data stream", "file"},
                    {"payload-file", "--command payload: the bytes of this file as they stand", "file"},
                    {"also", "a further command sent right after --command, its payload a file", "code=file"},
                    {"project-file", "a project body sent to --slave once attached, as a master does", "file"},
                    {"send-on-line", "--command waits for a line on standard input as well"},
                    {"raw-to", "send --command unannounced, as one datagram to this IPv4 address", "ip"},
                    {"raw-port", "the port --raw-to sends to", "port", "8364"},
                    {"from", "the IPv4 address --raw-to sends from", "ip"},
                    {"name", "node name", "name"},
                    {"listen-udp", "only print what arrives on this UDP port", "port"}});
    cli.process(app);

    auto say = [](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        // Standard output to a pipe is block buffered, so without the flush a test reading it
        // would wait for lines already printed.
        std::fflush(stdout);
    };
    // A plain listener (the Wake-on-LAN port): "udp <hex>" per datagram.
    if (cli.isSet("listen-udp")) {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress::AnyIPv4, quint16(cli.value("listen-udp").toUInt()))) {
            say("bind failed");
            return 1;
        }
        QObject::connect(&socket, &QUdpSocket::readyRead, &app, [&] {
            // Drain everything pending: readyRead is not emitted again for datagrams that were
            // left unread.
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), d.size());
                say("udp " + d.toHex());
            }
        });
        say("listening");
        return app.exec();
    }

    auto settings = std::make_shared<MemoryNetworkSettings>();
    settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), cli.value("uuid"));
    settings->setValue(QStringLiteral("ObserverNetworkEntityUuid"), cli.value("uuid"));
    NetworkControllerConfig config;
    config.settings = settings;
    config.timings.announceMs = cli.value("announce-ms").toInt();
    config.timings.entityTimeoutMs = cli.value("expire-ms").toInt();
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    KovraNetworkController ctl(config);
    const bool master = cli.value("role") == QLatin1String("master");
    const bool watchdog = cli.value("role") == QLatin1String("watchdog");
    // Any role other than master or watchdog, including a missing one, falls through to slave.
    const quint32 flags = master ? net::kFlagMaster
        : watchdog               ? net::kFlagWatchdog | net::kFlagWatchdogMark
                                 : net::kFlagSlave;
    ctl.setEntity(cli.isSet("name") ? cli.value("name") : cli.value("role"), QUuid(), flags, watchdog ? 0 : 7555);

    // A command for a target (the watchdog), with the update payload when a
    // package is named.
    const quint16 commandCode = quint16(cli.value("command").toUInt());
    // A missing or non-decimal --command gives code 0, which the poll below treats as nothing to
    // send. A missing target becomes the null UUID.
    const QUuid target = QUuid::fromString(cli.value("target"));
    QByteArray commandPayload;
    // --payload-file wins when both kinds of payload are named. A file that cannot be opened is
    // not reported and leaves the payload empty.
    if (cli.isSet("payload-file")) {
        QFile file(cli.value("payload-file"));
        if (file.open(QIODevice::ReadOnly))
            commandPayload = file.readAll();
    } else if (cli.isSet("package-name")) {
        QFile file(cli.value("package-file"));
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // The stream puts a 32-bit byte length before the UTF-16 name and another before the
        // contents. The name "a.bin" with a 3-byte file gives 4 + 10 + 4 + 3 = 21 bytes.
        QDataStream out(&commandPayload, QIODevice::WriteOnly);
        out << cli.value("package-name") << bytes;
    }
    // Never announced: the datagram alone, sent again and again.
    if (cli.isSet("raw-to")) {
        QUdpSocket socket;
        // Port 0 lets the system pick the source port, so only the source address is fixed here.
        if (cli.isSet("from") && !socket.bind(QHostAddress(cli.value("from")), 0)) {
            say("bind failed");
            return 1;
        }
        const QByteArray datagram =
            net::encodeSingleDatagram(QUuid::fromString(cli.value("uuid")), commandCode, commandPayload);
        const quint16 rawPort = quint16(cli.value("raw-port").toUInt());
        // The first datagram leaves 200 ms after the start, thus after the "raw" line, and the
        // same bytes follow five times a second. The controller is never enabled on this path.
        QTimer repeat;
        QObject::connect(&repeat, &QTimer::timeout, &app, [&] {
            socket.writeDatagram(datagram, QHostAddress(cli.value("raw-to")), rawPort);
        });
        repeat.start(200);
        say("raw " + QString::number(commandCode));
        return app.exec();
    }
    QByteArray project;
    if (cli.isSet("project-file")) {
        QFile file(cli.value("project-file"));
        if (file.open(QIODevice::ReadOnly))
            project = file.readAll();
    }
    // The test tells when to go on: once the slave has taken the project, so
    // that what follows is not lost in its load.
    bool released = !cli.isSet("send-on-line");
    std::unique_ptr<QSocketNotifier> input;
    if (!released) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // At end of input the descriptor stays readable, so the notifier would fire without
            // pause if left enabled. If no newline came before that, the command stays held back.
            if (got <= 0)
                input->setEnabled(false);
            else if (QByteArray(buffer, int(got)).contains('\n'))
                released = true;
        });
    }
    const int sendBytes = cli.value("send-bytes").toInt();
    bool sent = false;
    // A master's own slave takes the command only once it is attached.
    const bool toOwnSlave = master && target == QUuid::fromString(cli.value("slave"));
    bool targetAttached = false;
    QElapsedTimer sinceAttach;
    QObject::connect(&ctl, &KovraNetworkController::slaveAttached, &app, [&](QUuid id) {
        say("attached " + id.toString());
        // Only the first attach starts the clock, so a later re-attach does not postpone the
        // command.
        if (id == target && !targetAttached) {
            targetAttached = true;
            sinceAttach.start();
        }
        // There is no latch here, unlike the payload below: the project goes out again each time
        // the slave attaches.
        if (!project.isEmpty() && id == QUuid::fromString(cli.value("slave"))) {
            ctl.sendCommand(id, ctl.command(CmdProject), project, true);
            say("sent project");
        }
        if (sendBytes > 0 && !sent) {
            sent = true;
            // The id, size and printer are captured by value because this runs after the slot has
            // returned. Only the controller is held by reference, as it outlives the event loop.
            QTimer::singleShot(cli.value("send-after-ms").toInt(), &app, [&ctl, id, sendBytes, say] {
                QByteArray payload(sendBytes, Qt::Uninitialized);
                // The bytes run 0, 131, 11, 142 and so on, repeating every 251. That period does
                // not line up with power-of-two block sizes, so lost or swapped blocks change the
                // contents and not just the length.
                for (int i = 0; i < sendBytes; ++i)
                    payload[i] = char(i * 131 % 251);
                ctl.sendCommand(id, ctl.command(CmdProject), payload, true);
                say("sending " + QString::number(sendBytes));
            });
        }
    });
    QObject::connect(&ctl, &KovraNetworkController::sendFinished, &app,
                     [&](uint, int result) { say("finished " + QString::number(result)); });
    QObject::connect(ctl.command(CmdProject), &NetworkCommand::doit, &app,
                     [&](QUuid from, QByteArray data) {
                         // The hash lets a test compare the contents with what was sent, without
                         // printing them.
                         say("received " + from.toString() + " " + QString::number(data.size()) + " "
                             + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
                     });
    // Every command that arrives: "got <code> <sender> <bytes>".
    for (quint16 code : {2, 3, 16, 32, 33, 64, 257, 258, 259, 261, 263, 265, 273, 289, 4096, 4098, 4100, 4102,
                         4104, 8191}) {
        QObject::connect(ctl.command(code), &NetworkCommand::doit, &app, [say, code](QUuid from, QByteArray data) {
            say("got " + QString::number(code) + " " + from.toString() + " " + QString::number(data.size()));
        });
    }
    // Enabled only after the handlers are connected, so that no early signal is missed.
    ctl.setEnabled(true);
    if (master) {
        NetworkSlaveInfo slave;
        slave.uuid = QUuid::fromString(cli.value("slave"));
        ctl.setSlaves({slave});
    }
    say("ready " + ctl.entityId().toString() + " " + ctl.hostAddress().toString());

    bool commandSent = false;
    QUuid lastMaster;
    QStringList lastEntities;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // lastMaster starts as the null UUID, so nothing is printed until there is a master.
        if (ctl.masterId() != lastMaster) {
            lastMaster = ctl.masterId();
            say("master " + lastMaster.toString());
        }
        QStringList ids;
        for (const QUuid &id : ctl.entities().keys())
            ids << id.toString();
        // Sorted so that the comparison below reacts to who is present and not to the order of the
        // keys.
        ids.sort();
        // Every condition must hold in the same tick, otherwise the next one tries again. For the
        // master's own slave that includes --send-after-ms counted from its first attach, and
        // targetAttached is tested first because the timer has no start before then.
        if (commandCode && !commandSent && released && ctl.entities().contains(target)
            && ctl.entityInfo(target).announced()
            && (!toOwnSlave || (targetAttached && sinceAttach.elapsed() >= cli.value("send-after-ms").toInt()))) {
            commandSent = true;
            ctl.sendCommand(target, ctl.command(commandCode), commandPayload, true);
            say("sent " + QString::number(commandCode));
            // Split at the first '=' only, so the file name may contain more: "33=a=b" sends code
            // 33 with the file "a=b". An unreadable file sends an empty payload.
            for (const QString &more : cli.values("also")) {
                const quint16 code = quint16(more.section('=', 0, 0).toUInt());
                QFile file(more.section('=', 1));
                ctl.sendCommand(target, ctl.command(code), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(),
                                true);
                say("sent " + QString::number(code));
            }
        }
        // Printed after the sending step, so a "sent" line can come before the "entities" line
        // that first shows the target.
        if (ids != lastEntities) {
            lastEntities = ids;
            say("entities " + ids.join(' '));
        }
    });
    poll.start(10);
    return app.exec();
}
