/*
 * Reads a camera on a thread of its own and passes its pictures to the render side through three
 * textures. setupGL() starts the thread and makes the textures; the thread runs a QCamera whose
 * viewfinder is a video surface, and that surface uploads each usable frame into the current write
 * texture and publishes it. The thread's context shares objects with the render context, which is
 * what makes those textures usable on both sides. The thread has to end before the textures are
 * deleted. Camera names are kept in one directory for the whole process, guarded by a mutex.
 */
#include "sources/cameracapture2source.h"

#include <QCamera>
#include <QCameraInfo>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVideoSurfaceFormat>
#include <memory>

#include "core/msglog.h"
#include "params/parameter.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace {

constexpr unsigned kBGR = 0x80E0;
constexpr unsigned kBGRA = 0x80E1;
constexpr unsigned kUnpackRowLength = 0x0CF2;
constexpr unsigned kUnsignedInt8888 = 0x8035;
constexpr unsigned kTextureEnv = 0x2300;
constexpr unsigned kTextureEnvMode = 0x2200;
constexpr unsigned kReplace = 0x1E01;

QMutex g_directoryLock;
// Hands out a reference to the shared table of device id to description, so the caller must hold
// g_directoryLock for as long as it uses the table or an iterator into it.
QHash<QByteArray, QString> &directory()
{
    static QHash<QByteArray, QString> d;
    return d;
}

// While this function object is empty, availableCameras() asks the system through systemCameras().
CameraCapture2Source::CameraLister &cameraLister()
{
    static CameraCapture2Source::CameraLister lister;
    return lister;
}

QList<QPair<QByteArray, QString>> systemCameras()
{
    QList<QPair<QByteArray, QString>> out;
    for (const QCameraInfo &info : QCameraInfo::availableCameras())
        out.append({info.deviceName().toUtf8(), info.description()});
    return out;
}

struct UploadFormat
{
    unsigned format = 0;
    unsigned type = 0;
    // Size of one pixel in bytes, used to compute row sizes and to turn a stride into a row length
    // in pixels.
    int bytes = 0;
};

bool uploadFormatOf(QVideoFrame::PixelFormat pixel, UploadFormat *out)
{
    switch (pixel) {
    case QVideoFrame::Format_RGB24: *out = {GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
    case QVideoFrame::Format_BGR24: *out = {kBGR, GL_UNSIGNED_BYTE, 3}; return true;
    // 0xAARRGGBB words: B, G, R, A in memory.
    case QVideoFrame::Format_RGB32:
    case QVideoFrame::Format_ARGB32:
    case QVideoFrame::Format_ARGB32_Premultiplied: *out = {kBGRA, GL_UNSIGNED_BYTE, 4}; return true;
    // 0xBBGGRRAA words: the word read from its high byte down.
    case QVideoFrame::Format_BGR32:
    case QVideoFrame::Format_BGRA32:
    case QVideoFrame::Format_BGRA32_Premultiplied: *out = {kBGRA, kUnsignedInt8888, 4}; return true;
    default: return false;
    }
}

} // namespace

// The surface.

CameraFrameBuffer::CameraFrameBuffer(WorkContext *context, CameraCapture2Source *source, QObject *parent)
    : QAbstractVideoSurface(parent)
    , m_context(context)
    , m_source(source)
{
}

QList<QVideoFrame::PixelFormat> CameraFrameBuffer::supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const
{
    kMsg() << "supportedPixelFormats:" << type;
    // These are exactly the formats uploadFormatOf() can map. One added here without a case there
    // would be accepted from the camera and then skipped frame by frame in present().
    return {QVideoFrame::Format_RGB32,  QVideoFrame::Format_BGR32,  QVideoFrame::Format_BGR24,
            QVideoFrame::Format_RGB24,  QVideoFrame::Format_ARGB32, QVideoFrame::Format_ARGB32_Premultiplied,
            QVideoFrame::Format_BGRA32, QVideoFrame::Format_BGRA32_Premultiplied};
}

bool CameraFrameBuffer::isFormatSupported(const QVideoSurfaceFormat &format) const
{
    kMsg() << "isFormat:" << format;
    return QAbstractVideoSurface::isFormatSupported(format);
}

