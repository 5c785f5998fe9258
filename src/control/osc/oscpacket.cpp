/*
 * Holds OSC messages and bundles and encodes them into their big-endian wire form. The first
 * data() call runs the packet's writeTo() through an OSCWriter, which appends to the packet's own
 * buffer. A message writes address, type tags and arguments in that order; a bundle writes its
 * header and time tag, then each element's data() behind its size, so encoding a bundle also fixes
 * the bytes of everything nested in it. Messages draw their memory from a per-thread list of freed
 * blocks, and a bundle deletes its elements.
 */
#include "control/osc/oscpacket.h"

#include <QtEndian>
#include <cstring>

namespace {

// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
constexpr qint64 kNtpOffset = 2208988800LL;

// A reader thread makes and frees a message for every datagram: a few freed
// blocks are kept per thread for the next ones. Plain thread-locals need no
// set-up on access; the guard frees the kept blocks when the thread ends and
// closes the list (count -1) for messages freed after that. Sanitizer builds
// keep nothing, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define KOVRA_OSC_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KOVRA_OSC_KEEP_BLOCKS 0
#endif
#endif
#ifndef KOVRA_OSC_KEEP_BLOCKS
#define KOVRA_OSC_KEEP_BLOCKS 32
#endif

constexpr int kKeptBlocks = KOVRA_OSC_KEEP_BLOCKS;
// At least one slot, as an array of size zero is not allowed; with nothing to keep, the limit
// check in operator delete leaves it unused.
thread_local void *t_keptBlocks[kKeptBlocks > 0 ? kKeptBlocks : 1];
thread_local int t_keptCount = 0;

struct KeptBlocksGuard
{
    // Its value is not read: writing it is what makes the thread construct the guard and so run
    // its destructor at thread end.
    bool armed = false;
    ~KeptBlocksGuard()
    {
        while (t_keptCount > 0)
            ::operator delete(t_keptBlocks[--t_keptCount]);
        t_keptCount = -1;
    }
};

thread_local KeptBlocksGuard t_keptBlocksGuard;

} // namespace

OSCPacket::~OSCPacket() = default;

const QByteArray &OSCPacket::data()
{
    if (!m_encoded) {
        m_encodedData.clear();
        OSCWriter writer(m_encodedData);
        writeTo(writer);
        // The message and bundle writers here already produce whole words; this covers other
        // writeTo() overrides, as an enclosing bundle needs element sizes divisible by 4.
        while (m_encodedData.size() % 4)
            m_encodedData.append('\0');
        m_encoded = true;
    }
    return m_encodedData;
}

OSCMessage::OSCMessage(const QString &address) : OSCPacket(false), m_address(address) {}

OSCMessage::OSCMessage(QString &&address) : OSCPacket(false), m_address(std::move(address)) {}

OSCMessage::OSCMessage(const QString &address, const QVariantList &arguments)
    : OSCPacket(false), m_address(address)
{
    // Null values are kept here, unlike in addArgument(), and count in argumentCount(). The writer
    // skips them in both tags and data, so the wire form stays consistent.
    m_arguments.reserve(arguments.size());
    for (const QVariant &arg : arguments)
        m_arguments.append(arg);
}

void *OSCMessage::operator new(std::size_t size)
{
    // Subclasses inherit this operator, so the size must match before a kept block fits.
    if (size == sizeof(OSCMessage) && t_keptCount > 0)
        return t_keptBlocks[--t_keptCount];
    return ::operator new(size);
}

// The block joins the list of the thread that frees it, whichever thread made it. That works
// because every block comes from the global operator new.
void OSCMessage::operator delete(void *block, std::size_t size)
{
    // Subclasses (other sizes) go back to the heap.
    if (size == sizeof(OSCMessage) && t_keptCount >= 0 && t_keptCount < kKeptBlocks) {
        if (t_keptCount == 0)
            t_keptBlocksGuard.armed = true; // makes sure the guard exists
        t_keptBlocks[t_keptCount++] = block;
        return;
    }
    ::operator delete(block);
}

QVariantList OSCMessage::arguments() const
{
    return QVariantList(m_arguments.begin(), m_arguments.end());
}

void OSCMessage::addArgument(const QVariant &value)
{
    if (value.isNull())
        return;
    m_arguments.append(value);
}

void OSCMessage::writeTo(OSCWriter &writer) const
{
    // Address "/a" with the int 5 becomes "/a" and two zeros, ",i" and two zeros, then 00 00 00
    // 05: 12 bytes.
    writer.writeString(m_address);
    writer.writeTypeTags(m_arguments);
    for (const QVariant &arg : m_arguments)
        writer.writeArgument(arg);
}

OSCBundle::OSCBundle() : OSCPacket(true), m_time(immediateTime()) {}

// Takes the packets over: they must be non-null, made with new and in no other bundle. addPacket()
// filters null pointers, this constructor does not.
OSCBundle::OSCBundle(const QVector<OSCPacket *> &packets, const QDateTime &time)
    : OSCPacket(true), m_elements(packets), m_time(time)
{
}

