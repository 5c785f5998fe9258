/*
 * Stands in for the hardware of an LED position scan: a controller notes which LEDs are lit and
 * turns them into image points when a frame ends, sceneFrame draws a bright blob at each point it
 * is given, and a capture thread presents frames from a callback to a video surface. The callback
 * runs on the capture thread, so lit points and written samples are kept under a mutex and the
 * counters are atomic. Set the backend's fields before open, since each capture is built from
 * their values at that moment.
 */
#pragma once
// A camera that films a dark scene with a bright 5 x 5 blob at the known
// position of every LED a fake controller was told to light.
#include <QAbstractVideoSurface>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>
#include <atomic>
#include <functional>

#include "pixelmap/pixeldevicecontroller.h"
#include "platform/camera/cameracapture.h"

namespace kovra::test {

// Elements whose LEDs sit at known camera pixels; some LEDs never light.
class ScanController : public PixelDeviceController
{
public:
    explicit ScanController(WorkContext *context) : PixelDeviceController(context) { setKind(Dmx, QStringLiteral("DMX")); }

    struct Led
    {
        QPoint position;
        bool broken = false;
    };
    // Adds an element with its LEDs' positions.
    PixelMappingElement addElement(int elementId, const QVector<Led> &leds)
    {
        // Add elements before another thread uses the controller, since the element list and LED
        // table are changed here without the mutex.
        PixelMappingElement e;
        e.controller = this;
        e.deviceId = 1;
        e.elementId = elementId;
        e.pixelCount = leds.size();
        m_elements.append(e);
        m_leds.insert(elementId, leds);
        return e;
    }
    // The lit LEDs' positions as the last end of frame left them.
    QVector<QPoint> litPositions() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }
    int fills() const { return m_fills; }
    int scans() const { return m_scans; }
    bool scanning() const { return m_scanning; }

    void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &e) override
    {
        // A later write for the same element replaces the earlier one, so lastWrite sees just the
        // newest; an element never written gives an empty pair.
        QMutexLocker lock(&m_mutex);
        m_written.insert(e.elementId, {samples, e});
    }
    // The last samples handed for the element, with the element as bound.
    QPair<QVector<QRgb>, PixelMappingElement> lastWrite(int elementId) const
    {
        QMutexLocker lock(&m_mutex);
        return m_written.value(elementId);
    }
    QWidget *devicesWidget(QWidget *) override { return nullptr; }
    QWidget *elementsWidget(QWidget *, PixelMappingElement &) override { return nullptr; }
    void highlightElement(const PixelMappingElement &, int) override {}
    void clearHighlight(const PixelMappingElement &) override {}
    QList<PixelMappingElement> elements() override { return m_elements; }
    void beginScanning() override { m_scanning = true; ++m_scans; }
    void endScanning() override { m_scanning = false; }
    void fillElement(const PixelMappingElement &e, QRgb colour) override
    {
        ++m_fills;
        QMutexLocker lock(&m_mutex);
        for (int i = 0; i < e.pixelCount; ++i)
            setLit(e.elementId, i, colour != 0);
    }
    void fillPixel(const PixelMappingElement &e, int pixel, QRgb colour) override
    {
        ++m_fills;
        QMutexLocker lock(&m_mutex);
        setLit(e.elementId, pixel, colour != 0);
    }
    void endFrame() override
    {
        // Fills only change m_lit; the visible points are rebuilt here, so a picture taken between
        // a fill and the end of frame still shows the previous pattern. Broken LEDs stay in m_lit
        // but are left out of the points.
        QMutexLocker lock(&m_mutex);
        m_shown.clear();
        for (auto it = m_lit.cbegin(); it != m_lit.cend(); ++it) {
            const Led &led = m_leds.value(it->first).value(it->second);
            if (!led.broken)
                m_shown << led.position;
        }
    }

private:
    // The caller holds m_mutex already. Locking it here again would deadlock, as the mutex is not
    // recursive.
    void setLit(int element, int pixel, bool on)
    {
        if (on)
            m_lit.insert({element, pixel});
        else
            m_lit.remove({element, pixel});
    }

    QList<PixelMappingElement> m_elements;
    QHash<int, QVector<Led>> m_leds;
    // Pairs of element id and pixel index; being a set, it counts an LED filled twice just once.
    QSet<QPair<int, int>> m_lit;
    QVector<QPoint> m_shown;
    QHash<int, QPair<QVector<QRgb>, PixelMappingElement>> m_written;
    mutable QMutex m_mutex;
    std::atomic<int> m_fills{0};
    std::atomic<int> m_scans{0};
    std::atomic<bool> m_scanning{false};
};

