/*
 * Converts announces, data headers and replies between structs and fixed little-endian layouts,
 * and does the arithmetic around them: message ids, fragment sizes and fragment ranges. Encoders
 * fill every byte of their layout, while decoders check size and magic before reading further and
 * return nullopt on a mismatch. A sender takes its fragment size from fragmentSizeFor(), cuts the
 * message by planFragments(), and can turn the ranges of a reply back into fragment indexes with
 * fragmentsCovering(). Nothing here keeps state between calls.
 */
#include "network/netprotocol.h"

#include <QStringList>
#include <QtEndian>
#include <cstring>

namespace kovra::net {

void putU16(char *at, quint16 v) { qToLittleEndian(v, at); }
void putU32(char *at, quint32 v) { qToLittleEndian(v, at); }
quint16 getU16(const char *at) { return qFromLittleEndian<quint16>(at); }
quint32 getU32(const char *at) { return qFromLittleEndian<quint32>(at); }

void putUuid(char *at, const QUuid &id)
{
    // The first three parts are numbers and go out little-endian; the last eight bytes are copied
    // in order.
    putU32(at, id.data1);
    putU16(at + 4, id.data2);
    putU16(at + 6, id.data3);
    std::memcpy(at + 8, id.data4, 8);
}

QUuid getUuid(const char *at)
{
    const auto *d4 = reinterpret_cast<const uchar *>(at + 8);
    return QUuid(getU32(at), getU16(at + 4), getU16(at + 6), d4[0], d4[1], d4[2], d4[3], d4[4],
                 d4[5], d4[6], d4[7]);
}

void putText(char *at, int fieldSize, const QByteArray &text)
{
    // Clearing the whole field supplies the terminator and leaves no old bytes behind a short
    // text.
    std::memset(at, 0, fieldSize);
    const int n = std::min<int>(text.size(), fieldSize - 1);
    std::memcpy(at, text.constData(), n);
}

QByteArray getText(const char *at, int fieldSize)
{
    // The search for the NUL stops at fieldSize, so an unterminated field yields all its bytes and
    // nothing beyond.
    return QByteArray(at, static_cast<int>(qstrnlen(at, fieldSize)));
}

QByteArray nodeNameBytes(const QString &name)
{
    QString s = name;
    QByteArray bytes = s.toLocal8Bit();
    // The byte length depends on the local encoding, so the text is encoded again after each cut
    // until it takes at most 63 bytes.
    while (bytes.size() > kNodeNameField - 1 && !s.isEmpty()) {
        // A surrogate pair is one character in two units; removing only its low half would leave
        // an invalid string.
        const int cut = s.size() >= 2 && s.at(s.size() - 1).isLowSurrogate() ? 2 : 1;
        s.chop(cut);
        bytes = s.toLocal8Bit();
    }
    return bytes;
}

QByteArray versionText()
{
    const QString product = QStringLiteral("KOVRA 2 Dravo (64 bits)");
    const QString shown = product.startsWith(QLatin1String("KOVRA 2 ")) ? product.mid(8) : product;
    return QStringLiteral("%1.%2 %3")
        .arg(QStringLiteral("2.3.1"), QStringLiteral("2849"), shown)
        .toLocal8Bit();
}

QByteArray encodeAnnounce(const Announce &a)
{
    // The zero fill also covers the reserved bytes 36 to 51, which no line below writes.
    QByteArray out(kAnnounceSize, '\0');
    char *p = out.data();
    putU32(p + ann::Magic, kAnnounceMagic);
    putUuid(p + ann::Entity, a.entity);
    putUuid(p + ann::Master, a.master);
    putText(p + ann::Version, kVersionField, a.version);
    putU32(p + ann::Ipv4, a.ipv4);
    putU16(p + ann::DataPort, a.dataPort);
    putU16(p + ann::OscPort, a.oscPort);
    putU32(p + ann::Flags, a.flags);
    putText(p + ann::Name, kNodeNameField, a.nodeName);
    putUuid(p + ann::Project, a.project);
    std::memcpy(p + ann::Mac, a.mac.data(), 6);
    return out;
}

std::optional<Announce> decodeAnnounce(const QByteArray &bytes)
{
    // Longer datagrams are accepted and their extra bytes ignored.
    if (bytes.size() < kAnnounceSize)
        return std::nullopt;
    const char *p = bytes.constData();
    if (getU32(p) != kAnnounceMagic)
        return std::nullopt;
    Announce a;
    a.entity = getUuid(p + ann::Entity);
    a.master = getUuid(p + ann::Master);
    a.version = getText(p + ann::Version, kVersionField);
    a.ipv4 = getU32(p + ann::Ipv4);
    a.dataPort = getU16(p + ann::DataPort);
    a.oscPort = getU16(p + ann::OscPort);
    a.flags = getU32(p + ann::Flags);
    a.nodeName = getText(p + ann::Name, kNodeNameField);
    a.project = getUuid(p + ann::Project);
    std::memcpy(a.mac.data(), p + ann::Mac, 6);
    return a;
}

bool sameAnnounce(const QByteArray &a, const QByteArray &b)
{
    if (a.size() < kAnnounceSize || b.size() < kAnnounceSize)
        return false;
    const char *x = a.constData();
    const char *y = b.constData();
    // The first comparison spans entity, master and the reserved bytes; the one at Ipv4 spans
    // address, both ports and flags. Texts are compared only up to their NUL, so leftover bytes
    // behind it do not count as a change.
    return std::memcmp(x + ann::Entity, y + ann::Entity, ann::Version - ann::Entity) == 0
        && getText(x + ann::Version, kVersionField) == getText(y + ann::Version, kVersionField)
        && std::memcmp(x + ann::Ipv4, y + ann::Ipv4, ann::Name - ann::Ipv4) == 0
        && getText(x + ann::Name, kNodeNameField) == getText(y + ann::Name, kNodeNameField)
        && std::memcmp(x + ann::Project, y + ann::Project, 16) == 0;
}

void writeDataHeader(char *p, const DataHeader &h)
{
    putU32(p, kDataMagic);
    putU16(p + 4, h.headerSize);
    // The unused fields at 6 and 26 must be written too, since encodeSingleDatagram() passes an
    // uninitialized buffer.
    putU16(p + 6, 0);
    putUuid(p + 8, h.sender);
    putU16(p + 24, h.code);
    putU16(p + 26, 0);
    putU32(p + 28, h.messageId);
    putU32(p + 32, h.totalSize);
    putU16(p + 36, h.fragmentSize);
    putU16(p + 38, h.fragmentLength);
    putU32(p + 40, h.fragmentIndex);
}

QByteArray encodeSingleDatagram(const QUuid &sender, quint16 code, const QByteArray &payload)
{
    // Message id and fragment index keep their default 0: the datagram is unacknowledged and its
    // only fragment is the first.
    DataHeader h;
    h.sender = sender;
    h.code = code;
    h.totalSize = static_cast<quint32>(payload.size());
    h.fragmentSize = static_cast<quint16>(payload.size());
    h.fragmentLength = static_cast<quint16>(payload.size());
    QByteArray out(kDataHeaderSize + payload.size(), Qt::Uninitialized);
    writeDataHeader(out.data(), h);
    std::memcpy(out.data() + kDataHeaderSize, payload.constData(), payload.size());
    return out;
}

std::optional<DataHeader> decodeDataHeader(const char *p, int size)
{
    if (size < kDataHeaderSize || getU32(p) != kDataMagic)
        return std::nullopt;
    DataHeader h;
    h.headerSize = getU16(p + 4);
    // A larger header size is accepted and handed on in the result, though only the first 44 bytes
    // are decoded.
    if (h.headerSize < kDataHeaderSize)
        return std::nullopt;
    h.sender = getUuid(p + 8);
    h.code = getU16(p + 24);
    h.messageId = getU32(p + 28);
    h.totalSize = getU32(p + 32);
    h.fragmentSize = getU16(p + 36);
    h.fragmentLength = getU16(p + 38);
    h.fragmentIndex = getU32(p + 40);
    return h;
}

QByteArray encodeReply(const Reply &r)
{
    QByteArray out(kReplySize, '\0');
    char *p = out.data();
    putU32(p, kReplyMagic);
    putU16(p + 4, kReplySize);
    putUuid(p + 8, r.sender);
    putU32(p + 24, r.state);
    putU32(p + 28, r.messageId);
    // Eight ranges of 8 bytes fill offsets 32 to 95; the last four bytes of the reply stay zero.
    for (int i = 0; i < kReplyRangeCount; ++i) {
        putU32(p + 32 + 8 * i, r.ranges[i].offset);
        putU32(p + 36 + 8 * i, r.ranges[i].length);
    }
    return out;
}

std::optional<Reply> decodeReply(const char *p, int size)
{
    if (size < kReplySize || getU32(p) != kReplyMagic)
        return std::nullopt;
    Reply r;
    r.sender = getUuid(p + 8);
    r.state = getU32(p + 24);
    r.messageId = getU32(p + 28);
    for (int i = 0; i < kReplyRangeCount; ++i)
        r.ranges[i] = {getU32(p + 32 + 8 * i), getU32(p + 36 + 8 * i)};
    return r;
}

QUuid datagramSender(const char *data, int size)
{
    // The UUID ends at byte 24. The magic is not checked, so the caller has to know the kind of
    // datagram.
    return size >= 24 ? getUuid(data + 8) : QUuid();
}

QByteArray wakeOnLanPacket(const MacBytes &mac)
{
    // The first six bytes keep the 0xFF fill; 16 copies of the address follow, 6 + 16 * 6 = 102
    // bytes.
    QByteArray out(kWakeOnLanSize, '\xff');
    for (int i = 0; i < 16; ++i)
        std::memcpy(out.data() + 6 + 6 * i, mac.data(), 6);
    return out;
}

int macTextToBytes(const QString &text, MacBytes &mac)
{
    int filled = 0;
    const QStringList parts = text.split(QLatin1Char(':'));
    for (const QString &part : parts) {
        if (filled == 6)
            break;
        bool ok = false;
        // An empty part fails to parse as well: "AA::BB" fills two bytes, AA and BB, and returns
        // 2.
        const uint v = part.toUInt(&ok, 16);
        if (ok)
            mac[filled++] = static_cast<quint8>(v);
    }
    return filled;
}

QString macBytesToText(const MacBytes &mac)
{
    QStringList parts;
    // Padded to two digits, so 5 becomes "05".
    for (quint8 b : mac)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

quint32 makeMessageId(quint16 code, qint64 clockMs, quint16 counter)
{
    // Code 0x0102, clock bits 0x0304 and counter 2 give 0x00020206. The result is 0 only when the
    // counter is 0 and the code equals the clock bits; 1 then takes its place.
    const quint32 id = (quint32(counter) << 16) | quint16(code ^ quint16(clockMs & 0xFFFF));
    return id ? id : 1;
}

// The upper bound works out at 64564. That leaves a fragment of 64492 bytes, which with the
// 44-byte data header fills the receive buffer of 64536 exactly.
int clampNetPacket(int netPacket)
{
    // 72 bytes of headers; at least one payload byte, at most a 16-bit fragment
    // size and a datagram the receive buffer takes whole.
    return std::clamp(netPacket, 73, std::min(0xFFFF + 72, kReceiveBufferSize + 28));
}

// A value of 1500 gives fragments of 1428 bytes.
int fragmentSizeFor(int netPacket) { return clampNetPacket(netPacket) - 72; }

FragmentPlan planFragments(quint32 totalSize, quint32 fragmentSize)
{
    // An empty message still takes one fragment, of length 0.
    if (totalSize == 0 || fragmentSize == 0)
        return {1, 0};
    const quint32 count = (totalSize + fragmentSize - 1) / fragmentSize;
    // 2500 bytes in fragments of 1000 give 3 with a last length of 500; 2000 bytes give 2, where
    // the zero remainder means a full last fragment.
    const quint32 rest = totalSize % fragmentSize;
    return {count, rest ? rest : fragmentSize};
}

std::pair<quint32, quint32> fragmentsCovering(const ByteRange &r, quint32 fragmentSize,
                                              quint32 totalSize)
{
    // Added in 64 bits, since offset and length come as full 32-bit values and their sum could
    // wrap.
    const quint64 end = std::min<quint64>(quint64(r.offset) + r.length, totalSize);
    if (fragmentSize == 0 || r.length == 0 || r.offset >= end)
        return {1, 0};
    // The last byte is end - 1, so a range ending on a fragment boundary does not pull in the next
    // fragment. With fragments of 1000, offset 500 and length 1500 give 0 to 1.
    return {r.offset / fragmentSize, static_cast<quint32>((end - 1) / fragmentSize)};
}

quint32 ipv4Of(const QHostAddress &a)
{
    bool ok = false;
    const quint32 v = a.toIPv4Address(&ok);
    // An address with no IPv4 form becomes 0.
    return ok ? v : 0;
}

} // namespace kovra::net
