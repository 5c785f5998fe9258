#pragma once
#include <QHash>
#include <QMap>
#include <QSet>
#include <QObject>

class CardThread;
class DeviceRegistry;
class PixelPusher;

// Keeps one card thread for every PixelPusher the registry knows. A plain
// object on the registry's (the main) thread, despite its name.
class SceneThread : public QObject
{
    Q_OBJECT
public:
    explicit SceneThread(DeviceRegistry *registry);
    ~SceneThread() override;

    // Cancels the device's card thread and returns at once; the thread is
    // freed when it has ended.
    void dropDevice(PixelPusher *record);
    // Frees an expired record, or has it freed after its retiring threads.
    void disposeRecord(PixelPusher *record);
    int retiringCount() const { return m_retiring.size(); }
    void startSenders();
    void stopSenders();
    void setAutothrottle(bool on);
    void setPauseAddition(int ms);
    bool isStarted() const { return m_started; }
    CardThread *sender(const QString &mac) const { return m_senders.value(mac); }
    int senderCount() const { return m_senders.size(); }

public slots:
    void update();

private:
    // Waits up to `ms`, then for as long as the thread still sends: a
    // running thread is never freed.
    static void finish(CardThread *thread, unsigned long ms);
    void retire(CardThread *thread, PixelPusher *record);
    void retired(CardThread *thread);
    void finishRetiring();

    DeviceRegistry *m_registry;
    QMap<QString, PixelPusher *> m_senderDevices;
    QMap<QString, CardThread *> m_senders;
    // Cancelled threads still ending, with the record each one uses.
    QHash<CardThread *, PixelPusher *> m_retiring;
    QSet<PixelPusher *> m_disposeAfterRetiring;
    int m_pauseAddition = 0;
    bool m_autothrottle = false;
    bool m_stopping = false;
    bool m_started = false;
};
