/*
 * Runs real network controllers against loopback addresses inside the test process, with timings
 * short enough for a unit test. A test constructs a node with an address and an announce port, may
 * still change its configuration, and then calls start, which builds the controller from that
 * configuration and enables it. The log collector is independent of the nodes: it takes over the
 * process-wide Qt message handler while it lives and passes messages on to the handler before it.
 */
#pragma once
// Loopback nodes for the controller tests: every socket stays on 127.0.0.0/8.
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "core/networkcommand.h"
#include "platform/netiface_list.h"

#include <QMutex>
#include <QStringList>
#include <QUdpSocket>
#include <memory>

namespace kovra::test {

// A port nobody on this machine uses right now.
inline quint16 freeUdpPort()
{
    // Binding to port 0 makes the system pick a free port. The socket closes on return, so a
    // controller can bind the same number afterwards.
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    return s.localPort();
}

inline NetworkTimings fastTimings()
{
    NetworkTimings t;
    t.announceMs = 100;
    t.entityTimeoutMs = 700;
    t.changeNoticeMs = 50;
    t.noReplyRepeatMs = 400;
    t.inactivityTimeoutMs = 3000;
    t.maxTransferMs = 20000;
    t.replySilenceProbeMs = 200;
    t.incompleteExpiryMs = 800;
    t.deliveredMemoryMs = 5000;
    return t;
}

// Log lines of every thread while it lives.
class LogLines {
public:
    // Only one instance may live at a time: the handler and the instance are static, and a second
    // one would save record itself as the previous handler, which would then call itself without
    // end.
    LogLines() { previous() = qInstallMessageHandler(&LogLines::record); current() = this; }
    ~LogLines()
    {
        qInstallMessageHandler(previous());
        current() = nullptr;
    }
    QStringList containing(const QString &text) const
    {
        QMutexLocker lock(&m_lock);
        return m_lines.filter(text);
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Null for a moment after the handler is installed and before the constructor sets the
        // pointer; such lines are only passed on.
        if (LogLines *self = current()) {
            QMutexLocker lock(&self->m_lock);
            self->m_lines.append(message);
        }
        if (previous())
            previous()(type, context, message);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static LogLines *&current()
    {
        static LogLines *lines = nullptr;
        return lines;
    }
    mutable QMutex m_lock;
    QStringList m_lines;
};

struct TestNode {
    QUuid id;
    QString ip;
    quint16 dataPort;
    std::shared_ptr<MemoryNetworkSettings> settings = std::make_shared<MemoryNetworkSettings>();
    std::shared_ptr<platform::FakeNetInterfaceList> interfaces =
        std::make_shared<platform::FakeNetInterfaceList>();
    // The configuration keeps a raw pointer to this registry. It is declared before the
    // controller, so it is destroyed after it.
    NetworkCommandRegistry registry;
    NetworkControllerConfig config;
    std::unique_ptr<KovraNetworkController> ctl;

    // Made but not switched on: tests may change `config` first.
    TestNode(const QString &address, quint16 announcePort, NetworkTimings timings = fastTimings())
        : id(QUuid::createUuid()), ip(address), dataPort(freeUdpPort())
    {
        settings->setValue(QStringLiteral("KovraNetworkEntityUuid"), id.toString());
        settings->setValue(QStringLiteral("ObserverNetworkEntityUuid"), id.toString());
        interfaces->setEntries({{QStringLiteral("02:00:00:00:00:%1").arg(address.section('.', 3)),
                                 QHostAddress(address)}});
        config.broadcastAddress = QHostAddress(QStringLiteral("127.255.255.255"));
        config.announcePort = announcePort;
        config.editorDataPort = dataPort;
        config.watchdogDataPort = dataPort;
        config.broadcastDataPort = dataPort;
        config.wakeOnLanAddress = QHostAddress::LocalHost;
        config.wakeOnLanPort = freeUdpPort();
        config.timings = timings;
        config.interfaces = interfaces;
        config.settings = settings;
        config.machineGuid = [] { return QUuid(); };
        config.registry = &registry;
    }

    KovraNetworkController &start(quint32 flags, const QString &name = QStringLiteral("node"))
    {
        ctl = std::make_unique<KovraNetworkController>(config);
        ctl->setEntity(name, QUuid(), flags, flags & net::kFlagWatchdog ? 0 : 7555);
        ctl->setEnabled(true);
        return *ctl;
    }

    NetworkCommand *cmd(quint16 code) { return registry.command(code); }
};

} // namespace kovra::test
