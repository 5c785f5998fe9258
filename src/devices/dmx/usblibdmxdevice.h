/*
 * Declares the common base of the libusb DMX interfaces and four kinds of it. The base holds the
 * bus, the device, its open handle and a 512-channel buffer, and its write() ends in the kind's
 * sendUniverse. Kinds with something to prepare also override openDevice and call the base version
 * from it.
 */
#pragma once
#include <QByteArray>

#include "devices/dmx/dmxdevicebase.h"
#include "platform/usbbus.h"

// An interface driven directly through libusb; each kind differs only in
// how it opens and how it sends one universe.
class UsbLibDMXDevice : public DMXDeviceBase
{
    Q_OBJECT
public:
    UsbLibDMXDevice(WorkContext *context, kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device);
    ~UsbLibDMXDevice() override;

    QWidget *settingsWidget(QWidget *parent) override;
    void write(int start, const char *data, int length) override;
    int deviceId() override;
    QString typeName() override { return QString(); }
    // Goes through the virtual typeName, so a kind that names itself has its title too.
    QString title() override { return typeName(); }
    void save(QDataStream &) override {}
    void load(QDataStream &, int) override {}

    // When this returns false, no handle is left open, even if a step after the base's own open
    // failed.
    virtual bool openDevice();
    // data must hold count channels, starting at channel 0; write() passes a count of 1 to 512.
    virtual bool sendUniverse(const quint8 *data, int count) = 0;
    virtual void closeDevice();

    kovra::platform::UsbDevice device() const { return m_device; }
    kovra::platform::UsbHandle handle() const { return m_handle; }
    QString manufacturer() const { return m_manufacturer; }
    QString product() const { return m_product; }
    QString serialNumber() const { return m_serialNumber; }

    // The key of the manager's cache: the serial number's hash when it can be
    // read, else bus, address and product id.
    static int usbDeviceKey(kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device,
                            kovra::platform::UsbHandle open = nullptr);

protected:
    kovra::platform::UsbBus *m_bus;
    kovra::platform::UsbDevice m_device;
    // Null while closed, which lets closeDevice be called twice.
    kovra::platform::UsbHandle m_handle = nullptr;
    // Both claim and release use it, so it must not change while the handle is open.
    int m_interfaceNumber = 0;
    // Kept between writes, because a send starts at channel 0 even if only later channels were
    // written.
    quint8 m_buffer[512] = {};
    QString m_manufacturer, m_product, m_serialNumber;
    QWidget *m_settings = nullptr;
};

class VellemanDevice : public UsbLibDMXDevice
{
    Q_OBJECT
public:
    VellemanDevice(WorkContext *context, kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device);
    ~VellemanDevice() override;
    QString typeName() override { return QStringLiteral("Velleman DMX"); }
    bool openDevice() override;
    bool sendUniverse(const quint8 *data, int count) override;
    int packetSize() const { return m_packetSize; }

private:
    // Raised to 64 by openDevice when the first endpoint reports that size; sendUniverse chooses
    // its packet types by it.
    int m_packetSize = 8;
};

class SunliteDevice : public UsbLibDMXDevice
{
    Q_OBJECT
public:
    SunliteDevice(WorkContext *context, kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device);
    QString typeName() override { return QStringLiteral("Sunlite"); }
    bool openDevice() override;
    bool sendUniverse(const quint8 *data, int count) override;

private:
    // 26 blocks of 32 bytes. The fixed bytes and the last channel values stay here between sends.
    QByteArray m_frame = QByteArray(832, '\0');
};

class AnymaDevice : public UsbLibDMXDevice
{
    Q_OBJECT
public:
    AnymaDevice(WorkContext *context, kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device);
    QString typeName() override { return QStringLiteral("uDMX"); }
    bool sendUniverse(const quint8 *data, int count) override;
};

class EuroliteProDevice : public UsbLibDMXDevice
{
    Q_OBJECT
public:
    EuroliteProDevice(WorkContext *context, kovra::platform::UsbBus *bus, kovra::platform::UsbDevice device);
    QString typeName() override { return QStringLiteral("Eurolite DMX512 Pro"); }
    bool openDevice() override;
    bool sendUniverse(const quint8 *data, int count) override;
    int interfaceNumber() const { return m_interfaceNumber; }
};
