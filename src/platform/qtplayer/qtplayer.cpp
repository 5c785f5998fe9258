#include "platform/qtplayer/qtplayer.h"
#include "core/numbers.h"
#include "platform/qtplayer/paintervideosurface.h"
#include "core/msglog.h"
#include "platform/glcontext/glcontextwithsurface.h"
#include <QDebug>

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <QUrl>
#include <memory>

// Lives in the player thread: everything Qt Multimedia and GL is made,
// used and freed there.
class QtPlayer::Worker : public QObject
{
public:
    explicit Worker(QtPlayer *owner) : q(owner) {}

    void init(GLContextWithSurface *made)
    {
        context.reset(made);
        if (context && !context->makeCurrent()) {
            qWarning("QtPlayer: no GL context; frames are not drawn");
            context.reset();
        }
        q->m_glContext = context.get();
        surface = std::make_unique<QPainterVideoSurface>();
        surface->setGLContext(context.get());
        // Queued: GStreamer's sink gives present() 300 ms and ends the stream
        // when it returns late, so the frame is drawn after present returns.
        QObject::connect(surface.get(), &QPainterVideoSurface::frameChanged, this, [this] { onFrame(); },
                         Qt::QueuedConnection);
        player = std::make_unique<QMediaPlayer>(nullptr, QMediaPlayer::VideoSurface);
        player->setVideoOutput(surface.get());
        player->setNotifyInterval(40);
        QObject::connect(player.get(), &QMediaPlayer::mediaStatusChanged, this,
                         [this](QMediaPlayer::MediaStatus s) { onStatus(s); });
        QObject::connect(player.get(), QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
                         [this](QMediaPlayer::Error) { fail(player->errorString()); });
        QObject::connect(player.get(), &QMediaPlayer::durationChanged, this,
                         [this](qint64 d) { q->m_duration = d; });
        QObject::connect(player.get(), &QMediaPlayer::positionChanged, this,
                         [this](qint64 p) {
                             // Paused, the position is that of the frame shown.
                             if (player->state() == QMediaPlayer::PlayingState)
                                 q->m_position = p;
                             // A preview's seek may aim past the data.
                             if (player->state() == QMediaPlayer::PlayingState && !previewWanted && p < q->m_duration)
                                 playedMs = std::max(playedMs, p);
                         });
        QObject::connect(player.get(), &QMediaPlayer::videoAvailableChanged, this,
                         [this](bool on) { q->m_hasVideo = on; });
        QObject::connect(player.get(), &QMediaPlayer::audioAvailableChanged, this,
                         [this](bool on) { q->m_hasAudio = on; });
        QObject::connect(player.get(), &QMediaPlayer::mutedChanged, this,
                         [this](bool on) { q->m_outputMuted = on; });
        QObject::connect(player.get(), &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State s) {
            const int state = s == QMediaPlayer::PlayingState ? Playing
                              : s == QMediaPlayer::PausedState ? Paused
                                                               : Stopped;
            // The back end stops at every end; a clip the caller plays stays
            // playing while its loop waits to begin again.
            if (state == Stopped && wanted)
                return;
            // A muted seek plays behind a pause the caller asked for.
            if (!q->m_seeking || state == Stopped) {
                q->m_state = state;
                emit q->stateChanged(state);
            }
        });
    }

    void cleanup()
    {
        if (context)
            context->makeCurrent();
        player.reset();
        surface.reset();
        preview.reset();
        if (context)
            context->doneCurrent();
        context.reset();
        q->m_glContext = nullptr;
    }

    void setMedia(const QString &path)
    {
        failed = false;
        q->m_stopped = false;
        ending = false;
        wanted = false;
        shortReported = false;
        reachedMs = -1;
        playedMs = -1;
        // Another file, or the same again after a stop, is announced anew.
        announced = false;
        q->m_framesDrawn = 0;
        q->m_hasVideo = q->m_hasAudio = false;
        mediaPath = path;
        link = isNetworkLink(path);
        ++opens;
        if (link && q->m_linkOpenTimeoutMs > 0) {
            // Nothing else bounds a link that never answers.
            const int open = opens;
            const int bound = q->m_linkOpenTimeoutMs;
            QTimer::singleShot(bound, this, [this, open, bound] {
                if (open == opens && !announced && !failed)
                    fail(QStringLiteral("no answer in %1 s").arg(bound / 1000.0));
            });
        }
        player->setMedia(link ? QUrl(path) : QUrl::fromLocalFile(path));
    }

    void fail(const QString &why)
    {
        if (failed)
            return;
        failed = true;
        endSeek(false);
        emit q->loadingFailed(why);
    }

    void onStatus(QMediaPlayer::MediaStatus s)
    {
        q->m_mediaStatus = int(s);
        if (s == QMediaPlayer::InvalidMedia) {
            fail(player->errorString());
        } else if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferingMedia
                   || s == QMediaPlayer::BufferedMedia) {
            // A pause while loading goes straight to buffered.
            if (!announced && !failed) {
                q->m_hasVideo = player->isVideoAvailable();
                q->m_hasAudio = player->isAudioAvailable();
                if (!q->m_hasVideo && !q->m_hasAudio) {
                    fail(QStringLiteral("The media has neither video nor audio"));
                    return;
                }
                announced = true;
                const QVariant rate = player->metaData(QMediaMetaData::VideoFrameRate);
                q->m_frameRate = rate.isValid() ? rate.toFloat() : 0.0f;
                emit q->loaded();
            }
        } else if (s == QMediaPlayer::EndOfMedia) {
            endOfMedia();
        }
    }

    // The data ran out: at the end of the clip, or before it where the file
    // is cut short or still being copied.
    void endOfMedia()
    {
        const qint64 duration = q->m_duration;
        // Where the data ended: the latest frame drawn or position played.
        // The back end reports the duration as the position at the end.
        const qint64 reached = std::max(reachedMs, playedMs);
        if (!shortReported && reached >= 0 && duration > 0 && reached + kShortEndMs < duration) {
            shortReported = true;
            emit q->stoppedShort(reached);
        }
        if (q->m_seeking) {
            // The target lies past the data: the seek cannot land.
            if (previewWanted) {
                previewWanted = false;
                emit q->previewReady(QImage());
            }
            endSeek(false);
            if (!wanted)
                player->pause();
        }
        // Back to the start, so that the next play does not begin at the end.
        player->setPosition(q->m_startPosition);
        // A paused or stopped clip has no end to tell: the end came to a
        // muted seek, and telling it would start that seek again.
        if (!wanted || ending)
            return;
        // The end of the media is the stop position of a clip that plays to its end.
        ending = true;
        emit q->playingEnd();
        // A pass shorter than the bound (a single frame, a cut file) waits
        // for its rest: the loop goes no faster.
        const qint64 wait = std::max<qint64>(0, kMinPassMs - passClock.elapsed());
        const int generation = ++replays;
        QTimer::singleShot(int(wait), this, [this, generation] {
            if (generation != replays || !wanted || !player)
                return;
            ending = false;
            passClock.restart();
            player->setPosition(q->m_startPosition);
            player->play();
        });
    }

    void seek(qint64 ms)
    {
        const qint64 duration = q->m_duration;
        ms = std::max<qint64>(0, duration > 0 ? std::min(ms, duration - 1) : ms);
        seekTarget = ms;
        seekTries = 0;
        // A frame announced before the seek is still to be handled: it tells
        // nothing of where the seek lands.
        staleFrame = !surface->isReady() && surface->isActive();
        const bool wasSeeking = q->m_seeking.exchange(true);
        if (!wasSeeking) {
            resumeAfterSeek = q->m_state == Playing;
            player->setMuted(true);
        }
        player->setPosition(ms);
        if (player->state() != QMediaPlayer::PlayingState)
            player->play();
    }

    void endSeek(bool landed)
    {
        if (!q->m_seeking)
            return;
        seekTarget = -1;
        if (!resumeAfterSeek && landed && player->state() != QMediaPlayer::PausedState)
            player->pause();
        player->setMuted(q->m_muted);
        q->m_seeking = false;
        if (landed)
            q->m_state = resumeAfterSeek ? Playing : Paused;
    }

    void onFrame()
    {
        // Queued: the surface may have gone with the media since.
        if (!surface || !player)
            return;
        // Re-armed first: the next present announces itself again.
        surface->setReady(true);
        if (q->m_stopped || !context || !surface->isActive())
            return;
        // Paused, only a seek's frames are drawn: one the back end already had
        // in hand when the pause came would move the picture past the target.
        if (!q->m_seeking && player->state() == QMediaPlayer::PausedState)
            return;
        const qint64 start = surface->frameStartMs() >= 0 ? surface->frameStartMs() : player->position();
        q->m_position = start;
        const float fps = q->m_frameRate;
        // Without a frame rate the frame covers no time.
        const qint64 end = fps > 0.0f ? kovra::clampToInt<qint64>(double(start) + 1000.0 / fps) : start;
        if (q->m_seeking && staleFrame) {
            staleFrame = false;
            return;
        }
        // This runs after present() returned, so seeks and pauses go at once:
        // a pause before the draw keeps the back end from showing the frame
        // behind the target.
        bool landed = false;
        if (q->m_seeking) {
            // The allowance widens with each try and each retry starts further
            // ahead of the target, so that decoding reaches it from a key frame.
            if (std::llabs(start - seekTarget) > kSeekToleranceMs * (seekTries + 1)) {
                qDebug() << "skip frame:" << start;
                player->setPosition(std::max<qint64>(0, seekTarget - 125 * seekTries));
                if (++seekTries <= kSeekRetries)
                    return;
                kWarn() << "Unable to reach the position in the stream :" << mediaPath;
            }
            landed = true;
            if (!resumeAfterSeek)
                player->pause();
        }
        if (handler)
            handler(surface.get(), start);
        ++q->m_framesDrawn;
        reachedMs = std::max(reachedMs, end);
        if (landed) {
            if (previewWanted)
                grabPreview();
            endSeek(true);
        }
        emit q->frameReady(start, end);
        const qint64 stopAt = q->m_stopPosition;
        // A frame the back end had already presented may still lie beyond the
        // stop after the jump back: the end is told once per pass.
        if (ending && (start < stopAt || start <= q->m_startPosition + kSeekToleranceMs))
            ending = false;
        if (!q->m_seeking && stopAt > 0 && start >= stopAt && !ending) {
            ending = true;
            emit q->playingEnd();
            player->setPosition(q->m_startPosition);
        }
    }

    void grabPreview()
    {
        const QSize size = previewSize.isValid() ? previewSize : surface->frameSize();
        previewWanted = false;
        if (!preview || preview->size() != size)
            preview = std::make_unique<QOpenGLFramebufferObject>(size);
        preview->bind();
        context->functions()->glViewport(0, 0, size.width(), size.height());
        surface->paint(nullptr, QRectF(QPointF(0, 0), size));
        preview->release();
        emit q->previewReady(preview->toImage());
    }

    QtPlayer *q;
    std::unique_ptr<GLContextWithSurface> context;
    std::unique_ptr<QPainterVideoSurface> surface;
    std::unique_ptr<QMediaPlayer> player;
    std::unique_ptr<QOpenGLFramebufferObject> preview;
    FrameHandler handler;
    QSize previewSize;
    QString mediaPath;
    bool previewWanted = false;
    qint64 seekTarget = -1;
    int seekTries = 0;
    bool staleFrame = false;
    bool resumeAfterSeek = false;
    bool failed = false;
    bool announced = false;
    bool ending = false;
    // The caller's play, as the back end's state does not keep it past an end.
    bool wanted = false;
    bool shortReported = false;
    // The end of the latest frame drawn; -1 before any.
    qint64 reachedMs = -1;
    // The furthest position played, seeks for a preview aside; -1 before any.
    qint64 playedMs = -1;
    QElapsedTimer passClock;
    int replays = 0;
    bool link = false;
    int opens = 0;
};

