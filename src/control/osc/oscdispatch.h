#pragma once
#include "control/osc/callinmainfunc.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>

class OSCMessage;
class OSCPacket;
class QObject;

// The receiving side of a dispatch table: offered each message whose address
// lies below one of its registered roots; returns whether it took it.
class OSCMessageListener
{
public:
    virtual ~OSCMessageListener();
    virtual bool processMessage(const QDateTime &time, const OSCMessage &message) = 0;
};

// Root address -> listener. Written by the owner's thread while a port's
// reader thread dispatches from it, so every access takes the table's lock;
// a listener being removed is waited for until its current dispatch returns.
class OSCDispatchTable
{
public:
    void addListener(const QString &root, OSCMessageListener *listener);
    void removeListener(OSCMessageListener *listener);
    bool contains(const QString &root) const;
    int size() const;

    // Offers every message of the packet, in order; `time` is passed on to
    // messages of a bare packet, a bundle passes its own time.
    void dispatch(OSCPacket *packet, const QDateTime &time = QDateTime());

private:
    void dispatchMessage(const OSCMessage &message, const QDateTime &time);

    mutable QMutex m_mutex;
    QHash<QString, OSCMessageListener *> m_roots;
    // The listener being called outside the lock, and the calling thread.
    std::atomic<OSCMessageListener *> m_inFlight{nullptr};
    std::atomic<Qt::HANDLE> m_dispatchThread{nullptr};
};

// True when `prefix` is `address` or an ancestor of it on "/" boundaries:
// "/a/element1" covers "/a/element1/x" but not "/a/element10".
bool oscAddressCovers(const QString &prefix, const QString &address);

// Calls `visit` with every prefix that covers `address`, longest first: the
// address itself, then each shorter part ending in, and just before, a "/".
// Stops when `visit` returns true; returns whether one did.
template<typename Visit>
bool forEachOscPrefix(const QString &address, Visit &&visit)
{
    if (visit(address))
        return true;
    int last = address.size();
    for (int i = address.size() - 1; i >= 0; --i) {
        if (address.at(i) != QLatin1Char('/'))
            continue;
        if (i + 1 < last && visit(address.left(i + 1)))
            return true;
        if (i < last && visit(address.left(i)))
            return true;
        last = i;
    }
    return false;
}

// Queues `func` to the receiver's "callInMainThreadSlot(CallInMainFunc)" (the
// work context's); it runs later in the receiver's thread, also when the
// caller is that thread. Without a receiver it is queued to the application.
bool callInMainThread(QObject *receiver, const CallInMainFunc &func);
