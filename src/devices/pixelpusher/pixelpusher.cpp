/*
 * Turns a controller's discovery datagram into a header and a record, and owns the strips that the
 * record announces. DeviceHeader::parse splits off the fixed header and keeps the rest as payload,
 * which the PixelPusher constructor reads into fields without making strips. The strips come with
 * initPusher, and updateFrom replaces them, so a pointer from strip() must not be kept past the
 * release of stripLock. That lock guards the strip list, while the pacing values are atomics that
 * refreshValues can replace without it.
 */
#include "devices/pixelpusher/pixelpusher.h"

#include <QtEndian>

#include "core/msglog.h"
#include "devices/pixelpusher/pusherstrip.h"

namespace {
const uchar *bytes(const QByteArray &a) { return reinterpret_cast<const uchar *>(a.constData()); }

QString ipField(const std::array<quint8, 4> &ip)
{
    return QStringLiteral("IP(%1.%2.%3.%4), ").arg(uint(ip[0])).arg(uint(ip[1])).arg(uint(ip[2])).arg(uint(ip[3]));
}
} // namespace

// Writes to out only once the length is known to suffice, so a short datagram leaves it untouched.
// Exactly 24 bytes pass and give an empty payload.
bool DeviceHeader::parse(const QByteArray &datagram, DeviceHeader &out)
{
    if (datagram.size() < kSize)
        return false;
    const uchar *d = bytes(datagram);
    std::copy(d, d + 6, out.mac.begin());
    std::copy(d + 6, d + 10, out.ip.begin());
    out.deviceType = d[10];
    out.protocolVersion = d[11];
    out.vendorId = qFromLittleEndian<quint16>(d + 12);
    out.productId = qFromLittleEndian<quint16>(d + 14);
    out.hardwareRevision = qFromLittleEndian<quint16>(d + 16);
    out.softwareRevision = qFromLittleEndian<quint16>(d + 18);
    out.linkSpeed = qFromLittleEndian<quint32>(d + 20);
    out.payload = datagram.mid(kSize);
    // Octets 1, 2, 3, 4 give 0x01020304. The top octets are widened before the shift, since a
    // quint8 would turn into a signed int that cannot hold 192 << 24.
    out.ipAddress = quint32(out.ip[0]) << 24 | quint32(out.ip[1]) << 16 | quint32(out.ip[2]) << 8 | out.ip[3];
    QStringList parts;
    // Two lower-case hex digits per byte: 10 gives 0a, so the text has a fixed length of 17
    // characters.
    for (quint8 b : out.mac)
        parts << QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0'));
    out.macText = parts.join(QLatin1Char('-'));
    return true;
}

QString DeviceHeader::ipText() const { return QStringLiteral("%1.%2.%3.%4").arg(uint(ip[0])).arg(uint(ip[1])).arg(uint(ip[2])).arg(uint(ip[3])); }

QString DeviceHeader::toString() const
{
    return QString(QChar(ushort(deviceType))) + QStringLiteral(": MAC(") + macText + QStringLiteral("), ") + ipField(ip) +
           QStringLiteral("Protocol Ver(%1)").arg(uint(protocolVersion)) + QStringLiteral("Vendor ID(%1)").arg(vendorId) +
           QStringLiteral("Product ID(%1)").arg(productId) + QStringLiteral("HW Rev(%1)").arg(hardwareRevision) +
           QStringLiteral("SW Rev(%1)").arg(softwareRevision) + QStringLiteral("Link Spd(%1)").arg(linkSpeed);
}

// A payload under 28 bytes leaves the defaults, that is a record with no strips.
PixelPusher::PixelPusher(const QByteArray &payload, const DeviceHeader &h) : header(h)
{
    const uchar *p = bytes(payload);
    const int n = payload.size();
    if (n < kMinPayload)
        return;
    stripsAttached = qMin(int(p[0]), kMaxStrips);
    maxStripsPerPacket = p[1];
    pixelsPerStrip = qMin(int(qFromLittleEndian<quint16>(p + 2)), kMaxPixelsPerStrip);
    // Compared with the raw values: 10 announced strips are kept as 8 and set the flag.
    clamped = stripsAttached != p[0] || pixelsPerStrip != qFromLittleEndian<quint16>(p + 2);
    updatePeriod = qFromLittleEndian<quint32>(p + 4);
    powerTotal = qFromLittleEndian<quint32>(p + 8);
    deltaSequence = qFromLittleEndian<quint32>(p + 12);
    controllerOrdinal = qFromLittleEndian<qint32>(p + 16);
    groupOrdinal = qFromLittleEndian<qint32>(p + 20);
    artnetUniverse = qFromLittleEndian<qint16>(p + 24);
    artnetChannel = qFromLittleEndian<qint16>(p + 26);
    // The port is optional: 28 bytes keep kDefaultPort, 29 give a port from one byte, 30 or more
    // give the full little-endian value.
    if (n > 29)
        port = qFromLittleEndian<qint16>(p + 28);
    else if (n == 29)
        port = qint16(p[28]);
    // The flags start at byte 30 and stop with the payload: 33 bytes fill the first three and
    // leave the other five false.
    for (int i = 0; i < 8 && 30 + i < n; ++i)
        stripFlags[size_t(i)] = p[30 + i] != 0;
}

