#pragma once
#include "core/networknode.h"
#include "network/networkentity.h"
#include "network/netprotocol.h"
#include "network/refusallog.h"
#include "platform/netiface_list.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <QUuid>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class QUdpSocket;

namespace kovra {
class NetworkCommand;
class NetworkCommandRegistry;
class NetworkSettings;

// Periods of the protocol; tests shorten them.
struct NetworkTimings {
    int announceMs = 2500;
    int entityTimeoutMs = 60000;
    int changeNoticeMs = 1000;
    int sendTickMs = 20;
    int waveIntervalMs = 1;
    int retryWaitMs = 2;
    int inputFirstMs = 20;
    int inputTickMs = 30;
    int noReplyRepeatMs = 5000;
    int inactivityTimeoutMs = 10000;
    int maxTransferMs = 60000;
    // Replies stopped although some came: the final one may be lost, so the
    // sender asks again with fragment 0.
    int replySilenceProbeMs = 1000;
    // An incoming message that gets no new fragment for this long is dropped.
    int incompleteExpiryMs = 30000;
    // How long a delivered message's id is remembered, so that repeats of it
    // are answered instead of delivered again; longer than a sender tries.
    int deliveredMemoryMs = 70000;
};

// Everything that reaches outside the process, so that tests keep to loopback.
struct NetworkControllerConfig {
    QHostAddress broadcastAddress{QHostAddress::Broadcast};
    quint16 announcePort = net::kAnnouncePort;
    quint16 editorDataPort = net::kEditorDataPort;
    quint16 watchdogDataPort = net::kWatchdogDataPort;
    quint16 broadcastDataPort = net::kEditorDataPort; // data to all editors
    QHostAddress wakeOnLanAddress{QHostAddress::Broadcast};
    quint16 wakeOnLanPort = net::kWakeOnLanPort;
    NetworkTimings timings;
    // Largest message an incoming first fragment may announce.
    quint32 maxIncomingMessage = 256u << 20;
    // Incoming transfers open at once, the fragments they hold and the memory
    // they take (payload and bookkeeping), per sending address and in total:
    // room for a whole project and an installer. The settings "NET_MAX_..."
    // (see the constructor) override these.
    int maxOpenTransfersPerSender = 8;
    int maxOpenTransfers = 64;
    quint64 maxHeldBytesPerSender = quint64(512) << 20;
    quint64 maxHeldBytes = quint64(1) << 30;
    quint64 maxFragmentsPerSender = quint64(1) << 20;
    quint64 maxFragments = quint64(1) << 21;
    // Records a watchdog keeps for senders it never heard announce.
    int maxBareRecords = 64;
    // Nodes the entity table holds, far more than a show network has;
    // announces of further identities wait until one expires.
    int maxEntities = 256;
    std::shared_ptr<platform::NetInterfaceList> interfaces; // null: the system's
    std::shared_ptr<NetworkSettings> settings;              // null: the editor's store
    std::function<QUuid()> machineGuid;                     // null: the system's
    NetworkCommandRegistry *registry = nullptr;             // null: process-wide
};

// The process's network controller: the "NetComm" thread owns the sockets
// and timers; the operations may be called from any thread.
class KovraNetworkController : public NetworkNode {
    Q_OBJECT
public:
    explicit KovraNetworkController(NetworkControllerConfig config = {});
    ~KovraNetworkController() override;

    // The configuration the process-wide controller is made with.
    static void setProcessConfig(const NetworkControllerConfig &config);
    // Made on first use; the first call must come from the main thread.
    static KovraNetworkController *instance();
    // The controller when one was made, else null; never makes one.
    static KovraNetworkController *existing();
    static void stopNetworkController();
    // Ends the process controller's thread but keeps the object, for an
    // editor that ends without its display: the outputs' clock, left running,
    // still reads the network state from it.
    static void stopNetworkThread();
    // Ends the thread (broadcasting the departure) and waits for it.
    void stop();

    void setEntity(const QString &nodeName, const QUuid &projectId, quint32 flags, quint16 oscPort) override;
    void setEnabled(bool enabled) override;
    void setMaster(bool master) override;
    void setNodeName(const QString &name) override;
    void setOscPort(quint16 port);
    void setAutoWakeOnLan(bool on) override;
    void setEntityFlags(quint32 flags);
    void selectInterface(int index);
    quint32 sendCommand(const QUuid &target, NetworkCommand *command, const QByteArray &payload,
                        bool acknowledged) override;
    void sendToSlaves(NetworkCommand *command, const QByteArray &payload, bool acknowledged) override;
    void attachSlave(const QUuid &slave);
    void detachSlave(const QUuid &slave);
    void setSlaves(const QList<NetworkSlaveInfo> &slaves);
    void sendWakeOnLan(const QString &macText, const QHostAddress &address);
    void reset() override;

