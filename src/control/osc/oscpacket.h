#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>
#include <QVector>
#include <cstddef>

class OSCWriter;

// Most messages carry a few arguments: kept inline, without a heap block.
using OSCArguments = QVarLengthArray<QVariant, 4>;

// One OSC 1.0 packet: a message or a bundle. The wire form is made once, on
// the first data() call, and cached; build a packet completely before asking.
class OSCPacket
{
public:
    virtual ~OSCPacket();
    virtual void writeTo(OSCWriter &writer) const = 0;

    bool isBundle() const { return m_isBundle; }
    bool isEncoded() const { return m_encoded; }
    const QByteArray &data();

protected:
    explicit OSCPacket(bool bundle) : m_isBundle(bundle) {}

private:
    OSCPacket(const OSCPacket &) = delete;
    OSCPacket &operator=(const OSCPacket &) = delete;

    const bool m_isBundle;
    bool m_encoded = false;
    QByteArray m_encodedData;
};

class OSCMessage : public OSCPacket
{
public:
    explicit OSCMessage(const QString &address);
    explicit OSCMessage(QString &&address);
    OSCMessage(const QString &address, const QVariantList &arguments);

    const QString &address() const { return m_address; }
    QVariantList arguments() const;
    // Read access without a copy, for listeners on a hot path.
    const OSCArguments &argumentData() const { return m_arguments; }
    int argumentCount() const { return m_arguments.size(); }

    // Null variants, null strings and null byte arrays have no OSC form.
    void addArgument(const QVariant &value);
    // For decoders that never produce a null value.
    void appendDecodedArgument(QVariant &&value) { m_arguments.append(std::move(value)); }
    void reserveArguments(int count) { m_arguments.reserve(count); }

    void writeTo(OSCWriter &writer) const override;

    static void *operator new(std::size_t size);
    static void operator delete(void *block, std::size_t size);

private:
    QString m_address;
    OSCArguments m_arguments;
};

class OSCBundle : public OSCPacket
{
public:
    OSCBundle();
    OSCBundle(const QVector<OSCPacket *> &packets, const QDateTime &time);
    ~OSCBundle() override;

    // Local midnight of 1970-01-01: the marker for "immediately".
    static const QDateTime &immediateTime();

    void addPacket(OSCPacket *packet);
    void reserveElements(int count) { m_elements.reserve(count); }
    const QVector<OSCPacket *> &elements() const { return m_elements; }
    QDateTime time() const { return m_time; }
    void setTime(const QDateTime &time) { m_time = time; }
    bool isImmediate() const;

    void writeTo(OSCWriter &writer) const override;

private:
    QVector<OSCPacket *> m_elements;
    QDateTime m_time;
};

// Big-endian writer for one encoding.
class OSCWriter
{
public:
    explicit OSCWriter(QByteArray &out) : out(out) {}

    void writeString(const QString &text);
    void writeRawString(const QByteArray &utf8);
    void writeInt32(qint32 value);
    void writeInt64(qint64 value);
    void writeTypeTags(const OSCArguments &arguments);
    void writeArgument(const QVariant &value);
    void writeElement(OSCPacket &packet);

private:
    void appendTags(const QVariant &value, QByteArray &tags);

    QByteArray &out;
    char scratch[8];
};
