#pragma once
#include <QAbstractVideoSurface>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QOpenGLWidget>
#include <QRgb>
#include <QPointF>
#include <QVector>
#include <atomic>
#include <memory>

#include "pixelmap/pixelmappingelement.h"

class AutoMapSensor;
class KovraOpenGLFunctions;
class QPainter;

namespace kovra::platform {
class CameraCapture;
}

// One pixel-output element's LED positions in camera pixels, in pixel
// order; (-1, -1) where an LED was not found.
struct ScanResult
{
    PixelMappingElement element;
    QVector<QPoint> positions;
};

// One of a frame buffer's two frames.
struct FrameSlot
{
    QByteArray pixels; // sized by the slot's first frame
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
    int bytesPerPixel = 4;
    bool rgb24 = false;
    unsigned uploadFormat = 0; // GL pixel format of the bytes
    bool bottomRowFirst = true;
    int frame = 0; // frame number of the picture held
    bool allocated = false;
    QMutex mutex;
};

// The camera's sink: keeps the two newest frames. In preview every fourth
// frame is taken, dark pixels are cleared and rows stored bottom first; in
// scan mode every frame is kept raw and the buffer freezes after each until
// the scan asks for the next.
class FrameBuffer : public QAbstractVideoSurface
{
    Q_OBJECT
public:
    explicit FrameBuffer(QObject *parent = nullptr);

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    QVideoSurfaceFormat nearestFormat(const QVideoSurfaceFormat &format) const override;
    bool start(const QVideoSurfaceFormat &format) override;
    bool present(const QVideoFrame &frame) override;

    FrameSlot &slot(int index) { return m_slots[index & 1]; }
    int currentSlot() const { return m_current; }
    int frameNumber() const { return m_frameNumber; }

    std::atomic<bool> skipFrames{true};
    std::atomic<bool> rawMode{false};
    std::atomic<bool> frozen{false};
    std::atomic<int> noiseThreshold{240};
    std::atomic<bool> bottomToTop{false};

signals:
    void haveNewFrame();

private:
    FrameSlot m_slots[2];
    std::atomic<int> m_current{0};
    std::atomic<int> m_frameNumber{0};
    int m_skip = 0;
};

namespace kovra::pixelmap {
// Frame brightness of the first three bytes of every pixel: pixels darker
// than the threshold become 0. Steps by the frame's own pixel size.
void noiseGate(uchar *bytes, int width, int height, int bytesPerLine, int bytesPerPixel, int threshold);
} // namespace kovra::pixelmap

// An automatic sensor's camera view: the live picture, the corner quad that
// frames the LEDs, the scan's found points and, after "Finish", the sensor's
// points for fine tuning.
class AutomapScreen : public QOpenGLWidget
{
    Q_OBJECT
public:
    AutomapScreen(AutoMapSensor *sensor, QWidget *parent);
    ~AutomapScreen() override;

    // Description -> device name of the cameras the system lists, by device name.
    static QMap<QString, QString> listCameras();

    void setResults(const QList<ScanResult> &results);
    QList<ScanResult> scanResults() const { return m_results; }
    void setThreshold(int threshold);
    int threshold() const { return m_threshold; }
    void setLatency(int ms) { m_latency = ms; }
    int latency() const { return m_latency; }
    int testLevel = 64;
    float sensitivity = 0.5f;
    bool liveView = false;
    // The sensor's latest samples, one per point.
    void setLiveColours(const QVector<QRgb> &colours);
    const QVector<QRgb> &liveColours() const { return m_liveColours; }
    void setMappedElements(const QHash<uint, PixelMappingElement> &elements);
    const QHash<uint, PixelMappingElement> &mappedElements() const { return m_mapped; }
    void setCurrentElement(const PixelMappingElement &element);
    void resetCorners();
    void stopCamera();
    // The newest frame numbered above n: its slot, or -1 without one.
    int waitFrame(int n, int *frameNumber);
    FrameBuffer *frameBuffer() const { return m_frameBuffer; }
    bool isMirrored() const;
    bool isCameraOpen() const { return m_camera != nullptr; }
    bool isScanning() const { return m_scanning; }
    QPointF corner(int i) const { return m_corners[i]; }
    void setCorner(int i, QPointF p) { m_corners[i] = p; }
    QSize frameSize() const { return m_frameSize; }
    // The unit-square point of the corner quad at (u, v) of the picture.
    QPointF fromQuad(double u, double v) const;
    // Where the camera picture is drawn, in widget pixels.
    QRectF pictureRect() const;
    int highlightedElement() const { return m_highlighted; }

signals:
    void startScanning();
    void stopScanning();
    void saveMapping();
    void clickOnSensor(int index);
    void rclickOnSensor(int index);
    void hoverOnSensor(int index);
    void statesChanged();
    // At the start of the destructor: a scan reading this screen ends now.
    void closing();
    // The camera and its frames go next: a scan reading them ends now.
    void framesClosing();

public slots:
    void captureChanged(const QString &description);
    void startScanningSlot();
    void saveSlot();
    void finishSlot();
    void refreshButtonsStates();
    void zoomPlus();
    void zoomMinus();
    void zoomNorm();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QSize sizeHint() const override { return m_frameSize; }
    QSize minimumSizeHint() const override { return m_frameSize / 2; }

private:
    void zoomAround(QPointF point, float factor);
    void toPreview();
    // Draws the current frame's texture; false without a frame.
    bool drawFrame(QPainter &painter, QRectF &picture);
    void uploadSlot(int index, const FrameSlot &slot);
    void releaseTextures();

    AutoMapSensor *m_sensor;
    QMap<QString, QString> m_cameras;
    std::unique_ptr<kovra::platform::CameraCapture> m_camera;
    FrameBuffer *m_frameBuffer = nullptr;
    int m_threshold = 240;
    int m_latency = 100;
    std::atomic<bool> m_scanning{false};
    QPointF m_corners[4];
    QPointF m_cornerWidget[4];
    QImage m_cornerImages[4];
    int m_hoveredCorner = -1;
    int m_hoveredPoint = -1;
    QPointF m_offset{16, 16};
    float m_scale = 1;
    float m_baseScale = 1;
    bool m_buttonDown = false;
    bool m_panning = true;
    QPoint m_pressPos;
    QPointF m_pressOffset;
    QPointF m_grabbed;
    QSize m_frameSize{640, 480};
    QMutex m_mutex;
    QList<ScanResult> m_results;
    QHash<uint, PixelMappingElement> m_mapped;
    int m_highlighted = -1;
    QVector<QRgb> m_liveColours;
    // The frames' textures, in the widget's context: uploaded on the GUI
    // thread, as the camera delivers on its own.
    std::unique_ptr<KovraOpenGLFunctions> m_gl;
    QMetaObject::Connection m_contextGone;
    unsigned m_textures[2] = {0, 0};
    QSize m_textureSize[2];
    int m_textureFrame[2] = {-1, -1};
};
