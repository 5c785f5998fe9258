#include "control/osc/oscport.h"

#include "control/osc/oscdispatch.h"
#include "control/osc/oscpacket.h"
#include "control/osc/oscparser.h"
#include "core/lograte.h"
#include "core/msglog.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <memory>

namespace {
constexpr int kReadBufferSize = 4096;
}

OSCPort::OSCPort(const QHostAddress &localAddress, const QHostAddress &remoteAddress, quint16 port)
    : m_localAddress(localAddress),
      m_remoteAddress(remoteAddress),
      m_sendQueue(new OSCBundle),
      m_dispatchTable(new OSCDispatchTable),
      m_port(port),
      m_refusalLog(std::make_unique<kovra::LogRate>(1000))
{
    // Queued calls on the port (quit, wake-ups) and the socket's signals are
    // then delivered in the port's own thread.
    moveToThread(this);
}

OSCPort::~OSCPort()
{
    stop();
    delete m_directSocket;
    delete m_dispatchTable;
    delete m_sendQueue;
}

void OSCPort::startOnce()
{
    if (m_listening)
        return;
    m_listening = true;
    // Cleared here, not in run(): a stop() that comes before the thread runs
    // must not be forgotten, or the wait in stop() never ends.
    m_stopRequested = false;
    start(InheritPriority);
}

void OSCPort::send(OSCPacket *packet)
{
    if (!packet)
        return;
    if (m_queuedSend) {
        if (!m_sending && !m_listening) {
            m_sending = true;
            m_stopRequested = false;
            start(InheritPriority);
        }
        QMutexLocker lock(&m_mutex);
        m_sendQueue->addPacket(packet);
        return;
    }
    if (!m_directSocket)
        m_directSocket = new QUdpSocket;
    m_directSocket->writeDatagram(packet->data(), m_remoteAddress, m_port);
    delete packet;
}

void OSCPort::setPort(quint16 port)
{
    if (port == m_port)
        return;
    m_port = port;
    m_rebindRequested = true;
    emit portChanged();
    wake();
}

void OSCPort::wake()
{
    // Any queued call wakes a reader that waits for events.
    QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
}

void OSCPort::stop()
{
    if (m_stopRequested)
        return;
    qDebug() << "Stopping OSC port";
    m_stopRequested = true;
    m_listening = false;
    m_sending = false;
    QMetaObject::invokeMethod(this, "quit", Qt::AutoConnection);
    if (QThread::currentThread() == this)
        return; // the loop ends when this call returns to it
    if (!wait(kStopWaitMs)) {
        // A listener that never returns holds the thread; waiting for it
        // would hang the caller (the main window's close) for good.
        qWarning() << "Thread deadlock detected, bad things may happen !!!";
        terminate();
        wait();
        // The thread's own socket stays with the port (its child) until the
        // port goes; the next run makes a new one.
        m_socket = nullptr;
        m_boundPort = 0;
    }
}

void OSCPort::run()
{
    m_socket = new QUdpSocket(this);
    if (m_listening)
        runReader();
    else if (m_sending)
        runSender();
    m_socket->close();
    delete m_socket;
    m_socket = nullptr;
    m_boundPort = 0;
}

bool OSCPort::bindSocket()
{
    m_binding = true;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->close();
    const quint16 port = m_port;
    // Exclusive: another local process must not share the input port.
    const bool ok = m_socket->bind(m_localAddress, port, QAbstractSocket::DontShareAddress);
    m_binding = false;
    if (ok) {
        m_boundPort = m_socket->localPort();
        m_bindFailures = 0;
        return true;
    }
    m_boundPort = 0;
    if (m_bindFailures++ == 0)
        kWarn() << "OSC Socket error:" << m_socket->errorString();
    return false;
}

void OSCPort::runReader()
{
    setProperty("log_thread_name", "OSC-reader");
    connect(m_socket, &QUdpSocket::readyRead, this, &OSCPort::readyData, Qt::DirectConnection);
    connect(m_socket, &QAbstractSocket::disconnected, m_socket, [this] {
        if (!m_binding) // closing before a rebind disconnects too
            m_rebindRequested = true;
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, m_socket, [this] {
        if (m_binding)
            return; // bindSocket reports and schedules the retry itself
        kWarn() << "OSC Socket error:" << m_socket->errorString();
        m_rebindRequested = true;
    });

    // A failed bind is retried after a pause that grows with each failure,
    // so that a port held by another program does not spin this thread.
    QTimer retry;
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, m_socket, [this] { m_rebindRequested = true; });
    auto scheduleRetry = [&] {
        const int shift = std::min(m_bindFailures.load() - 1, 5);
        retry.start(std::min(kFirstRetryMs << shift, kMaxRetryMs));
    };

    m_bindFailures = 0;
    m_rebindRequested = false;
    if (bindSocket())
        kMsg() << "OSC listining is started on " << m_boundPort.load() << " port";
    else
        scheduleRetry();

    QEventLoop loop;
    while (!m_stopRequested) {
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        if (m_stopRequested)
            break;
        if (m_rebindRequested.exchange(false)) {
            retry.stop();
            if (bindSocket())
                kMsg() << "OSC listining now on " << m_boundPort.load() << " port";
            else
                scheduleRetry();
        }
    }
    kMsg() << "OSC listining is stopped";
}

void OSCPort::runSender()
{
    setProperty("log_thread_name", "OSC-sender");
    kMsg() << "OSC sending is started on " << m_port.load() << " port";
    while (!m_stopRequested) {
        {
            QMutexLocker lock(&m_mutex);
            if (!m_sendQueue->elements().isEmpty()) {
                m_sendQueue->setTime(QDateTime::currentDateTimeUtc());
                m_socket->writeDatagram(m_sendQueue->data(), m_remoteAddress, m_port);
                delete m_sendQueue;
                m_sendQueue = new OSCBundle;
            }
        }
        msleep(std::max(0, m_sendInterval.load()));
    }
    kMsg() << "OSC sending is stopped";
}

void OSCPort::readyData()
{
    char buffer[kReadBufferSize];
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // A longer datagram is cut to the buffer; it then fails to parse.
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = m_socket->readDatagram(buffer, sizeof buffer, &from, &fromPort);
        if (n < 0)
            break; // the next readyRead brings what is left
        if (m_suspended)
            continue;
        int error = 0;
        std::unique_ptr<OSCPacket> packet(parseOscPacket(buffer, int(n), &error));
        if (!packet) {
            if (error)
                logRefusal(from, fromPort, error);
            continue;
        }
        m_dispatchTable->dispatch(packet.get());
        emit recievePacket(packet.get());
    }
}

void OSCPort::logRefusal(const QHostAddress &from, quint16 fromPort, int error)
{
    // The parser's own line comes only in debug mode; this one always, at
    // most once a second per sender.
    // A dual-stack socket reports IPv4 senders in their mapped form.
    bool v4 = false;
    const quint32 ip4 = from.toIPv4Address(&v4);
    const QString address = v4 ? QHostAddress(ip4).toString() : from.toString();
    kovra::warnRated(*m_refusalLog, address, [&] {
        return QStringLiteral("OSC datagram from %1:%2 refused, OSC error: %3").arg(address).arg(fromPort).arg(error);
    });
}