QVideoSurfaceFormat CameraFrameBuffer::nearestFormat(const QVideoSurfaceFormat &format) const
{
    kMsg() << "try to find nearestFormat for:" << format;
    QSize size(1920, 1080);
    if (m_context && m_context->project())
        size = m_context->project()->targetSize();
    QVideoSurfaceFormat nearest(size, QVideoFrame::Format_RGB24, QAbstractVideoBuffer::GLTextureHandle);
    nearest.setScanLineDirection(QVideoSurfaceFormat::BottomToTop);
    return nearest;
}

bool CameraFrameBuffer::start(const QVideoSurfaceFormat &format)
{
    kMsg() << "Start. Format:" << format;
    m_direction = format.scanLineDirection();
    // OpenGL takes the first row in memory as the bottom of a texture, so a picture stored from
    // top to bottom has to be flipped when drawn.
    m_source->setFlip(m_direction == QVideoSurfaceFormat::TopToBottom, false);
    return QAbstractVideoSurface::start(format);
}

// Expects a mapped frame and the target texture already bound. It returns false without touching
// the texture when the format, the size or the buffer does not fit, or when no context is current.
bool CameraFrameBuffer::uploadMapped(const QVideoFrame &frame)
{
    UploadFormat f;
    if (!uploadFormatOf(frame.pixelFormat(), &f))
        return false;
    const int w = frame.width(), h = frame.height();
    const int stride = frame.bytesPerLine();
    const qint64 row = qint64(w) * f.bytes;
    // The last row need not carry padding, so only h - 1 full strides plus one row of pixels are
    // required. For 640 x 480 RGB24 with a stride of 2048 that is 2048 * 479 + 1920 = 982912
    // bytes. A negative stride is smaller than a row and is refused too.
    if (w <= 0 || h <= 0 || stride < row || qint64(frame.mappedBytes()) < qint64(stride) * (h - 1) + row)
        return false;
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return false;
    QOpenGLFunctions *gl = ctx->functions();
    const uchar *bits = frame.bits();
    // Declared out here because bits may point into it until glTexImage2D has read the pixels.
    QByteArray packed;
    int rowLength = 0;
    // OpenGL counts the row length in pixels, not bytes. A 4-byte format with stride 2816 gives
    // 704, and the padding is skipped without a copy. A 3-byte format with stride 2048 leaves a
    // remainder of 2, so its rows have to be packed first.
    if (stride % f.bytes == 0) {
        rowLength = stride / f.bytes;
    } else {
        // A stride that is no whole number of pixels: rows copied tight.
        packed.resize(int(row * h));
        for (int y = 0; y < h; ++y)
            memcpy(packed.data() + row * y, bits + qint64(stride) * y, size_t(row));
        bits = reinterpret_cast<const uchar *>(packed.constData());
        rowLength = w;
    }
    // The unpack settings belong to the whole context, so they are saved and put back for other
    // uploads. Alignment 1 is needed for packed rows: 641 pixels of 3 bytes make 1923 bytes, which
    // the default alignment of 4 would read as 1924, shifting every following row.
    GLint oldAlignment = 4, oldRowLength = 0;
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
    gl->glGetIntegerv(kUnpackRowLength, &oldRowLength);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glPixelStorei(kUnpackRowLength, rowLength);
    // The storage is defined anew for each frame, so the 1 x 1 start texture and a later change of
    // camera resolution need no separate handling.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, f.format, f.type, bits);
    gl->glPixelStorei(kUnpackRowLength, oldRowLength);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
    return true;
}

bool CameraFrameBuffer::present(const QVideoFrame &frame)
{
    // Frames are dropped while the source is not playing, but true is returned because false would
    // report a failed presentation. Frames that cannot be uploaded are treated the same way.
    if (!m_source->isPlaying())
        return true;
    // map() changes the frame object, so it is called on a copy, which shares the same buffer and
    // copies no pixels.
    QVideoFrame mapped(frame);
    if (mapped.map(QAbstractVideoBuffer::ReadOnly)) {
        QOpenGLContext *ctx = QOpenGLContext::currentContext();
        const uint texture = m_source->writeTexture();
        bool uploaded = false;
        if (ctx && texture) {
            QOpenGLFunctions *gl = ctx->functions();
            gl->glBindTexture(GL_TEXTURE_2D, texture);
            uploaded = uploadMapped(mapped);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
            // The commands must be submitted before publishFrame(), because another context is
            // going to read this texture.
            gl->glFlush();
        }
        mapped.unmap();
        if (uploaded) {
            // The size is set first, so it is already in place when the frame is offered. The
            // camera buffer was unmapped above and is not held while publishFrame() may wait for
            // the render loop.
            m_source->setFrameSize(QSize(frame.width(), frame.height()));
            m_source->publishFrame(0);
        } else {
            kMsg() << "Camera frame skipped:" << frame.pixelFormat() << frame.size();
        }
    }
    if (m_context)
        m_context->updateCanvas();
    return true;
}

