/*
 * Converts a packet to and from a fixed little-endian record, field by field at set offsets, so
 * the bytes do not depend on the host's byte order. Writer and reader must keep the same offset
 * and width for each field.
 */
#include "sources/syncpacket.h"

#include <QtEndian>
#include <cstring>

namespace {

template <typename T> void put(char *at, T value)
{
    const T le = qToLittleEndian(value);
    // Copied bytewise because a char buffer need not be aligned for T.
    std::memcpy(at, &le, sizeof le);
}

template <typename T> T get(const char *at)
{
    T le;
    std::memcpy(&le, at, sizeof le);
    return qFromLittleEndian(le);
}

} // namespace

QByteArray SyncPacket::toBytes() const
{
    char p[kSize] = {};
    put<quint32>(p, sender.data1);
    put<quint16>(p + 4, sender.data2);
    put<quint16>(p + 6, sender.data3);
    // These eight are single bytes, so they have no byte order to convert.
    std::memcpy(p + 8, sender.data4, 8);
    put<qint64>(p + 16, position);
    put<qint32>(p + 24, command);
    put<qint32>(p + 28, reserved1);
    put<qint64>(p + 32, argument);
    put<qint16>(p + 40, channel);
    put<qint16>(p + 42, subItem);
    put<qint32>(p + 44, reserved2);
    put<qint64>(p + 48, reserved3);
    return QByteArray(p, kSize);
}

bool SyncPacket::fromBytes(const QByteArray &bytes)
{
    if (bytes.size() != kSize)
        return false;
    const char *p = bytes.constData();
    sender.data1 = get<quint32>(p);
    sender.data2 = get<quint16>(p + 4);
    sender.data3 = get<quint16>(p + 6);
    std::memcpy(sender.data4, p + 8, 8);
    position = get<qint64>(p + 16);
    command = get<qint32>(p + 24);
    reserved1 = get<qint32>(p + 28);
    argument = get<qint64>(p + 32);
    channel = get<qint16>(p + 40);
    subItem = get<qint16>(p + 42);
    reserved2 = get<qint32>(p + 44);
    reserved3 = get<qint64>(p + 48);
    return true;
}

void SyncPacket::registerMetaType()
{
    // The static runs the registration once, on the first call; queued signals carrying a
    // SyncPacket need the type registered.
    static const int id = qRegisterMetaType<SyncPacket>("SyncPacket");
    Q_UNUSED(id)
}
