/*
 * Receives a named shared texture and hands it on as the source's picture. initRefreshMethod()
 * picks what drives updateFrame(): the clock's tick, on the clock's thread, or a timer on the main
 * thread. Each tick connects if needed, then receives into one of three textures and publishes it;
 * a size change reallocates all three. Connection changes run the choice again, because the timer
 * polls slowly while there is no sender. Textures are replaced under the source lock, and
 * receiving holds the render mutex.
 */
#include "outputs/spoutsource.h"

#include "core/msglog.h"
#include "core/storeblock.h"
#include "outputs/spoutdestination.h"
#include "params/selectorparameter.h"
#include "platform/spoutkit.h"
#include "project/project.h"
#include "render/clockcontroller.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace {

constexpr unsigned kTexture2D = 0x0DE1;
constexpr int kRGBA8 = 0x8058;
constexpr unsigned kUnsignedInt8888Rev = 0x8367;
// Counts the terminating zero, so a name has at most 255 bytes.
constexpr int kSenderNameBytes = 256;

QSize projectSize(WorkContext *context)
{
    // Falls back to 1x1 without a project, so the initial size is never empty.
    Project *project = context ? context->project() : nullptr;
    return project ? project->targetSize() : QSize(1, 1);
}

QString sizeText(int w, int h) { return QStringLiteral("%1x%2").arg(w).arg(h); }

} // namespace

void SpoutSource::registerKind()
{
    SourcesFactory::registerKind(kSourceType, [](WorkContext *c, const QString &name, const QString &id,
                                                 const SourcesFactory::Options &) {
        return new SpoutSource(c, name, id);
    });
}

QStringList SpoutSource::senderNames()
{
    std::unique_ptr<kovra::platform::SpoutKit> kit = kovra::platform::createSpoutKit();
    QStringList names;
    const int count = kit->senderCount();
    for (int i = 0; i < count; ++i) {
        char buffer[kSenderNameBytes] = {};
        // The buffer is zeroed and the kit is offered 255 bytes, so the last byte stays zero and
        // ends the string. Entries the kit can't name are skipped.
        if (kit->senderName(i, buffer, kSenderNameBytes - 1))
            names << QString::fromLocal8Bit(buffer);
    }
    return names;
}

SpoutSource::SpoutSource(WorkContext *context, const QString &name, const QString &id)
    : AreaSource(context, name, id)
{
    // The project's size is only a starting value; the sender's own replaces it at the first
    // connection.
    const QSize size = projectSize(context);
    m_width = size.width();
    m_height = size.height();
    // The source's name doubles as the name of the sender to look for, cut to fit the kit's
    // buffer.
    m_senderName = name.toLocal8Bit().left(kSenderNameBytes - 1);

    m_resolution = new Parameter(QStringLiteral("Resolution"), Parameter::TYPE_STRING, true,
                                 sizeText(m_width, m_height), nullptr);
    m_resolution->setGroupTitle(QStringLiteral("Spout source"));
    m_resolution->setGroupStart(true);
    m_resolution->setReadOnly(true);
    // Index 0 follows the clock; the other entries are parsed as numbers, so their text must
    // remain a plain integer. Choosing another entry selects the driver again at once.
    m_fps = new SelectorParameter(QStringLiteral("FPS"), true, 0,
                                  {QStringLiteral("Display refresh rate"), QStringLiteral("60"), QStringLiteral("30"),
                                   QStringLiteral("25"), QStringLiteral("15")},
                                  [this](const QVariant &) { initRefreshMethod(); });

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    m_timer->setSingleShot(false);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &SpoutSource::updateFrame);
    if (context) {
        connect(context, &WorkContext::suspendGUI, m_timer, &QTimer::stop);
        connect(context, &WorkContext::resumeGUI, m_timer, qOverload<>(&QTimer::start));
        context->updatePreview();
    }
    setPreview(QImage(QStringLiteral(":/img/images/spout.png")));
    m_dx9Compatible = kovra::spout::dx9Compatible();
    m_useDX9 = kovra::spout::useDX9();
}

SpoutSource::~SpoutSource()
{
    // Deleting textures needs a current context, so the canvas's is made current before the
    // receiver and the textures go.
    if (m_context)
        m_context->toCanvasGLContext();
    {
        QMutexLocker lock(m_sourceLock);
        if (m_receiver)
            disconnectSender();
        deleteTextures();
    }
    delete m_resolution;
    delete m_fps;
}

// Callers hold the source lock. The three names are created and deleted together, so testing the
// first is enough, and zeroing them makes a second call harmless.
void SpoutSource::deleteTextures()
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (current && m_textures[0])
        current->functions()->glDeleteTextures(3, m_textures);
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
}

QList<Parameter *> SpoutSource::parameters()
{
    return QList<Parameter *>{m_resolution, m_fps} + playbackParameters();
}

QString SpoutSource::infoText() const { return AreaSource::infoText() + QLatin1Char('\n') + m_resolution->toString(); }

