#pragma once
#include "devices/dmx/fixturedevicescontroller.h"

class SerialDeviceHolder;

// The pixel-output controller for serial ports: a set of devices, each a
// port with fixtures at byte offsets in its frame. An element's bytes go
// into the frame as they arrive; the send thread sends what is pending, so
// frames need no begin or end.
class SerialDeviceController : public FixtureDevicesController
{
    Q_OBJECT
public:
    explicit SerialDeviceController(WorkContext *context);
    ~SerialDeviceController() override;

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override;
    QWidget *devicesWidget(QWidget *parent) override;
    void fillElement(const PixelMappingElement &element, QRgb colour) override;
    void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour) override;

    void addDevice(SerialDeviceHolder *holder);
    // "Refresh": every device rebuilt from its own stored form.
    void refresh();
    QList<SerialDeviceHolder *> holders();

protected:
    void restoreHolder(QDataStream &stream, int version) override;

private:
    // kWholeElement: every pixel; any other index lights that pixel alone.
    void fill(const PixelMappingElement &element, int pixel, QRgb colour);
};
