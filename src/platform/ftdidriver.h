#pragma once
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

namespace kovra::platform {

// One open FTDI USB-serial device: the driver calls the DMX interfaces use,
// each answering success.
class FtdiPort
{
public:
    virtual ~FtdiPort() = default;
    virtual bool reset() = 0;
    // The chip's divisor of its 3 MHz clock: 12 gives 250 000 baud.
    virtual bool setBaudDivisor(int divisor) = 0;
    // 8 data bits, 2 stop bits, no parity.
    virtual bool setDmxCharacteristics() = 0;
    virtual bool setNoFlowControl() = 0;
    virtual bool clearRts() = 0;
    virtual bool purgeTransmit() = 0;
    virtual bool purgeReceive() = 0;
    virtual bool setTimeouts(int readMs, int writeMs) = 0;
    virtual bool setTransferSizes(int in, int out) = 0;
    // byte 2 major, byte 1 minor, byte 0 build
    virtual bool driverVersion(quint32 &version) = 0;
    virtual bool setBreak(bool on) = 0;
    virtual bool write(const char *data, int count, int &written) = 0;
    // Waits up to the read time-out for count bytes.
    virtual bool read(char *data, int count, int &got) = 0;
};

class FtdiDriver
{
public:
    virtual ~FtdiDriver() = default;
    virtual bool deviceCount(int &count) = 0;
    // An empty text with true: the device has no serial number.
    virtual bool serialNumber(int index, QString &serial) = 0;
    virtual std::unique_ptr<FtdiPort> openByIndex(int index) = 0;
    virtual std::unique_ptr<FtdiPort> openBySerial(const QByteArray &serial) = 0;
};

// libftdi1 over the FTDI chips' usual product ids.
std::shared_ptr<FtdiDriver> systemFtdiDriver();

// Devices set up by the test; every call on a port is recorded as a line
// ("reset", "baud 12", "write 7e03...", "read 1"), reads take bytes from the
// reply queue.
class FakeFtdiDriver : public FtdiDriver
{
public:
    QStringList serials; // by index
    bool countFails = false;
    // Call name ("open", "reset", "write", "read", ...) -> times it fails;
    // -1 always.
    void failCall(const QString &name, int times = -1);
    void queueReply(const QByteArray &bytes);
    QStringList calls() const;
    QList<QByteArray> writes() const;
    void clear();

    bool deviceCount(int &count) override;
    bool serialNumber(int index, QString &serial) override;
    std::unique_ptr<FtdiPort> openByIndex(int index) override;
    std::unique_ptr<FtdiPort> openBySerial(const QByteArray &serial) override;

    // Used by the fake ports.
    bool call(const QString &line);
    int takeReply(char *data, int count);
    void recordWrite(const QByteArray &bytes);

private:
    mutable QMutex m_lock{QMutex::Recursive};
    QMap<QString, int> m_failures;
    QByteArray m_replies;
    QStringList m_calls;
    QList<QByteArray> m_writes;
};

} // namespace kovra::platform
