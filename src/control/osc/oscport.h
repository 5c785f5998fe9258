#pragma once
#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>

namespace kovra {
class LogRate;
}
class OSCBundle;
class OSCDispatchTable;
class OSCPacket;
class QUdpSocket;

// One UDP socket in its own thread, used either as a reader (bind, parse,
// dispatch) or as a sender (direct, or queued into one bundle per interval).
class OSCPort : public QThread
{
    Q_OBJECT
public:
    OSCPort(const QHostAddress &localAddress, const QHostAddress &remoteAddress, quint16 port);
    ~OSCPort() override;

    void startOnce();
    void stop();
    // Takes ownership of the packet.
    void send(OSCPacket *packet);
    void setPort(quint16 port);
    quint16 port() const { return m_port; }
    QHostAddress localAddress() const { return m_localAddress; }
    QHostAddress remoteAddress() const { return m_remoteAddress; }
    // The port a reader is bound to now (0 while it is not bound).
    quint16 boundPort() const { return m_boundPort; }

    OSCDispatchTable *dispatchTable() const { return m_dispatchTable; }
    bool isSuspended() const { return m_suspended; }
    void setSuspended(bool suspended) { m_suspended = suspended; }
    bool queuedSend() const { return m_queuedSend; }
    void setQueuedSend(bool queued) { m_queuedSend = queued; }
    int sendInterval() const { return m_sendInterval; }
    void setSendInterval(int ms) { m_sendInterval = ms; }
    bool isListening() const { return m_listening; }
    // Failed binds since the last successful one.
    int bindFailures() const { return m_bindFailures; }
    bool isSending() const { return m_sending; }

    // Retry pauses of a reader whose bind failed: doubling from the first,
    // capped at the last.
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kMaxRetryMs = 8000;
    // How long stop() waits for the thread before it terminates it.
    static constexpr int kStopWaitMs = 5000;

signals:
    // Emitted in the reader's thread after the dispatch; the packet is
    // deleted when the emission returns, so connect directly and copy.
    void recievePacket(OSCPacket *packet);
    void portChanged();

public slots:
    void readyData();

protected:
    void run() override;

private:
    void runReader();
    void runSender();
    bool bindSocket();
    void wake();
    void logRefusal(const QHostAddress &from, quint16 fromPort, int error);

    const QHostAddress m_localAddress;
    const QHostAddress m_remoteAddress;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_suspended{true};
    std::atomic<int> m_sendInterval{20};
    OSCBundle *m_sendQueue;
    std::atomic<bool> m_queuedSend{false};
    QMutex m_mutex; // guards m_sendQueue
    OSCDispatchTable *m_dispatchTable;
    QUdpSocket *m_socket = nullptr;       // the thread's own socket
    QUdpSocket *m_directSocket = nullptr; // direct sends, in the caller's thread
    std::atomic<quint16> m_port;
    std::atomic<quint16> m_boundPort{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_rebindRequested{false};
    bool m_binding = false;
    std::atomic<int> m_bindFailures{0};
    std::unique_ptr<kovra::LogRate> m_refusalLog;
};
