#include "control/osc/oscparser.h"

#include "control/osc/oscpacket.h"

#include <QDebug>
#include <QHash>
#include <QtEndian>
#include <cstring>
#include <memory>
#include <vector>

namespace {

inline qint64 align4(qint64 pos)
{
    return (pos + 3) & ~qint64(3);
}

QString decodeText(const char *text, int size)
{
    uchar bits = 0;
    for (int i = 0; i < size; ++i)
        bits |= uchar(text[i]);
    // Plain ASCII, by far the most common, needs no UTF-8 decoding.
    return bits < 0x80 ? QString::fromLatin1(text, size) : QString::fromUtf8(text, size);
}

// Controllers send the same few addresses again and again: a small cache
// per thread hands out the decoded text without allocating it again.
class AddressCache
{
public:
    QString get(const char *bytes, int size)
    {
        if (size > kMaxLength)
            return decodeText(bytes, size);
        Entry &e = m_entries[qHashBits(bytes, size_t(size)) & (kEntries - 1)];
        if (e.size != size || std::memcmp(e.bytes, bytes, size_t(size)) != 0) {
            e.size = size;
            std::memcpy(e.bytes, bytes, size_t(size));
            e.text = decodeText(bytes, size);
        }
        return e.text;
    }

private:
    static constexpr int kEntries = 256;
    static constexpr int kMaxLength = 60;
    struct Entry
    {
        int size = -1;
        char bytes[kMaxLength];
        QString text;
    };
    Entry m_entries[kEntries];
};

thread_local AddressCache t_addresses;

// All positions are 64-bit so that sizes read from the datagram cannot wrap
// when they are added to a position.
class Parser
{
public:
    Parser(const uchar *data, qint64 length) : m_data(data), m_length(length) {}

    OSCPacket *run(int *errorOut)
    {
        std::unique_ptr<OSCPacket> result;
        if (m_length % 4) {
            fail(OscBadLength);
        } else if (m_length > 0) {
            if (m_data[0] == '#') {
                m_bundle = new OSCBundle;
                m_bundle->reserveElements(4);
                result.reset(m_bundle);
                enterBundle(0, m_length);
                walkBundles();
            } else {
                result.reset(parseMessage(0, m_length));
            }
        }
        if (errorOut)
            *errorOut = m_error;
        return m_error ? nullptr : result.release();
    }

private:
    void fail(int code)
    {
        if (!m_error) {
            m_error = code;
            qDebug() << "OSC error:" << code;
        }
    }

    bool zeroPadded(qint64 from, qint64 to) const
    {
        for (qint64 i = from; i < to; ++i)
            if (m_data[i])
                return false;
        return true;
    }

    // The region [begin, end) must start with "#bundle\0" and a time tag.
    void enterBundle(qint64 begin, qint64 end)
    {
        if (end - begin < 20 || std::memcmp(m_data + begin, "#bundle\0", 8) != 0) {
            fail(OscBadBundle);
            return;
        }
        m_stack.push_back({begin + 16, end});
    }

    // Depth first over nested bundles without recursion, so that a long
    // datagram of nested bundles cannot exhaust the stack.
    void walkBundles()
    {
        while (!m_error && !m_stack.empty()) {
            Frame &frame = m_stack.back();
            if (frame.pos >= frame.end) {
                m_stack.pop_back();
                continue;
            }
            if (frame.end - frame.pos < 4) {
                fail(OscBadBundle);
                return;
            }
            const qint64 size = qFromBigEndian<quint32>(m_data + frame.pos);
            const qint64 begin = frame.pos + 4;
            const qint64 end = begin + size;
            if (size % 4 || end > frame.end) {
                fail(OscBadBundle);
                return;
            }
            frame.pos = end;
            if (size == 0)
                continue;
            if (m_data[begin] == '#') {
                enterBundle(begin, end);
            } else if (OSCMessage *msg = parseMessage(begin, end)) {
                m_bundle->addPacket(msg);
            }
        }
    }

    OSCMessage *parseMessage(qint64 begin, qint64 end)
    {
        const int before = m_error;
        OSCMessage *msg = readMessage(begin, end);
        if (!msg && !before && m_error) // the packet takes the message's error over
            qDebug() << "OSC error:" << m_error;
        return msg;
    }

