#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QUuid>

// One command of the sync bus. Its 56 bytes travel unchanged between
// machines: toBytes/fromBytes give the little-endian wire form.
struct SyncPacket
{
    enum Command : qint32 {
        TICK = 1,
        START = 3,
        STOP = 4,
        PAUSE = 5,
        RESUME = 6,
        SEEK = 7,
        TOBEGIN = 8,
        STEPFORWARD = 9,
        STEPBACKWARD = 10,
        NEXTFILE = 11,
        SELECTITEM = 13,
        SETBEGINLOOP = 14,
        SETENDLOOP = 15
    };
    static constexpr int kSize = 56;

    QUuid sender;          // 0, no receiver reads it
    qint64 position = 0;   // 16, ms; -1 when the command carries none
    qint32 command = 0;    // 24
    qint32 reserved1 = 0;  // 28
    qint64 argument = 0;   // 32
    qint16 channel = 0;    // 40, written by the transmitting device
    qint16 subItem = 0;    // 42
    qint32 reserved2 = 0;  // 44
    qint64 reserved3 = 0;  // 48

    QByteArray toBytes() const;
    // False (and the packet untouched) unless `bytes` holds exactly 56 bytes.
    bool fromBytes(const QByteArray &bytes);
    static void registerMetaType();
};
static_assert(sizeof(SyncPacket) == SyncPacket::kSize, "SyncPacket is a 56-byte wire record");

Q_DECLARE_METATYPE(SyncPacket)
