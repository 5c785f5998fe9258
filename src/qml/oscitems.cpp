/*
 * Lets QML scenes send and receive OSC messages. A sender owns one port, rebuilt when its address,
 * port number or bundling changes, and wraps each call's arguments in a message. A receiver
 * listens on the application's input port if the numbers match, or else on a port of its own.
 * Incoming packets are flattened into value copies while they still exist, then delivered through
 * the receiver's event loop.
 */
#include "qml/oscitems.h"

#include <QPointer>
#include <cmath>

#include "control/osc/oscpacket.h"
#include "control/osc/oscport.h"
#include "core/msglog.h"
#include "qml/qmlrenderthread.h"
#include "core/workcontext.h"

namespace {

constexpr int kMinIntervalMs = 1;
constexpr int kMaxIntervalMs = 10000;
constexpr int kMaxNesting = 16;

// Walks nested bundles depth first, so messages come out in packet order. The outermost packet has
// depth 0: a message inside 16 bundles is still taken, anything deeper is dropped, which bounds
// the recursion.
void collect(const OSCPacket *packet, QList<OSCMsg> &out, int depth)
{
    if (!packet || depth > kMaxNesting)
        return;
    if (packet->isBundle()) {
        for (const OSCPacket *element : static_cast<const OSCBundle *>(packet)->elements())
            collect(element, out, depth + 1);
        return;
    }
    const auto *message = static_cast<const OSCMessage *>(packet);
    out << OSCMsg(message->address(), message->arguments());
}

} // namespace

OSCMsg::OSCMsg(const QString &address, const QVariantList &arguments)
    : m_count(arguments.size())
    , m_arguments(arguments)
{
    setCommand(address);
    // Only the first four arguments get a slot of their own. With six, the count is 6, four slots
    // are filled, and the full list still holds them all.
    for (int i = 0; i < 4 && i < arguments.size(); ++i)
        m_params[i] = arguments.at(i);
}

void OSCMsg::setCommand(const QString &command)
{
    if (command == m_command)
        return;
    m_command = command;
    // Empty parts are skipped, so "/a//b/" splits into "a" and "b" and the leading slash adds no
    // blank entry.
    m_split = command.split(QLatin1Char('/'), Qt::SkipEmptyParts, Qt::CaseSensitive);
}

OSCSender::OSCSender(QQuickItem *parent)
    : QQuickItem(parent)
{
    openPort();
}

OSCSender::~OSCSender()
{
    delete m_oscPort;
}

int OSCSender::intervalFor(double frequency)
{
    // Written as a negated test so that NaN is caught along with zero and negative values; all of
    // them, and infinity, give the longest interval.
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return kMaxIntervalMs;
    const double ms = 1000.0 / frequency;
    // Checked before the cast, since a tiny frequency gives a value too large for int. Examples:
    // 30 gives 33 ms, 5000 gives 0.2 and is raised to 1 ms, 0.05 gives 20000 and is cut to 10000
    // ms.
    if (ms >= kMaxIntervalMs)
        return kMaxIntervalMs;
    return std::max(kMinIntervalMs, int(ms));
}

void OSCSender::openPort()
{
    if (m_address.isEmpty())
        return;
    if (m_oscPort) {
        qDebug() << "Close port - " << m_oscPort;
        // The old port goes before the new one is made, so the two never exist side by side.
        delete m_oscPort;
        m_oscPort = nullptr;
    }
    m_oscPort = new OSCPort(m_bindAddress, QHostAddress(m_address), quint16(m_port));
    m_oscPort->setQueuedSend(m_bundle);
    m_oscPort->setSendInterval(intervalFor(m_frequency));
    qDebug() << "Opened osc port - " << m_address + QStringLiteral(":") + QString::number(m_port);
}

void OSCSender::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    openPort();
    emit portChanged(port);
}

void OSCSender::setAddress(const QString &address)
{
    if (address == m_address)
        return;
    m_address = address;
    openPort();
    emit addressChanged(address);
}

void OSCSender::setBundle(bool bundle)
{
    if (bundle == m_bundle)
        return;
    m_bundle = bundle;
    openPort();
    emit bundleChanged(bundle);
}

