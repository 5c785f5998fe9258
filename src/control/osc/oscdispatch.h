#pragma once
#include "core/callinmainfunc.h"
#include "core/prefixlookup.h"

#include <QDateTime>
#include <QMap>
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

// Root address -> listener; a message is offered to every listener whose
// root is a prefix of its address, longest root first. Written by the owner's thread while a port's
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
    QMap<QString, OSCMessageListener *> m_roots;
    // The listener being called outside the lock, and the calling thread.
    std::atomic<OSCMessageListener *> m_inFlight{nullptr};
    std::atomic<Qt::HANDLE> m_dispatchThread{nullptr};
};