// The reading thread.

ReadFrameThread2::ReadFrameThread2(QOpenGLContext *share, CameraCapture2Source *source)
    : m_share(share)
    , m_source(source)
{
    setProperty("log_thread_name", QStringLiteral("Cptr"));
    const QSurfaceFormat format = share ? share->format() : QSurfaceFormat::defaultFormat();
    // The surface is created by the constructing thread, as Qt requires the GUI thread for
    // offscreen surfaces on some platforms. The context is also created here and then moved, since
    // an object can only be pushed away by the thread it lives in, and run() makes it current
    // later.
    m_surface = new QOffscreenSurface();
    m_surface->setFormat(format);
    m_surface->create();
    m_ownContext = new QOpenGLContext();
    m_ownContext->setFormat(format);
    m_ownContext->setShareContext(share);
    m_ownContext->create();
    m_ownContext->moveToThread(this);
    start(QThread::InheritPriority);
}

ReadFrameThread2::~ReadFrameThread2()
{
    finish(CameraCapture2Source::kThreadWaitMs);
    // deleteLater() lets the surface be destroyed in the thread it belongs to.
    m_surface->deleteLater();
}

// True means the thread is not running and its object may be deleted; false means waitMs passed
// while it was still busy.
bool ReadFrameThread2::finish(unsigned long waitMs)
{
    m_running = false;
    return isRunning() ? wait(waitMs) : true;
}

void ReadFrameThread2::run()
{
    m_running = true;
    const bool current = m_ownContext->makeCurrent(m_surface);
    kMsg() << "Capture thread start" << (current ? "" : "without an OpenGL context");
    {
        // The surface is declared before the camera, so it is destroyed after it and outlives its
        // last use as viewfinder. The inner block makes both go away while the context still
        // exists.
        CameraFrameBuffer frames(m_source->workContext(), m_source);
        std::unique_ptr<QCamera> camera(new QCamera(m_source->deviceId()));
        camera->setCaptureMode(QCamera::CaptureViewfinder);
        camera->setViewfinder(&frames);
        camera->load();
        camera->start();
        QEventLoop loop;
        while (m_running) {
            // Camera events are delivered in this thread by this call, as no exec() runs here. A
            // pass handles events for up to 30 ms and sleeps 3 ms, so m_running is normally
            // checked again within about 33 ms.
            loop.processEvents(QEventLoop::AllEvents, 30);
            QThread::msleep(3);
        }
        camera->stop();
        camera->unload();
    }
    m_ownContext->doneCurrent();
    // Deleted here because the context was moved to this thread and has just been released by it.
    delete m_ownContext;
    m_ownContext = nullptr;
    kMsg() << "ReadFrameThread exit";
}

// The source.

