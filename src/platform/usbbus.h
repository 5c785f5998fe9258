#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace kovra::platform {

// The few libusb-1.0 calls the DMX interfaces use, behind one interface so
// that tests can stand a recording bus in. Results are libusb's codes
// (0 or a count on success, a negative LIBUSB_ERROR_* on failure).
using UsbDevice = void *; // an opaque device of the bus's list
using UsbHandle = void *; // an opaque open handle

struct UsbDeviceDescriptor
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint8 manufacturerIndex = 0;
    quint8 productIndex = 0;
    quint8 serialNumberIndex = 0;
};

struct UsbEndpoint
{
    quint8 address = 0;
    quint16 maxPacketSize = 0;
};

// interfaces -> alternate settings -> endpoints
struct UsbConfigDescriptor
{
    QVector<QVector<QVector<UsbEndpoint>>> interfaces;
};

class UsbBus
{
public:
    enum HotplugEvent { Arrived = 1, Left = 2 };
    static constexpr int ErrorPipe = -9;        // LIBUSB_ERROR_PIPE
    static constexpr int ErrorNotSupported = -12; // LIBUSB_ERROR_NOT_SUPPORTED
    using HotplugCallback = std::function<void(UsbDevice, int event)>;

    virtual ~UsbBus() = default;
    // Registers for arrivals and removals of any device; the callback runs
    // on the bus's own event thread.
    virtual int registerHotplug(HotplugCallback callback) = 0;
    virtual void deregisterHotplug() = 0;
    // The system list, taken on each call; the devices stay valid as long as
    // the bus lives.
    virtual QVector<UsbDevice> deviceList() = 0;
    virtual int deviceDescriptor(UsbDevice device, UsbDeviceDescriptor &out) = 0;
    virtual int busNumber(UsbDevice device) = 0;
    virtual int deviceAddress(UsbDevice device) = 0;
    virtual int activeConfigDescriptor(UsbDevice device, UsbConfigDescriptor &out) = 0;
    virtual int configDescriptor(UsbDevice device, int index, UsbConfigDescriptor &out) = 0;

    virtual int open(UsbDevice device, UsbHandle &out) = 0;
    virtual void close(UsbHandle handle) = 0;
    // ASCII string descriptor read with a 512-byte buffer.
    virtual int stringDescriptorAscii(UsbHandle handle, int index, QByteArray &out) = 0;
    virtual int setConfiguration(UsbHandle handle, int configuration) = 0;
    virtual int claimInterface(UsbHandle handle, int number) = 0;
    virtual int releaseInterface(UsbHandle handle, int number) = 0;
    // Each returns the bytes transferred, or the error.
    virtual int interruptTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) = 0;
    virtual int bulkTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) = 0;
    virtual int controlTransfer(UsbHandle handle, quint8 requestType, quint8 request, quint16 value, quint16 index,
                                const QByteArray &data, unsigned timeoutMs) = 0;
};

// libusb-1.0 with a thread that runs its event handling while a hot-plug
// callback is registered (libusb delivers no callback without one).
// Null when libusb cannot be initialised.
std::unique_ptr<UsbBus> createSystemUsbBus();

// A bus of devices set up by the test, recording every transfer.
class FakeUsbBus : public UsbBus
{
public:
    struct Device
    {
        UsbDeviceDescriptor descriptor;
        int bus = 1;
        int address = 1;
        QVector<QByteArray> strings; // by descriptor index; empty: unreadable
        UsbConfigDescriptor activeConfig;
        UsbConfigDescriptor config0;
        bool openFails = false;
        bool claimFails = false;
        bool setConfigFails = false;
    };
    struct Transfer
    {
        enum Kind { Interrupt, Bulk, Control } kind;
        UsbDevice device;
        quint8 endpoint; // the request type for control transfers
        quint8 request;
        quint16 value;
        quint16 index;
        QByteArray data;
        unsigned timeoutMs;
    };

    ~FakeUsbBus() override;
    // The device stays allocated until the bus goes.
    UsbDevice addDevice(const Device &device);
    void removeDevice(UsbDevice device);
    Device *device(UsbDevice device);
    // Delivers a hot-plug event as libusb's thread would.
    void fire(UsbDevice device, int event);
    QVector<Transfer> transfers() const;
    void clearTransfers();
    int openHandles() const;
    // Result of every transfer; >= 0 answers the data length.
    int transferResult = 0;
    int hotplugResult = 0;
    int controlResult = 0; // 0: the data length

    int registerHotplug(HotplugCallback callback) override;
    void deregisterHotplug() override;
    QVector<UsbDevice> deviceList() override;
    int deviceDescriptor(UsbDevice device, UsbDeviceDescriptor &out) override;
    int busNumber(UsbDevice device) override;
    int deviceAddress(UsbDevice device) override;
    int activeConfigDescriptor(UsbDevice device, UsbConfigDescriptor &out) override;
    int configDescriptor(UsbDevice device, int index, UsbConfigDescriptor &out) override;
    int open(UsbDevice device, UsbHandle &out) override;
    void close(UsbHandle handle) override;
    int stringDescriptorAscii(UsbHandle handle, int index, QByteArray &out) override;
    int setConfiguration(UsbHandle handle, int configuration) override;
    int claimInterface(UsbHandle handle, int number) override;
    int releaseInterface(UsbHandle handle, int number) override;
    int interruptTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) override;
    int bulkTransfer(UsbHandle handle, quint8 endpoint, const QByteArray &data, unsigned timeoutMs) override;
    int controlTransfer(UsbHandle handle, quint8 requestType, quint8 request, quint16 value, quint16 index,
                        const QByteArray &data, unsigned timeoutMs) override;

private:
    Device *deviceOfHandle(UsbHandle handle);
    int record(Transfer t, int result);

    mutable QMutex m_lock{QMutex::Recursive};
    QVector<Device *> m_all;     // owned, in the order added
    QVector<Device *> m_present; // the system list
    QVector<Device **> m_handles; // each open handle points at its device
    QVector<Transfer> m_transfers;
    HotplugCallback m_callback;
};

} // namespace kovra::platform
