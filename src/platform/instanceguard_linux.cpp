/*
 * Lets one process hold a name and lets others ask it to show a window. InstanceGuard holds the
 * lock file; the holder then starts a WindowRaiseListener, which serves its socket from the
 * thread's event loop. requestWindowRaise is the other end: it blocks while it sends the id as
 * eight bytes and waits for "ok". Acquire the lock before listening, since listen() removes a
 * socket file already at that path.
 */
#include "platform/instanceguard.h"
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

namespace kovra::platform {

bool isValidAgentKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 64)
        return false;
    for (const QChar c : key) {
        const ushort u = c.unicode();
        // Compared as ASCII codes, so accented letters fail; '/' and '.' fail too, which keeps a
        // key to a single file name.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                        || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

InstanceGuard::InstanceGuard(const QString &name) : m_path(instanceLockPath(name)) {}

InstanceGuard::~InstanceGuard()
{
    release();
}

bool InstanceGuard::tryAcquire()
{
    if (isHeld())
        return true;
    auto lock = std::make_unique<QLockFile>(m_path);
    // A holder that died keeps its file but not its pid: QLockFile takes such locks over.
    lock->setStaleLockTime(0);
    // Does not wait. The new lock reaches m_lock after success, so a failed try leaves the guard
    // unheld.
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);
    return true;
}

void InstanceGuard::release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

bool InstanceGuard::isHeld() const
{
    return m_lock && m_lock->isLocked();
}

namespace {

QString socketPath(const QString &name)
{
    return instanceRuntimeFolder() + QLatin1Char('/') + name + QStringLiteral(".sock");
}

} // namespace

WindowRaiseListener::WindowRaiseListener(const QString &name, std::function<void(quint64)> onRaise)
    : m_path(socketPath(name))
    , m_onRaise(std::move(onRaise))
{
}

WindowRaiseListener::~WindowRaiseListener()
{
    // The sockets are children of the server and go with it, so their handlers do not outlive this
    // object.
    delete m_server;
}

bool WindowRaiseListener::listen()
{
    if (!m_server) {
        m_server = new QLocalServer;
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(m_server, &QLocalServer::newConnection, m_server, [this] {
            while (QLocalSocket *socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    // An id may come in pieces: after 5 bytes this returns, and the signal for the
                    // last 3 brings it back.
                    if (socket->bytesAvailable() < 8)
                        return;
                    QDataStream in(socket);
                    quint64 id = 0;
                    in >> id;
                    // Answered before the callback, so a slow raise does not use up the caller's
                    // time-out.
                    socket->write("ok", 2);
                    socket->flush();
                    if (m_onRaise)
                        m_onRaise(id);
                });
            }
        });
    }
    // Only the lock holder listens, so a socket file left here is stale.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

bool requestWindowRaise(const QString &name, quint64 windowId, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(name));
    // Each of the three waits gets the full time-out, so 2000 ms can add up to about 6000.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << windowId;
    socket.write(bytes);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    const bool answered = socket.waitForReadyRead(timeoutMs) && socket.readAll() == "ok";
    socket.disconnectFromServer();
    return answered;
}

} // namespace kovra::platform