void SpoutSource::load()
{
    if (m_loaded)
        return;
    AreaSource::load();
    if (m_playing)
        start(ActionReason::Auto);
    m_loaded = true;
}

void SpoutSource::unload()
{
    // Stopping first ends the ticks' work before the source is marked as not ready for GL.
    if (m_playing)
        stop(ActionReason::Auto);
    if (m_loaded) {
        setGLReady(false);
        m_loaded = false;
    }
}

void SpoutSource::setupGL(QOpenGLContext *context)
{
    Q_UNUSED(context)
    {
        QMutex *mutex = m_context ? m_context->renderMutex() : nullptr;
        if (mutex)
            mutex->lock();
        // Goes through the thread check, since the timer may only be touched on this object's own
        // thread.
        rerunRefreshMethod();
        if (mutex)
            mutex->unlock();
    }
    setTextureTarget(kTexture2D);
    // updateFrame() does nothing until this is set.
    setGLReady(true);
}

void SpoutSource::start(ActionReason::Type reason)
{
    AreaSource::start(reason);
    // Must be set before the next call, which starts the timer only while playing.
    m_playing = true;
    initRefreshMethod();
}

void SpoutSource::stop(ActionReason::Type reason)
{
    // Only the timer is stopped; a clock connection stays, and its ticks return early once
    // m_playing is false.
    m_timer->stop();
    AreaSource::stop(reason);
    m_playing = false;
}

void SpoutSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    kovra::StoreBlock block(&stream);
    m_fps->save(block);
}

