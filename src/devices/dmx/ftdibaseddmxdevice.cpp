/*
 * Drives a DMX interface behind an FTDI chip, either as raw break-and-bytes output (m_deviceType
 * 0) or through framed messages (m_deviceType 1). write() opens the port when needed, merges the
 * caller's channels into the persistent m_frame and sends that whole frame. m_opened records that
 * an open was tried and m_handle that it succeeded, so a failed attempt is repeated only after
 * closeFtdiDevice() has cleared both. Changing the type or loading settings closes the port, and
 * the next write() opens it again in the right mode.
 */
#include "devices/dmx/ftdibaseddmxdevice.h"

#include <QComboBox>
#include <QDataStream>
#include <QLabel>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

#include "core/msglog.h"
#include "platform/ftdidriver.h"

using kovra::platform::FtdiDriver;

#ifndef KOVRA_PRO_MK2_KEY
// The build may define the key as hex text; eight digits give the four bytes that activateProMk2()
// requires.
#define KOVRA_PRO_MK2_KEY ""
#endif

namespace {
// Every framed message is start byte, label, length low byte, length high byte, data, end byte.
constexpr quint8 kStart = 0x7E;
constexpr quint8 kEnd = 0xE7;
} // namespace

FTDIBasedDMXDevice::FTDIBasedDMXDevice(WorkContext *context, const QString &deviceIdText,
                                       std::shared_ptr<FtdiDriver> driver)
    : DMXDeviceBase(context), m_deviceIdText(deviceIdText), m_driver(std::move(driver))
{
    m_typeId = FtdiBased;
}

// A panel destroyed earlier has already set m_settings to null through the handler in
// settingsWidget(), so only a living one is scheduled for deletion here.
FTDIBasedDMXDevice::~FTDIBasedDMXDevice()
{
    closeFtdiDevice();
    if (m_settings)
        m_settings->deleteLater();
}

// Each entry stands at its driver index. The second device without a serial number, at index 1,
// becomes "_1", which openByIdText() turns back into index 1.
QStringList FTDIBasedDMXDevice::listFtdiDevices(FtdiDriver &driver)
{
    QStringList out;
    int count = 0;
    if (!driver.deviceCount(count))
        return out;
    for (int i = 0; i < count; ++i) {
        QString serial;
        if (!driver.serialNumber(i, serial))
            out << QString();
        else
            out << (serial.isEmpty() ? QStringLiteral("_%1").arg(i) : serial);
    }
    return out;
}

QByteArray FTDIBasedDMXDevice::proMk2Key() { return QByteArray::fromHex(QByteArrayLiteral(KOVRA_PRO_MK2_KEY)); }

QWidget *FTDIBasedDMXDevice::settingsWidget(QWidget *parent)
{
    kMsg() << "FTDIBasedDMXDevice::initUI()";
    // The old panel is deleted later, from the event loop, so its destroyed signal can arrive when
    // m_settings already points to the new panel.
    if (m_settings)
        m_settings->deleteLater();
    m_settings = new QWidget(parent);
    QVBoxLayout *layout = settingsColumn(m_settings);
    layout->addWidget(new QLabel(QStringLiteral("Device type:"), m_settings));
    m_typeCombo = new QComboBox(m_settings);
    m_typeCombo->setFixedHeight(32);
    m_typeCombo->addItems({QStringLiteral("Enttec Open DMX"), QStringLiteral("Enttec DMX Pro")});
    // Set before the signals are connected; otherwise filling in the stored value would run
    // setDeviceType() and close an open port.
    m_typeCombo->setCurrentIndex(m_deviceType);
    layout->addWidget(m_typeCombo);
    m_portLabel = new QLabel(QStringLiteral("Device port:"), m_settings);
    layout->addWidget(m_portLabel);
    m_portCombo = new QComboBox(m_settings);
    m_portCombo->setFixedHeight(32);
    m_portCombo->addItems({QStringLiteral("Port 1"), QStringLiteral("Port 2")});
    m_portCombo->setCurrentIndex(m_port);
    layout->addWidget(m_portCombo);
    m_portLabel->setVisible(m_deviceType == 1);
    m_portCombo->setVisible(m_deviceType == 1);
    connect(m_typeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FTDIBasedDMXDevice::setDeviceType);
    connect(m_portCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_port = index; });
    QWidget *panel = m_settings;
    connect(m_settings, &QObject::destroyed, this, [this, panel] {
        // A replaced panel reports its end here too. Without this test it would clear the pointers
        // to the widgets of its successor.
        if (m_settings != panel)
            return;
        m_settings = nullptr;
        m_typeCombo = m_portCombo = nullptr;
        m_portLabel = nullptr;
    });
    return m_settings;
}

