/*
 * Plays a movie through a QtPlayer, whose frames are drawn in the player's thread while its
 * signals come back as queued calls on the main thread. load() makes the player and hands it the
 * file, loadingComplete() settles the play range and asks for a preview, and previewReady() moves
 * back to the start position. Until that has happened start() only notes the wish in
 * m_startPending, which previewReady() then carries out. unload() takes the same path apart:
 * signals first, then the GL objects in the player thread, then the player itself.
 */
#include "sources/moviesourcewmf.h"

#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QUuid>

#include "app/startupvalues.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "platform/qtplayer/paintervideosurface.h"
#include "platform/qtplayer/qtplayer.h"
#include "core/workcontext.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/movieparameter.h"
#include "sources/sourcesfactory.h"

namespace {

// A network link is no file to look for.
BaseMovieSource::Options withLinkOption(const QString &path, BaseMovieSource::Options options)
{
    // `options` is a copy, so the caller's map stays as it was.
    if (QtPlayer::isNetworkLink(path))
        options.insert(QStringLiteral("NOFILE"), true);
    return options;
}

} // namespace

void MovieSourceWMF::registerKind()
{
    // The factory keeps this function under the type number and calls it to make a source of this
    // kind.
    SourcesFactory::registerKind(kSourceType, [](WorkContext *c, const QString &name, const QString &id,
                                                 const Options &options) -> AreaSource * {
        return new MovieSourceWMF(c, name, id, options);
    });
}

// An empty id gets a fresh UUID. The link option has to be in the map before the base constructor
// receives it, hence the helper in the initializer.
MovieSourceWMF::MovieSourceWMF(WorkContext *context, const QString &path, const QString &id,
                               const Options &options)
    : BaseMovieSource(context, path, id.isEmpty() ? QUuid::createUuid().toString() : id, withLinkOption(path, options))
{
    setPreviewPending(true);
    m_movieParameter = newMovieParameter(QStringLiteral("Video (system)"));
}

MovieSourceWMF::~MovieSourceWMF()
{
    // The parameter's signals are cut first, so nothing it emits during the unload reaches a
    // receiver. unload() still reads the source's members and must run here, where the virtual
    // call binds to this class; the parameter goes last.
    m_movieParameter->disconnect();
    unload();
    delete m_movieParameter;
    m_movieParameter = nullptr;
}

// Loading.

void MovieSourceWMF::load()
{
    BaseMovieSource::load();
    // A missing file makes no player.
    if (m_player || !isFileFound())
        return;
    kMsg() << "Movie WMF loading " + fileName();
    // loadingFailed() leaves this set, so only a new load() lets a failure be reported again.
    m_failReported = false;
    if (m_context)
        m_context->toCanvasGLContext();
    m_player = new QtPlayer(m_context ? m_context->sharedContext() : nullptr);
    // Called directly, not queued: drawFrame() needs the GL context that is current in the player
    // thread.
    m_player->setFrameHandler([this](QPainterVideoSurface *surface, qint64 start) { drawFrame(surface, start); });
    connect(m_player, &QtPlayer::loaded, this, &MovieSourceWMF::loadingComplete, Qt::QueuedConnection);
    // Tested before loadingFailed() sets the flag, so the first report is logged and a repeat is
    // not.
    connect(m_player, &QtPlayer::loadingFailed, this, [this](const QString &why) {
        if (!m_failReported)
            kWarn() << "Movie WMF load is failed:" << fileName() << why;
        loadingFailed();
    }, Qt::QueuedConnection);
    // The source's work on frames and ends belongs to the main thread.
    connect(m_player, &QtPlayer::frameReady, this, &MovieSourceWMF::frameReady, Qt::QueuedConnection);
    connect(m_player, &QtPlayer::playingEnd, this, &MovieSourceWMF::playingEnd, Qt::QueuedConnection);
    // Once per load, so a cut file that loops tells it once.
    connect(m_player, &QtPlayer::stoppedShort, this, [this](qint64 reached) {
        if (m_player)
            kWarn().noquote() << QStringLiteral("Movie WMF: the media stopped short: %1 at %2 ms of %3 ms")
                                     .arg(fileName())
                                     .arg(reached)
                                     .arg(m_player->duration());
    }, Qt::QueuedConnection);
    connect(m_player, &QtPlayer::previewReady, this, &MovieSourceWMF::previewReady, Qt::QueuedConnection);
    connect(m_player, &QtPlayer::stateChanged, this, &AreaSource::stateChanged, Qt::QueuedConnection);
    MovieSourceFFmpeg::followProjectAudio(this, true);
    // Silent from the outset. putVolume() declines until the clip is loaded, and previewReady()
    // then sets the real level.
    m_player->setVolume(0);
    m_player->setLinkOpenTimeout(kovra::mediaOpenTimeoutMs);
    // Comes last, when the frame handler, the connections, the volume and the link timeout are in
    // place for whatever the opening brings.
    m_player->setMedia(fileName());
}

