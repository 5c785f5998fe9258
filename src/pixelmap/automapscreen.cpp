/*
 * Takes camera frames into a two-slot buffer, shows them in an OpenGL widget and turns a scan's
 * findings into sensor points. A camera calls FrameBuffer::present, which fills the slot not in
 * use; the widget uploads that slot as a texture in preview, and a scan thread fetches it through
 * waitFrame. Flags in the buffer switch between preview and scanning, and startScanningSlot,
 * setResults and stopCamera move between the two. Found points stay in camera pixels until
 * saveSlot maps them through the corner quad to unit coordinates. Where both are taken, m_mutex is
 * locked before a slot's mutex.
 */
#include "pixelmap/automapscreen.h"

#include <QDebug>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QThread>
#include <QVideoSurfaceFormat>
#include <QWheelEvent>
#include <cmath>
#include <cstring>

#include "app/style/theme.h"
#include "core/msglog.h"
#include "geometry/quadmap.h"
#include "pixelmap/sensor.h"
#include "platform/camera/cameracapture.h"
#include "render/canvas/nativepainting.h"
#include "render/kovraopenglfunctions.h"
#include "render/texturedraw.h"

namespace kovra::pixelmap {

// Compares the integer mean of three bytes with the threshold: at 240 a pixel of 255, 250, 200 has
// mean 235 and is cleared, while a mean of exactly 240 stays. A fourth byte is cleared along with
// the others but does not count in the mean.
void noiseGate(uchar *bytes, int width, int height, int bytesPerLine, int bytesPerPixel, int threshold)
{
    // Narrower pixels have no third byte to read, so such frames pass ungated.
    if (bytesPerPixel < 3)
        return;
    for (int y = 0; y < height; ++y) {
        // Lines are found by stride, as they may be padded. The product is widened first so that
        // it does not overflow an int.
        uchar *p = bytes + qsizetype(y) * bytesPerLine;
        for (int x = 0; x < width; ++x, p += bytesPerPixel)
            if ((p[0] + p[1] + p[2]) / 3 < threshold)
                std::memset(p, 0, size_t(bytesPerPixel));
    }
}

} // namespace kovra::pixelmap

// FrameBuffer -----------------------------------------------------------------

FrameBuffer::FrameBuffer(QObject *parent) : QAbstractVideoSurface(parent) {}

QList<QVideoFrame::PixelFormat> FrameBuffer::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    qDebug() << "supportedPixelFormats:" << type;
    return {QVideoFrame::Format_RGB32,   QVideoFrame::Format_BGR32,  QVideoFrame::Format_BGR24,
            QVideoFrame::Format_RGB24,   QVideoFrame::Format_ARGB32, QVideoFrame::Format_ARGB32_Premultiplied,
            QVideoFrame::Format_BGRA32, QVideoFrame::Format_BGRA32_Premultiplied};
}

// Keeps the frame size asked for but proposes 24-bit RGB with the top row first, whatever the
// format given.
QVideoSurfaceFormat FrameBuffer::nearestFormat(const QVideoSurfaceFormat &format) const
{
    QVideoSurfaceFormat f(format.frameSize(), QVideoFrame::Format_RGB24);
    f.setScanLineDirection(QVideoSurfaceFormat::TopToBottom);
    return f;
}

bool FrameBuffer::start(const QVideoSurfaceFormat &format)
{
    // Remembered here because present needs the row order for each frame it stores, and isMirrored
    // reports it to the scan.
    bottomToTop = format.scanLineDirection() == QVideoSurfaceFormat::BottomToTop;
    qDebug() << "scanline dir:" << bool(bottomToTop);
    return QAbstractVideoSurface::start(format);
}