// The two types need different port setup, so the port is closed and the next write() runs the
// opening steps of the new type.
void FTDIBasedDMXDevice::setDeviceType(int type)
{
    m_deviceType = type;
    if (m_portLabel) {
        m_portLabel->setVisible(type == 1);
        m_portCombo->setVisible(type == 1);
    }
    closeFtdiDevice();
}

// Hashes the same id text as UsbDevicesManager::scanUsbDevices(), so this id equals the device's
// cache key.
int FTDIBasedDMXDevice::deviceId() { return int(kovra::dmx::serialHash(m_deviceIdText)); }
QString FTDIBasedDMXDevice::typeName() { return QStringLiteral("Enttec compatible(FTDI based)"); }
QString FTDIBasedDMXDevice::title() { return typeName() + QLatin1Char('[') + m_deviceIdText + QLatin1Char(']'); }

// One number holds both settings, the port in the upper 16 bits and the type in the lower: port 1
// with type 1 is saved as 0x10001.
void FTDIBasedDMXDevice::save(QDataStream &stream) { stream << qint32((m_port << 16) | m_deviceType); }

void FTDIBasedDMXDevice::load(QDataStream &stream, int)
{
    closeFtdiDevice();
    qint32 value = 0;
    stream >> value;
    m_port = value >> 16;
    m_deviceType = value & 0xFFFF;
    emit titleChanged();
}

// Clearing m_opened along with the handle is what allows the next write() to try opening again.
void FTDIBasedDMXDevice::closeFtdiDevice()
{
    m_handle.reset();
    m_opened = false;
}

void FTDIBasedDMXDevice::write(int start, const char *data, int length)
{
    if (!m_opened) {
        if (m_deviceType == 0) {
            if (!openOpenDmx())
                kMsg() << "Connecting to Enttec Open DMX is failed.";
        } else if (m_deviceType == 1) {
            openEnttecPro();
        }
    }
    // The range is clipped to the 512 channels: start 510 with length 8 copies two bytes, to
    // m_frame[511] and m_frame[512]. Channels outside the range keep the values of earlier writes,
    // and a start out of range still sends the frame as it is.
    if (start >= 0 && start < 512) {
        const int n = qMin(length, 512 - start);
        if (n > 0)
            memcpy(m_frame.data() + 1 + start, data, size_t(n));
    }
    // Slot 0 is the DMX start code, 0 for dimmer data, which is why channel data begins one byte
    // later.
    m_frame[0] = 0;
    if (m_deviceType == 0)
        sendOpenDmxFrame();
    else if (m_deviceType == 1)
        sendEnttecProFrame();
}

bool FTDIBasedDMXDevice::openByIdText()
{
    if (m_deviceIdText.startsWith(QLatin1Char('_')))
        m_handle = m_driver->openByIndex(m_deviceIdText.mid(1).toInt());
    else
        m_handle = m_driver->openBySerial(m_deviceIdText.toLatin1());
    return m_handle != nullptr;
}