bool QtPlayer::isNetworkLink(const QString &path)
{
    const int colon = path.indexOf(QLatin1String("://"));
    // One letter before the colon is a drive.
    if (colon < 2)
        return false;
    const QUrl url(path);
    return url.isValid() && !url.isLocalFile() && url.scheme().size() == colon;
}

QtPlayer::QtPlayer(QOpenGLContext *shareContext, QObject *parent) : QObject(parent)
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("QtPlayer"));
    // Made here, in the GUI thread, where its surface must be created.
    auto *context = new GLContextWithSurface(shareContext ? shareContext->format() : QSurfaceFormat::defaultFormat());
    if (shareContext)
        context->setShareContext(shareContext);
    if (!context->create()) {
        qWarning("QtPlayer: the GL context cannot be created; frames are not drawn");
        delete context;
        context = nullptr;
    } else {
        context->moveToThread(m_thread);
    }
    m_worker = new Worker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, [this, context] { m_worker->init(context); }, Qt::BlockingQueuedConnection);
}

QtPlayer::~QtPlayer()
{
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->cleanup(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

void QtPlayer::call(std::function<void(Worker *)> f)
{
    Worker *w = m_worker;
    QMetaObject::invokeMethod(m_worker, [w, f] { f(w); }, Qt::QueuedConnection);
}

void QtPlayer::setFrameHandler(FrameHandler handler)
{
    QMetaObject::invokeMethod(m_worker, [this, handler] { m_worker->handler = handler; },
                              Qt::BlockingQueuedConnection);
}

void QtPlayer::setLinkOpenTimeout(int openMs)
{
    m_linkOpenTimeoutMs = std::max(0, openMs);
}

void QtPlayer::setMedia(const QString &path)
{
    call([path](Worker *w) { w->setMedia(path); });
}

void QtPlayer::play()
{
    m_state = Playing;
    call([](Worker *w) {
        w->resumeAfterSeek = true;
        w->wanted = true;
        w->ending = false;
        ++w->replays;
        w->passClock.restart();
        if (!w->q->m_seeking)
            w->player->play();
    });
}

void QtPlayer::pause()
{
    m_state = Paused;
    call([](Worker *w) {
        w->resumeAfterSeek = false;
        w->wanted = false;
        if (!w->q->m_seeking)
            w->player->pause();
    });
}

void QtPlayer::stop()
{
    m_state = Stopped;
    // At once, not in turn: frames already queued for the player thread are
    // not drawn either.
    m_stopped = true;
    call([](Worker *w) {
        w->wanted = false;
        w->endSeek(false);
        w->q->m_stopped = true; // over a load queued before this stop
        w->player->stop();
    });
}

void QtPlayer::seek(qint64 ms)
{
    m_seeking = true;
    m_position = ms;
    call([ms](Worker *w) {
        w->q->m_seeking = false;
        w->seek(ms);
    });
}

void QtPlayer::setVolume(int percent)
{
    m_volume = percent;
    m_muted = percent <= 0;
    call([percent](Worker *w) {
        w->player->setVolume(percent);
        if (!w->q->m_seeking)
            w->player->setMuted(percent <= 0);
    });
}

void QtPlayer::setStartPosition(qint64 ms)
{
    m_startPosition = ms;
}

void QtPlayer::setStopPosition(qint64 ms)
{
    m_stopPosition = ms;
}

void QtPlayer::requestPreview(qint64 ms, const QSize &size)
{
    call([ms, size](Worker *w) {
        w->previewSize = size;
        w->previewWanted = true;
        w->seek(ms);
    });
}

void QtPlayer::runInThread(const std::function<void()> &f)
{
    QMetaObject::invokeMethod(m_worker, [this, &f] {
        if (m_worker->context)
            m_worker->context->makeCurrent();
        f();
    }, Qt::BlockingQueuedConnection);
}

void QtPlayer::unload()
{
    m_state = Stopped;
    call([](Worker *w) {
        w->wanted = false;
        w->endSeek(false);
        w->player->stop();
        w->player->setMedia(QMediaContent());
        w->announced = false;
        w->q->m_duration = 0;
    });
}