// Stores one frame in the slot that is not current and then makes that slot current, so a reader
// of the newest picture is not overwritten by the next one. Frames that are skipped, frozen out or
// cannot be mapped also return true, since false would tell the producer that presenting failed.
bool FrameBuffer::present(const QVideoFrame &frame)
{
    if (skipFrames) {
        ++m_skip;
        // With the count starting at 0, frames 1 to 3 are dropped and the fourth goes on. The
        // count returns to 0 only when a frame is stored, so frames refused while frozen keep
        // counting.
        if (m_skip % 4 != 0)
            return true;
    }
    if (frozen)
        return true;
    // Mapping changes the frame object and the argument is const, so a copy is mapped. The copy
    // shares the same pixel buffer.
    QVideoFrame f(frame);
    if (!f.map(QAbstractVideoBuffer::ReadOnly))
        return true;
    const int next = 1 - m_current;
    FrameSlot &s = m_slots[next];
    {
        // Waits if the scan is still reading this slot.
        QMutexLocker lock(&s.mutex);
        if (!s.allocated) {
            s.pixels = QByteArray(f.mappedBytes(), '\0');
            s.width = f.width();
            s.height = f.height();
            s.bytesPerLine = f.bytesPerLine();
            // Derived from the stride: 2560 bytes for 640 pixels give 4, and 1920 give 3. A little
            // padding is lost in the division, as 1916 bytes for 638 pixels still give 3.
            s.bytesPerPixel = s.width > 0 ? qMax(1, s.bytesPerLine / s.width) : 4;
            s.rgb24 = f.pixelFormat() == QVideoFrame::Format_RGB24;
            // 24-bit frames as their bytes lie; 32-bit words are BGRA in memory.
            s.uploadFormat = s.rgb24 ? GL_RGB : s.bytesPerPixel == 3 ? GL_BGR : GL_BGRA;
            s.allocated = true;
        }
        // A later frame of another size is copied only as far as it fits.
        const int rows = qMin(s.height, f.height());
        const int line = qMin(s.bytesPerLine, f.bytesPerLine());
        const uchar *from = f.bits();
        uchar *to = reinterpret_cast<uchar *>(s.pixels.data());
        if (rawMode) {
            for (int r = 0; r < rows; ++r)
                std::memcpy(to + qsizetype(r) * s.bytesPerLine, from + qsizetype(r) * f.bytesPerLine(), size_t(line));
        } else {
            // Stored bottom row first.
            for (int r = 0; r < rows; ++r) {
                // A picture that arrives top row first is turned over: of 480 rows, row 0 goes to
                // 479. One that arrives bottom row first is already in the stored order.
                const int target = bottomToTop ? r : rows - 1 - r;
                std::memcpy(to + qsizetype(target) * s.bytesPerLine, from + qsizetype(r) * f.bytesPerLine(),
                            size_t(line));
            }
            kovra::pixelmap::noiseGate(to, qMin(s.width, f.width()), rows, s.bytesPerLine, s.bytesPerPixel,
                                       noiseThreshold);
        }
        // Raw frames keep the camera's own row order, so drawFrame has to be told which one it is.
        s.bottomRowFirst = rawMode ? bool(bottomToTop) : true;
        s.frame = m_frameNumber + 1;
        // The slot is switched before the frame number rises, so waitFrame, which watches the
        // number and then reads the slot, does not pair a new number with the old slot.
        m_current = next;
        ++m_frameNumber;
        m_skip = 0;
    }
    f.unmap();
    // In scan mode the picture must hold still while it is analysed. waitFrame clears the flag to
    // let the next frame in, and no repaint is requested.
    if (rawMode)
        frozen = true;
    else
        emit haveNewFrame();
    return true;
}

// AutomapScreen ---------------------------------------------------------------

AutomapScreen::AutomapScreen(AutoMapSensor *sensor, QWidget *parent) : QOpenGLWidget(parent), m_sensor(sensor)
{
    setAutoFillBackground(true);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(640, 480);
    setMaximumSize(6400, 4800);
    resetCorners();
    static const char *const kCorners[4] = {":/img/cor_tl.png", ":/img/cor_tr.png", ":/img/cor_dr.png",
                                            ":/img/cor_dl.png"};
    for (int i = 0; i < 4; ++i)
        m_cornerImages[i] = QImage(QString::fromLatin1(kCorners[i]));
    // The 32 pixels are the 16-pixel margin of m_offset above and below the picture. 480 stands
    // for the frame height until a camera frame brings the real one.
    m_baseScale = m_scale = float(height() - 32) / 480.0f;
    emit statesChanged();
}

