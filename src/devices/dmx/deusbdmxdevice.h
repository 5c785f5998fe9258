#pragma once
#include <QByteArray>

#include "devices/dmx/dmxdevicebase.h"

// An interface driven by the usbdmx64 library, loaded by name at run time;
// the library sends the output buffer on the DMX line by itself.
class DEUSBDMXDevice : public DMXDeviceBase
{
    Q_OBJECT
public:
    // `index`: the interface's position in the library's list.
    DEUSBDMXDevice(WorkContext *context, int index);
    ~DEUSBDMXDevice() override;

    QWidget *settingsWidget(QWidget *parent) override;
    void write(int start, const char *data, int length) override;
    int deviceId() override;
    QString typeName() override;
    QString title() override;
    int maxChannels() override { return 512; }
    void save(QDataStream &) override {}
    void load(QDataStream &, int) override {}

    QString serial() const { return m_serial; }
    const unsigned char *outputBuffer() const { return m_out; }

    // Loads usbdmx64 unless it is loaded; a missing file is retried on the
    // next call. True when the library is usable.
    static bool loadUsbDmxLibrary();
    // The distinct serials of the connected interfaces.
    static int countUsbDmxInterfaces();
    // The n-th distinct serial in text order; n becomes its position in the
    // library's list. Null when the library is not loaded, empty past the end.
    static QString listUsbDmxInterfaces(int &n);

private:
    QByteArray m_list; // 32 x 16 characters
    QString m_serial;
    int m_index;
    unsigned char m_out[512] = {};
    unsigned char m_in[512] = {};
};