bool FTDIBasedDMXDevice::openOpenDmx()
{
    if (m_opened)
        return m_handle != nullptr;
    // Set before the attempt, so a missing device is not searched for again on every frame.
    m_opened = true;
    kMsg().noquote() << ("Opening device=" + m_deviceIdText + "...");
    if (!openByIdText())
        return false;
    // Divisor 12 on FTDI's 3 MHz base gives the 250,000 baud of DMX. If any step fails the handle
    // is dropped but m_opened stays true, so later writes do not repeat the setup.
    if (!m_handle->reset() || !m_handle->setBaudDivisor(12) || !m_handle->setDmxCharacteristics() ||
        !m_handle->setNoFlowControl()) {
        m_handle.reset();
        return false;
    }
    m_handle->clearRts();
    m_handle->purgeTransmit();
    m_handle->purgeReceive();
    kMsg() << "Enttec Open DMX opened.";
    // Blocks the writing thread for a second, once per successful open.
    QThread::msleep(1000);
    return true;
}

void FTDIBasedDMXDevice::sendOpenDmxFrame()
{
    int written = 0;
    if (m_handle) {
        // The break marks the start of a DMX frame for the receivers, so it has to be raised and
        // ended before the bytes go out.
        m_handle->setBreak(true);
        m_handle->setBreak(false);
        m_handle->write(m_frame.constData(), m_frame.size(), written);
    }
    if (written < m_frame.size())
        kMsg() << "Writing to FTDI with error.";
}

bool FTDIBasedDMXDevice::sendEnttecProPacket(int label, const char *data, int n)
{
    if (!m_handle)
        return false;
    // The length goes out low byte first: a full frame of 513 bytes is sent as 0x01, 0x02.
    const char header[4] = {char(kStart), char(label), char(n & 0xFF), char(n >> 8)};
    int written = 0;
    if (!m_handle->write(header, 4, written) || written != 4)
        return false;
    if (n > 0 && (!m_handle->write(data, n, written) || written != n))
        return false;
    const char end = char(kEnd);
    return m_handle->write(&end, 1, written) && written == 1;
}

// A read that delivers nothing counts as failure, which is what ends the search loops in
// receiveEnttecProPacket().
bool FTDIBasedDMXDevice::readByte(quint8 &byte)
{
    char c = 0;
    int got = 0;
    if (!m_handle || !m_handle->read(&c, 1, got) || got != 1)
        return false;
    byte = quint8(c);
    return true;
}

// Searches the incoming bytes for a message with the wanted label, passing over others, and
// returns true only when its length, data and end byte all check out. out is written only on
// success.
bool FTDIBasedDMXDevice::receiveEnttecProPacket(int label, char *out, int n)
{
    quint8 byte = 0;
    // A label byte that is itself a start byte begins a new message.
    bool haveStart = false;
    for (;;) {
        if (!haveStart) {
            do {
                if (!readByte(byte))
                    return false;
            } while (byte != kStart);
        }
        if (!readByte(byte))
            return false;
        if (byte == label)
            break;
        // In the sequence 7E 7E 03 the second 7E counts as a new start, so 03 is still read as the
        // label.
        haveStart = byte == kStart;
    }
    quint8 lsb = 0, msb = 0;
    if (!readByte(lsb) || !readByte(msb))
        return false;
    const int length = lsb + 256 * msb;
    if (length > 512)
        return false;
    QByteArray data(length, '\0');
    int got = 0;
    if (length > 0 && (!m_handle->read(data.data(), length, got) || got != length))
        return false;
    if (!readByte(byte) || byte != kEnd)
        return false;
    // A longer reply is cut to n bytes; a shorter one leaves the rest of out as the caller set it.
    memcpy(out, data.constData(), size_t(qMin(n, length)));
    return true;
}

