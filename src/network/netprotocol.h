#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUuid>
#include <QVector>
#include <array>
#include <cstdint>
#include <optional>

// The multi-machine datagrams, byte for byte; no I/O here.
namespace kovra::net {

constexpr quint32 kAnnounceMagic = 0x9A5F3B42;
constexpr quint32 kDataMagic = 0xD6FF344C;
constexpr quint32 kReplyMagic = 0x72FA2C23;

constexpr int kAnnounceSize = 184;
constexpr int kDataHeaderSize = 44;
constexpr int kReplySize = 100;
constexpr int kWakeOnLanSize = 102;
constexpr int kReceiveBufferSize = 64536;
constexpr int kReplyRangeCount = 8;
constexpr int kNodeNameField = 64;
constexpr int kVersionField = 32;

constexpr quint16 kAnnouncePort = 8362;
constexpr quint16 kEditorDataPort = 8363;
constexpr quint16 kWatchdogDataPort = 8364;
constexpr quint16 kWakeOnLanPort = 9;

constexpr quint32 kFlagMaster = 0x1;
constexpr quint32 kFlagSlave = 0x2;
constexpr quint32 kFlagWatchdog = 0x100;
constexpr quint32 kFlagWatchdogMark = 0x400;

constexpr quint32 kReplyComplete = 1;
constexpr quint32 kReplyIncomplete = 2;

// Announce field offsets.
namespace ann {
constexpr int Magic = 0, Entity = 4, Master = 20, Reserved = 36, Version = 52, Ipv4 = 84,
              DataPort = 88, OscPort = 90, Flags = 92, Name = 96, Project = 160, Mac = 176;
}

using MacBytes = std::array<quint8, 6>;

// Little-endian field access.
void putU16(char *at, quint16 v);
void putU32(char *at, quint32 v);
quint16 getU16(const char *at);
quint32 getU32(const char *at);
// UUIDs in GUID memory layout.
void putUuid(char *at, const QUuid &id);
QUuid getUuid(const char *at);
// Fixed-size NUL-terminated text fields; `text` is cut to size - 1 bytes.
void putText(char *at, int fieldSize, const QByteArray &text);
QByteArray getText(const char *at, int fieldSize);

// The node name in the local 8-bit encoding, shortened by whole characters
// so that it fits the name field with its terminator.
QByteArray nodeNameBytes(const QString &name);

// "2.3.1.2849 Dravo (64 bits)": the version text every node announces.
QByteArray versionText();

struct Announce {
    QUuid entity;
    QUuid master;
    QByteArray version;
    quint32 ipv4 = 0; // most significant byte = first octet
    quint16 dataPort = 0;
    quint16 oscPort = 0;
    quint32 flags = 0;
    QByteArray nodeName; // local 8-bit bytes
    QUuid project;
    MacBytes mac{};
};

QByteArray encodeAnnounce(const Announce &a);
// Needs at least 184 bytes and the announce magic.
std::optional<Announce> decodeAnnounce(const QByteArray &bytes);
// Whether two stored announces describe the same node state (MAC and magic
// are not compared).
bool sameAnnounce(const QByteArray &a, const QByteArray &b);

struct DataHeader {
    quint16 headerSize = kDataHeaderSize;
    QUuid sender;
    quint16 code = 0;
    quint32 messageId = 0;
    quint32 totalSize = 0;
    quint16 fragmentSize = 0;
    quint16 fragmentLength = 0;
    quint32 fragmentIndex = 0;
};

void writeDataHeader(char *at, const DataHeader &h);
// Header of one unacknowledged datagram carrying `payload` whole.
QByteArray encodeSingleDatagram(const QUuid &sender, quint16 code, const QByteArray &payload);
// Needs the data magic, at least 44 bytes and a header size of at least 44.
std::optional<DataHeader> decodeDataHeader(const char *data, int size);

struct ByteRange {
    quint32 offset = 0;
    quint32 length = 0;
    bool operator==(const ByteRange &o) const { return offset == o.offset && length == o.length; }
};

struct Reply {
    QUuid sender;
    quint32 state = 0;
    quint32 messageId = 0;
    std::array<ByteRange, kReplyRangeCount> ranges{};
};

QByteArray encodeReply(const Reply &r);
std::optional<Reply> decodeReply(const char *data, int size);

// The sender UUID at offset 8 of data and reply datagrams; null when too short.
QUuid datagramSender(const char *data, int size);

QByteArray wakeOnLanPacket(const MacBytes &mac);

// Reads hex parts split at ":" into `mac` in order, skipping parts that are
// no number, until 6 bytes are filled; bytes not reached keep their value.
// Returns the number of bytes filled.
int macTextToBytes(const QString &text, MacBytes &mac);
QString macBytesToText(const MacBytes &mac);

// Low 16 bits: code XOR the clock's low 16 bits; high 16 bits: the process's
// transfer counter. Never 0, which marks an unacknowledged datagram.
quint32 makeMessageId(quint16 code, qint64 clockMs, quint16 counter);

// Fragment size for a NET_PACKET value.
int fragmentSizeFor(int netPacket);
// NET_PACKET kept within what the 16-bit fragment field and the receive
// buffer can carry.
int clampNetPacket(int netPacket);

struct FragmentPlan {
    quint32 count = 1;
    quint32 lastLength = 0;
};
FragmentPlan planFragments(quint32 totalSize, quint32 fragmentSize);

// First and last fragment index touching a byte range, clipped to the message;
// first > last when the range holds no byte of it.
std::pair<quint32, quint32> fragmentsCovering(const ByteRange &r, quint32 fragmentSize,
                                              quint32 totalSize);

// Wire form of an IPv4 address.
quint32 ipv4Of(const QHostAddress &a);

} // namespace kovra::net
