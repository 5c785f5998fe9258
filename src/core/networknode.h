#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUuid>

namespace kovra {

class NetworkCommand;

// The process's node on the show network as the subsystems below the
// network see it. The controller runs its own thread, so the node is one.
class NetworkNode : public QThread {
    Q_OBJECT
public:
    // The role flags setEntity takes.
    static constexpr quint32 kMasterFlag = 0x1;
    static constexpr quint32 kSlaveFlag = 0x2;

    explicit NetworkNode(QObject *parent = nullptr) : QThread(parent) {}

    // Made on first use; the first call must come from the main thread.
    // Null only in a program without the network.
    static NetworkNode *instance();
    // The node when one was made, else null; never makes one.
    static NetworkNode *existing();

    // How the two above reach the process's node; the network library
    // installs its controller's when it is linked.
    struct ProcessAccess {
        NetworkNode *(*instance)() = nullptr;
        NetworkNode *(*existing)() = nullptr;
    };
    static void setProcessAccess(const ProcessAccess &access);

    virtual void setEntity(const QString &nodeName, const QUuid &projectId, quint32 flags, quint16 oscPort) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setMaster(bool master) = 0;
    virtual void setNodeName(const QString &name) = 0;
    virtual void setAutoWakeOnLan(bool on) = 0;
    virtual void reset() = 0;

    virtual bool isEnabled() const = 0;
    virtual bool isMaster() const = 0;
    virtual bool isSlave() const = 0;
    virtual QUuid entityId() const = 0;
    virtual QUuid masterId() const = 0;
    virtual QString hostAddressText() const = 0;
    virtual QString entityName(const QUuid &id) const = 0;
    virtual QList<QUuid> entitiesSnapshot() const = 0;
    // The slave table's ids and names, in the table's order.
    virtual QList<QPair<QUuid, QString>> slaveNames() const = 0;

    // The command channel: receivers connect to the command's `doit`.
    virtual NetworkCommand *command(quint16 code) const = 0;
    virtual quint32 sendCommand(const QUuid &target, NetworkCommand *command, const QByteArray &payload,
                                bool acknowledged) = 0;
    virtual void sendToSlaves(NetworkCommand *command, const QByteArray &payload, bool acknowledged) = 0;

signals:
    void networkChanged();
};

} // namespace kovra