CameraCapture2Source::CameraCapture2Source(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
{
    // The id is the device id in Base64, which lets raw bytes travel as text.
    m_deviceId = QByteArray::fromBase64(id.toLatin1());
    kMsg() << "Create DirectShow capture with id:" + id + " url:" + name;
    // Fills the directory so the description can be found below. It takes g_directoryLock itself
    // and therefore has to run before the lock is taken here. A device that is not listed gets an
    // entry with an empty description.
    availableCameras();
    {
        QMutexLocker lock(&g_directoryLock);
        auto it = directory().find(m_deviceId);
        if (it == directory().end())
            it = directory().insert(m_deviceId, QString());
        m_description = it.value();
    }
    setPreview(QImage(QStringLiteral(":/img/images/web-camera.png")));
    durationParameter()->setValue(0.0);
    setDelayedRelease(false);
}

CameraCapture2Source::~CameraCapture2Source()
{
    endThread();
}

void CameraCapture2Source::setCameraLister(CameraLister lister)
{
    cameraLister() = std::move(lister);
}

QString CameraCapture2Source::directoryDescription(const QByteArray &deviceId)
{
    QMutexLocker lock(&g_directoryLock);
    return directory().value(deviceId);
}

QMap<QString, QByteArray> CameraCapture2Source::availableCameras()
{
    // The list is fetched before locking, so a slow enumeration does not hold up
    // directoryDescription().
    const auto cameras = cameraLister() ? cameraLister()() : systemCameras();
    QMutexLocker lock(&g_directoryLock);
    directory().clear();
    QMap<QString, QByteArray> result;
    for (const auto &camera : cameras) {
        // The result is keyed by description and the directory by device id. Two cameras both
        // called "USB Camera" leave one entry in the result, the later one, but two in the
        // directory.
        result.insert(camera.second, camera.first);
        directory().insert(camera.first, camera.second);
    }
    return result;
}

void CameraCapture2Source::load()
{
    // There is no file to open; capture begins in setupGL(). Only the ghost mark is cleared, so
    // the source counts as live again.
    resetStateFlag();
}

// Needs a current context and replaces textures left from an earlier call. False means that no
// context was current or no texture name was generated.
bool CameraCapture2Source::createTextures()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return false;
    QOpenGLFunctions *gl = ctx->functions();
    if (m_textures[0])
        gl->glDeleteTextures(3, m_textures);
    gl->glGenTextures(3, m_textures);
    if (!m_textures[0])
        return false;
    // The fixed-function calls below exist only in desktop contexts without a core profile, so ES
    // and core contexts skip them.
    const bool compat = !ctx->isOpenGLES() && ctx->format().profile() != QSurfaceFormat::CoreProfile;
    if (compat)
        gl->glEnable(GL_TEXTURE_2D);
    const uchar black[4] = {0, 0, 0, 0};
    for (uint t : m_textures) {
        gl->glBindTexture(GL_TEXTURE_2D, t);
        // One black pixel gives each texture defined contents until the first camera frame
        // arrives.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, kBGRA, GL_UNSIGNED_BYTE, black);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The default minifying filter expects mipmaps, and without them the texture would be
        // incomplete; linear filtering needs only the single level uploaded here.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (compat)
            reinterpret_cast<void (*)(unsigned, unsigned, int)>(ctx->getProcAddress("glTexEnvi"))(
                kTextureEnv, kTextureEnvMode, int(kReplace));
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
    setTextureTarget(kTexture2D);
    return true;
}

void CameraCapture2Source::setupGL(QOpenGLContext *context)
{
    // An existing thread means setup has already run, so repeated calls do not open the camera
    // again.
    if (m_thread)
        return;
    m_thread = new ReadFrameThread2(context, this);
    if (m_context)
        m_context->toCanvasGLContext();
    {
        QMutexLocker lock(m_sourceLock);
        if (!createTextures())
            return;
    }
    if (m_context)
        m_context->toCanvasGLContext();
    setGLReady(true);
    // On the first setup, frames that arrive while the textures are being made are dropped,
    // because m_started turns true only with this call.
    start(ActionReason::Mixer);
}

void CameraCapture2Source::endThread()
{
    if (!m_thread)
        return;
    // Blocks the caller for at most kThreadWaitMs. After a normal end the destructor's own
    // finish() returns at once.
    if (m_thread->finish(kThreadWaitMs)) {
        delete m_thread;
    } else {
        // A camera that never returns: the thread is left to end on its own
        // and freed then, never deleted while it runs.
        kWarn() << "Camera thread of" << m_description << "did not end; left to finish";
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
}

void CameraCapture2Source::unload()
{
    QMutexLocker lock(m_sourceLock);
    // The thread draws into these textures, so it is ended before they are deleted.
    endThread();
    setGLReady(false);
    if (m_textures[0]) {
        if (m_context)
            m_context->toCanvasGLContext();
        if (QOpenGLContext *ctx = QOpenGLContext::currentContext())
            ctx->functions()->glDeleteTextures(3, m_textures);
        // Zero tells createTextures() that there is nothing old to delete when the source is set
        // up again.
        m_textures[0] = m_textures[1] = m_textures[2] = 0;
        setStaticTexture(0);
    }
}

QString CameraCapture2Source::infoText() const
{
    return QStringLiteral("Resolution: %1x%2").arg(frameSize().width()).arg(frameSize().height());
}

void CameraCapture2Source::start(ActionReason::Type reason)
{
    AreaSource::start(reason);
    // Set after the base start, while stop() clears it before the base stop, so present() takes
    // frames only between the two.
    m_started = true;
}

void CameraCapture2Source::stop(ActionReason::Type reason)
{
    m_started = false;
    AreaSource::stop(reason);
    // With no holder left, stopping also ends the camera thread and frees the textures instead of
    // keeping the device open.
    if (referenceCount() <= 0)
        unload();
}

bool CameraCapture2Source::isPlaying() const
{
    return m_started && AreaSource::isPlaying();
}