    OSCMessage *readMessage(qint64 begin, qint64 end)
    {
        const char *base = reinterpret_cast<const char *>(m_data);
        // Address.
        const void *zero = std::memchr(base + begin, 0, size_t(end - begin));
        if (!zero || m_data[begin] != '/') {
            fail(OscBadAddress);
            return nullptr;
        }
        const qint64 addrEnd = static_cast<const char *>(zero) - base;
        qint64 pos = align4(addrEnd + 1);
        if (!zeroPadded(addrEnd + 1, pos)) {
            fail(OscBadAddress);
            return nullptr;
        }
        // Type tags.
        if (pos >= end) {
            fail(OscBadTypeTags);
            return nullptr;
        }
        zero = std::memchr(base + pos, 0, size_t(end - pos));
        if (!zero || m_data[pos] != ',') {
            fail(OscBadTypeTags);
            return nullptr;
        }
        const qint64 tagsBegin = pos + 1;
        const qint64 tagsEnd = static_cast<const char *>(zero) - base;
        pos = align4(tagsEnd + 1);
        if (!zeroPadded(tagsEnd + 1, pos)) {
            fail(OscBadTypeTags);
            return nullptr;
        }

        std::unique_ptr<OSCMessage> msg(
            new OSCMessage(t_addresses.get(base + begin, int(addrEnd - begin))));
        msg->reserveArguments(int(tagsEnd - tagsBegin));
        for (qint64 t = tagsBegin; t < tagsEnd; ++t) {
            const char tag = base[t];
            qint64 size = 0;
            switch (tag) {
            case 'T':
            case 'F':
                break;
            case 'i':
            case 'f':
                size = 4;
                break;
            case 'h':
            case 'd':
                size = 8;
                break;
            case 's': {
                const void *z = pos < end ? std::memchr(base + pos, 0, size_t(end - pos)) : nullptr;
                if (!z) {
                    fail(OscBadArgument);
                    return nullptr;
                }
                size = static_cast<const char *>(z) - (base + pos) + 1;
                break;
            }
            case 'b':
                if (end - pos < 4) {
                    fail(OscBadArgument);
                    return nullptr;
                }
                size = 4 + qint64(qFromBigEndian<quint32>(m_data + pos));
                break;
            default:
                fail(OscUnknownTag);
                return nullptr;
            }
            const qint64 argEnd = pos + size;
            const qint64 next = align4(argEnd);
            if (argEnd > end || !zeroPadded(argEnd, next)) {
                fail(OscBadArgument);
                return nullptr;
            }
            const uchar *p = m_data + pos;
            switch (tag) {
            case 'T':
                msg->appendDecodedArgument(QVariant(true));
                break;
            case 'F':
                msg->appendDecodedArgument(QVariant(false));
                break;
            case 'i':
                msg->appendDecodedArgument(QVariant(int(qFromBigEndian<qint32>(p))));
                break;
            case 'h':
                msg->appendDecodedArgument(QVariant(qlonglong(qFromBigEndian<qint64>(p))));
                break;
            case 'f': {
                const quint32 bits = qFromBigEndian<quint32>(p);
                float f;
                std::memcpy(&f, &bits, 4);
                msg->appendDecodedArgument(QVariant(double(f)));
                break;
            }
            case 'd': {
                const quint64 bits = qFromBigEndian<quint64>(p);
                double d;
                std::memcpy(&d, &bits, 8);
                msg->appendDecodedArgument(QVariant(d));
                break;
            }
            case 's':
                msg->appendDecodedArgument(QVariant(decodeText(base + pos, int(size - 1))));
                break;
            case 'b':
                if (size > 4)
                    msg->appendDecodedArgument(QVariant(QByteArray(base + pos + 4, int(size - 4))));
                break; // an empty blob is a null byte array: no argument
            }
            pos = next;
        }
        if (pos != end) {
            fail(OscBadArgument);
            return nullptr;
        }
        return msg.release();
    }

    struct Frame
    {
        qint64 pos;
        qint64 end;
    };

    const uchar *m_data;
    const qint64 m_length;
    int m_error = 0;
    OSCBundle *m_bundle = nullptr;
    std::vector<Frame> m_stack;
};

} // namespace

OSCPacket *parseOscPacket(const char *data, int length, int *error)
{
    if (length < 0 || (!data && length > 0)) {
        if (error)
            *error = OscBadLength;
        return nullptr;
    }
    Parser parser(reinterpret_cast<const uchar *>(data), length);
    return parser.run(error);
}