// Turns an opened file into a usable clip, but not yet a startable one: start() still waits for
// the preview requested here. A repeated report on a loaded clip is ignored.
void MovieSourceWMF::loadingComplete()
{
    if (!m_player || isLoaded())
        return;
    const qint64 duration = m_player->duration();
    setSeekable(duration > 0);
    // A stop of -1 means none was chosen. With a duration of 60000 both -1 and a kept stop of
    // 90000 become 60000, while 30000 stays.
    if (m_movieParameter->stopPosition() == -1 || m_movieParameter->stopPosition() > duration)
        m_movieParameter->setStopPosition(duration);
    // Set on the player directly, because this class's own setters go through isSeekable(), which
    // is still false before the base class has been told of the loading.
    m_player->setStartPosition(qMax<qint64>(0, m_movieParameter->startPosition()));
    m_player->setStopPosition(m_movieParameter->stopPosition());
    kMsg() << "Movie WMF loaded: " + fileName();
    BaseMovieSource::loadingComplete();
    // The preview comes from the middle; the clip then waits at its start.
    m_previewPending = true;
    // A movie of 60000 ms is asked for its picture at 30000; one without a known length, at 0.
    m_player->requestPreview(duration > 0 ? duration / 2 : 0, QSize());
    m_movieParameter->refreshEditors();
}

// Ends the loading phase. The flag lets one picture through per request, so a late or second one
// can't seek a clip that is already in use.
void MovieSourceWMF::previewReady(const QImage &image)
{
    if (!m_player || !m_previewPending)
        return;
    m_previewPending = false;
    setPreviewImage(image, false);
    kMsg() << "The preview frame is ready.";
    m_movieParameter->refreshEditors();
    // The preview left the player in the middle of the movie.
    m_player->seek(qMax<qint64>(0, m_movieParameter->startPosition()));
    putVolume();
    if (m_context)
        m_context->updateCanvas();
    // A start asked for while loading.
    if (m_startPending) {
        // Cleared before the call, so the wish is used up once. The reason first given was not
        // kept; Mixer is neither Sync nor Auto, so start() applies the resume mode.
        m_startPending = false;
        start(ActionReason::Mixer);
    }
}

void MovieSourceWMF::loadingFailed()
{
    // A corrupt file may report twice (an error, then invalid media).
    if (m_failReported)
        return;
    m_failReported = true;
    // A deck that waits for the clip goes on, also while a failure box is up.
    if (m_startPending && ownerDeck())
        QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection, Q_ARG(ActionReason::Type, ActionReason::Auto));
    BaseMovieSource::loadingFailed();
    if (m_player) {
        unload();
        m_movieParameter->refreshEditors();
    }
}

// Safe to call without a player, when only the base class acts. The order below matters, since the
// player thread uses this object until the player is deleted.
void MovieSourceWMF::unload()
{
    BaseMovieSource::unload();
    if (!m_player)
        return;
    // This stops new signals, but calls already queued may still arrive; that is why the slots
    // test m_player for null.
    disconnect(m_player, nullptr, this, nullptr);
    MovieSourceFFmpeg::followProjectAudio(this, false);
    // The GL names were made in the player thread's context and are given back there, while that
    // thread still exists.
    m_player->runInThread([this] { releaseGL(); });
    // Returns once the player thread has ended.
    delete m_player;
    m_player = nullptr;
    m_startPending = false;
    setGLReady(false);
}

// Player thread.

