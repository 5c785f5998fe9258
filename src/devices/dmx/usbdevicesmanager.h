#pragma once
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QVector>
#include <memory>

#include "platform/usbbus.h"

class DMXDeviceBase;
class WorkContext;
namespace kovra::platform {
class FtdiDriver;
}

// The one place where the program finds its USB DMX interfaces: libusb
// kinds, usbdmx64 interfaces and FTDI-based ones. Owns them in a cache keyed
// by device key; one instance per program.
class UsbDevicesManager : public QObject
{
    Q_OBJECT
public:
    // The program's manager over the system's libusb, libftdi and usbdmx64,
    // made on first use.
    static UsbDevicesManager *instance();
    static UsbDevicesManager *existing();
    // Puts another manager in place (tests stand fakes in); null ends it.
    static void setInstance(std::unique_ptr<UsbDevicesManager> manager);

    UsbDevicesManager(std::unique_ptr<kovra::platform::UsbBus> bus,
                      std::shared_ptr<kovra::platform::FtdiDriver> ftdi);
    ~UsbDevicesManager() override;

    void setOwnerContext(WorkContext *context) { m_context = context; }
    // Device key -> title of every interface found now.
    QMap<int, QString> scanUsbDevices();
    // After a scan: the cached interface under the key when its type matches,
    // else the first of that type; null for other types.
    DMXDeviceBase *findDevice(int typeId, qint64 deviceKey);
    // The cached interface under the key, or null.
    DMXDeviceBase *interfaceOf(int deviceKey);
    static int pixelDeviceButtonGroup();

    kovra::platform::UsbBus *bus() const { return m_bus.get(); }

    // Firmware image of the unprogrammed Sunlite: 20-byte records (16-bit LE
    // address, 8-bit length, 17 data bytes), ended by address 0xFFFF.
    static QByteArray sunliteFirmware();
    bool loadSunliteFirmware(kovra::platform::UsbDevice device, const QByteArray &image);

signals:
    void devicesListChanged();
    // Emitted, on the thread that removes it, before an unplugged interface
    // is destroyed: its users must let go of it before returning.
    void interfaceRemoving(DMXDeviceBase *device);

private:
    void takeDeviceList();
    void onHotplug(kovra::platform::UsbDevice device, int event);

    WorkContext *m_context = nullptr;
    std::unique_ptr<kovra::platform::UsbBus> m_bus;
    std::shared_ptr<kovra::platform::FtdiDriver> m_ftdi;
    bool m_listTaken = false;
    QVector<kovra::platform::UsbDevice> m_devices;
    QMutex m_scanLock;
    QMap<int, DMXDeviceBase *> m_cache;
};