// Scans are told to end and the camera is stopped before anything they use goes away. The context
// connection is cut by hand because the base class destroys the context after this class's members
// are gone, and the handler would then touch them.
AutomapScreen::~AutomapScreen()
{
    qDebug() << "~AutomapScreen";
    emit closing();
    stopCamera();
    QObject::disconnect(m_contextGone);
    releaseTextures();
    disconnect();
}

QMap<QString, QString> AutomapScreen::listCameras()
{
    QMap<QString, QString> out;
    // The description is the key, so of two cameras with the same description the later one listed
    // replaces the earlier.
    for (const kovra::platform::CameraDevice &d : kovra::platform::cameraBackend().devices())
        out.insert(d.description, d.deviceName);
    return out;
}

void AutomapScreen::resetCorners()
{
    // Top left, top right, bottom right, bottom left of the picture (y down):
    // the quad mapping gives the top left (0, 1), so found points have y up.
    m_corners[0] = QPointF(0, 0);
    m_corners[1] = QPointF(1, 0);
    m_corners[2] = QPointF(1, 1);
    m_corners[3] = QPointF(0, 1);
}

// Closes the open camera first, so an empty or unknown description simply leaves the screen
// without one. The new buffer is set to preview before the backend gets it, and it belongs to this
// screen from then on: stopCamera deletes it.
void AutomapScreen::captureChanged(const QString &description)
{
    stopCamera();
    m_cameras = listCameras();
    if (!m_cameras.contains(description))
        return;
    auto *buffer = new FrameBuffer;
    buffer->skipFrames = true;
    buffer->rawMode = false;
    buffer->frozen = false;
    buffer->noiseThreshold = m_threshold;
    std::unique_ptr<kovra::platform::CameraCapture> camera =
        kovra::platform::cameraBackend().open(m_cameras.value(description), buffer);
    if (!camera) {
        delete buffer;
        return;
    }
    // Queued, because frames arrive on the camera's thread and a widget may be updated only from
    // the GUI thread.
    connect(buffer, &FrameBuffer::haveNewFrame, this, QOverload<>::of(&QWidget::update), Qt::QueuedConnection);
    {
        // waitFrame reads the buffer pointer from the scan thread under this mutex.
        QMutexLocker lock(&m_mutex);
        m_frameBuffer = buffer;
        m_camera = std::move(camera);
    }
    kMsg() << "Automapper camera starting...";
    m_offset = QPointF(16, 16);
    m_scale = m_baseScale;
    // Started last, when the signal is connected and the buffer is in place for the first frame.
    m_camera->start();
    emit statesChanged();
}

void AutomapScreen::toPreview()
{
    if (!m_frameBuffer)
        return;
    m_frameBuffer->skipFrames = true;
    m_frameBuffer->rawMode = false;
    m_frameBuffer->frozen = false;
}

// Works as a toggle: a second call during a scan cancels it and returns to preview. Starting drops
// the former results and the highlight.
void AutomapScreen::startScanningSlot()
{
    if (m_scanning) {
        emit stopScanning();
        m_scanning = false;
        toPreview();
    } else {
        m_results.clear();
        m_highlighted = -1;
        // Set before startScanning is emitted, since waitFrame waits for a new frame only while
        // this flag is true.
        m_scanning = true;
        if (m_frameBuffer) {
            m_frameBuffer->skipFrames = false;
            m_frameBuffer->rawMode = true;
            // Starts frozen, so no raw frame is stored until waitFrame asks for one.
            m_frameBuffer->frozen = true;
        }
        emit startScanning();
    }
    emit statesChanged();
    update();
}

void AutomapScreen::setResults(const QList<ScanResult> &results)
{
    m_results = results;
    m_scanning = false;
    toPreview();
    // Goes through the event loop, so statesChanged is emitted after this call has returned.
    QMetaObject::invokeMethod(this, "refreshButtonsStates", Qt::QueuedConnection);
    update();
}

void AutomapScreen::setThreshold(int threshold)
{
    m_threshold = threshold;
    // The running buffer uses the new value from its next preview frame on. The member keeps it
    // for the next camera.
    if (m_frameBuffer)
        m_frameBuffer->noiseThreshold = threshold;
}

