#pragma once
#include <QByteArray>
#include <memory>

#include "devices/dmx/dmxdevicebase.h"

class QComboBox;
class QLabel;

namespace kovra::platform {
class FtdiDriver;
class FtdiPort;
} // namespace kovra::platform

// An Enttec-compatible interface on an FTDI chip, "Enttec Open DMX" (the
// host makes the DMX signal) or "Enttec DMX Pro" (framed messages). Opened
// lazily on the first write, on the thread that writes.
class FTDIBasedDMXDevice : public DMXDeviceBase
{
    Q_OBJECT
public:
    FTDIBasedDMXDevice(WorkContext *context, const QString &deviceIdText,
                       std::shared_ptr<kovra::platform::FtdiDriver> driver);
    ~FTDIBasedDMXDevice() override;

    // Serial numbers, "_" + index for a device without one, "" when the
    // query fails.
    static QStringList listFtdiDevices(kovra::platform::FtdiDriver &driver);
    // The Mk2's port-enable key of the build; empty when none was given.
    static QByteArray proMk2Key();

    QWidget *settingsWidget(QWidget *parent) override;
    void write(int start, const char *data, int length) override;
    int deviceId() override;
    QString typeName() override;
    QString title() override;
    void save(QDataStream &stream) override;
    void load(QDataStream &stream, int version) override;

    void closeFtdiDevice();
    QString deviceIdText() const { return m_deviceIdText; }
    int deviceType() const { return m_deviceType; }
    int port() const { return m_port; }
    bool isOpen() const { return m_handle != nullptr; }
    void setDeviceType(int type);
    void setPort(int port) { m_port = port; }
    QByteArray proParameters() const { return m_proParameters; }

private:
    bool openByIdText();
    bool openOpenDmx();
    void sendOpenDmxFrame();
    void openEnttecPro();
    void activateProMk2();
    void sendEnttecProFrame();
    bool sendEnttecProPacket(int label, const char *data, int n);
    bool receiveEnttecProPacket(int label, char *out, int n);
    bool readByte(quint8 &byte);

    QString m_deviceIdText;
    std::shared_ptr<kovra::platform::FtdiDriver> m_driver;
    int m_deviceType = 0;
    int m_port = 0;
    bool m_opened = false;
    std::unique_ptr<kovra::platform::FtdiPort> m_handle;
    QByteArray m_proParameters = QByteArray(5, '\0');
    QByteArray m_frame = QByteArray(513, '\0');
    QWidget *m_settings = nullptr;
    QComboBox *m_typeCombo = nullptr;
    QComboBox *m_portCombo = nullptr;
    QLabel *m_portLabel = nullptr;
};
