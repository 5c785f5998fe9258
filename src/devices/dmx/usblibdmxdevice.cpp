/*
 * Drives USB DMX interfaces: shared code opens, identifies, claims and closes a device, and each
 * kind turns a universe into its own transfers. write() merges incoming channels into m_buffer and
 * hands everything from channel 0 to the last one stored to the virtual sendUniverse. The
 * transfers use m_handle, so openDevice has to succeed first and closeDevice gives the handle
 * back. Some kinds prepare a packet size, a frame or an interface number around the shared open.
 */
#include "devices/dmx/usblibdmxdevice.h"

#include <QVBoxLayout>
#include <QWidget>

#include "core/msglog.h"

using kovra::platform::UsbBus;
using kovra::platform::UsbConfigDescriptor;
using kovra::platform::UsbDevice;
using kovra::platform::UsbDeviceDescriptor;
using kovra::platform::UsbHandle;

namespace {

// Index 0 means that a USB device has no such string, so nothing is asked for then. On failure out
// keeps its former text.
bool readString(UsbBus *bus, UsbHandle handle, int index, QString &out)
{
    QByteArray text;
    if (index <= 0 || bus->stringDescriptorAscii(handle, index, text) < 0)
        return false;
    out = QString::fromLatin1(text);
    return true;
}

} // namespace

UsbLibDMXDevice::UsbLibDMXDevice(WorkContext *context, UsbBus *bus, UsbDevice device)
    : DMXDeviceBase(context), m_bus(bus), m_device(device)
{
    m_typeId = UsbLib;
}

UsbLibDMXDevice::~UsbLibDMXDevice()
{
    // Every kind lets its handle go, not only the Velleman.
    UsbLibDMXDevice::closeDevice();
    if (m_settings)
        m_settings->deleteLater();
}

QWidget *UsbLibDMXDevice::settingsWidget(QWidget *parent)
{
    if (m_settings)
        m_settings->deleteLater();
    m_settings = new QWidget(parent);
    settingsColumn(m_settings);
    QWidget *panel = m_settings;
    // deleteLater destroys a replaced panel after the new one is stored, so the handler clears
    // m_settings only if it still points at the panel that died.
    connect(m_settings, &QObject::destroyed, this, [this, panel] {
        if (m_settings == panel)
            m_settings = nullptr;
    });
    return m_settings;
}

// Borrows the handle in open if there is one, else opens the device just to read the serial and
// closes it again. Without a readable serial, bus 1, address 5 and product 0x1234 give 0x01051234,
// a key that changes with the address.
int UsbLibDMXDevice::usbDeviceKey(UsbBus *bus, UsbDevice device, UsbHandle open)
{
    if (!bus || !device)
        return 0;
    UsbDeviceDescriptor d;
    if (bus->deviceDescriptor(device, d) == 0 && d.serialNumberIndex > 0) {
        UsbHandle handle = open;
        if (handle || bus->open(device, handle) == 0) {
            QString serial;
            const bool ok = readString(bus, handle, d.serialNumberIndex, serial);
            if (!open)
                bus->close(handle);
            if (ok)
                return int(kovra::dmx::serialHash(serial));
        }
    }
    return int(quint32(bus->busNumber(device)) << 24 | quint32(bus->deviceAddress(device)) << 16 | d.productId);
}

int UsbLibDMXDevice::deviceId() { return m_device ? usbDeviceKey(m_bus, m_device, m_handle) : 0; }

void UsbLibDMXDevice::write(int start, const char *data, int length)
{
    // Highest channel stored. A start of 10 with 3 bytes fills channels 10 to 12 and sends 13
    // channels, the first ten as earlier writes left them. If nothing is stored, one channel still
    // goes out.
    int stored = -1;
    for (int j = 0; j < length; ++j) {
        const int i = start + j;
        if (i > 511 || i < 0) {
            kovra::dmx::warnOversize();
            break;
        }
        m_buffer[i] = quint8(data[j]);
        stored = qMax(stored, i);
    }
    sendUniverse(m_buffer, stored < 0 ? 1 : stored + 1);
}

bool UsbLibDMXDevice::openDevice()
{
    UsbHandle h = nullptr;
    if (m_bus->open(m_device, h) != 0) {
        kMsg() << "Failed to open usb device";
        return false;
    }
    m_handle = h;
    UsbDeviceDescriptor d;
    m_bus->deviceDescriptor(m_device, d);
    if (!readString(m_bus, h, d.manufacturerIndex, m_manufacturer))
        kMsg() << "Failed to get manufacturer name";
    if (!readString(m_bus, h, d.productIndex, m_product))
        kMsg() << "Failed to get product name";
    if (!readString(m_bus, h, d.serialNumberIndex, m_serialNumber))
        kMsg().noquote() << (QStringLiteral("Failed to read serial number, the device probably doesn't ") +
                   QStringLiteral("have one"));
    // Missing strings are only logged, but without the interface the open is undone. Clearing
    // m_handle keeps closeDevice from releasing an interface that was not claimed.
    if (m_bus->claimInterface(h, m_interfaceNumber) != 0) {
        kMsg() << "Failed to claim usb device";
        m_bus->close(h);
        m_handle = nullptr;
        return false;
    }
    return true;
}

