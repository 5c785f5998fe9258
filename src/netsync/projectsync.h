/*
 * Binds a project to the network controller in both roles. The slots fall into two groups: those
 * for local changes, which have something to send, and the ones named Arrived, which take a sender
 * id and the payload that came from it. Role and target are kept as plain state with read-only
 * accessors, while timers and pending members hold work that waits for a later moment.
 */
#pragma once
#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QUuid>
#include <QVector>

#include "network/networkentity.h"

// These types appear below only as pointers, references or container elements that are pointers,
// so including this header does not pull in their definitions.
class AreaSource;
class Element;
class QDataStream;
class WorkContext;

namespace kovra {
class KovraNetworkController;
}

// Keeps the slaves' projects in step with the master's: on a master it
// sends the project, edits, OSC values, cursor and overlays and keeps one
// layout per slave; on a slave it applies what its master sends.
class ProjectSync : public QObject
{
    Q_OBJECT
public:
    explicit ProjectSync(WorkContext *context);
    ~ProjectSync() override;

    void sendProjectData(const QUuid &slave);
    void sendCursor(const QPointF &point);
    void sendOSCData(const QString &address);
    void sendSourcesData(const QUuid &slave, const QList<AreaSource *> &sources);
    void syncSlaveSnapshots();
    QByteArray serializeProjectFor(const QUuid &slave);
    void selectNetworkBindForSource(const QString &sourceName);
    void loadReceivedProject(const QByteArray &data);

    QUuid target() const { return m_target; }
    bool isReplicationEnabled() const { return m_replicationEnabled; }
    bool isReplicationMaster() const { return m_replicationMaster; }

    // The display name of a slave-table entry.
    static QString slaveDisplayName(const kovra::NetworkSlaveInfo &slave);
    // NETWORK_SLAVES2: a truncated or forged value gives an empty list.
    static QByteArray writeSlaveList(const QList<kovra::NetworkSlaveInfo> &slaves);
    static QList<kovra::NetworkSlaveInfo> readSlaveList(const QByteArray &bytes);

public slots:
    void sendProject();
    void savingProject();
    void loadedProject();
    void slaveAttached(QUuid slaveId);
    void sendEvents();
    void targetChanged();
    void networkChanged();
    void networkEnabled();
    void networkDisabled();
    void elementsChanged(QVector<Element *> changed);
    void sourcesChanged(QList<AreaSource *> changed);
    // The argument order, sender first and payload second, is the one in which the controller
    // emits a command's doit signal. Both are taken by value, so a queued call holds its own
    // copies.
    void projectArrived(QUuid senderId, QByteArray data);
    void elementsArrived(QUuid senderId, QByteArray data);
    void sourcesArrived(QUuid senderId, QByteArray data);
    void oscArrived(QUuid senderId, QByteArray data);
    void cursorArrived(QUuid senderId, QByteArray data);
    void sendOverlayGfx();
    void overlayGfxArrived(QUuid senderId, QByteArray data);
    void flashOutput(QUuid senderId, QByteArray data);
    void requestMediaReplaceArrived(QUuid senderId, QByteArray data);
    void requestProjectDataArrived(QUuid senderId, QByteArray data);
    void propertiesRestored();

private:
    kovra::KovraNetworkController *network() const;
    bool fromMaster(const QUuid &sender) const;
    bool inSlaveTable(const QUuid &sender) const;
    void connectMasterSide();
    void disconnectMasterSide();
    void connectSlaveSide();
    void disconnectSlaveSide();
    void requestProjectFromMaster();
    bool readEditHead(QDataStream &in, qint32 &version);
    void sendTo(const QUuid &target, quint16 code, const QByteArray &payload, bool reliable);
    void setCanvasFullRedraw();
    void resumeAfterLoad();

    WorkContext *m_context;
    QUuid m_target;
    QTimer m_projectTimer;
    QTimer m_eventsTimer;
    // Ids instead of Element pointers: an id cannot dangle if its element is deleted before the
    // list is used.
    QVector<int> m_pendingElementIds;
    bool m_replicationEnabled = false;
    bool m_replicationMaster = false;
    // One list of handles per role lets either set of connections be dropped without touching the
    // other. Handles also cover connections to functors, which cannot be disconnected by naming a
    // slot.
    QList<QMetaObject::Connection> m_masterConnections;
    QList<QMetaObject::Connection> m_slaveConnections;
    QMetaObject::Connection m_flashConnection;
    QMetaObject::Connection m_clearConnection;
    QByteArray m_pendingProject; // the newest project waiting for the console clear
    QMetaObject::Connection m_loadFinishedConnection;
};