void OSCSender::setFrequency(double frequency)
{
    if (frequency == m_frequency)
        return;
    m_frequency = frequency;
    // The interval can change on a live port, so unlike the other setters this one does not reopen
    // it. Without a port the value waits for openPort().
    if (m_oscPort)
        m_oscPort->setSendInterval(intervalFor(frequency));
    emit frequencyChanged(frequency);
}

// All send variants end here; without an open port the message is dropped silently.
void OSCSender::sendArguments(const QString &cmd, const QVariantList &arguments)
{
    if (!m_oscPort)
        return;
    m_oscPort->send(new OSCMessage(cmd, arguments));
}

void OSCSender::send(const QString &cmd)
{
    sendArguments(cmd, {});
}

void OSCSender::sendP1(const QString &cmd, const QVariant &p1)
{
    sendArguments(cmd, {p1});
}

void OSCSender::sendP2(const QString &cmd, const QVariant &p1, const QVariant &p2)
{
    sendArguments(cmd, {p1, p2});
}

void OSCSender::sendP3(const QString &cmd, const QVariant &p1, const QVariant &p2, const QVariant &p3)
{
    sendArguments(cmd, {p1, p2, p3});
}

void OSCSender::sendP4(const QString &cmd, const QVariant &p1, const QVariant &p2, const QVariant &p3,
                       const QVariant &p4)
{
    sendArguments(cmd, {p1, p2, p3, p4});
}

OSCReciever::OSCReciever(QQuickItem *parent)
    : QQuickItem(parent)
{
    openPort();
}

OSCReciever::~OSCReciever()
{
    // The shared port outlives this item, so the link to it is cut before the teardown goes on.
    disconnect(m_sharedLink);
    delete m_oscPort;
}

// Leaves the receiver with one source: either m_oscPort or m_sharedLink. Both old ones are dropped
// first, otherwise a packet could arrive twice after a change of port.
void OSCReciever::openPort()
{
    if (m_oscPort) {
        delete m_oscPort;
        m_oscPort = nullptr;
    }
    disconnect(m_sharedLink);
    WorkContext *context = QMLRenderThread::instance() ? QMLRenderThread::instance()->workContext() : nullptr;
    OSCPort *input = context ? context->oscInputPort() : nullptr;
    if (input && input->port() == m_port) {
        // Direct, so the slot runs during the emission, while the packet is still alive. m_oscPort
        // stays null in this mode.
        m_sharedLink = connect(input, &OSCPort::recievePacket, this, &OSCReciever::recievePacket, Qt::DirectConnection);
        return;
    }
    // A port of its own is set up with the local host for both addresses.
    const QHostAddress local(QHostAddress::LocalHost);
    m_oscPort = new OSCPort(local, local, quint16(m_port));
    connect(m_oscPort, &OSCPort::recievePacket, this, &OSCReciever::recievePacket, Qt::DirectConnection);
    m_oscPort->startOnce();
    m_oscPort->setSuspended(false);
}

void OSCReciever::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    openPort();
    emit portChanged(port);
}

QList<OSCMsg> OSCReciever::messagesOf(const OSCPacket *packet)
{
    QList<OSCMsg> out;
    collect(packet, out, 0);
    return out;
}

void OSCReciever::recievePacket(OSCPacket *msg)
{
    // The packet dies when this returns; the scene's handlers run on the
    // item's own (main) thread.
    const QList<OSCMsg> messages = messagesOf(msg);
    // Avoids queuing an empty call, as for a bundle with no messages in it.
    if (messages.isEmpty())
        return;
    QPointer<OSCReciever> self(this);
    QMetaObject::invokeMethod(this, [self, messages] {
        for (const OSCMsg &m : messages) {
            // Tested for each message, because a handler of the previous one may have destroyed
            // the item.
            if (!self)
                return;
            emit self->recieveMessage(m);
        }
    }, Qt::QueuedConnection);
}

// Affects only a port of its own. On the shared input port this does nothing, so other listeners
// there keep receiving.
void OSCReciever::suspend()
{
    if (m_oscPort)
        m_oscPort->setSuspended(true);
}

void OSCReciever::resume()
{
    if (m_oscPort)
        m_oscPort->setSuspended(false);
}