void UsbLibDMXDevice::closeDevice()
{
    if (!m_handle)
        return;
    m_bus->releaseInterface(m_handle, m_interfaceNumber);
    m_bus->close(m_handle);
    m_handle = nullptr;
}

// Velleman ----------------------------------------------------------------------

VellemanDevice::VellemanDevice(WorkContext *context, UsbBus *bus, UsbDevice device)
    : UsbLibDMXDevice(context, bus, device)
{
    m_typeId = Velleman;
}

VellemanDevice::~VellemanDevice() { closeDevice(); }

bool VellemanDevice::openDevice()
{
    if (!UsbLibDMXDevice::openDevice())
        return false;
    const int r = m_bus->setConfiguration(m_handle, 1);
    if (r != 0) {
        kMsg() << "Velleman set config failed, with libusb error code" << r;
        closeDevice();
        return false;
    }
    UsbConfigDescriptor config;
    if (m_bus->activeConfigDescriptor(m_device, config) != 0) {
        kMsg() << "Could not get active config descriptor";
        closeDevice();
        return false;
    }
    // Each level may be empty, so each is checked before the next is indexed. The first endpoint
    // alone decides.
    if (!config.interfaces.isEmpty() && !config.interfaces[0].isEmpty() && !config.interfaces[0][0].isEmpty() &&
        config.interfaces[0][0][0].maxPacketSize == 64)
        m_packetSize = 64;
    return true;
}

// Sends a start packet, middle packets and a tail, skipping runs of zeros. For 512 non-zero
// channels, 8-byte packets carry 6, then 72 times 7, then two single channels; 64-byte packets
// carry 62, then seven times 63, then a tail of 9. The first failed transfer drops the rest.
bool VellemanDevice::sendUniverse(const quint8 *data, int L)
{
    const int n = m_packetSize;
    const int m = n - 2;
    // Limit on the zeros skipped at once; with 254, the z + 1 below still fits a byte.
    const int r = n == 64 ? 254 : 100;
    QByteArray packet(n, '\0');
    auto *p8 = reinterpret_cast<quint8 *>(packet.data());
    // Copies channels [from, from + count) into the packet at `at`, never
    // past the packet or the universe.
    const auto put = [&](int at, int from, int count) {
        for (int k = 0; k < count && at + k < n && from + k < L; ++k)
            p8[at + k] = data[from + k];
    };
    const auto send = [&]() {
        // A copy: the packet buffer is written on through its raw pointer.
        const int result = m_bus->interruptTransfer(m_handle, 0x01, QByteArray(packet.constData(), n), 25);
        if (result < 0) {
            kMsg().noquote() << QStringLiteral("usb_interrupt_write is failed. return code: %1").arg(result);
            return false;
        }
        return true;
    };
    int p = 0;
    if (n == 64 && L <= 62) {
        p8[0] = 7;
        p8[1] = quint8(L);
        put(2, 0, L);
        if (!send())
            return false;
    } else {
        int z = 0;
        // Stops at L - m so that a full payload is left after the skip. With m = 6 and 50 leading
        // zeros, byte 1 becomes 51 and channels 50 to 55 follow.
        while (z < L - m && data[z] == 0 && z < r)
            ++z;
        p8[0] = 4;
        p8[1] = quint8(z + 1);
        put(2, z, m);
        if (!send())
            return false;
        p = z + m;
    }
    // The tail of a 64-byte packet holds at most 62 channels: one more
    // middle packet goes first when 63 remain.
    const int tailRoom = n == 64 ? 62 : 0;
    while (p < L - (n - 1) || (n == 64 && L - p > tailRoom)) {
        int j = 0;
        // The same bound keeps p + j + m within L. With nothing to skip, the other packet type
        // needs one header byte less and carries one channel more.
        while (p + j < L - m && data[p + j] == 0 && j < r)
            ++j;
        if (j > 0) {
            p8[0] = 5;
            p8[1] = quint8(j);
            put(2, p + j, m);
            p += j + m;
        } else {
            p8[0] = 2;
            put(1, p, n - 1);
            p += n - 1;
        }
        if (!send())
            return false;
    }
    if (n == 64) {
        p8[0] = 6;
        // Sent even when no channel is left, then with a count of 0. Bytes past the count are left
        // over from the packet before.
        p8[1] = quint8(qMax(0, L - p));
        put(2, p, L - p);
        return send();
    }
    for (; p < L; ++p) {
        p8[0] = 3;
        p8[1] = data[p];
        if (!send())
            return false;
    }
    return true;
}