void AutomapScreen::setMappedElements(const QHash<uint, PixelMappingElement> &elements)
{
    m_mapped = elements;
    emit statesChanged();
    resetCorners();
    update();
}

void AutomapScreen::setLiveColours(const QVector<QRgb> &colours)
{
    m_liveColours = colours;
    update();
}

// Ignores an element that is not mapped and leaves the former highlight. The unsigned hash is kept
// as an int, so whatever compares with m_highlighted must convert its key the same way, as
// saveSlot and paintGL do.
void AutomapScreen::setCurrentElement(const PixelMappingElement &element)
{
    const uint key = qHash(element);
    if (!m_mapped.contains(key))
        return;
    m_highlighted = int(key);
    update();
}

// Emits stopScanning and clears the scanning flag even without a camera. The flag has to fall
// before the mutex is taken: waitFrame holds m_mutex while it waits and leaves its loop only on a
// new frame or when the flag is false.
void AutomapScreen::stopCamera()
{
    emit stopScanning();
    m_scanning = false;
    if (!m_camera)
        return;
    // The scan holds a frame slot outside the screen's mutex.
    emit framesClosing();
    QMutexLocker lock(&m_mutex);
    // The camera delivers into the buffer, so it is stopped and destroyed before the buffer is
    // deleted.
    m_camera->stop();
    m_camera.reset();
    delete m_frameBuffer;
    m_frameBuffer = nullptr;
    // The next camera's frames count from 1 again.
    m_textureFrame[0] = m_textureFrame[1] = -1;
    emit statesChanged();
}

// Called from the scan thread. Lets the camera store frames again and polls every 5 ms until the
// frame number exceeds n: with n = 5 it returns at frame 6 or later. With n = -1 it does not wait
// and takes whatever is there. When scanning ends the wait stops too, and the current slot is
// returned even if it is no newer. The slot comes back unlocked, so the caller must lock its mutex
// before reading.
int AutomapScreen::waitFrame(int n, int *frameNumber)
{
    QMutexLocker lock(&m_mutex);
    if (!m_frameBuffer)
        return -1;
    m_frameBuffer->frozen = false;
    if (n >= m_frameBuffer->frameNumber()) {
        while (m_scanning) {
            QThread::msleep(5);
            // Cleared again on every round, because present freezes the buffer after each raw
            // frame and the one wanted may be a later one.
            m_frameBuffer->frozen = false;
            if (n < m_frameBuffer->frameNumber())
                break;
        }
    }
    const int current = m_frameBuffer->currentSlot();
    FrameSlot &s = m_frameBuffer->slot(current);
    QMutexLocker slotLock(&s.mutex);
    // The current slot has no picture before the first frame.
    if (!s.allocated)
        return -1;
    if (frameNumber)
        *frameNumber = m_frameBuffer->frameNumber();
    return current;
}

bool AutomapScreen::isMirrored() const { return m_frameBuffer && m_frameBuffer->bottomToTop; }

// Takes v counted downwards and gives y counted upwards, which is why callers holding sensor
// points pass 1 - y.
QPointF AutomapScreen::fromQuad(double u, double v) const
{
    const QPolygonF quad(QVector<QPointF>{m_corners[0], m_corners[1], m_corners[2], m_corners[3]});
    return kovra::quadFromArea(QPointF(u, v), quad, kovra::isClockwise(quad));
}