    bool isEnabled() const override { return m_enabled; }
    bool isMaster() const override;
    bool isSlave() const override;
    QUuid entityId() const override;
    QUuid masterId() const override;
    QHostAddress hostAddress() const;
    QString hostAddressText() const override { return hostAddress().toString(); }
    QVector<platform::NetInterfaceEntry> interfaces() const;
    QHash<QUuid, NetworkEntityInfo> entities() const;
    QHash<QUuid, NetworkSlaveInfo> slaves() const;
    NetworkEntityInfo entityInfo(const QUuid &id) const;
    QString entityName(const QUuid &id) const override;
    QList<QUuid> entitiesSnapshot() const override;
    QList<QPair<QUuid, QString>> slaveNames() const override;
    NetworkCommand *command(quint16 code) const override;
    // Bytes of the own announce as they go out.
    QByteArray announceBytes() const;
    int fragmentSize() const { return m_payloadLimit - net::kDataHeaderSize; }
    // The largest message a receiver with this configuration takes.
    quint32 maxMessageSize() const { return m_cfg.maxIncomingMessage; }

signals:
    void networkEnabled();
    void networkDisabled();
    void availableNetworksChanged();
    void slaveAttached(QUuid slaveId);
    void sendFinished(uint cmd, int result);

protected slots:
    void processSendTick();
    void processReplyTick();
    void announceTick();
    void cleanupTick();
    void inputAssamblesTick();
    void readAnnounce();
    void readData();
    void dataSocketError(QAbstractSocket::SocketError error);
    void init();
    void writeData(const QByteArray &datagram, const QHostAddress &host, ushort port);
    void changeStateInternal();
    void retrieveNetworksInfo();
    void resetIntl();

protected:
    void run() override;

private:
    struct SendJob;
    using JobPtr = std::shared_ptr<SendJob>;
    struct Finished {
        quint32 id;
        int result;
    };

    void rebuildAnnounce();
    quint32 ownFlags() const;
    void writeRaw(const char *data, int size, const QHostAddress &host, quint16 port);
    quint32 startTransfer(const QByteArray &payload, quint16 code, const QUuid &target,
                          const QHostAddress &dest, quint16 port);
    void sendFragment(SendJob &job, quint32 index);
    void handleDatagram(const char *data, int size, quint32 from);
    void handleData(const QUuid &sender, NetworkEntityInfo &entity, const char *data, int size, quint32 from);
    struct TransferLoad {
        int transfers = 0;
        quint64 fragments = 0;
        quint64 memory = 0;
    };
    // Open incoming transfers from the sender's address (all identities
    // announced from there) and in all.
    void transferLoad(const NetworkEntityInfo &sender, TransferLoad &fromAddress, TransferLoad &all);
    bool isOwnAddress(quint32 address) const;
    void noteOwnIdentityElsewhere(quint32 address);
    void refuse(quint32 address, const QUuid &claimed, const std::function<QString()> &what);
    void handleReply(const QUuid &sender, const char *data, int size);
    void deliver(const QUuid &sender, quint16 code, const QByteArray &payload);
    void sendReply(const NetworkEntityInfo &entity, const net::Reply &reply);
    bool deliveredBefore(const QUuid &sender, quint32 messageId) const;
    void noteDelivered(const QUuid &sender, quint32 messageId);
    void deleteSockets();
    void emitFinished(const QVector<Finished> &finished);
    NetworkSlaveInfo slaveFromEntity(const QUuid &id, const NetworkEntityInfo &e) const;
    qint64 now() const;

    NetworkControllerConfig m_cfg;
    NetworkCommandRegistry *m_registry;
    QVector<NetworkCommand *> m_commands;
    std::shared_ptr<platform::NetInterfaceList> m_interfaceSource;
    std::shared_ptr<NetworkSettings> m_settings;

    QUdpSocket *m_announceSender = nullptr;
    QUdpSocket *m_announceListener = nullptr;
    QUdpSocket *m_dataSender = nullptr;
    QUdpSocket *m_dataListener = nullptr;
    std::atomic<bool> m_haveDataSender{false};

    mutable QMutex m_announceLock;
    net::Announce m_record;
    QByteArray m_announceBytes;

    mutable QMutex m_interfaceLock;
    QVector<platform::NetInterfaceEntry> m_interfaces;
    int m_fingerprint = 0;

    QByteArray m_receiveBuffer;

    mutable QRecursiveMutex m_tableLock;
    QHash<QUuid, NetworkEntityInfo> m_entities;
    QHash<QUuid, NetworkSlaveInfo> m_slaves;
    QHash<QUuid, QHash<quint32, qint64>> m_delivered;
    QSet<QUuid> m_transferSenders; // entities that may hold incoming transfers
    QSet<quint32> m_ownIdentityElsewhere; // addresses already logged
    std::unique_ptr<net::RefusalLog> m_refusals;

    mutable QMutex m_jobLock;
    QHash<quint32, JobPtr> m_jobs;
    std::atomic<quint16> m_transferCounter{0};

    int m_payloadLimit = 484;
    int m_waveSize = 16;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_socketsReady{false};
    std::atomic<bool> m_autoWakeOnLan{true};
    std::atomic<int> m_wakeOnLanRepeats{12};
    std::atomic<int> m_socketErrors{0};

    QTimer *m_announceTimer;
    QTimer *m_changeNotice;
    QTimer *m_inputTimer;
    QTimer *m_sendTimer;
};

} // namespace kovra