void MovieSourceWMF::drawFrame(QPainterVideoSurface *surface, qint64 startMs)
{
    const QSize size = surface->frameSize();
    if (size.isEmpty())
        return;
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    // m_textureSize starts out invalid, so the first real frame always builds the textures; later
    // ones do so only on a change, say from 1920x1080 to 1280x720.
    if (size != m_textureSize) {
        // The render loop must not sample textures while they are replaced.
        QMutexLocker render(m_context ? m_context->renderMutex() : nullptr);
        if (m_textures[0])
            gl->glDeleteTextures(3, m_textures);
        // Made once and kept over size changes, since the texture is attached anew for each frame.
        if (!m_framebuffer)
            gl->glGenFramebuffers(1, &m_framebuffer);
        gl->glGenTextures(3, m_textures);
        for (uint t : m_textures)
            allocateFrameTexture(gl, t, size);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
        m_textureSize = size;
        // The size and the ready flag are main thread state, so they are posted there, and only
        // after the textures exist.
        QMetaObject::invokeMethod(this, [this, size] {
            setFrameSize(size);
            setGLReady(true);
        }, Qt::QueuedConnection);
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    // The write texture may be another one for each frame, so it is looked up and attached every
    // time.
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, writeTexture(), 0);
    gl->glViewport(0, 0, size.width(), size.height());
    surface->paint(nullptr, QRectF(QPointF(0, 0), QSizeF(size)));
    // Unbound before publishing, so that later drawing in this thread doesn't land in a texture
    // already handed over.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    publishFrame(startMs);
}

// Runs in the player thread. The lock keeps the render loop from sampling textures that are being
// deleted; without a work context the mutex is null and QMutexLocker locks nothing.
void MovieSourceWMF::releaseGL()
{
    QMutexLocker render(m_context ? m_context->renderMutex() : nullptr);
    setStaticTexture(0);
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return;
    QOpenGLFunctions *gl = context->functions();
    if (m_textures[0])
        gl->glDeleteTextures(3, m_textures);
    if (m_framebuffer)
        gl->glDeleteFramebuffers(1, &m_framebuffer);
    // With the names and the size reset, the first frame after another load() builds everything
    // again.
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
    m_framebuffer = 0;
    m_textureSize = QSize();
}

// Main thread.

void MovieSourceWMF::frameReady()
{
    if (!m_player)
        return;
    activityTimerAction();
    emit timecodeChange(statusText());
    if (m_context)
        m_context->updateCanvas();
}

void MovieSourceWMF::playingEnd()
{
    if (!m_player)
        return;
    kMsg() << "MovieSourceWMF: the stop position is reached";
    // The player goes back to the start by itself; a deck ends the clip there.
    if (deckEndsClip())
        stop(ActionReason::Auto);
}

// A failed clip is ended at once, a clip still loading or awaiting its preview only has the wish
// noted, and a ready one is placed by its resume mode and then played.
void MovieSourceWMF::start(ActionReason::Type reason)
{
    if (closing())
        return;
    if (isLoadFailed()) {
        endFailedClip(reason);
        return;
    }
    if (!m_player)
        return;
    if (!isLoaded() || m_previewPending) {
        m_startPending = true;
        return;
    }
    // Read before the base class is started, because isPlaying() also depends on the base class's
    // state.
    const bool wasPlaying = isPlaying();
    AreaSource::start(reason);
    // A Sync start never moves the clip, nor does an Auto start of one already playing. A User
    // start of a playing FromBeginning clip does jump back. For RandomPosition only a playing clip
    // is moved, since stop() has already picked a place for a stopped one.
    if (reason != ActionReason::Sync && (!wasPlaying || reason != ActionReason::Auto)) {
        if (resumeMode() == FromBeginning && m_movieParameter->startPosition() != position())
            toStart(reason);
        else if (resumeMode() == RandomPosition && wasPlaying)
            toRandom();
    }
    m_player->play();
    putVolume();
}

// Pauses the player and, unless the source is closing, places the clip for its next start. After a
// failed load there is no player, so only the base class is told.
void MovieSourceWMF::stop(ActionReason::Type reason)
{
    if (isLoadFailed()) {
        AreaSource::stop(reason);
        return;
    }
    if (!m_player || !isLoaded())
        return;
    // A loaded clip may still be waiting for its preview; a start noted in that time is withdrawn
    // here.
    m_startPending = false;
    m_player->pause();
    AreaSource::stop(reason);
    if (closing())
        return;
    // In other resume modes the clip stays where it was paused.
    if (resumeMode() == FromBeginning)
        m_player->seek(qMax<qint64>(0, m_movieParameter->startPosition()));
    else if (resumeMode() == RandomPosition)
        toRandom();
}

// Unlike stop(), this leaves the position alone whatever the resume mode, so unpause() goes on
// from the same place.
void MovieSourceWMF::pause()
{
    if (!m_player)
        return;
    AreaSource::stop(ActionReason::User);
    m_player->pause();
}