// Delivers frames every few milliseconds from its own thread.
class FakeCapture : public platform::CameraCapture
{
public:
    FakeCapture(QAbstractVideoSurface *surface, std::function<QVideoFrame()> frames, bool bottomToTop, bool silent)
        : m_surface(surface), m_frames(std::move(frames)), m_bottomToTop(bottomToTop), m_silent(silent)
    {
    }
    // The thread's loop uses this object's members, so it has to be joined before they are
    // destroyed.
    ~FakeCapture() override { stop(); }
    void start() override
    {
        // Set before the thread starts, or its loop could see false and end at once.
        m_running = true;
        m_thread = QThread::create([this] {
            bool started = false;
            while (m_running) {
                if (!m_silent) {
                    const QVideoFrame frame = m_frames();
                    // The surface is started once, with the size and pixel format of the first
                    // frame; later frames are presented under that same format.
                    if (!started) {
                        QVideoSurfaceFormat format(frame.size(), frame.pixelFormat());
                        format.setScanLineDirection(m_bottomToTop ? QVideoSurfaceFormat::BottomToTop
                                                                  : QVideoSurfaceFormat::TopToBottom);
                        m_surface->start(format);
                        started = true;
                    }
                    m_surface->present(frame);
                    ++delivered;
                }
                // Also paces the silent case, where the loop would otherwise spin without a pause.
                QThread::msleep(4);
            }
        });
        m_thread->start();
    }
    void stop() override
    {
        // The flag has to drop before the wait, or the loop would never end. Clearing the pointer
        // lets stop be called again, as the destructor does after an explicit stop.
        m_running = false;
        if (m_thread) {
            m_thread->wait();
            delete m_thread;
            m_thread = nullptr;
        }
    }
    std::atomic<int> delivered{0};

private:
    QAbstractVideoSurface *m_surface;
    std::function<QVideoFrame()> m_frames;
    bool m_bottomToTop;
    bool m_silent;
    std::atomic<bool> m_running{false};
    QThread *m_thread = nullptr;
};

class FakeCameraBackend : public platform::CameraBackend
{
public:
    std::function<QVideoFrame()> frames;
    bool bottomToTop = false;
    bool silent = false; // opens but never delivers
    // Not owned: it points at the newest capture and dangles once the holder of that capture
    // destroys it.
    FakeCapture *last = nullptr;

    QList<platform::CameraDevice> devices() override
    {
        return {{QStringLiteral("Fake camera"), QStringLiteral("fake0")}};
    }
    std::unique_ptr<platform::CameraCapture> open(const QString &name, QAbstractVideoSurface *surface) override
    {
        if (name != QLatin1String("fake0"))
            return nullptr;
        auto capture = std::make_unique<FakeCapture>(surface, frames, bottomToTop, silent);
        last = capture.get();
        return capture;
    }
};

// A dark 32-bit (or 24-bit) frame with a 5 x 5 blob at every position;
// rows bottom first when bottomToTop.
inline QVideoFrame sceneFrame(QSize size, const QVector<QPoint> &blobs, bool bottomToTop, bool rgb24 = false)
{
    QImage image(size, rgb24 ? QImage::Format_RGB888 : QImage::Format_RGB32);
    image.fill(QColor(12, 12, 12));
    // Blobs are clipped at the border: one centred on (0, 0) keeps 3 x 3 of its 25 pixels.
    for (const QPoint &p : blobs)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (image.rect().contains(p + QPoint(dx, dy)))
                    image.setPixelColor(p + QPoint(dx, dy), QColor(250, 250, 250));
    // Flips the rows in memory to match the scan line direction the capture announces: in a frame
    // 100 rows high, a blob at y = 10 lands around row 89.
    if (bottomToTop)
        image = image.mirrored(false, true);
    return QVideoFrame(image);
}

} // namespace kovra::test