// Sunlite -----------------------------------------------------------------------

SunliteDevice::SunliteDevice(WorkContext *context, UsbBus *bus, UsbDevice device)
    : UsbLibDMXDevice(context, bus, device)
{
    m_typeId = Sunlite;
}

bool SunliteDevice::openDevice()
{
    m_frame.fill('\0');
    auto *f = reinterpret_cast<quint8 *>(m_frame.data());
    // Lays out the fixed bytes of 26 blocks, each with up to five groups of four channels. The
    // number ahead of a group is half its first channel: in block 3 the second group starts at
    // channel 64 and gets 32. The last block needs only three groups, for channels 500 to 511.
    for (int b = 0; b < 26; ++b) {
        quint8 *block = f + 32 * b;
        const int a = 10 * b;
        block[0] = 0x80;
        block[1] = quint8(a);
        block[2] = 0x84;
        block[7] = quint8(a + 2);
        block[8] = 0x84;
        block[13] = quint8(a + 4);
        block[14] = b < 25 ? 0x84 : 0x04;
        if (b < 25) {
            block[19] = quint8(a + 6);
            block[20] = 0x84;
            block[25] = quint8(a + 8);
            block[26] = 0x04;
        }
    }
    return UsbLibDMXDevice::openDevice();
}

bool SunliteDevice::sendUniverse(const quint8 *data, int L)
{
    auto *f = reinterpret_cast<quint8 *>(m_frame.data());
    // Channel 47 goes to block 2, group 1, position 3: 64 + 6 + 3 + 3 is byte 76. Channels from L
    // on keep what earlier calls wrote.
    for (int i = 0; i < L && i < 512; ++i)
        f[32 * (i / 20) + 6 * ((i / 4) % 5) + 3 + (i % 4)] = data[i];
    return m_bus->bulkTransfer(m_handle, 0x01, QByteArray(m_frame.constData(), m_frame.size()), 50) >= 0;
}

// uDMX --------------------------------------------------------------------------

AnymaDevice::AnymaDevice(WorkContext *context, UsbBus *bus, UsbDevice device) : UsbLibDMXDevice(context, bus, device)
{
    m_typeId = Anyma;
}

bool AnymaDevice::sendUniverse(const quint8 *data, int L)
{
    const int r = m_bus->controlTransfer(m_handle, 0x40, 2, quint16(L), 0,
                                         QByteArray(reinterpret_cast<const char *>(data), L), 500);
    // A pipe error counts as sent, while a transfer of zero bytes counts as failed.
    return r > 0 || r == UsbBus::ErrorPipe;
}

// Eurolite ----------------------------------------------------------------------

EuroliteProDevice::EuroliteProDevice(WorkContext *context, UsbBus *bus, UsbDevice device)
    : UsbLibDMXDevice(context, bus, device)
{
    m_typeId = EurolitePro;
}

// The interface is looked up before the base opens the device, because the base claims it. The
// first one with endpoint 0x02 wins; if there is none, or the descriptor can't be read, the number
// stays as it was, 0 at first.
bool EuroliteProDevice::openDevice()
{
    UsbConfigDescriptor config;
    if (m_bus->configDescriptor(m_device, 0, config) != 0) {
        kMsg() << "Failed to get device config descriptor";
    } else {
        bool found = false;
        for (int i = 0; i < config.interfaces.size() && !found; ++i)
            for (const auto &alt : config.interfaces[i])
                for (const auto &ep : alt)
                    if (!found && ep.address == 0x02) {
                        kMsg().noquote() << QStringLiteral("Using interface %1").arg(i);
                        m_interfaceNumber = i;
                        found = true;
                    }
    }
    return UsbLibDMXDevice::openDevice();
}

bool EuroliteProDevice::sendUniverse(const quint8 *data, int L)
{
    // The length is fixed: 5 leading bytes, 512 channels and 1 closing byte. Channels past L go
    // out as zero instead of keeping their last value.
    QByteArray frame(518, '\0');
    frame[0] = char(0x7E);
    frame[1] = 0x06;
    frame[2] = 0x01;
    frame[3] = 0x02;
    frame[4] = 0x00;
    memcpy(frame.data() + 5, data, size_t(qBound(0, L, 512)));
    frame[517] = char(0xE7);
    return m_bus->bulkTransfer(m_handle, 0x02, frame, 500) >= 0;
}
