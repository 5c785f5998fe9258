/*
 * Turns each port call into a line of text and hands it to FakeFtdiDriver::call, which records the
 * line and decides whether the call fails. A port keeps no state but a plain pointer to its
 * driver, so the driver must outlive it: even closing goes through that pointer. Set failures,
 * queued replies and records live in the driver under one recursive mutex and are shared by the
 * ports it opens.
 */
#include "platform/ftdidriver.h"

namespace kovra::platform {

namespace {

class FakeFtdiPort : public FtdiPort
{
public:
    explicit FakeFtdiPort(FakeFtdiDriver *driver) : m_driver(driver) {}
    ~FakeFtdiPort() override { m_driver->call(QStringLiteral("close")); }

    bool reset() override { return m_driver->call(QStringLiteral("reset")); }
    bool setBaudDivisor(int divisor) override { return m_driver->call(QStringLiteral("baud %1").arg(divisor)); }
    bool setDmxCharacteristics() override { return m_driver->call(QStringLiteral("data 8N2")); }
    bool setNoFlowControl() override { return m_driver->call(QStringLiteral("flow none")); }
    bool clearRts() override { return m_driver->call(QStringLiteral("clearrts")); }
    bool purgeTransmit() override { return m_driver->call(QStringLiteral("purge tx")); }
    bool purgeReceive() override { return m_driver->call(QStringLiteral("purge rx")); }
    bool setTimeouts(int readMs, int writeMs) override
    {
        return m_driver->call(QStringLiteral("timeouts %1 %2").arg(readMs).arg(writeMs));
    }
    bool setTransferSizes(int in, int out) override
    {
        return m_driver->call(QStringLiteral("usbparams %1 %2").arg(in).arg(out));
    }
    bool driverVersion(quint32 &version) override
    {
        // Reads as 1.5.6, one byte each for major, minor and build. It is filled in even when the
        // call is set to fail.
        version = 0x010506;
        return m_driver->call(QStringLiteral("version"));
    }
    bool setBreak(bool on) override { return m_driver->call(on ? QStringLiteral("break on") : QStringLiteral("break off")); }
    bool write(const char *data, int count, int &written) override
    {
        const QByteArray bytes(data, count);
        written = 0;
        // A failed write stays in calls() but not in writes(), and leaves written at 0. The bytes
        // 7e 03 are recorded as "write 7e03".
        if (!m_driver->call(QStringLiteral("write ") + QString::fromLatin1(bytes.toHex())))
            return false;
        written = count;
        m_driver->recordWrite(bytes);
        return true;
    }
    bool read(char *data, int count, int &got) override
    {
        got = 0;
        if (!m_driver->call(QStringLiteral("read %1").arg(count)))
            return false;
        // An empty queue gives success with got 0, as a read time-out would, but at once.
        got = m_driver->takeReply(data, count);
        return true;
    }

private:
    FakeFtdiDriver *m_driver;
};

} // namespace

void FakeFtdiDriver::failCall(const QString &name, int times)
{
    QMutexLocker lock(&m_lock);
    m_failures.insert(name, times);
}

void FakeFtdiDriver::queueReply(const QByteArray &bytes)
{
    QMutexLocker lock(&m_lock);
    m_replies += bytes;
}

QStringList FakeFtdiDriver::calls() const
{
    QMutexLocker lock(&m_lock);
    return m_calls;
}

QList<QByteArray> FakeFtdiDriver::writes() const
{
    QMutexLocker lock(&m_lock);
    return m_writes;
}

// Drops the records; failures still set and replies not yet read stay in place.
void FakeFtdiDriver::clear()
{
    QMutexLocker lock(&m_lock);
    m_calls.clear();
    m_writes.clear();
}

bool FakeFtdiDriver::call(const QString &line)
{
    QMutexLocker lock(&m_lock);
    m_calls.append(line);
    // The first word names the call, so "purge" covers both directions and "open" both ways of
    // opening.
    const QString name = line.section(QLatin1Char(' '), 0, 0);
    auto it = m_failures.find(name);
    // With times 2 the count goes 2, 1, 0: two calls fail and later ones succeed. A negative count
    // is not lowered, so -1 keeps failing.
    if (it == m_failures.end() || it.value() == 0)
        return true;
    if (it.value() > 0)
        --it.value();
    return false;
}

int FakeFtdiDriver::takeReply(char *data, int count)
{
    QMutexLocker lock(&m_lock);
    const int n = qMin(count, m_replies.size());
    memcpy(data, m_replies.constData(), size_t(n));
    m_replies.remove(0, n);
    return n;
}

void FakeFtdiDriver::recordWrite(const QByteArray &bytes)
{
    QMutexLocker lock(&m_lock);
    m_writes.append(bytes);
}

bool FakeFtdiDriver::deviceCount(int &count)
{
    QMutexLocker lock(&m_lock);
    count = countFails ? 0 : serials.size();
    return !countFails;
}

bool FakeFtdiDriver::serialNumber(int index, QString &serial)
{
    QMutexLocker lock(&m_lock);
    // A serial of "?" plays a device whose serial number cannot be read.
    if (index < 0 || index >= serials.size() || serials[index] == QLatin1String("?"))
        return false;
    serial = serials[index];
    return true;
}

std::unique_ptr<FtdiPort> FakeFtdiDriver::openByIndex(int index)
{
    // The call comes first, so an index out of range is recorded too and uses up one set failure.
    if (!call(QStringLiteral("open index %1").arg(index)) || index < 0 || index >= serials.size())
        return nullptr;
    return std::make_unique<FakeFtdiPort>(this);
}

std::unique_ptr<FtdiPort> FakeFtdiDriver::openBySerial(const QByteArray &serial)
{
    if (!call(QStringLiteral("open serial ") + QString::fromLatin1(serial)) ||
        !serials.contains(QString::fromLatin1(serial)))
        return nullptr;
    return std::make_unique<FakeFtdiPort>(this);
}

} // namespace kovra::platform
