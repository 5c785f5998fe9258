#include "control/osc/oscparser.h"

#include "control/osc/oscpacket.h"

#include <QDebug>
#include <QVarLengthArray>
#include <QtEndian>
#include <cstring>
#include <memory>

namespace {

inline qint64 align4(qint64 pos)
{
    return (pos + 3) & ~qint64(3);
}

QString decodeText(const char *text, int size)
{
    quint64 bits = 0;
    int i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 w;
        std::memcpy(&w, text + i, 8);
        bits |= w;
    }
    for (; i < size; ++i)
        bits |= uchar(text[i]);
    // Plain ASCII, by far the most common, needs no UTF-8 decoding.
    return (bits & 0x8080808080808080ull) == 0 ? QString::fromLatin1(text, size)
                                               : QString::fromUtf8(text, size);
}

// Every region the parser reads is whole 4-byte words (the datagram length
// and all element sizes are checked to be multiples of 4, and every string and
// argument is padded to a word), so strings are scanned a word at a time.
inline quint32 wordAt(const uchar *p)
{
    quint32 w;
    std::memcpy(&w, p, 4);
    return w;
}

inline quint64 longAt(const uchar *p)
{
    quint64 w;
    std::memcpy(&w, p, 8);
    return w;
}

inline bool hasZeroByte(quint32 w)
{
    return ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
}

inline bool hasZeroByte(quint64 w)
{
    return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

// Position of the zero that ends the string starting at `pos`, or -1 if the
// region [pos, end) holds none or the padding after it is not all zero.
inline qint64 stringEnd(const uchar *data, qint64 pos, qint64 end)
{
    while (end - pos >= 8 && !hasZeroByte(longAt(data + pos)))
        pos += 8;
    for (; end - pos >= 4; pos += 4) { // never past `end`, even if not whole words
        if (!hasZeroByte(wordAt(data + pos)))
            continue;
        const uchar *p = data + pos;
        if (!p[0])
            return (p[1] | p[2] | p[3]) ? -1 : pos;
        if (!p[1])
            return (p[2] | p[3]) ? -1 : pos + 1;
        if (!p[2])
            return p[3] ? -1 : pos + 2;
        return pos + 3;
    }
    return -1;
}

// Controllers send the same few addresses again and again: a small cache
// per thread hands out the decoded text without allocating it again. It is
// keyed on the padded words of the address, which are checked already.
class AddressCache
{
public:
    QString get(const uchar *padded, int words, int size)
    {
        if (words > kMaxWords)
            return decodeText(reinterpret_cast<const char *>(padded), size);
        // Eight bytes a step, an odd last word on its own; one multiply at
        // the end spreads the bits into the index.
        const int longs = words / 2;
        quint64 h = quint64(words);
        for (int i = 0; i < longs; ++i)
            h = ((h << 7) | (h >> 57)) ^ longAt(padded + 8 * i);
        if (words & 1)
            h = ((h << 7) | (h >> 57)) ^ wordAt(padded + 8 * longs);
        h *= 0x9e3779b97f4a7c15ull;
        Entry &e = m_entries[h >> (64 - kBits)];
        if (e.words != words || !sameWords(e.bytes, padded, words)) {
            e.words = words;
            std::memcpy(e.bytes, padded, size_t(words) * 4);
            e.text = decodeText(reinterpret_cast<const char *>(padded), size);
        }
        return e.text;
    }

private:
    static bool sameWords(const uchar *a, const uchar *b, int words)
    {
        quint64 diff = 0;
        int i = 0;
        for (; i + 2 <= words; i += 2)
            diff |= longAt(a + 4 * i) ^ longAt(b + 4 * i);
        if (i < words)
            diff |= wordAt(a + 4 * i) ^ wordAt(b + 4 * i);
        return diff == 0;
    }

    static constexpr int kBits = 8;
    static constexpr int kMaxWords = 16;
    struct Entry
    {
        int words = -1;
        uchar bytes[kMaxWords * 4];
        QString text;
    };
    Entry m_entries[1 << kBits];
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
        m_stack.append({begin + 16, end});
    }

    // Depth first over nested bundles without recursion, so that a long
    // datagram of nested bundles cannot exhaust the stack.
    void walkBundles()
    {
        while (!m_error && !m_stack.isEmpty()) {
            Frame &frame = m_stack.last();
            if (frame.pos >= frame.end) {
                m_stack.removeLast();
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
        const qint64 addrEnd = stringEnd(m_data, begin, end);
        if (addrEnd < 0 || m_data[begin] != '/') {
            fail(OscBadAddress);
            return nullptr;
        }
        qint64 pos = align4(addrEnd + 1);
        // Type tags.
        if (pos >= end) {
            fail(OscBadTypeTags);
            return nullptr;
        }
        const qint64 tagsEnd = stringEnd(m_data, pos, end);
        if (tagsEnd < 0 || m_data[pos] != ',') {
            fail(OscBadTypeTags);
            return nullptr;
        }
        const qint64 tagsBegin = pos + 1;
        pos = align4(tagsEnd + 1);

        std::unique_ptr<OSCMessage> msg(new OSCMessage(
            t_addresses.get(m_data + begin, int((tagsBegin - 1 - begin) / 4), int(addrEnd - begin))));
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
                const qint64 z = stringEnd(m_data, pos, end);
                if (z < 0) {
                    fail(OscBadArgument);
                    return nullptr;
                }
                size = z - pos + 1;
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
    QVarLengthArray<Frame, 16> m_stack; // grows on the heap for deep nesting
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