// Has two uses. With scan results and an open camera it rebuilds the sensor's points from them.
// Otherwise it fits the existing points to the corner quad as the user has dragged it. Both end by
// invalidating the sensor's geometry and emitting saveMapping, after the points are in place.
void AutomapScreen::saveSlot()
{
    if (!m_results.isEmpty() && m_camera && m_sensor) {
        m_sensor->clearFoundPoints();
        m_mapped.clear();
        int nodeIndex = 0;
        for (ScanResult &result : m_results) {
            const uint key = qHash(result.element);
            QVector<qint32> samples, pixels;
            for (int j = 0; j < result.positions.size(); ++j) {
                const QPoint p = result.positions.at(j);
                if (p == QPoint(-1, -1))
                    continue;
                // Positions are camera pixels, so dividing by the frame size gives the 0 to 1
                // range fromQuad expects: (160, 120) in 640 x 480 becomes (0.25, 0.25).
                const QPointF st = fromQuad(double(p.x()) / m_frameSize.width(), double(p.y()) / m_frameSize.height());
                // LEDs outside the corner quad are left out, just like those not found.
                if (st.x() < 0 || st.x() > 1 || st.y() < 0 || st.y() > 1)
                    continue;
                SensorNode node;
                node.position = st;
                node.elementKey = qint32(key);
                node.index = j;
                m_sensor->appendFoundPoint(node);
                pixels << j;
                // Two numberings run side by side: pixels holds the LED's index within its
                // element, samples its index among all points kept. If LED 1 of a first element
                // with four LEDs is missing, pixels is 0, 2, 3 and samples is 0, 1, 2, and the
                // next element's samples start at 3.
                samples << nodeIndex++;
            }
            // An element without a single kept point does not enter the mapping.
            if (!pixels.isEmpty()) {
                result.element.sampleIndexes = samples;
                result.element.pixelIndexes = pixels;
                m_mapped.insert(key, result.element);
            }
        }
    } else if (m_sensor) {
        // A copy, as the sensor's own list is cleared before the new points are appended. Points
        // that land outside 0 to 1 are kept here.
        QVector<SensorNode> refit = m_sensor->foundPoints();
        for (SensorNode &n : refit)
            n.position = fromQuad(n.position.x(), 1 - n.position.y());
        m_sensor->clearFoundPoints();
        m_sensor->appendFoundPoints(refit);
        // The quad is now worked into the points. Leaving it in place would apply it again at the
        // next save.
        resetCorners();
    }
    emit statesChanged();
    if (m_sensor)
        m_sensor->invalidateGeometry();
    update();
    emit saveMapping();
}

void AutomapScreen::finishSlot()
{
    stopCamera();
    resetCorners();
    m_offset = QPointF(16, 16);
    // Folds the base scale into the frame size so that the unzoomed picture keeps its size on
    // screen at scale 1: 640 x 480 at 1.5 becomes 960 x 720. Sensor points are fractions of the
    // picture and need no change.
    m_frameSize = QSize(qRound(m_frameSize.width() * m_baseScale), qRound(m_frameSize.height() * m_baseScale));
    m_scale = m_baseScale = 1;
    update();
    emit statesChanged();
}

void AutomapScreen::refreshButtonsStates() { emit statesChanged(); }

void AutomapScreen::zoomAround(QPointF point, float factor)
{
    const float old = m_scale;
    m_scale *= factor;
    const QPointF p = point - m_offset;
    m_offset += QPointF(std::round(std::round(p.x() / m_scale - p.x() / old) * m_scale),
                        std::round(std::round(p.y() / m_scale - p.y() / old) * m_scale));
    update();
}

void AutomapScreen::zoomPlus() { zoomAround(QPointF(m_frameSize.width() / 2.0, m_frameSize.height() / 2.0), 1.3f); }
void AutomapScreen::zoomMinus() { zoomAround(QPointF(m_frameSize.width() / 2.0, m_frameSize.height() / 2.0), 1 / 1.3f); }

void AutomapScreen::zoomNorm()
{
    m_offset = QPointF(16, 16);
    m_scale = m_baseScale;
    update();
}

QRectF AutomapScreen::pictureRect() const
{
    return QRectF(m_offset, QSizeF(qRound(m_frameSize.width() * m_scale), qRound(m_frameSize.height() * m_scale)));
}

void AutomapScreen::initializeGL()
{
    // Without the functions m_gl stays null and drawFrame gives up early, while the rest of the
    // screen is still painted.
    m_gl = std::make_unique<KovraOpenGLFunctions>();
    if (!m_gl->initializeOpenGLFunctions()) {
        qWarning() << "AutomapScreen: the camera picture needs OpenGL 2.1 functions";
        m_gl.reset();
    }
    // A new top-level window gives the widget a new context.
    QObject::disconnect(m_contextGone);
    // Direct, so that the textures are deleted while the old context still exists.
    m_contextGone = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseTextures(); },
                            Qt::DirectConnection);
}

