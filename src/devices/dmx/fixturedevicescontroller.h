#pragma once
// What the fixture-based controllers (DMX universes, serial devices) do
// alike over their device tables.
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <atomic>

#include "devices/dmx/fixtureholder.h"
#include "pixelmap/pixeldevicecontroller.h"

class QVBoxLayout;
class SlideBox;

namespace kovra::fixtures {
// Ends a scan's or a highlight's pause, from any thread.
void endPause(std::atomic<bool> &paused, QTimer &timer);
} // namespace kovra::fixtures

// The table of device holders with their boxes in the devices panel, and
// what runs over it alike: the chooser and element queries, highlight and
// scan pauses, storage. The sender thread's calls and every change to the
// table run under m_mutex.
class FixtureDevicesController : public PixelDeviceController
{
    Q_OBJECT
public:
    QWidget *elementsWidget(QWidget *parent, PixelMappingElement &current) override;
    // Lights the whole element in the theme's Control colour (pixel -1) or
    // one pixel in its Selected colour, and holds frames off for 2000 ms.
    void highlightElement(const PixelMappingElement &element, int pixel) override;
    void clearHighlight(const PixelMappingElement &element) override;
    void setCorrectionEnabled(bool on) override { m_rawOutput = !on; }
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

    void removeAllDevices();
    SlideBox *boxOf(int holderId);
    bool isPaused() const { return m_paused; }
    QTimer &highlightTimer() { return m_highlightTimer; }
    QWidget *devicesPanel() const { return m_panel; }

public slots:
    // A hovered fixture title lights the fixture, unless the project's
    // "PIXMAP_FPS_HIGHLIGHT" is false; leaving it blacks it.
    void hoverFixtureSlot(PixelMappingElement element, bool hover);
    void choicedDeviceSlot(PixelMappingElement element);
    void removingElementSlot(PixelMappingElement element);
    // The device that asked to go (the signal's sender), when it is in the table.
    void removingDeviceSlot();

protected:
    // holderBytes: the smallest stored holder, for checking a stored count.
    FixtureDevicesController(WorkContext *context, qint64 holderBytes);

    // Hides the panel and deletes every device; first in the kinds' destructors.
    void closeDevices();
    // Connects the holder, builds its panel and box, and puts it in the table.
    void addHolder(FixtureDeviceHolder *holder);
    // Hides and lets go of the device's box and deletes the device.
    void removeDevice(FixtureDeviceHolder *holder);
    // One stored holder read and added; the mutex is held.
    virtual void restoreHolder(QDataStream &stream, int version) = 0;

    template <typename Holder> QList<Holder *> holdersAs()
    {
        QMutexLocker lock(&m_mutex);
        QList<Holder *> out;
        for (FixtureDeviceHolder *h : qAsConst(m_holders))
            out << static_cast<Holder *>(h);
        return out;
    }
    // Runs write(holder, fixture, composer) under the mutex on the element's
    // fixture of a bound device; the composer corrects unless output is raw.
    template <typename Holder, typename Write> void writeFixture(const PixelMappingElement &element, Write write)
    {
        const bool raw = m_rawOutput;
        QMutexLocker lock(&m_mutex);
        auto *holder = static_cast<Holder *>(m_holders.value(int(element.deviceId)));
        if (!holder || !holder->isBound())
            return;
        if (Fixture *f = holder->fixture(element.elementId))
            write(holder, f, PixelComposer(f->pixelType, raw ? nullptr : holder->chains()));
    }

    QPointer<QWidget> m_panel;
    QVBoxLayout *m_boxLayout = nullptr;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_rawOutput{false};
    QTimer m_highlightTimer;
    QMutex m_mutex{QMutex::Recursive};
    QMap<int, FixtureDeviceHolder *> m_holders;
    // The boxes live in the panel, which may go first.
    QMap<int, QPointer<SlideBox>> m_boxes;

private:
    Fixture *find(const PixelMappingElement &e) const;

    qint64 m_holderBytes;
};
