#pragma once
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <atomic>
#include <functional>

#include "core/lograte.h"

class DeviceRegistry;
class PixelPusher;
class QTimer;
class QUdpSocket;
class SceneThread;

// Where and how discovery listens; tests give their own port and clock.
struct DiscoverySetup
{
    QHostAddress bindAddress = QHostAddress(QHostAddress::Any);
    quint16 port = 7331;
    // Milliseconds on a monotonic clock; null: the steady clock.
    std::function<qint64()> clock;
    int expiryIntervalMs = 5000;
    qint64 expiryAgeMs = 30000;
    // The pause between two passes over the thread's events.
    int pollIntervalMs = 500;
};

// "PPDscvr": listens for discovery datagrams, keeps the registry's records
// up to date and expires controllers that fall silent.
class DiscoverThread : public QThread
{
    Q_OBJECT
public:
    DiscoverThread(DeviceRegistry *registry, const DiscoverySetup &setup);
    void cancel();

    // Controllers the registry takes in all, and from one address.
    static constexpr int kMaxDevices = 64;
    static constexpr int kMaxDevicesPerSender = 16;
    // A known controller's setup is remade at most this often.
    static constexpr qint64 kMinSetupChangeMs = 1000;
    // Datagrams read in one call, so that a flood cannot hold the thread.
    static constexpr int kMaxReadsPerCall = 4096;
    // Datagrams read since the start; for tests and the benchmark.
    quint64 datagramsRead() const { return m_read; }

public slots:
    void receive();
    void expiryTimerSlot();

protected:
    void run() override;

private:
    qint64 now() const;
    void refuse(const QHostAddress &sender, const QString &what);
    bool admit(const QString &mac, quint32 sender, const QHostAddress &from);

    DeviceRegistry *m_registry;
    DiscoverySetup m_setup;
    QUdpSocket *m_socket = nullptr;
    QTimer *m_expiryTimer = nullptr;
    // -1: a null time, which never expires.
    QMap<QString, qint64> m_lastSeen;
    QMap<QString, qint64> m_lastSetupChange;
    // One line a second per sender, 16 a second in all.
    kovra::LogRate m_refusals{1000, 256, [this] { return now() * 1000; }, 16};
    // The other devices' line has its own: a sender's short datagrams must
    // not hide that it is another kind of device.
    kovra::LogRate m_otherDevices{1000, 256, [this] { return now() * 1000; }, 16};
    std::atomic<quint64> m_read{0};
    std::atomic<bool> m_cancel{false};
};

// The known PixelPusher controllers, by MAC, by group and in discovery
// order. Owns the discovery thread, the scene thread and the records still
// listed; an expired record goes to whoever handles removeDevice.
class DeviceRegistry : public QObject
{
    Q_OBJECT
public:
    explicit DeviceRegistry(QObject *parent = nullptr, const DiscoverySetup &setup = DiscoverySetup());
    ~DeviceRegistry() override;

    void addPusher(const QString &mac, PixelPusher *record);
    void setAutothrottle(bool on);
    bool autothrottle() const { return m_autothrottle; }
    void setPauseAddition(int ms);
    void startSenders();
    void stopSenders();
    void setCorrectionEnabled(bool on);
    void invalidateCorrectionTables();
    // Recomputes powerScale from the records' powerTotal; call under updateLock.
    void updatePowerScale();
    void setPowerLimit(int limit);

    SceneThread *sceneThread() const { return m_scene; }
    DiscoverThread *discoverThread() const { return m_discover; }
    // Copies taken under updateLock.
    QMap<QString, PixelPusher *> pushers();
    PixelPusher *pusher(const QString &mac);

    QMap<QString, PixelPusher *> pushersByMac;
    QMap<qint32, QSet<PixelPusher *>> pushersByGroup;
    QList<PixelPusher *> pusherList;
    qint64 powerSum = 0;
    std::atomic<int> powerLimit{-1};
    std::atomic<double> powerScale{1.0};
    QRecursiveMutex updateLock;

signals:
    void changed();
    void newDevice(QString mac);
    void removeDevice(QString mac);

public slots:
    void expireDevice(const QString &mac);

private:
    bool m_autothrottle = false;
    DiscoverThread *m_discover = nullptr;
    SceneThread *m_scene = nullptr;
};