// Deletes the textures in their own context and forgets their sizes and frame numbers, so the next
// uploadSlot creates them anew. With no context or functions left, only the names are forgotten.
void AutomapScreen::releaseTextures()
{
    if (!m_textures[0] && !m_textures[1])
        return;
    if (context() && m_gl) {
        makeCurrent();
        m_gl->glDeleteTextures(2, m_textures);
        doneCurrent();
    }
    m_textures[0] = m_textures[1] = 0;
    m_textureSize[0] = m_textureSize[1] = QSize();
    m_textureFrame[0] = m_textureFrame[1] = -1;
}

// Copies a slot's picture into the texture of the same index. The caller holds the slot's mutex
// and has the widget's context current.
void AutomapScreen::uploadSlot(int index, const FrameSlot &s)
{
    KovraOpenGLFunctions *f = m_gl.get();
    if (!m_textures[index]) {
        f->glGenTextures(1, &m_textures[index]);
        f->glBindTexture(GL_TEXTURE_2D, m_textures[index]);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The default minifying filter needs mipmaps, and without them the texture would be
        // incomplete.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    f->glBindTexture(GL_TEXTURE_2D, m_textures[index]);
    const QSize size(s.width, s.height);
    // Storage is allocated only when the size changes; other frames replace the contents.
    if (m_textureSize[index] != size) {
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, s.width, s.height, 0, GLenum(s.uploadFormat), GL_UNSIGNED_BYTE,
                        nullptr);
        m_textureSize[index] = size;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(s.pixels.constData());
    // Lines may start at any byte, while OpenGL assumes multiples of 4 unless told otherwise.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length is given in whole pixels, so it works only if the stride divides evenly: 2560
    // / 4 = 640 does, 1916 / 3 does not.
    if (s.bytesPerLine % s.bytesPerPixel == 0) {
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, s.bytesPerLine / s.bytesPerPixel);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s.width, s.height, GLenum(s.uploadFormat), GL_UNSIGNED_BYTE,
                           bytes);
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // Lines padded by a part of a pixel: one line at a time.
        for (int y = 0; y < s.height; ++y)
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, s.width, 1, GLenum(s.uploadFormat), GL_UNSIGNED_BYTE,
                               bytes + qsizetype(y) * s.bytesPerLine);
    }
    // Back to the OpenGL default, as the painter uses the same context.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    m_textureFrame[index] = s.frame;
}

// Holds both mutexes while drawing, so the buffer can be neither deleted nor refilled during the
// upload. Changes the caller's rectangle when the frame size has just been learned.
bool AutomapScreen::drawFrame(QPainter &painter, QRectF &picture)
{
    QMutexLocker lock(&m_mutex);
    if (!m_frameBuffer || !m_gl)
        return false;
    const int index = m_frameBuffer->currentSlot();
    FrameSlot &s = m_frameBuffer->slot(index);
    QMutexLocker slotLock(&s.mutex);
    // The size check keeps the upload from reading past the end of the pixel data.
    if (!s.allocated || s.height <= 0 || s.width <= 0 || s.pixels.size() < qsizetype(s.bytesPerLine) * s.height)
        return false;
    // The first nine frames of a camera set the frame size and fit the picture to the widget's
    // height: a widget 992 high shows 480 rows at scale 2. From the tenth on, the user's zoom is
    // left alone.
    if (m_frameBuffer->frameNumber() < 10) {
        m_frameSize = QSize(s.width, s.height);
        m_baseScale = m_scale = float(height() - 32) / float(s.height);
        picture = pictureRect();
    }
    setupNativePainting(painter, m_gl.get());
    // Repaints for hovering or panning reuse the texture as long as the slot holds the same frame.
    if (m_textureFrame[index] != s.frame)
        uploadSlot(index, s);
    m_gl->glDisable(GL_BLEND);
    // Texture rows count from the bottom: a buffer stored top row first is drawn flipped.
    kovra::drawTextureRect(m_gl.get(), picture, m_textures[index],
                           s.bottomRowFirst ? QRectF(0, 0, 1, 1) : QRectF(0, 1, 1, -1));
    m_gl->glDisable(GL_TEXTURE_2D);
    endNativePainting(painter, m_gl.get());
    return true;
}