void MovieSourceWMF::unpause()
{
    if (!m_player)
        return;
    AreaSource::start(ActionReason::User);
    m_player->play();
    putVolume();
}

// The base class is told in any case; the player moves only once loaded. A negative start counts
// as 0.
void MovieSourceWMF::toStart(ActionReason::Type reason)
{
    AreaSource::toStart(reason);
    if (m_player && isLoaded())
        m_player->seek(qMax<qint64>(0, m_movieParameter->startPosition()));
}

// Draws from the player's own range, which has been limited to the media, rather than from the
// parameter's.
void MovieSourceWMF::toRandom()
{
    if (m_player && isLoaded())
        m_player->seek(randomPosition(m_player->startPosition(), m_player->stopPosition()));
}

void MovieSourceWMF::seek(qint64 ms)
{
    if (m_player && isSeekable())
        m_player->seek(ms);
}

// The percentage is of the play range, not of the whole media: with a range of 10000 to 50000, 25
// gives 10000 + 40000 * 0.25 = 20000.
void MovieSourceWMF::seekPercent(float percent)
{
    if (!m_player)
        return;
    const qint64 start = m_player->startPosition(), stop = m_player->stopPosition();
    seek(kovra::clampToInt<qint64>(double(start) + double(stop - start) * double(percent) / 100.0));
}

// Before loading the player is left alone, as loadingComplete() takes the start from the
// parameter. The signal goes out either way.
void MovieSourceWMF::setStartPosition(qint64 ms)
{
    if (m_player && isSeekable())
        m_player->setStartPosition(qMax<qint64>(ms, 0));
    emit stateChanged();
}

void MovieSourceWMF::setStopPosition(qint64 ms)
{
    // A stop of 90000 in a movie of 60000 ms is passed on as 60000.
    if (m_player && isSeekable())
        m_player->setStopPosition(qMin(ms, m_player->duration()));
    emit stateChanged();
}

void MovieSourceWMF::putVolume()
{
    if (!m_player || closing() || !isLoaded())
        return;
    // The player takes whole percent: a media volume of 0.5 becomes 50.
    m_player->setVolume(qRound(MovieSourceFFmpeg::mediaVolume(this, m_movieParameter->volume()) * 100.0));
}

// Answers.

float MovieSourceWMF::frameRate() const
{
    return m_player ? m_player->frameRate() : 0.0f;
}

bool MovieSourceWMF::hasAudio() const
{
    return m_player && m_player->hasAudio();
}

// Without a player the answer is yes, so a source not loaded yet still counts as video; hasAudio()
// answers no in that case.
bool MovieSourceWMF::hasVideo() const
{
    return !m_player || m_player->hasVideo();
}

qint64 MovieSourceWMF::position() const
{
    return m_player ? m_player->position() : 0;
}

// Both the player and the base class must be playing. A failed clip has no player, so the base
// class's state alone decides.
bool MovieSourceWMF::isPlaying() const
{
    if (isLoadFailed())
        return AreaSource::isPlaying();
    return m_player && m_player->state() == QtPlayer::Playing && AreaSource::isPlaying();
}

// Stricter than having a player: media without a known length, duration 0, can't be sought even
// when loaded.
bool MovieSourceWMF::isSeekable() const
{
    return m_player && isLoaded() && m_player->duration() > 0;
}

qint64 MovieSourceWMF::mediaDuration() const
{
    return m_player ? m_player->duration() : 0;
}

// The length of the range, so 10000 to 50000 gives 40000; 0 when the clip isn't seekable.
qint64 MovieSourceWMF::playDuration() const
{
    if (!isSeekable())
        return 0;
    return m_player->stopPosition() - m_player->startPosition();
}

QString MovieSourceWMF::statusText() const
{
    if (!m_player || !isLoaded())
        return QStringLiteral("--:--:--");
    return formatTimecode(position(), false, true, false) + QStringLiteral(" / ")
           + formatTimecode(mediaDuration(), false, true, false);
}

QString MovieSourceWMF::infoText() const
{
    // The last line is the folder that holds the file, not the file's own name.
    return QStringLiteral("Movie (system player)\n%1 x %2, %3 fps, %4\n%5")
        .arg(frameSize().width())
        .arg(frameSize().height())
        .arg(double(frameRate()), 0, 'f', 2)
        .arg(hasAudio() ? QStringLiteral("audio") : QStringLiteral("no audio"))
        .arg(QFileInfo(fileName()).absolutePath());
}
