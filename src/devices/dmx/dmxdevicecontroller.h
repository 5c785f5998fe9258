#pragma once
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <atomic>

#include "pixelmap/pixeldevicecontroller.h"

class DMXDeviceBase;
class DMXDeviceHolder;
class PopupButtonWidget;
class QLabel;
class QVBoxLayout;
class SlideBox;

// The pixel-output controller for DMX: a set of universes, each a holder
// bound to one interface. Composes every mapped fixture into its universe
// buffer and sends each written universe once a frame.
class DMXDeviceController : public PixelDeviceController
{
    Q_OBJECT
public:
    explicit DMXDeviceController(WorkContext *context);
    ~DMXDeviceController() override;

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) override;
    QWidget *devicesWidget(QWidget *parent) override;
    QWidget *elementsWidget(QWidget *parent, PixelMappingElement &current) override;
    void highlightElement(const PixelMappingElement &element, int pixel) override;
    void clearHighlight(const PixelMappingElement &element) override;
    void setCorrectionEnabled(bool on) override;
    void fillElement(const PixelMappingElement &element, QRgb colour) override;
    void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour) override;
    QString elementInfo(const PixelMappingElement &element) override;
    QWidget *elementWidget(const PixelMappingElement &element) override;
    void showElement(const PixelMappingElement &element) override;
    bool isElementAvailable(const PixelMappingElement &) override { return true; }
    QList<PixelMappingElement> elements() override;
    void beginScanning() override;
    void endScanning() override;
    void save(QDataStream &stream) override;
    void restore(QDataStream &stream, int version) override;
    void beginFrame() override;
    void endFrame() override;
    bool acceptsElement(const PixelMappingElement &) override { return true; }

    void addDevice(DMXDeviceHolder *holder);
    // A new universe on the manager's interface of that device key.
    DMXDeviceHolder *addUsbDevice(int deviceKey);
    // A new universe on an Art-Net device; 0 universes: the single-universe kind.
    DMXDeviceHolder *addArtNetDevice(int universes);
    void removeAllDevices();
    QList<DMXDeviceHolder *> holders();
    SlideBox *boxOf(int holderId);
    bool isPaused() const { return m_paused; }
    QTimer &highlightTimer() { return m_highlightTimer; }
    PopupButtonWidget *usbMenuButton() const { return m_usbMenu; }
    PopupButtonWidget *artnetMenuButton() const { return m_artnetMenu; }
    QWidget *devicesPanel() const { return m_panel; }

public slots:
    void hoverFixtureSlot(PixelMappingElement element, bool hover);
    void choicedDeviceSlot(PixelMappingElement element);
    void removingElementSlot(PixelMappingElement element);
    void removingDeviceSlot();

private:
    // An unplugged interface: let go of it under the mutex.
    void interfaceRemoving(DMXDeviceBase *device);
    void fill(const PixelMappingElement &element, int pixel, QRgb colour);

    QPointer<QWidget> m_panel;
    QVBoxLayout *m_boxLayout = nullptr;
    QLabel *m_title = nullptr;
    PopupButtonWidget *m_usbMenu = nullptr;
    PopupButtonWidget *m_artnetMenu = nullptr;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_rawOutput{false};
    QTimer m_highlightTimer;
    QMutex m_mutex{QMutex::Recursive};
    QMap<int, DMXDeviceHolder *> m_holders;
    // The boxes live in the panel, which may go first.
    QMap<int, QPointer<SlideBox>> m_boxes;
};