void AutomapScreen::paintGL()
{
    using namespace kovra::theme;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QRectF picture = pictureRect();
    const auto outline = [&](const QRectF &r) {
        painter.setPen(QPen(Selected, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(-1, -1, 1, 1));
    };
    // Returns before drawFrame, which would block the GUI thread on m_mutex while waitFrame holds
    // it.
    if (m_scanning) {
        outline(picture);
        painter.setPen(White);
        painter.drawText(picture, Qt::AlignCenter, QStringLiteral("Scanning..."));
        return;
    }
    bool drawn = drawFrame(painter, picture);
    if (!drawn && !m_mapped.isEmpty()) {
        m_frameSize = QSize(640, 480);
        painter.fillRect(picture, Qt::black);
        drawn = true;
    }
    if (drawn)
        outline(picture);
    const QPointF topLeft = picture.topLeft();
    // Scan results are in camera pixels and are shown while a camera is open or nothing is mapped
    // yet. After that the sensor's own points are shown.
    if (m_mapped.isEmpty() || m_camera) {
        for (const ScanResult &r : qAsConst(m_results))
            for (const QPoint &p : r.positions) {
                if (p == QPoint(-1, -1))
                    continue;
                const QPointF c(std::round(topLeft.x() + p.x() * m_scale), std::round(topLeft.y() + p.y() * m_scale));
                painter.setPen(QPen(Black, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(c, 4, 4);
                painter.setPen(QPen(int(qHash(r.element)) == m_highlighted ? Selected : White, 1));
                painter.drawLine(c - QPointF(10, 0), c + QPointF(10, 0));
                painter.drawLine(c - QPointF(0, 10), c + QPointF(0, 10));
            }
    } else if (m_sensor) {
        const QVector<SensorNode> &points = m_sensor->foundPoints();
        for (int i = 0; i < points.size(); ++i) {
            // Points are fractions with y up: (0.25, 0.75) in a 640 x 480 frame at scale 1 lies at
            // (160, 120) from the picture's top left.
            const QPointF c = topLeft + QPointF(points[i].position.x() * m_frameSize.width() * m_scale,
                                                (1 - points[i].position.y()) * m_frameSize.height() * m_scale);
            if (liveView) {
                // The point's own node's colour; black before the first sample.
                const QRgb live = i < m_liveColours.size() ? m_liveColours.at(i) : qRgb(0, 0, 0);
                painter.setPen(QPen(i == m_hoveredPoint ? Selected : Control, 1));
                painter.setBrush(QColor(qRed(live), qGreen(live), qBlue(live)));
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(i == m_hoveredPoint ? Selected : Control);
            }
            painter.drawEllipse(c, 12, 12);
            painter.setPen(QPen(points[i].elementKey == m_highlighted ? Selected : White, 1));
            painter.drawLine(c - QPointF(10, 0), c + QPointF(10, 0));
            painter.drawLine(c - QPointF(0, 10), c + QPointF(0, 10));
        }
    }
    if (m_camera || !m_mapped.isEmpty()) {
        QPolygonF quad;
        for (int i = 0; i < 4; ++i) {
            // Kept for mouseMoveEvent, which tests the pointer against the corners where they were
            // last painted.
            m_cornerWidget[i] = topLeft + QPointF(m_corners[i].x() * picture.width(), m_corners[i].y() * picture.height());
            quad << m_cornerWidget[i];
        }
        painter.setPen(QPen(White, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(quad);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 4; ++i) {
            painter.setBrush(i == m_hoveredCorner ? Selected : Activepoint);
            painter.drawEllipse(m_cornerWidget[i], 12, 12);
            painter.drawImage(m_cornerWidget[i] - QPointF(8, 8), m_cornerImages[i]);
        }
    }
}

// Records where the drag starts and the value it starts from. Moves are computed from these rather
// than added up, so rounding errors do not accumulate. A corner goes before a point.
void AutomapScreen::mousePressEvent(QMouseEvent *event)
{
    m_buttonDown = true;
    m_pressPos = event->pos();
    m_pressOffset = m_offset;
    if (m_hoveredCorner >= 0)
        m_grabbed = m_corners[m_hoveredCorner];
    else if (m_sensor && m_hoveredPoint >= 0 && m_hoveredPoint < m_sensor->foundPoints().size())
        m_grabbed = m_sensor->foundPoints().at(m_hoveredPoint).position;
}

void AutomapScreen::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    // While the left button is down the hover search is skipped, so a drag keeps the target it
    // began with.
    if (m_buttonDown && (event->buttons() & Qt::LeftButton)) {
        const QPointF d = pos - m_pressPos;
        if (m_panning) {
            m_offset = m_pressOffset + d;
        } else if (m_hoveredCorner >= 0) {
            m_corners[m_hoveredCorner] =
                m_grabbed + QPointF(std::round(d.x() / m_scale) / m_frameSize.width(),
                                    std::round(d.y() / m_scale) / m_frameSize.height());
        } else if (m_sensor && m_hoveredPoint >= 0 && m_hoveredPoint < m_sensor->foundPoints().size()) {
            SensorNode n = m_sensor->foundPoints().at(m_hoveredPoint);
            n.position = QPointF(m_grabbed.x() + std::round(d.x() / m_scale) / m_frameSize.width(),
                                 m_grabbed.y() - std::round(d.y() / m_scale) / m_frameSize.height());
            m_sensor->replaceFoundPoint(m_hoveredPoint, n);
            m_sensor->notifyChanged(false);
        }
        update();
        return;
    }
    // Dragging pans unless a corner or a point turns out to be under the pointer.
    m_panning = true;
    const bool hadHover = m_hoveredPoint >= 0 || m_hoveredCorner >= 0;
    m_hoveredPoint = m_hoveredCorner = -1;
    setStatusTip(QString());
    if (hadHover)
        update();
    for (int i = 0; i < 4; ++i)
        if ((m_cornerWidget[i] - pos).manhattanLength() < 14) {
            m_hoveredCorner = i;
            m_panning = false;
        }
    // A corner hides any point beneath it.
    if (m_hoveredCorner >= 0 || !m_sensor)
        return;
    const QPointF topLeft = pictureRect().topLeft();
    const QVector<SensorNode> &points = m_sensor->foundPoints();
    for (int i = 0; i < points.size(); ++i) {
        const QPointF c = topLeft + QPointF(points[i].position.x() * m_frameSize.width() * m_scale,
                                            (1 - points[i].position.y()) * m_frameSize.height() * m_scale);
        // Manhattan distance: 6 across and 5 down is a hit, 6 and 6 is not. The first point in
        // range wins.
        if ((c - pos).manhattanLength() <= 11) {
            m_hoveredPoint = i;
            m_panning = false;
            emit hoverOnSensor(i);
            update();
            return;
        }
    }
}

void AutomapScreen::mouseReleaseEvent(QMouseEvent *event)
{
    m_buttonDown = false;
    // More than 3 pixels of movement count as a drag, so 2 + 1 still clicks and 2 + 2 does not.
    if ((event->pos() - m_pressPos).manhattanLength() > 3 || m_hoveredPoint < 0)
        return;
    if (event->button() == Qt::LeftButton)
        emit clickOnSensor(m_hoveredPoint);
    else if (event->button() == Qt::RightButton)
        emit rclickOnSensor(m_hoveredPoint);
}

void AutomapScreen::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    // One notch of 120 zooms by 1.3, like the buttons; half a notch gives about 1.14, and turning
    // back gives the inverse.
    if (delta != 0)
        zoomAround(event->position(), float(std::pow(1.3, delta / 120.0)));
    event->accept();
}

void AutomapScreen::resizeEvent(QResizeEvent *event)
{
    QOpenGLWidget::resizeEvent(event);
    // Only the base scale follows the new height. The current zoom stays until zoomNorm or the
    // first frames of a camera apply it.
    if (m_frameSize.height() > 0)
        m_baseScale = float(height() - 32) / float(m_frameSize.height());
}