PixelPusher::~PixelPusher()
{
    {
        // Wakes threads waiting on frameCondition before the strips go. dataReady is cleared under
        // the same lock, so a waiter that tests it again finds no frame pending.
        QMutexLocker lock(&conditionLock);
        dataReady = false;
        frameCondition.wakeAll();
    }
    destroyStrips();
}

void PixelPusher::initPusher()
{
    if (header.softwareRevision < 112) {
        qCWarning(lcMsg) << "WARNING!  This PixelPusher Library requires firmware revision " << 1.12;
        qCWarning(lcMsg) << "WARNING!  This PixelPusher is using " << header.softwareRevision / 100.0;
        qCWarning(lcMsg) << "WARNING!  This is not expected to work.  Please update your PixelPusher.";
    }
    QMutexLocker lock(&stripLock);
    makeStrips();
}

// Call with stripLock held and the list empty, since strips are appended.
void PixelPusher::makeStrips()
{
    for (int i = 0; i < stripsAttached; ++i)
        m_strips << new PusherStrip(this, i, pixelsPerStrip);
}

void PixelPusher::destroyStrips()
{
    QMutexLocker lock(&stripLock);
    qDeleteAll(m_strips);
    m_strips.clear();
}

// Takes over a new announcement in place, so pointers to the record stay good. MAC and device type
// are left as they are. stripLock is held throughout, so another holder of it sees either the old
// strips or the new ones, with matching counts.
void PixelPusher::updateFrom(const PixelPusher &o)
{
    QMutexLocker lock(&stripLock);
    header.ip = o.header.ip;
    header.ipAddress = o.header.ipAddress;
    header.protocolVersion = o.header.protocolVersion;
    header.vendorId = o.header.vendorId;
    header.productId = o.header.productId;
    header.hardwareRevision = o.header.hardwareRevision;
    header.softwareRevision = o.header.softwareRevision;
    header.linkSpeed = o.header.linkSpeed;
    controllerOrdinal = o.controllerOrdinal;
    deltaSequence = o.deltaSequence.load();
    groupOrdinal = o.groupOrdinal;
    maxStripsPerPacket = o.maxStripsPerPacket.load();
    powerTotal = o.powerTotal.load();
    updatePeriod = o.updatePeriod.load();
    artnetChannel = o.artnetChannel;
    artnetUniverse = o.artnetUniverse;
    port = o.port;
    // The old strips go first and the new ones are made from the new counts. destroyStrips takes
    // stripLock again, which works because it is recursive.
    destroyStrips();
    stripsAttached = o.stripsAttached;
    pixelsPerStrip = o.pixelsPerStrip;
    makeStrips();
    changedFlag = true;
}

void PixelPusher::refreshValues(const PixelPusher &o)
{
    updatePeriod = o.updatePeriod.load();
    powerTotal = o.powerTotal.load();
    deltaSequence = o.deltaSequence.load();
    maxStripsPerPacket = o.maxStripsPerPacket.load();
}

// Compares what shapes the strips and where their data goes. Ports are compared as used, so 0 and
// 9897 count as equal. Pacing, power, group and controller numbers play no part.
bool PixelPusher::sameSetup(const PixelPusher *o) const
{
    if (o == this)
        return true;
    if (!o)
        return false;
    return pixelsPerStrip == o->pixelsPerStrip && stripsAttached == o->stripsAttached &&
           header.ipAddress == o->header.ipAddress && artnetChannel == o->artnetChannel &&
           artnetUniverse == o->artnetUniverse && effectivePort() == o->effectivePort();
}

void PixelPusher::raiseThrottleDelay(qint64 ms)
{
    if (autothrottle)
        throttleDelay += ms;
}

// The result is held at zero: 50 lowered by 80 gives 0. Unlike raising, lowering also works with
// autothrottle off.
void PixelPusher::lowerThrottleDelay(qint64 ms) { throttleDelay = qMax<qint64>(0, throttleDelay - ms); }

int PixelPusher::stripPixelCount(int index) const
{
    QMutexLocker lock(&const_cast<QRecursiveMutex &>(stripLock));
    PusherStrip *s = strip(index);
    return s ? s->pixelCount() : 0;
}

PusherStrip *PixelPusher::strip(int index) const { return index >= 0 && index < m_strips.size() ? m_strips[index] : nullptr; }

QString PixelPusher::addressText() const { return QStringLiteral("Mac: ") + macText() + QStringLiteral(", IP: ") + ipField(header.ip); }

QString PixelPusher::describeText() const
{
    return addressText() + QStringLiteral(" # Strips(%1) Max Strips Per Packet(%2) PixelsPerStrip (%3) Update Period "
                                          "(%4) Power Total (%5) Delta Sequence (%6) Group (%7) Controller (%8)")
                               .arg(stripCount())
                               .arg(maxStripsPerPacket.load())
                               .arg(stripPixelCount(0))
                               .arg(updatePeriod.load())
                               .arg(powerTotal.load())
                               .arg(deltaSequence.load())
                               .arg(groupOrdinal)
                               .arg(controllerOrdinal);
}

void PixelPusher::setCorrectionEnabled(bool on)
{
    QMutexLocker lock(&stripLock);
    for (PusherStrip *s : qAsConst(m_strips))
        s->correctionOn = on;
}

void PixelPusher::invalidateCorrectionTables()
{
    QMutexLocker lock(&stripLock);
    for (PusherStrip *s : qAsConst(m_strips))
        s->invalidateChains();
}
