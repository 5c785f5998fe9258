/*
 * Reaches FTDI devices through libftdi. The driver keeps no state: a call that needs the devices
 * builds a DeviceList, which scans the bus and is freed on return, so an index counts in the scan
 * of that moment and may mean another device after one is plugged in or pulled out. Opening gives
 * the port a context of its own, which the port closes and frees. Results below zero from libftdi
 * become false.
 */
#include "platform/ftdidriver.h"

#include <ftdi.h>

#include <QElapsedTimer>
#include <QThread>

namespace kovra::platform {

namespace {

// The FTDI chips' usual product ids (vendor 0 and product 0 in libftdi).
struct DeviceList
{
    ftdi_context *context = ftdi_new();
    ftdi_device_list *list = nullptr;
    // Below zero means the scan failed or no context could be made; 0 means no device was found.
    int count = -1;
    DeviceList()
    {
        if (context)
            count = ftdi_usb_find_all(context, &list, 0, 0);
    }
    ~DeviceList()
    {
        // The list goes first, because its devices belong to the context.
        if (list)
            ftdi_list_free(&list);
        if (context)
            ftdi_free(context);
    }
    libusb_device *at(int index) const
    {
        int i = 0;
        for (ftdi_device_list *l = list; l; l = l->next, ++i)
            if (i == index)
                return l->dev;
        return nullptr;
    }
};

class LibFtdiPort : public FtdiPort
{
public:
    explicit LibFtdiPort(ftdi_context *context) : m_ftdi(context) {}
    ~LibFtdiPort() override
    {
        ftdi_usb_close(m_ftdi);
        ftdi_free(m_ftdi);
    }

    bool reset() override { return ftdi_usb_reset(m_ftdi) == 0; }
    // Divides whole numbers, so 12 gives 250000 and 13 gives 230769; the divisor must not be 0.
    bool setBaudDivisor(int divisor) override { return ftdi_set_baudrate(m_ftdi, 3000000 / divisor) == 0; }
    bool setDmxCharacteristics() override
    {
        // The break travels in the same request as the data format, so the current break state is
        // sent along; without it, setting the format would end a break.
        return ftdi_set_line_property2(m_ftdi, BITS_8, STOP_BIT_2, NONE, m_break ? BREAK_ON : BREAK_OFF) == 0;
    }
    bool setNoFlowControl() override { return ftdi_setflowctrl(m_ftdi, SIO_DISABLE_FLOW_CTRL) == 0; }
    bool clearRts() override { return ftdi_setrts(m_ftdi, 0) == 0; }
    bool purgeTransmit() override { return ftdi_tcoflush(m_ftdi) == 0; }
    bool purgeReceive() override { return ftdi_tciflush(m_ftdi) == 0; }
    bool setTimeouts(int readMs, int writeMs) override
    {
        // Nothing is sent to the device: libftdi uses these values in later transfers, and read()
        // takes the first as its own limit.
        m_ftdi->usb_read_timeout = readMs;
        m_ftdi->usb_write_timeout = writeMs;
        return true;
    }
    bool setTransferSizes(int in, int out) override
    {
        return ftdi_read_data_set_chunksize(m_ftdi, unsigned(in)) == 0 &&
               ftdi_write_data_set_chunksize(m_ftdi, unsigned(out)) == 0;
    }
    bool driverVersion(quint32 &version) override
    {
        const ftdi_version_info v = ftdi_get_library_version();
        version = quint32(v.major & 0xFF) << 16 | quint32(v.minor & 0xFF) << 8 | quint32(v.micro & 0xFF);
        return true;
    }
    bool setBreak(bool on) override
    {
        m_break = on;
        return setDmxCharacteristics();
    }
    bool write(const char *data, int count, int &written) override
    {
        const int r = ftdi_write_data(m_ftdi, reinterpret_cast<const unsigned char *>(data), count);
        // A short write counts as success too, so the caller has to compare written with count.
        written = r < 0 ? 0 : r;
        return r >= 0;
    }
    bool read(char *data, int count, int &got) override
    {
        // libftdi answers at once with what has come; wait as long as the
        // read time-out for the rest.
        got = 0;
        QElapsedTimer clock;
        clock.start();
        while (got < count) {
            const int r = ftdi_read_data(m_ftdi, reinterpret_cast<unsigned char *>(data) + got, count - got);
            if (r < 0)
                return false;
            got += r;
            if (got < count) {
                // Checked after a read, so there is at least one try even with a time-out of 0.
                // Running out of time is a success with got below count.
                if (clock.elapsed() > m_ftdi->usb_read_timeout)
                    break;
                QThread::msleep(1);
            }
        }
        return true;
    }

private:
    ftdi_context *m_ftdi;
    bool m_break = false;
};

class LibFtdiDriver : public FtdiDriver
{
public:
    bool deviceCount(int &count) override
    {
        DeviceList l;
        count = qMax(0, l.count);
        return l.count >= 0;
    }

    bool serialNumber(int index, QString &serial) override
    {
        DeviceList l;
        libusb_device *dev = l.at(index);
        char text[64] = {0};
        if (!dev || ftdi_usb_get_strings(l.context, dev, nullptr, 0, nullptr, 0, text, sizeof text) < 0)
            return false;
        serial = QString::fromLatin1(text);
        return true;
    }

    std::unique_ptr<FtdiPort> openByIndex(int index) override
    {
        DeviceList l;
        return openDevice(l.at(index));
    }

    std::unique_ptr<FtdiPort> openBySerial(const QByteArray &serial) override
    {
        DeviceList l;
        for (int i = 0; i < l.count; ++i) {
            char text[64] = {0};
            // A device whose serial cannot be read is passed over; of equal serials the first in
            // the list wins.
            if (ftdi_usb_get_strings(l.context, l.at(i), nullptr, 0, nullptr, 0, text, sizeof text) >= 0 &&
                serial == text)
                return openDevice(l.at(i));
        }
        return nullptr;
    }

private:
    static std::unique_ptr<FtdiPort> openDevice(libusb_device *dev)
    {
        if (!dev)
            return nullptr;
        ftdi_context *context = ftdi_new();
        if (!context)
            return nullptr;
        // Until the port takes the context over, it has to be freed here on failure.
        if (ftdi_usb_open_dev(context, dev) < 0) {
            ftdi_free(context);
            return nullptr;
        }
        return std::make_unique<LibFtdiPort>(context);
    }
};

} // namespace

std::shared_ptr<FtdiDriver> systemFtdiDriver() { return std::make_shared<LibFtdiDriver>(); }

} // namespace kovra::platform
