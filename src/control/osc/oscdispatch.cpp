#include "control/osc/oscdispatch.h"

#include "control/osc/oscpacket.h"

#include <QThread>

OSCMessageListener::~OSCMessageListener() = default;

void OSCDispatchTable::addListener(const QString &root, OSCMessageListener *listener)
{
    if (!listener)
        return;
    QMutexLocker lock(&m_mutex);
    m_roots.insert(root, listener);
}

void OSCDispatchTable::removeListener(OSCMessageListener *listener)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_roots.begin(); it != m_roots.end();) {
        if (it.value() == listener)
            it = m_roots.erase(it);
        else
            ++it;
    }
    lock.unlock();
    // The listener may be about to be destroyed: let a dispatch that is
    // inside it return first (unless that dispatch is what removes it). It
    // was marked under the lock, so it is seen here; removal is rare and
    // short waits keep the dispatch path free of a second lock.
    while (m_inFlight.load(std::memory_order_acquire) == listener
           && QThread::currentThreadId() != m_dispatchThread.load(std::memory_order_relaxed))
        QThread::usleep(50);
}

bool OSCDispatchTable::contains(const QString &root) const
{
    QMutexLocker lock(&m_mutex);
    return m_roots.contains(root);
}

int OSCDispatchTable::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_roots.size();
}

void OSCDispatchTable::dispatch(OSCPacket *packet, const QDateTime &time)
{
    if (!packet)
        return;
    if (packet->isBundle()) {
        auto *bundle = static_cast<OSCBundle *>(packet);
        for (OSCPacket *element : bundle->elements())
            dispatch(element, bundle->time());
    } else {
        dispatchMessage(*static_cast<OSCMessage *>(packet), time);
    }
}

void OSCDispatchTable::dispatchMessage(const OSCMessage &message, const QDateTime &time)
{
    const QString &address = message.address();
    const Qt::HANDLE self = QThread::currentThreadId();
    // Longest root first, so that the most specific listener is asked first;
    // each step looks again, as the table may change during a call.
    int limit = address.size();
    while (limit >= 0) {
        OSCMessageListener *listener;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = longestPrefixKey(m_roots, address, limit);
            if (it == m_roots.constEnd())
                return;
            listener = it.value();
            limit = it.key().size() - 1;
            // The lock orders these for removeListener.
            m_dispatchThread.store(self, std::memory_order_relaxed);
            m_inFlight.store(listener, std::memory_order_relaxed);
        }
        const bool taken = listener->processMessage(time, message);
        m_inFlight.store(nullptr, std::memory_order_release);
        if (taken)
            return;
    }
}
