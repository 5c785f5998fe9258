/*
 * Plays one network sender's video as a slice source, split between the main thread and a reader
 * thread. Loading builds the reader, which starts its thread paused; the sender search then runs
 * on the loading thread and leaves its result behind an atomic flag. The thread's loop picks that
 * up, makes the receiver, uploads each video frame into the current write texture, publishes it
 * and queues a canvas update. The GL set-up supplies the three textures, and frames that arrive
 * before it are dropped. Unloading must end the thread before the reader or the textures go away.
 */
#include "outputs/ndisource.h"

#include "core/msglog.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include "core/workcontext.h"
#include "sources/ndidiscovery.h"
#include "sources/sourcesfactory.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_1>
#include <QSurfaceFormat>
#include <QTimeLine>
#include <cstring>

using kovra::platform::ndiRuntime;

namespace {

constexpr unsigned kTexture2D = 0x0DE1;

std::function<void(AreaSource *)> &previewUpdate()
{
    // One hook shared by every source. As a function-local static it is built on first use, so
    // callers do not depend on the initialisation order of other files.
    static std::function<void(AreaSource *)> update;
    return update;
}

QOpenGLFunctions_2_1 *gl21()
{
    // Null without a current context or without the 2.1 functions; both callers test for it and
    // give up.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
}

} // namespace

// Reader.

ReadNDIFrameThread::ReadNDIFrameThread(QOpenGLContext *canvasContext, NDISource *source)
    : m_source(source)
{
    setProperty("log_thread_name", QStringLiteral("NDIRv"));
    setObjectName(QStringLiteral("NDIRv"));
    m_context = new GLContextWithSurface(QSurfaceFormat::defaultFormat());
    // Sharing has to be set before create(). It lets the thread upload into textures that were
    // generated in the canvas's context.
    m_context->setShareContext(canvasContext);
    m_context->create();
    m_context->moveToThread(this);
    // Set before the start: set by the thread, it could undo a stop that
    // came before the thread got going.
    running = true;
    start(QThread::InheritPriority);
}

ReadNDIFrameThread::~ReadNDIFrameThread()
{
    // Only deleted once run() has ended; the context came back to this thread.
    delete m_context;
}

void ReadNDIFrameThread::findSource(const QString &senderName)
{
    m_found = false;
    // The runtime reports names as bytes, so the wanted name is encoded once and compared whole,
    // before the cut to 999 bytes below.
    const QByteArray name = senderName.toLocal8Bit();
    bool created = false;
    void *finder = nullptr;
    if (!kovra::ndi::finder(nullptr) && !kovra::ndi::startRuntimeForDiscovery())
        return;
    finder = kovra::ndi::finder(&created);
    if (!finder)
        return;
    QVector<kovra::platform::NdiSenderEntry> senders;
    if (ndiRuntime()->findGetSources(finder, created ? 4000 : 0, senders)) {
        m_senderCount = senders.size();
        for (const kovra::platform::NdiSenderEntry &s : qAsConst(senders)) {
            if (s.name != name)
                continue;
            m_senderName = s.name.left(999);
            m_senderAddress = s.address.left(63);
            m_found = true;
            break;
        }
        // Raised even when the name is not on the list: the thread then drops its old receiver and
        // makes none. It comes after the name and address are stored, so a thread that sees the
        // flag also sees both complete.
        m_needCreate = true;
    }
    if (!m_found)
        kWarn() << "NDI source \"" + senderName + "\" not found";
}

void ReadNDIFrameThread::createReceiver()
{
    // Called only from run(), so the receiver is created, used and destroyed on the reader thread.
    // The old one goes first, and there are never two.
    if (m_receiver)
        ndiRuntime()->recvDestroy(m_receiver);
    m_receiver = nullptr;
    if (!m_found)
        return;
    kMsg() << "Create NDI reviever for:" << m_senderName;
    m_receiver = ndiRuntime()->recvCreate2({m_senderName, m_senderAddress}, kovra::platform::kNdiRecvColorBGRXBGRA,
                                           kovra::platform::kNdiRecvBandwidthHighest, true);
}