// Opens the port, then confirms the device by requesting its parameters with label 3. If all three
// open attempts fail, m_opened stays true and later writes do not try again; if the exchange
// fails, closeFtdiDevice() clears it and the next write() starts over.
void FTDIBasedDMXDevice::openEnttecPro()
{
    if (m_opened)
        return;
    m_opened = true;
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
        kMsg().noquote() << ("Opening device=" + m_deviceIdText + "...");
        if (attempt > 0)
            QThread::msleep(750);
        open = openByIdText();
    }
    if (!open)
        return;
    quint32 version = 0;
    if (m_handle->driverVersion(version))
        kMsg().noquote() << QStringLiteral("FTDI driver version: %1.%2.%3")
                      .arg((version >> 16) & 0xFF)
                      .arg((version >> 8) & 0xFF)
                      .arg(version & 0xFF);
    else
        kMsg() << "Unable to Get FTDI Driver Version";
    m_handle->setTimeouts(120, 100);
    m_handle->setTransferSizes(40960, 40960);
    m_handle->purgeReceive();
    const char zeros[2] = {0, 0};
    if (!sendEnttecProPacket(3, zeros, 2)) {
        m_handle->purgeTransmit();
        if (!sendEnttecProPacket(3, zeros, 2)) {
            closeFtdiDevice();
            return;
        }
    }
    kMsg() << "Waiting for reply...";
    // The second call sends no new request; it only goes on reading for a reply that was late or
    // damaged the first time.
    if (!receiveEnttecProPacket(3, m_proParameters.data(), 5) &&
        !receiveEnttecProPacket(3, m_proParameters.data(), 5)) {
        closeFtdiDevice();
        kMsg() << "Enttec DMX PRO device not found.";
        return;
    }
    char serial[4] = {};
    sendEnttecProPacket(10, zeros, 2);
    receiveEnttecProPacket(10, serial, 4);
    // The cast keeps bytes above 127 positive where char is signed: 0xC8 reads as 200, not -56.
    const auto p = [this](int i) { return int(quint8(m_proParameters[i])); };
    kMsg().noquote() << QStringLiteral("Enttec DMX PRO Connected. FW ver. %1.%2").arg(p(1)).arg(p(0));
    kMsg().noquote() << QStringLiteral("\tBreak time: %1µs, MAB time: %2µs, send rate: %3 pkts/sec")
                  .arg(100 + int(p(2) * 10.67))
                  .arg(int(p(3) * 10.67))
                  .arg(p(4));
    // Leftovers of the earlier exchanges are dropped so they cannot be mistaken for the hardware
    // reply. A device that does not answer label 14 with 2 stays open and skips the Mk2 steps.
    m_handle->purgeTransmit();
    m_handle->purgeReceive();
    char hardware = 0;
    if (sendEnttecProPacket(14, nullptr, 0) && receiveEnttecProPacket(14, &hardware, 1) && hardware == 2) {
        fputs("\nPRO Mk2 found... Sending Init Messages...", stdout);
        fflush(stdout);
        activateProMk2();
    }
}

void FTDIBasedDMXDevice::activateProMk2()
{
    m_handle->purgeTransmit();
    m_handle->purgeReceive();
    const QByteArray key = proMk2Key();
    // Only a key of exactly four bytes is sent; without one the port message below still goes out.
    if (key.size() == 4)
        sendEnttecProPacket(13, key.constData(), 4);
    else
        kMsg() << "PRO Mk2 port-enable key is not set in this build: the second port stays disabled";
    QThread::msleep(200);
    kMsg() << "PRO Mk2 ... Activated ... ";
    // Label 0xC1 with a length of 2, low byte first, followed by one byte for each port. A short
    // write stops the rest of the message.
    const char header[4] = {char(kStart), char(0xC1), 0x02, 0x00};
    const char ports[2] = {1, 1};
    const char end = char(kEnd);
    int written = 0;
    if (m_handle->write(header, 4, written) && written == 4 && m_handle->write(ports, 2, written) && written == 2)
        m_handle->write(&end, 1, written);
    QThread::msleep(200);
    kMsg() << "PRO Mk2 ... Ready for DMX on both ports ... ";
}

// The label selects the output: 6 for the first port, 138 for the second. Both carry the whole
// frame including the start code. load() accepts any port number, so others are logged and nothing
// is sent.
void FTDIBasedDMXDevice::sendEnttecProFrame()
{
    if (!m_handle)
        return;
    if (m_port == 0)
        sendEnttecProPacket(6, m_frame.constData(), m_frame.size());
    else if (m_port == 1)
        sendEnttecProPacket(138, m_frame.constData(), m_frame.size());
    else
        kMsg() << "Data sending to Enttec Pro skipped, unknow port";
}
