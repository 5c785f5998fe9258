#pragma once
#include "devices/dmx/fixturedevicescontroller.h"

class DMXDeviceBase;
class DMXDeviceHolder;
class PopupButtonWidget;
class QLabel;

// The pixel-output controller for DMX: a set of universes, each a holder
// bound to one interface. Composes every mapped fixture into its universe
// buffer and sends each written universe once a frame.
class DMXDeviceController : public FixtureDevicesController
{
    Q_OBJECT
public:
    explicit DMXDeviceController(WorkContext *context);
    ~DMXDeviceController() override;

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override;
    QWidget *devicesWidget(QWidget *parent) override;
    void fillElement(const PixelMappingElement &element, QRgb colour) override;
    void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour) override;
    void beginFrame() override;
    void endFrame() override;

    void addDevice(DMXDeviceHolder *holder);
    // A new universe on the manager's interface of that device key.
    DMXDeviceHolder *addUsbDevice(int deviceKey);
    // A new universe on an Art-Net device; 0 universes: the single-universe kind.
    DMXDeviceHolder *addArtNetDevice(int universes);
    QList<DMXDeviceHolder *> holders();
    PopupButtonWidget *usbMenuButton() const { return m_usbMenu; }
    PopupButtonWidget *artnetMenuButton() const { return m_artnetMenu; }

protected:
    void restoreHolder(QDataStream &stream, int version) override;

private:
    // An unplugged interface: let go of it under the mutex.
    void interfaceRemoving(DMXDeviceBase *device);
    void fill(const PixelMappingElement &element, int pixel, QRgb colour);

    QLabel *m_title = nullptr;
    PopupButtonWidget *m_usbMenu = nullptr;
    PopupButtonWidget *m_artnetMenu = nullptr;
};