void ReadNDIFrameThread::takeVideo(const kovra::platform::NdiVideoFrame &video)
{
    QOpenGLFunctions_2_1 *f = gl21();
    // No textures before the source's GL set-up: nothing to draw into.
    if (!f || !video.data || video.xres <= 0 || video.yres <= 0 || !m_source->isHandOffOn())
        return;
    f->glEnable(kTexture2D);
    // The stored size starts at 1 x 1, so a first frame of 1920 x 1080 takes this branch. All
    // three textures get new storage together, and later frames of that size need only the
    // sub-image upload.
    if (video.xres != m_frameWidth || video.yres != m_frameHeight) {
        m_frameWidth = video.xres;
        m_frameHeight = video.yres;
        m_source->setFrameSize(QSize(video.xres, video.yres));
        for (uint t : m_source->m_textures) {
            f->glBindTexture(kTexture2D, t);
            f->glTexImage2D(kTexture2D, 0, GL_RGB, video.xres, video.yres, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    f->glBindTexture(kTexture2D, m_source->writeTexture());
    // The stride is in bytes and GL wants pixels of 4 bytes. For a 1920 pixel wide frame, a stride
    // of 7680 gives 1920, while a padded 7936 gives 1984 and GL skips 64 pixels per row.
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, video.lineStride / 4);
    f->glTexSubImage2D(kTexture2D, 0, 0, 0, video.xres, video.yres, GL_BGRA, GL_UNSIGNED_BYTE, video.data);
    // Unpack state belongs to the context, so a row length left here would skew later uploads.
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f->glBindTexture(kTexture2D, 0);
    // Submits the upload before the slot is published to a reader in another context.
    f->glFlush();
    m_source->publishFrame(0);
    if (WorkContext *context = m_source->workContext())
        QMetaObject::invokeMethod(context, "updateCanvas", Qt::QueuedConnection);
}

void ReadNDIFrameThread::run()
{
    m_context->makeCurrent();
    kMsg() << "NDI reciever thread start";
    while (running) {
        int pause = 200;
        if (!paused) {
            // The exchange reads and clears in one step, so a request raised during
            // createReceiver() is kept for the next pass. While paused, a request simply waits.
            if (m_needCreate.exchange(false))
                createReceiver();
            switch (ndiRuntime()->recvCapture(m_receiver, &m_video, &m_audio, &m_metadata, 1000)) {
            case kovra::platform::NdiFrameType::Video:
                takeVideo(m_video);
                // The upload has copied the pixels by the time takeVideo() returns, so the frame
                // can go back at once. This also covers frames that takeVideo() dropped.
                ndiRuntime()->recvFreeVideo(m_receiver, m_video);
                break;
            case kovra::platform::NdiFrameType::Audio:
                ndiRuntime()->recvFreeAudio(m_receiver, m_audio);
                break;
            case kovra::platform::NdiFrameType::Metadata:
                ndiRuntime()->recvFreeMetadata(m_receiver, m_metadata);
                break;
            case kovra::platform::NdiFrameType::Error:
                kWarn() << "NDI frame error";
                break;
            case kovra::platform::NdiFrameType::None:
                break;
            }
            pause = 5;
        }
        msleep(pause);
    }
    if (m_receiver)
        ndiRuntime()->recvDestroy(m_receiver);
    m_receiver = nullptr;
    // A context can be current in only one thread, so it is released before the move. The thread()
    // below is the one the QThread object lives in, not the one running this loop.
    m_context->doneCurrent();
    // Deleted by the owner's thread once this ends.
    m_context->moveToThread(thread());
    kMsg() << "NDI reciever thread exit";
}

// Source.

void NDISource::registerKind()
{
    SourcesFactory::registerKind(kSourceType, [](WorkContext *c, const QString &name, const QString &id,
                                                 const SourcesFactory::Options &) {
        return new NDISource(c, name, id);
    });
}

QStringList NDISource::findSources() { return kovra::ndi::findSources(); }

void NDISource::setPreviewUpdate(std::function<void(AreaSource *)> update) { previewUpdate() = std::move(update); }

NDISource::NDISource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
    , m_senderName(id)
{
    setPreview(QImage(QStringLiteral(":/img/images/ndi_icon.png")));
}

NDISource::~NDISource()
{
    // The reader holds a pointer to this source and writes into its textures, so it has to end
    // before they are deleted.
    if (m_loaded)
        unload();
    if (m_context)
        m_context->toCanvasGLContext();
    deleteTextures();
}

void NDISource::deleteTextures()
{
    // Callers switch to the canvas context first, because the names are only meaningful in a
    // context that shares them.
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (current && m_textures[0])
        current->functions()->glDeleteTextures(3, m_textures);
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
}

void NDISource::load()
{
    if (m_loaded)
        return;
    QOpenGLContext *canvas = m_context ? m_context->sharedContext() : nullptr;
    m_reader = new ReadNDIFrameThread(canvas, this);
    // The size comes from the reader's thread; the console's panels live on
    // the main thread.
    connect(this, &AreaSource::frameSizeChanged, this, [this] {
        if (previewUpdate())
            previewUpdate()(this);
    }, Qt::QueuedConnection);
    // The thread is already running but still paused, so it only idles until start() clears the
    // pause.
    m_reader->findSource(m_senderName);
    AreaSource::load();
    m_loaded = true;
}

void NDISource::unload()
{
    if (m_reader) {
        if (m_reader->running || m_reader->isRunning()) {
            m_reader->running = false;
            // A pass waits at most 1000 ms for a capture and then sleeps briefly, so 8000 ms is
            // normally ample.
            if (!m_reader->wait(kStopWaitMs)) {
                // Deleting a running thread would crash: it ends within one capture time-out.
                kWarn() << "NDI reciever thread does not end in time, waiting for it";
                m_reader->wait();
            }
        }
        delete m_reader;
        m_reader = nullptr;
    }
    // Undoes the connection made in load(); otherwise each further load would add another preview
    // update per size change.
    disconnect(this, &AreaSource::frameSizeChanged, this, nullptr);
    m_loaded = false;
}

void NDISource::setupGL(QOpenGLContext *context)
{
    Q_UNUSED(context)
    if (m_context)
        m_context->toCanvasGLContext();
    QOpenGLFunctions_2_1 *f = gl21();
    if (!f)
        return;
    deleteTextures();
    f->glGenTextures(3, m_textures);
    if (!m_textures[0] || !m_textures[1] || !m_textures[2])
        return;
    // One black pixel is drawn until the first frame, and its 1 x 1 size matches the reader's
    // starting size.
    const quint32 black = 0;
    for (uint t : m_textures) {
        f->glBindTexture(kTexture2D, t);
        f->glTexImage2D(kTexture2D, 0, GL_RGB, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &black);
        f->glTexParameteri(kTexture2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(kTexture2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete.
        f->glTexParameteri(kTexture2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(kTexture2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    f->glBindTexture(kTexture2D, 0);
    f->glFlush();
    setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
    if (m_context)
        m_context->updatePreview();
    setTextureTarget(kTexture2D);
    if (m_context)
        m_context->toCanvasGLContext();
    setGLReady(true);
}

QString NDISource::infoText() const
{
    if (!m_reader)
        return QString();
    if (!m_reader->isFound())
        return AreaSource::infoText() + QStringLiteral("\nThe sender not found.");
    // The width keeps its starting value of 1 until a frame has been taken.
    if (m_reader->frameWidth() == 1)
        return QStringLiteral("Connecting...");
    return AreaSource::infoText()
           + QStringLiteral("\n%1 x %2").arg(m_reader->frameWidth()).arg(m_reader->frameHeight());
}

void NDISource::start(ActionReason::Type reason)
{
    AreaSource::start(reason);
    if (m_reader)
        m_reader->paused = false;
}

void NDISource::stop(ActionReason::Type reason)
{
    AreaSource::stop(reason);
    // The thread and its receiver stay alive, so start() resumes without a new search. A capture
    // already under way can still publish one more frame.
    if (m_reader)
        m_reader->paused = true;
}

bool NDISource::isPlaying() const
{
    return m_loaded && timeLine() && timeLine()->state() == QTimeLine::Running;
}