void SpoutSource::restore(QDataStream &stream, int version)
{
    // Newer data holds the base class's part followed by a block with the rate. Older data has one
    // block with duration, fade in, fade out and rate, and must be read in that order.
    if (version > 0x202FF) {
        AreaSource::restore(stream, version);
        kovra::StoreBlock block(&stream, unsigned(version));
        m_fps->load(block, version);
        // The block keeps its own status, so a failed read is passed on to the outer stream for
        // the caller to see.
        if (block.status() != QDataStream::Ok)
            stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    kovra::StoreBlock block(&stream, unsigned(version));
    durationParameter()->load(block, version);
    fadeInParameter()->load(block, version);
    fadeOutParameter()->load(block, version);
    m_fps->load(block, version);
    if (block.status() != QDataStream::Ok)
        stream.setStatus(QDataStream::ReadCorruptData);
}

// Runs the selection directly on the object's own thread. From another, such as the clock's, it is
// queued, so the new driver takes effect only when the event loop gets to it.
void SpoutSource::rerunRefreshMethod()
{
    if (QThread::currentThread() == thread())
        initRefreshMethod();
    else
        QMetaObject::invokeMethod(this, "initRefreshMethod", Qt::QueuedConnection);
}

void SpoutSource::initRefreshMethod()
{
    if (!m_failureTold)
        kMsg() << "SpoutSource::initRefreshMethod";
    VSyncBasedClockController *clock = VSyncBasedClockController::existing();
    // Dropping the old connection first keeps repeated calls from stacking up, which would run
    // updateFrame() several times per tick.
    if (clock)
        disconnect(clock, &VSyncBasedClockController::syncTick, this, &SpoutSource::updateFrame);
    if (m_fps->toInt() == 0 && clock) {
        m_updateThread = clock;
        m_timer->stop();
        m_timer->setInterval(1000);
        // A direct connection runs the slot on the emitting thread; a queued one would bring it to
        // the main thread and fail the check against m_updateThread.
        connect(clock, &VSyncBasedClockController::syncTick, this, &SpoutSource::updateFrame, Qt::DirectConnection);
        return;
    }
    m_updateThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : thread();
    // "Display refresh rate" is not a number and converts to 0, so without a clock that choice
    // runs at 60.
    int fps = m_fps->toString().toInt();
    if (fps == 0)
        fps = 60;
    // Rounded to whole milliseconds: 60 gives 17, 30 gives 33, 25 gives 40 and 15 gives 67.
    // Unconnected, it tries once a second.
    m_timer->setInterval(m_connected ? int(std::floor(1000.0 / fps + 0.5)) : 1000);
    if (m_playing)
        m_timer->start();
}

void SpoutSource::updateFrame()
{
    if (!m_playing || !isGLReady() || (m_context && m_context->isBusy()))
        return;
    // A tick from the previous driver can still arrive after a switch. Clearing m_connected makes
    // the next valid tick build a new receiver on the right thread.
    if (QThread::currentThread() != m_updateThread) {
        kMsg() << "wrong thread";
        m_connected = false;
        rerunRefreshMethod();
        return;
    }
    // Timer-driven receives run on the main thread, in the canvas's share group.
    if (m_context && QThread::currentThread() == thread())
        m_context->toCanvasGLContext();
    if (!QOpenGLContext::currentContext())
        return;
    // A successful connection goes straight on to receive in the same tick.
    if (!m_connected && !connectToSender())
        return;
    receiveFrame();
}

// Needs a current context and a live receiver, which updateFrame() ensures. The locker accepts a
// null mutex and then locks nothing.
void SpoutSource::receiveFrame()
{
    QMutex *mutex = m_context ? m_context->renderMutex() : nullptr;
    QMutexLocker lock(mutex);
    // The interval is set to 0 for the receive and put back on both ways out.
    const int swap = m_receiver->swapInterval();
    m_receiver->setSwapInterval(0);
    unsigned w = unsigned(m_width), h = unsigned(m_height);
    const bool received = m_receiver->receiveTexture(m_senderName, w, h, writeTexture(), kTexture2D, false, 0);
    if (!received) {
        // A failed receive is judged by the size the kit left in w and h. Zero is only logged, and
        // a new size reallocates, so the next tick can receive. With the size unchanged the
        // failure is counted, and the 101st since connecting drops the connection.
        if (w == 0 || h == 0) {
            kMsg() << "SpoutSource::updateFrame() - width or height is 0";
        } else if (int(w) != m_width || int(h) != m_height) {
            kMsg() << "SpoutSource::updateFrame() - reallocTextures";
            reallocTextures(int(w), int(h));
        } else if (++m_failedReceives > kMaxFailedReceives) {
            m_connected = false;
            rerunRefreshMethod();
        }
        m_receiver->setSwapInterval(swap);
        return;
    }
    // Reached only after a successful receive, so a failed one never publishes a half-filled
    // texture.
    publishFrame(0);
    m_receiver->setSwapInterval(swap);
    if (m_context)
        m_context->updateCanvas();
}

bool SpoutSource::connectToSender()
{
    // A dropped connection leaves its receiver in place; it is released here, before the new one
    // is made.
    if (m_receiver)
        disconnectSender();
    // Told once per run of failed attempts, like the failure itself.
    if (!m_failureTold)
        kMsg() << "SpoutSource::connectToSender...";
    m_receiver = kovra::platform::createSpoutKit();
    m_receiver->setDX9Compatible(m_dx9Compatible);
    m_receiver->setDX9(m_useDX9);
    if (!m_failureTold)
        kMsg() << "Creating Spout source via " + QString::fromLatin1(m_useDX9 ? "DX9" : "DX11") + "...";
    unsigned w = unsigned(m_width), h = unsigned(m_height);
    if (m_receiver->createReceiver(m_senderName, w, h, false)) {
        kMsg() << "Connected to Spout source: " << m_senderName << " - " << w << "x" << h;
        // Takes over the size reported by the sender, even if it equals the present one, since no
        // textures exist before the first connection.
        reallocTextures(int(w), int(h));
        m_connected = true;
        m_failureTold = false;
    } else {
        // Once until the next connection: polled on every tick it would fill the log.
        if (!m_failureTold)
            kMsg() << "Connecting to the Spout source '" + QString::fromLocal8Bit(m_senderName) + "' is failed.";
        m_failureTold = true;
        m_receiver.reset();
        m_connected = false;
    }
    m_failedReceives = 0;
    // Needed after either result: the timer interval depends on m_connected.
    rerunRefreshMethod();
    return m_connected;
}

void SpoutSource::disconnectSender()
{
    kMsg() << "Diconnect from Spout:" << m_senderName;
    if (m_receiver)
        m_receiver->releaseReceiver();
    m_receiver.reset();
    m_connected = false;
}

void SpoutSource::reallocTextures(int w, int h)
{
    kMsg() << "SpoutSource::reallocTextures...";
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (!current)
        return;
    QOpenGLFunctions *f = current->functions();
    {
        // Names, size and hand-off change together under the lock, so a holder of it never meets a
        // mix of old and new.
        QMutexLocker lock(m_sourceLock);
        deleteTextures();
        m_width = w;
        m_height = h;
        f->glGenTextures(3, m_textures);
        for (uint t : m_textures) {
            f->glBindTexture(kTexture2D, t);
            f->glTexParameteri(kTexture2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            f->glTexParameteri(kTexture2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            f->glTexParameteri(kTexture2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            f->glTexParameteri(kTexture2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // Allocates storage without pixel data; the contents come with the first receive.
            f->glTexImage2D(kTexture2D, 0, kRGBA8, w, h, 0, GL_RGBA, kUnsignedInt8888Rev, nullptr);
        }
        f->glBindTexture(kTexture2D, 0);
        setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
        // Queued, because this can run on the clock thread while the parameter belongs to the
        // object's thread.
        QMetaObject::invokeMethod(this, "changeResolution", Qt::QueuedConnection);
    }
    emit stateChanged();
}

void SpoutSource::changeResolution()
{
    // The field is read-only to the user, so the lock is lifted just for this write.
    m_resolution->setReadOnly(false);
    m_resolution->setValue(sizeText(m_width, m_height));
    m_resolution->setReadOnly(true);
    setFrameSize(QSize(m_width, m_height));
}
