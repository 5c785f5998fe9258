#pragma once
#include <QObject>
#include <QString>

class QDataStream;
class QVBoxLayout;
class QWidget;
class WorkContext;

// One DMX universe output: a 512-channel sink with a title, an id stable
// across runs, an optional settings panel and its own stored settings.
// Callers serialise `write` through the DMX controller's mutex.
class DMXDeviceBase : public QObject
{
    Q_OBJECT
public:
    enum TypeId {
        ArtNet = 1,
        ArtNetMulti = 2,
        DeUsbDmx = 101,
        UsbLib = 200,
        Velleman = 201,
        Sunlite = 202,
        Anyma = 203,
        EurolitePro = 204,
        FtdiBased = 300,
    };
    // The kinds the USB interface manager finds again on load: the libusb
    // and FTDI kinds, and the usbdmx64 interfaces, which it keys the same
    // way (a stored usbdmx64 universe would otherwise lose its interface).
    static bool isUsbType(int typeId) { return typeId == DeUsbDmx || (typeId >= 200 && typeId < 400); }

    explicit DMXDeviceBase(WorkContext *context);

    int uid() const { return m_uid; }
    int typeId() const { return m_typeId; }

    // The holder lets go of the interface; each kind decides what that means.
    virtual void dispose();
    virtual QWidget *settingsWidget(QWidget *parent) = 0;
    virtual void write(int start, const char *data, int length) = 0;
    virtual int deviceId();
    virtual QString typeName() = 0;
    virtual QString title() = 0;
    virtual int maxChannels();
    virtual void save(QDataStream &stream);
    virtual void load(QDataStream &stream, int version);

signals:
    void titleChanged();
    void maxChannelsChanged();

protected:
    // Makes a settings panel of the widget: the window background and a
    // column without margins; answers the column.
    static QVBoxLayout *settingsColumn(QWidget *panel);

    int m_uid = 0;
    int m_typeId = 0;
};

namespace kovra::dmx {
// h = h * 31 + b over the UTF-8 bytes, unsigned 32-bit.
quint32 serialHash(const QString &text);
// Logs the oversize warning of a write past channel 511.
void warnOversize();
} // namespace kovra::dmx
