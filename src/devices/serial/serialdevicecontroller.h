#pragma once
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <atomic>

#include "pixelmap/pixeldevicecontroller.h"

class QVBoxLayout;
struct Fixture;
class SerialDeviceHolder;
class SlideBox;

// The pixel-output controller for serial ports: a set of devices, each a
// port with fixtures at byte offsets in its frame. An element's bytes go
// into the frame as they arrive; the send thread sends what is pending, so
// frames need no begin or end.
class SerialDeviceController : public PixelDeviceController
{
    Q_OBJECT
public:
    explicit SerialDeviceController(WorkContext *context);
    ~SerialDeviceController() override;

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override;
    QWidget *devicesWidget(QWidget *parent) override;
    QWidget *elementsWidget(QWidget *parent, PixelMappingElement &current) override;
    void highlightElement(const PixelMappingElement &element, int pixel) override;
    void clearHighlight(const PixelMappingElement &element) override;
    void setCorrectionEnabled(bool on) override { m_rawOutput = !on; }
    void fillElement(const PixelMappingElement &element, QRgb colour) override;
    void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour) override;
    QString elementInfo(const PixelMappingElement &element) override;
    QWidget *elementWidget(const PixelMappingElement &element) override;
    void showElement(const PixelMappingElement &element) override;
    bool isElementAvailable(const PixelMappingElement &) override { return true; }
    QList<PixelMappingElement> elements() override;
    void beginScanning() override { m_paused = true; }
    void endScanning() override;
    void save(QDataStream &stream) override;
    void restore(QDataStream &stream, int version) override;
    bool acceptsElement(const PixelMappingElement &) override { return true; }

    void addDevice(SerialDeviceHolder *holder);
    void removeAllDevices();
    // "Refresh": every device rebuilt from its own stored form.
    void refresh();
    QList<SerialDeviceHolder *> holders();
    SlideBox *boxOf(int holderId);
    bool isPaused() const { return m_paused; }
    QTimer &highlightTimer() { return m_highlightTimer; }
    QWidget *devicesPanel() const { return m_panel; }

public slots:
    void choicedDeviceSlot(PixelMappingElement element);
    void hoverFixtureSlot(PixelMappingElement element, bool hover);
    void removingElementSlot(PixelMappingElement element);
    void removingDeviceSlot();

private:
    // kWholeElement: every pixel; any other index lights that pixel alone.
    void fill(const PixelMappingElement &element, int pixel, QRgb colour);
    // The element's fixture on a device with a port; the mutex is held.
    Fixture *writableFixture(const PixelMappingElement &element, SerialDeviceHolder *&holder);

    QPointer<QWidget> m_panel;
    QVBoxLayout *m_boxLayout = nullptr;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_rawOutput{false};
    QTimer m_highlightTimer;
    QMutex m_mutex{QMutex::Recursive};
    QMap<int, SerialDeviceHolder *> m_holders;
    // The boxes live in the panel, which may go first.
    QMap<int, QPointer<SlideBox>> m_boxes;
};