OSCBundle::~OSCBundle()
{
    qDeleteAll(m_elements);
}

const QDateTime &OSCBundle::immediateTime()
{
    static const QDateTime t = QDate(1970, 1, 1).startOfDay();
    return t;
}

void OSCBundle::addPacket(OSCPacket *packet)
{
    if (packet)
        m_elements.append(packet);
}

bool OSCBundle::isImmediate() const
{
    return m_time.isNull() || m_time == immediateTime();
}

void OSCBundle::writeTo(OSCWriter &writer) const
{
    writer.writeRawString(QByteArrayLiteral("#bundle"));
    if (isImmediate()) {
        // OSC defines the time tag with only its lowest bit set as "immediately".
        writer.writeInt32(0);
        writer.writeInt32(1);
    } else {
        // Moves Unix seconds to the NTP epoch: 1 becomes 2208988801. Only the low 32 bits are
        // sent, and the fraction word is zero, so milliseconds are dropped.
        const qint64 secs = m_time.toSecsSinceEpoch() + kNtpOffset;
        writer.writeInt32(qint32(quint32(quint64(secs) & 0xffffffffu)));
        writer.writeInt32(0);
    }
    for (OSCPacket *element : m_elements)
        writer.writeElement(*element);
}

void OSCWriter::writeRawString(const QByteArray &utf8)
{
    out.append(utf8);
    // Gives 1 to 4 zeros, so a terminator is present even when the text fills its words: 3 bytes
    // grow to 4, but 4 bytes grow to 8.
    const int pad = 4 - (utf8.size() % 4);
    out.append(pad, '\0');
}

void OSCWriter::writeString(const QString &text)
{
    writeRawString(text.toUtf8());
}

void OSCWriter::writeInt32(qint32 value)
{
    qToBigEndian(value, scratch);
    out.append(scratch, 4);
}

void OSCWriter::writeInt64(qint64 value)
{
    qToBigEndian(value, scratch);
    out.append(scratch, 8);
}

// Must agree with writeArgument() on every type, or a reader would match tags to the wrong bytes.
// Lists recurse: an int and a string in a list give "[is]".
void OSCWriter::appendTags(const QVariant &value, QByteArray &tags)
{
    if (value.isNull())
        return;
    switch (value.userType()) {
    case QMetaType::Bool:
        // The tag itself carries the value; no argument bytes follow.
        tags.append(value.toBool() ? 'T' : 'F');
        break;
    case QMetaType::Int:
        tags.append('i');
        break;
    case QMetaType::LongLong:
        tags.append('h');
        break;
    case QMetaType::Float:
        tags.append('f');
        break;
    case QMetaType::Double:
        tags.append('d');
        break;
    case QMetaType::QChar:
        tags.append('c');
        break;
    case QMetaType::QString:
        tags.append('s');
        break;
    case QMetaType::QVariantList: {
        tags.append('[');
        const QVariantList list = value.toList();
        for (const QVariant &v : list)
            appendTags(v, tags);
        tags.append(']');
        break;
    }
    default:
        break; // no OSC form: left out
    }
}

void OSCWriter::writeTypeTags(const OSCArguments &arguments)
{
    // The comma is written even without arguments, giving one word of a comma and three zeros.
    QByteArray tags(1, ',');
    for (const QVariant &arg : arguments)
        appendTags(arg, tags);
    writeRawString(tags);
}

void OSCWriter::writeArgument(const QVariant &value)
{
    if (value.isNull())
        return;
    switch (value.userType()) {
    case QMetaType::Int:
        writeInt32(value.toInt());
        break;
    case QMetaType::LongLong:
        writeInt64(value.toLongLong());
        break;
    case QMetaType::Float: {
        const float f = value.toFloat();
        quint32 bits;
        // Copies the bit pattern so that it can go out as an integer: 1.0f is sent as 3F 80 00 00.
        std::memcpy(&bits, &f, 4);
        writeInt32(qint32(bits));
        break;
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        writeInt64(qint64(bits));
        break;
    }
    case QMetaType::QChar: {
        const ushort u = value.toChar().unicode();
        // The character fills a whole big-endian word: 'A' is sent as 00 00 00 41.
        const char c[4] = {0, 0, char(u >> 8), char(u & 0xff)};
        out.append(c, 4);
        break;
    }
    case QMetaType::QString:
        writeString(value.toString());
        break;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // List members follow each other directly, as the brackets exist only in the tags.
        for (const QVariant &v : list)
            writeArgument(v);
        break;
    }
    default:
        break; // bool carries no data; other types have no OSC form
    }
}

void OSCWriter::writeElement(OSCPacket &packet)
{
    // Encodes the element on first use, nested bundles included, and reuses its cached bytes
    // later. The size word does not count itself: a 12-byte message adds 16 bytes.
    const QByteArray &bytes = packet.data();
    writeInt32(bytes.size());
    out.append(bytes);
}
