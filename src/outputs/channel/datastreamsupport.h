#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <memory>

#include "outputs/channel/syncsupport.h"

namespace kovra::platform {
class SharedBlock;
}

// The writer's worker: writes one message at a time, chunk by chunk, and
// holds its mutex for the whole message so it is never replaced meanwhile.
class SenderThread : public QThread
{
    Q_OBJECT
public:
    SenderThread(std::shared_ptr<SyncSupport> sync, std::shared_ptr<kovra::platform::SharedBlock> window,
                 QObject *parent = nullptr);
    ~SenderThread() override;

    // Non-blocking: false (message dropped) while a message is being written.
    bool handOver(const QByteArray &message);
    bool isIdle() const { return m_idle; }
    void requestStop();

protected:
    void run() override;

private:
    std::atomic_bool m_stop{false};
    std::atomic_bool m_idle{false};
    QByteArray m_pending;
    qint32 m_position = 0;
    std::shared_ptr<SyncSupport> m_sync;
    std::shared_ptr<kovra::platform::SharedBlock> m_window;
    QMutex m_mutex;
    QWaitCondition m_wake;
};

// The reader's worker: reassembles messages from chunks; a message with a bad
// chunk is dropped whole.
class RecieverThread : public QThread
{
    Q_OBJECT
public:
    RecieverThread(std::shared_ptr<SyncSupport> sync, std::shared_ptr<kovra::platform::SharedBlock> window,
                   QObject *parent = nullptr);
    ~RecieverThread() override;
    void requestStop() { m_stop = true; }

signals:
    // The completed message itself: the buffer refilled next is the other one.
    void readComplete(const QByteArray &data);
    void readFailed();

protected:
    void run() override;

private:
    bool readMessage(QByteArray &buffer);

    std::atomic_bool m_stop{false};
    QByteArray m_buffers[2];
    int m_writeIndex = 1;
    std::shared_ptr<SyncSupport> m_sync;
    std::shared_ptr<kovra::platform::SharedBlock> m_window;
};

// One-way message channel between two processes, named by the agent key:
// the editor writes, the plug-in reads.
class DataStreamSupport : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWaitMs = 2000;

    explicit DataStreamSupport(const QString &key, QObject *parent = nullptr);
    ~DataStreamSupport() override;

    QString name() const { return m_name; }
    bool isUsable() const;
    void startSender();
    SenderThread *sender() const { return m_sender; }
    bool handOver(const QByteArray &message);
    // Polls the sender every 5 ms; false after kWaitMs.
    bool waitUntilIdle();
    void startReceiver();
    SyncSupport *sync() const { return m_sync.get(); }

    // Stops `thread` and waits kWaitMs; one still running then is deleted
    // once it has finished (deleting a running QThread aborts).
    static void finishThread(QThread *thread, int waitMs = kWaitMs);

signals:
    void recievedData(const QByteArray &data);

private:
    QString m_name;
    std::shared_ptr<SyncSupport> m_sync;
    std::shared_ptr<kovra::platform::SharedBlock> m_window;
    RecieverThread *m_reader = nullptr;
    SenderThread *m_sender = nullptr;
};
