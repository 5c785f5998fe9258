/*
 * Plays a movie or live input through an AVPlayer and hands its decoded frames to the render loop
 * as textures. load() builds the player, its clock and a Renderer; the player's queued signals
 * then lead to loadingComplete() or loadingFailed(), while the decoder thread draws in
 * renderFrame() and hands over in publishDrawn(). Load end and first frame come in either order,
 * so a start that is too early is remembered in m_startPending under m_startMutex. m_drawMutex
 * guards drawing and the held last frame; locks are taken in the order render mutex, GL gate, draw
 * mutex. unload() joins the decoder thread before the renderer and clock go.
 */
#include "sources/moviesourceffmpeg.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include "app/startupvalues.h"
#include "core/lograte.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "core/performancetimer.h"
#include "params/selectorparameter.h"
#include "platform/avplayer/avplayer.h"
#include "platform/avplayer/openglvideo.h"
#include "platform/avplayer/videoframe.h"
#include "platform/avplayer/videoframeextractor.h"
#include "platform/avplayer/videoframeuploader.h"
#include "platform/avplayer/videorenderer.h"
#include "render/clockcontroller.h"
#include "platform/glcontext/glgate.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/movieparameter.h"
#include "sources/sourcesfactory.h"
#include "sources/syncitems.h"

using kovra::av::AVPlayer;
using kovra::av::VideoFrame;

namespace {

// Empty until setClockFactory() is called; load() then looks for a clock controller instead.
MovieSourceFFmpeg::ClockFactory &clockFactory()
{
    static MovieSourceFFmpeg::ClockFactory factory;
    return factory;
}

struct ProjectAudio
{
    std::function<double()> gain;
    // The project may go before the sources it notifies.
    QPointer<QObject> notifier;
};

ProjectAudio &projectAudio()
{
    static ProjectAudio audio;
    return audio;
}

// Full gain while no project has installed its function.
double projectGain()
{
    const auto &a = projectAudio();
    return a.gain ? a.gain() : 1.0;
}

// Finds a parameter by its name, skipping null entries. The first match wins, and null means that
// there is none.
Parameter *parameterNamed(AreaSource *source, const QString &name)
{
    for (Parameter *p : source->parameters())
        if (p && p->name() == name)
            return p;
    return nullptr;
}

// Together they limit the wait for the player's pause in unload() to 15 * 10 = 150 ms.
constexpr int kUnloadWaits = 15;
constexpr int kUnloadWaitMs = 10;
// The ends and starts of a looping clip, at most one line a second each.
kovra::LogRate &loopTraceRate()
{
    static kovra::LogRate rate(1000);
    return rate;
}

} // namespace

// Hands the player's frames to the source, in the decoder thread.
class MovieSourceFFmpeg::Renderer : public kovra::av::VideoRenderer
{
public:
    // Holds a plain pointer to its source. That is enough because unload() destroys the player,
    // which calls the renderer, before it resets the renderer.
    explicit Renderer(MovieSourceFFmpeg *source) : m_source(source) {}
    bool receive(const VideoFrame &frame) override
    {
        m_source->renderFrame(frame);
        return true;
    }
    // Called in the decoder thread as it ends, while its GL context can still delete the objects.
    void releaseGL() override { m_source->releaseDecoderGL(); }

private:
    MovieSourceFFmpeg *m_source;
};

// Takes effect at the next load(); players that already run keep their clock.
void MovieSourceFFmpeg::setClockFactory(ClockFactory factory)
{
    clockFactory() = std::move(factory);
}

// Set it before sources load: load() connects them to the notifier that is known then. The gain
// function is asked afresh at each volume computation.
void MovieSourceFFmpeg::setProjectAudio(std::function<double()> gain, QObject *notifier)
{
    projectAudio().gain = std::move(gain);
    projectAudio().notifier = notifier;
}

// With 8 cores: setting 0 gives 4 threads, setting 3 gives 3, and setting 12 is cut to 7, leaving
// one core free. With 3 cores and no setting, 3 / 2 is below 2, so one thread is used. A single
// core gets no entry.
QVariantHash MovieSourceFFmpeg::codecOptions(int idealThreads, int setting)
{
    QVariantHash codec;
    if (idealThreads <= 1)
        return codec;
    uint threads;
    if (setting > 0)
        threads = uint(qMin(setting, idealThreads - 1));
    else
        threads = idealThreads / 2 >= 2 ? uint(idealThreads / 2) : 1u;
    codec.insert(QStringLiteral("threads"), threads);
    return codec;
}

// An empty id is replaced by a fresh UUID, so that each source can be told apart by its id.
MovieSourceFFmpeg::MovieSourceFFmpeg(WorkContext *context, const QString &path, const QString &id,
                                     const Options &options)
    : BaseMovieSource(context, path, id.isEmpty() ? QUuid::createUuid().toString() : id, options)
    , m_options(options)
{
    // Frames can travel in queued signals only when their type is registered with Qt.
    qRegisterMetaType<VideoFrame>();
    setPreviewPending(true);
    m_movieParameter = newMovieParameter(QStringLiteral("Video (FFmpeg)"));
    // Inserted after the caller's options, so it replaces an "avcodec" entry among them.
    // setOptions() merges further keys into it.
    m_options.insert(QStringLiteral("avcodec"),
                     codecOptions(QThread::idealThreadCount(), kovra::decoderThreadCount));
    m_options.insert(QStringLiteral("avformat"), QVariantHash());
}

MovieSourceFFmpeg::~MovieSourceFFmpeg()
{
    kMsg() << "MovieSourceFFmpeg::~MovieSourceFFmpeg()";
    // Has to run here and not in the base destructor, where the virtual unload() would no longer
    // reach this class and the player would remain.
    closePlayerSource(m_movieParameter);
}

// Merges one level deep: stored avcodec {threads: 4} with a given {threads: 2, x: 1} becomes
// {threads: 2, x: 1}, while keys not given stay. Other values are replaced whole. The player
// receives the result in configurePlayer(), so a change counts from the next load.
void MovieSourceFFmpeg::setOptions(const Options &options)
{
    for (auto it = options.constBegin(); it != options.constEnd(); ++it) {
        auto stored = m_options.find(it.key());
        if (stored == m_options.end()) {
            m_options.insert(it.key(), it.value());
            continue;
        }
        const bool bothHashes = (stored->userType() == QMetaType::QVariantHash
                                 || stored->userType() == QMetaType::QVariantMap)
                                && (it->userType() == QMetaType::QVariantHash
                                    || it->userType() == QMetaType::QVariantMap);
        if (!bothHashes) {
            *stored = it.value();
            continue;
        }
        // A map is copied into a hash entry by entry, so that both kinds merge in the same way.
        auto toHash = [](const QVariant &v) {
            if (v.userType() == QMetaType::QVariantHash)
                return v.toHash();
            QVariantHash h;
            const QVariantMap m = v.toMap();
            for (auto i = m.constBegin(); i != m.constEnd(); ++i)
                h.insert(i.key(), i.value());
            return h;
        };
        QVariantHash merged = toHash(*stored);
        const QVariantHash given = toHash(it.value());
        for (auto i = given.constBegin(); i != given.constEnd(); ++i)
            merged.insert(i.key(), i.value());
        *stored = merged;
    }
}

SyncItemBase *MovieSourceFFmpeg::createSyncItem(SyncDeviceBase *device)
{
    return new VideoFFmpegSyncItem(device, this);
}

// State queries.

bool MovieSourceFFmpeg::isUsable() const
{
    // Both conditions are needed: the load's end arrives through the event loop and the first
    // frame from the decoder thread, in either order.
    return m_player && isLoaded() && m_firstFrameReady;
}

// Zero while there is no player, so callers have to test the rate before dividing by it.
float MovieSourceFFmpeg::frameRate() const
{
    return m_player ? float(m_player->statistics().video.frameRate) : 0.0f;
}

qint64 MovieSourceFFmpeg::position() const
{
    if (!isSeekable())
        return AreaSource::position();
    // While the last frame is held the player may already have moved to the start or a random
    // place; the reported position stays with the picture on screen.
    if (m_lastFrameLocked)
        return m_lockedPosition;
    return m_player->position();
}

// The decoder's name and the kind of its last frame decide together. A listed name gives 3 with
// GPU frames and 2 without; another name gives 2 or 1. The built-in FFmpeg decoder with frames in
// memory is therefore 1.
int MovieSourceFFmpeg::decoderKind() const
{
    static const QStringList hardware = {QStringLiteral("DXVA"), QStringLiteral("DX11VA"),
                                         QStringLiteral("GLA"),  QStringLiteral("CUDA"),
                                         QStringLiteral("VDA"),  QStringLiteral("VAAPI"),
                                         QStringLiteral("VIDEOTOOLBOX")};
    const QString name = m_player ? m_player->statistics().video.decoder.toUpper() : QString();
    if (hardware.contains(name))
        return m_gpuFrame ? 3 : 2;
    return m_gpuFrame ? 2 : 1;
}

// Three parts: the base's text, a line such as "H264 1920x1080 25.00 fps, audio, no alpha", and
// the file's folder. The place numbers in the pattern follow the order of the arg() calls, which
// is why the codec is %5.
QString MovieSourceFFmpeg::infoText() const
{
    if (!m_player)
        return QString();
    const kovra::av::Statistics st = m_player->statistics();
    const QChar blank = QLatin1Char(' ');
    return QStringLiteral("%1\n%5 %2x%3 %4 fps, %6, %7\n%8")
        .arg(AreaSource::infoText(), 0, blank)
        .arg(st.video.width, 0, 10, blank)
        .arg(st.video.height, 0, 10, blank)
        .arg(st.video.frameRate, 0, 'f', 2, blank)
        .arg(st.video.codec.toUpper(), 0, blank)
        .arg(hasAudio() ? QStringLiteral("audio") : QStringLiteral("no audio"), 0, blank)
        .arg(st.video.hasAlpha ? QStringLiteral("alpha") : QStringLiteral("no alpha"), 0, blank)
        .arg(QFileInfo(fileName()).absolutePath(), 0, blank);
}

// Makes no textures: they are created in the decoder's context by initGLResources() when the first
// frame arrives.
void MovieSourceFFmpeg::setupGL(QOpenGLContext *context)
{
    if (!context)
        return;
    if (m_context)
        m_context->toCanvasGLContext();
    setGLReady(true);
}

// Loading.

void MovieSourceFFmpeg::load()
{
    // Recorded before opening, so that changedSinceFailure() can compare later. Size -1 stands for
    // a missing file, and any file that appears there afterwards counts as changed.
    const QFileInfo file(fileName());
    m_openedSize = file.exists() ? file.size() : -1;
    m_openedModified = file.exists() ? file.lastModified() : QDateTime();
    if (!beginPlayerLoad(QStringLiteral("Movie")))
        return;
    if (m_context)
        m_context->toCanvasGLContext();
    m_player = new AVPlayer(this);

    // An installed factory comes first, then the existing controller. With neither the clock stays
    // null and the player keeps its own time.
    MediaClockBase *clock = nullptr;
    if (clockFactory())
        clock = clockFactory()();
    else if (VSyncBasedClockController *controller = VSyncBasedClockController::existing())
        clock = controller->createClock();
    else
        kWarn() << "No clock controller: the movie" << fileName() << "runs on its own clock";
    // The base owns the clock and the player merely uses it, so unload() deletes the player first.
    setMediaClock(clock);
    m_player->setMasterClock(clock);

    m_renderer = std::make_unique<Renderer>(this);
    m_player->setRenderer(m_renderer.get());
    setFlip(false, false);

    // Lets project volume and mute changes reach putVolume() until unload() cuts the connection
    // again.
    followProjectAudio(this, true);
    // The decoder's context and surface are made here, on the main thread,
    // before any decoder thread runs: the decoder never waits for this
    // thread, so this thread may wait for the decoder.
    m_player->setRenderContext(m_context ? m_context->sharedContext() : nullptr);
    configurePlayer();
    // Comes last, so that the renderer, the connections and the options are in place before the
    // player reports anything.
    m_player->play();
}

void MovieSourceFFmpeg::configurePlayer()
{
    // The end of the range is handled in the decoder thread, before the
    // player wraps, so that a clip that plays once can pause there.
    connect(m_player, &AVPlayer::stopPositionReached, this, &MovieSourceFFmpeg::stopPositionReached,
            Qt::DirectConnection);
    // Queued, unlike the stop signal above: these slots touch source state and the panel, so they
    // run in the source's own thread.
    connect(m_player, &AVPlayer::startPositionReached, this, &MovieSourceFFmpeg::startPositionReached,
            Qt::QueuedConnection);
    connect(m_player, &AVPlayer::loaded, this, &MovieSourceFFmpeg::loadingComplete, Qt::QueuedConnection);
    connect(m_player, &AVPlayer::loadFailed, this, &MovieSourceFFmpeg::loadingFailed, Qt::QueuedConnection);
    connect(m_player, &AVPlayer::positionChanged, this, &MovieSourceFFmpeg::positionChanged,
            Qt::QueuedConnection);
    connect(m_player, &AVPlayer::paused, this, &AreaSource::stateChanged);
    connect(m_player, &AVPlayer::stopped, this, &AreaSource::stateChanged);
    m_player->setFile(mediaUrl());
    m_player->setOptionsForFormat(m_options);
    m_player->setOptionsForVideoCodec(m_options);
    m_player->setOptionsForAudioCodec(m_options);
    // A source without a context counts as allowed to use the GPU.
    const bool gpu = !m_context || m_context->gpuAcceleration();
    // Listed in order of preference, with FFmpeg's software decoder last as the fallback for media
    // that the others refuse.
    if (gpu)
        m_player->setVideoDecoderPriority({QStringLiteral("GLA"), QStringLiteral("VAAPI"),
                                           QStringLiteral("DX11VA"), QStringLiteral("DXVA"),
                                           QStringLiteral("FFmpeg")});
    else
        m_player->setVideoDecoderPriority({QStringLiteral("GLA"), QStringLiteral("FFmpeg")});
    // A live input starts by itself; a file waits for loadingComplete() to set its range.
    m_player->setAutoStart(isLiveInput());
    m_player->setOpenTimeout(kovra::mediaOpenTimeoutMs);
    m_player->setReadTimeout(kovra::mediaReadTimeoutMs);
    setPlayerLooping(200);
}

// Gives the new player the stored range and start frame, marks the source loaded and then lets a
// waiting start through. The first test also drops a queued signal delivered after unload() or a
// second time.
void MovieSourceFFmpeg::loadingComplete()
{
    if (!m_player || isLoaded())
        return;
    m_retrying = false;
    QThread::msleep(20);
    const kovra::av::Statistics st = m_player->statistics();
    setFrameSize(QSize(st.video.width, st.video.height));
    const bool seekable = m_player->isSeekable();
    kMsg() << "Media " + fileName() + " is " + (seekable ? "seekable" : "not seekable.");
    setSeekable(seekable);
    bool seeked = false;
    // An open stop of -1 becomes the real duration, so a 60000 ms file gets the range 0 to 60000.
    // The values then go to the player, which is new and does not know them yet.
    if (seekable && m_player->duration() > 0) {
        if (m_movieParameter->stopPosition() == -1)
            m_movieParameter->setStopPosition(m_player->duration());
        setStartPosition(m_movieParameter->startPosition());
        setStopPosition(m_movieParameter->stopPosition());
        if (m_movieParameter->startPosition() >= 0) {
            m_player->seek(m_movieParameter->startPosition());
            seeked = true;
            QThread::msleep(50);
        }
    }
    m_player->setMasterVideo(true);
    // A seek shows the frame it lands on; otherwise ask for the first one.
    if (!isLiveInput() && !seeked)
        m_player->playNextFrame();
    if (m_previewWanted)
        extractPreview();
    // Sets the loaded flag that putVolume() tests, so the volume cannot be set any earlier.
    BaseMovieSource::loadingComplete();
    putVolume();
    m_movieParameter->refreshEditors();
    // A start that came after the first frame but before the load ended.
    bool startNow;
    {
        // The flag is taken under the mutex that renderFrame() uses for the same hand-over, so a
        // waiting start is queued by one side and not by both. If the first frame is still to
        // come, the flag stays for renderFrame().
        QMutexLocker lock(&m_startMutex);
        startNow = m_startPending && m_firstFrameReady;
        if (startNow)
            m_startPending = false;
    }
    if (startNow)
        QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection,
                                  Q_ARG(ActionReason::Type, ActionReason::Mixer));
    onLoaded();
}

// The pending flag is only read here; the unload() at the end clears it. The queued start runs in
// the event loop, possibly that of the failure box, when the failure flag is already set, and so
// takes the failed branch of start().
void MovieSourceFFmpeg::loadingFailed()
{
    bool wanted;
    {
        QMutexLocker lock(&m_startMutex);
        wanted = m_startPending;
    }
    // A deck that waits for the clip goes on, also while a failure box is up.
    if (wanted && ownerDeck())
        QMetaObject::invokeMethod(this, "start", Qt::QueuedConnection,
                                  Q_ARG(ActionReason::Type, ActionReason::Auto));
    endFailedPlayerLoad(QStringLiteral("Movie"));
}

void MovieSourceFFmpeg::unload()
{
    // Takes down in order of use: pause, cut the signals, drop the extractor, join the decoder,
    // then free the renderer and clock it used. Resetting the flags afterwards prepares a new
    // load(), and without a player this part is all that remains.
    kMsg() << "MovieSourceFFmpeg::unload";
    BaseMovieSource::unload();
    if (m_player) {
        m_player->pause(true);
        followProjectAudio(this, false);
        // Cut in both directions, so that nothing the closing player emits starts new work here.
        // Calls already queued still arrive, which is why the slots test m_player.
        disconnect(this, nullptr, m_player, nullptr);
        disconnect(m_player, nullptr, this, nullptr);
        // Waits for the pause to take effect but gives up after 150 ms, so a stuck player cannot
        // hold the calling thread here.
        for (int i = 0; i < kUnloadWaits && !m_player->isPaused(); ++i)
            QThread::msleep(kUnloadWaitMs);
        delete m_extractor;
        m_extractor = nullptr;
        // Joins the decoder thread, which frees its GL objects on its way out.
        m_player->unload();
        delete m_player;
        m_player = nullptr;
    }
    // After the player, since its threads call the renderer until they are joined.
    m_renderer.reset();
    deleteMediaClock();
    setGLReady(false);
    m_glResourcesReady = false;
    m_firstFrameReady = false;
    m_lastFrameLocked = false;
    m_frameWhileLocked = false;
    m_dataEnded = false;
    // The decoder thread is gone, but a start pending from this load must not fire for the next
    // one.
    QMutexLocker lock(&m_startMutex);
    m_startPending = false;
}

// Playback.

void MovieSourceFFmpeg::start(ActionReason::Type reason)
{
    // Decides among four cases: a failed clip, one whose data ran out, one not ready yet, and one
    // that can play now. The first two may reload, which is asynchronous, so they usually end in
    // the pending case and start() is called again later.
    kMsg() << "MovieSourceFFmpeg::start reason:" << int(reason);
    if (closing())
        return;
    if (isLoadFailed()) {
        // A file that changed gets one new attempt per start. If that attempt fails,
        // loadingFailed() queues another start in a deck; m_retrying is then still true and leads
        // to endFailedClip() instead of an endless reload.
        if (m_retrying || !changedSinceFailure()) {
            m_retrying = false;
            endFailedClip(reason);
            return;
        }
        kMsg() << "Movie loading again, its file changed:" + fileName();
        m_retrying = true;
        unload();
        load();
        if (isLoadFailed() || !m_player) {
            endFailedClip(reason);
            return;
        }
    }
    if (!m_player)
        return;
    if (m_dataEnded) {
        // Its data ended where the player cannot wrap: it opens again.
        kMsg() << "Movie loading again:" + fileName();
        unload();
        load();
        if (!m_player)
            return;
    }
    {
        QMutexLocker lock(&m_startMutex);
        // Tested under the mutex that renderFrame() holds while it sets the first-frame flag.
        // Otherwise the frame could arrive between the test and the mark, and the start would be
        // lost.
        if (!isLoaded() || !m_firstFrameReady) {
            m_startPending = true;
            return;
        }
    }
    // Not quiet: a frame decoded while the old one was held, such as the start frame sought after
    // a stop, is shown at once.
    unlockLastFrame(false);
    startPlayback(reason);
}

void MovieSourceFFmpeg::stop(ActionReason::Type reason)
{
    kMsg() << "MovieSourceFFmpeg::stop";
    // A failed clip has no player; only the time line started by endFailedClip() has to end.
    if (isLoadFailed()) {
        AreaSource::stop(reason);
        return;
    }
    if (!isUsable())
        return;
    // The player stops first, so that it does not run on while the time line and the next position
    // are settled.
    m_player->pause(true);
    AreaSource::stop(reason);
    if (!closing())
        afterStopState();
    putVolume();
}

bool MovieSourceFFmpeg::isPlaying() const
{
    // A failed clip counts as playing while its time line runs, so the deck waits for the failure
    // picture to end.
    return isLoadFailed() ? AreaSource::isPlaying() : BaseMovieSource::isPlaying();
}

// Size and modification time are enough here: a file replaced by one of another size, or rewritten
// later, is tried again. A live input has no file to compare.
bool MovieSourceFFmpeg::changedSinceFailure() const
{
    if (isLiveInput())
        return false;
    const QFileInfo file(fileName());
    return file.exists() && (file.size() != m_openedSize || file.lastModified() != m_openedModified);
}

// Moves a stopped clip to where its next start begins, so that the frame is decoded in advance.
// FromLastPosition needs no move.
void MovieSourceFFmpeg::afterStopState()
{
    kMsg() << "MovieSourceFFmpeg::afterStopState";
    switch (resumeMode()) {
    case FromBeginning:
        sendSync(SyncPacket::TOBEGIN, 0);
        // On air the current picture is held before the seek; otherwise the audience would see the
        // jump to the next start frame.
        if (m_onAir)
            lockLastFrame();
        kMsg() << "player seek to start:" << m_movieParameter->startPosition();
        m_player->seek(m_movieParameter->startPosition());
        break;
    case RandomPosition: {
        const qint64 to = randomPosition(m_player->startPosition(), m_player->stopPosition());
        if (m_onAir)
            lockLastFrame();
        m_player->seek(to);
        break;
    }
    default:
        break;
    }
}

void MovieSourceFFmpeg::pause()
{
    kMsg() << "MovieSourceFFmpeg::pause";
    pausePlayback();
}

void MovieSourceFFmpeg::unpause()
{
    kMsg() << "MovieSourceFFmpeg::unpause";
    if (!m_player)
        return;
    kMsg() << "unlockLastFrame:" << bool(m_lastFrameLocked);
    // Drops the hold without publishing the waiting frame, since the resumed player delivers new
    // ones right away.
    m_lastFrameLocked = false;
    m_frameWhileLocked = false;
    resumePlayback();
}

void MovieSourceFFmpeg::toStart(ActionReason::Type reason)
{
    kMsg() << "MovieSourceFFmpeg::toStart";
    // The time line goes back even when the player is not usable yet.
    AreaSource::toStart(reason);
    if (!isUsable())
        return;
    sendSync(SyncPacket::TOBEGIN, 0);
    // Quiet, because a frame withheld so far belongs to the old position; the picture that the
    // seek lands on follows.
    unlockLastFrame(true);
    m_player->seek(m_movieParameter->startPosition());
}

void MovieSourceFFmpeg::toRandom()
{
    kMsg() << "MovieSourceFFmpeg::toRandom";
    if (!isUsable())
        return;
    unlockLastFrame(true);
    m_player->seek(randomPosition(m_player->startPosition(), m_player->stopPosition()));
}

void MovieSourceFFmpeg::seek(qint64 ms)
{
    kMsg() << "MovieSourceFFmpeg::seek:" << ms;
    kMsg() << "unlockLastFrame:" << bool(m_lastFrameLocked);
    // Released before the seek, or publishDrawn() would withhold the frame the seek produces.
    m_lastFrameLocked = false;
    m_frameWhileLocked = false;
    if (isSeekable() && isUsable()) {
        m_player->seek(ms);
        sendSync(SyncPacket::SEEK, ms);
    }
}

void MovieSourceFFmpeg::setStartPosition(qint64 ms)
{
    kMsg() << "MovieSourceFFmpeg::setStartPosition:" << ms;
    if (isSeekable()) {
        // Negative values become 0. A paused player that is now outside the range is brought back
        // by rewindIfOutside().
        m_player->setStartPosition(qMax<qint64>(ms, 0));
        rewindIfOutside();
    }
    emit stateChanged();
}

void MovieSourceFFmpeg::setStopPosition(qint64 ms)
{
    kMsg() << "MovieSourceFFmpeg::setStopPosition:" << ms;
    if (isSeekable()) {
        // Limited to the media's length: 90000 on a 60000 ms file gives 60000. loadingComplete()
        // has replaced an open end of -1 before it calls this.
        m_player->setStopPosition(qMin(ms, m_player->duration()));
        rewindIfOutside();
    }
    emit stateChanged();
}

void MovieSourceFFmpeg::stepForward()
{
    if (!isUsable())
        return;
    sendSync(SyncPacket::STEPFORWARD, 0);
    unlockLastFrame(true);
    m_player->stepForward();
}

void MovieSourceFFmpeg::stepBackward()
{
    if (!isUsable())
        return;
    unlockLastFrame(true);
    sendSync(SyncPacket::STEPBACKWARD, 0);
    m_player->stepBackward();
}

// The flag decides in afterStopState() whether a stop holds its last picture. Going off air
// releases a held one and shows the frame waiting behind it.
void MovieSourceFFmpeg::goToAir(bool isOnlineNow)
{
    m_onAir = isOnlineNow;
    kMsg() << (isOnlineNow ? "to ONLINE" : "to OFFLINE");
    if (!isOnlineNow)
        unlockLastFrame(false);
}

void MovieSourceFFmpeg::lockLastFrame()
{
    kMsg() << "lockLastFrame";
    // Read before the flag is set, because position() returns m_lockedPosition as soon as the lock
    // is on.
    m_lockedPosition = position();
    m_lastFrameLocked = true;
}

// Ends the hold and, unless quiet, publishes the frame that was drawn meanwhile. The caller may
// hold the render mutex but not the draw mutex, which is taken here.
void MovieSourceFFmpeg::unlockLastFrame(bool quiet)
{
    kMsg() << "unlockLastFrame:" << bool(m_lastFrameLocked);
    if (!m_lastFrameLocked)
        return;
    QMutexLocker draw(&m_drawMutex);
    m_lastFrameLocked = false;
    // The exchange comes first in the test, so a quiet release clears the mark too and a later
    // unlock does not show an outdated frame.
    if (!m_frameWhileLocked.exchange(false) || quiet)
        return;
    // The decoder finished the frame drawn while locked before it let go
    // of the draw lock; it only has to be handed over.
    publishFrame(0);
    // Suppose frame 8 was withheld and frame 9 is drawn but still waits in publishDrawn(). This
    // call hands over 9 and records 9, so the waiting call sees 9 >= 9 and returns.
    m_publishedGeneration = m_drawGeneration;
    QMetaObject::invokeMethod(this, "frameReady", Qt::QueuedConnection);
}

// Runs in the decoder thread through the direct connection, so it must neither stop the source nor
// wait for the main thread. It merely holds the picture and pauses; startPositionReached() or
// dataEnded() ends the clip afterwards.
void MovieSourceFFmpeg::stopPositionReached()
{
    kovra::msgRated(loopTraceRate(), id() + QLatin1String("stop"), [] { return QStringLiteral("stopPositionReached"); });
    // No wrap follows, so no start position to end the clip at.
    if (!m_player->isSeekable())
        QMetaObject::invokeMethod(this, "dataEnded", Qt::QueuedConnection);
    if (!deckEndsClip())
        return; // the player wraps to the start position by itself
    // The player still wraps to its start after this; holding first keeps the last picture on
    // screen instead of the first.
    if (behaviorAtEnd() == OnceStop)
        lockLastFrame();
    m_player->pause(true);
}

// The end of media that cannot seek back, delivered in the source's thread. The tests are repeated
// because the player may have been unloaded or replaced while the call was queued.
void MovieSourceFFmpeg::dataEnded()
{
    if (!m_player || m_player->isSeekable())
        return;
    kMsg() << "MovieSourceFFmpeg::dataEnded";
    // Tells the next start() to unload and open the media again, since this player has nothing
    // left to deliver.
    m_dataEnded = true;
    if (!AreaSource::isPlaying() || !deckEndsClip())
        return;
    stop(endOfClipReason());
}

// A clip started by the sync bus or the schedule ends with the Mixer reason, others with Auto.
ActionReason::Type MovieSourceFFmpeg::endOfClipReason() const
{
    const int last = startReason();
    return last == ActionReason::Sync || last == ActionReason::Schedule ? ActionReason::Mixer : ActionReason::Auto;
}

// Arrives after the player has wrapped to the start of its range. Either the clip ends here, as
// stopPositionReached() prepared, or playback goes on for the next round.
void MovieSourceFFmpeg::startPositionReached()
{
    kovra::msgRated(loopTraceRate(), id() + QLatin1String("start"),
                    [] { return QStringLiteral("MovieSourceFFmpeg::startPositionReached()"); });
    if (!m_player)
        return;
    QMutexLocker lock(m_sourceLock);
    // Taken again from the parameter, so the next round uses the range start stored there now.
    m_player->setStartPosition(m_movieParameter->startPosition());
    // A stopped clip that the player wraps again (one of a single frame
    // lands on its start at once) is stopped already: stopping it once more
    // would seek it and wrap it again, round after round.
    if (!AreaSource::isPlaying())
        return;
    // The deck moved on while the clip waited at its end (a crossfade that
    // finished first): it stops instead of playing on behind the deck.
    const DeckSource *deck = ownerDeck();
    const bool leftBehind = deck && deck->currentSource() != this;
    if (leftBehind || deckEndsClip()) {
        // Goes through the full stop(), so the resume mode, the held picture and the volume are
        // dealt with as in any other stop.
        stop(endOfClipReason());
    } else {
        m_player->pause(false);
    }
}

// The part of a new frame that belongs to the source's thread. The call is queued by the decoder,
// so the player may be gone when it arrives.
void MovieSourceFFmpeg::frameReady()
{
    QMutexLocker lock(m_sourceLock);
    if (!m_player)
        return;
    activityTimerAction();
    emit timecodeChange(statusText());
}

void MovieSourceFFmpeg::positionChanged(qint64 p)
{
    Q_UNUSED(p)
    emit timecodeChange(statusText());
}

void MovieSourceFFmpeg::putVolume()
{
    // Without an audio stream there is nothing to set. During closing the volume is left alone,
    // and before the load ends loadingComplete() calls this again.
    if (!m_player || closing() || !isLoaded() || !m_player->statistics().audio.present)
        return;
    m_player->setVolume(float(mediaVolume(this, m_movieParameter->volume())));
}

QObject *MovieSourceFFmpeg::projectAudioNotifier()
{
    return projectAudio().notifier;
}

// Connects by name because both ends are plain QObjects: the notifier needs volumeChanged() and
// audioMuteChanged(), the source a putVolume() slot. A wrong name shows up at run time, not when
// compiling. Call it once per source, since a second call would connect twice.
void MovieSourceFFmpeg::followProjectAudio(QObject *source, bool on)
{
    QObject *notifier = projectAudio().notifier;
    if (!notifier)
        return;
    if (!on) {
        disconnect(notifier, nullptr, source, nullptr);
        return;
    }
    connect(notifier, SIGNAL(volumeChanged()), source, SLOT(putVolume()));
    connect(notifier, SIGNAL(audioMuteChanged()), source, SLOT(putVolume()));
}

// Turns a volume in percent into the player's factor. Outside a deck, 50 at full gain gives 0.5.
// In a deck, 80 with fade 1, level 0.5, deck volume 1 and gain 1 gives 0.4.
double MovieSourceFFmpeg::mediaVolume(const AreaSource *source, double v)
{
    const double g = projectGain();
    DeckSource *deck = source->ownerDeck();
    if (!deck)
        return g * v / 100.0;
    if (deck->isMuted())
        return 0.0;
    double volume = source->fadeLevel() * (v * source->volumeLevel()) * deck->volume() * g / 100.0;
    // Mixers that take the deck: silent unless one of them shows it.
    bool shown = false;
    SourcesFactory *f = source->factory();
    // Fills `shown` as well: a deck that no mixer uses plays directly, while one used by mixers is
    // heard when one of them is shown.
    const QList<MixerSource *> mixers = f ? f->groupsUsing(deck, &shown) : QList<MixerSource *>();
    if (mixers.isEmpty())
        return volume;
    if (!shown)
        return 0.0;
    for (MixerSource *mixer : qAsConst(mixers)) {
        // Mixers without the link, or with it switched off, leave the volume as it is.
        Parameter *link = parameterNamed(mixer, QStringLiteral("Link to sound volume"));
        if (!link || !link->toBool())
            continue;
        // The crossfader runs from deck A at 0 to the other deck at 1. At 0.25 and mixer level 1,
        // deck A keeps 0.75, so 0.4 becomes 0.3, and the other deck gets 0.25.
        const double x = mixer->crossfader();
        volume *= mixer->level() * (mixer->deckA() == deck ? 1.0 - x : x);
    }
    return volume;
}

// Preview.

void MovieSourceFFmpeg::extractPreview()
{
    // Opens the file a second time in an extractor, so that the preview does not disturb the
    // player's position. An extractor of an earlier request is dropped first.
    kMsg() << "Start extractPreview for file:" + fileName();
    delete m_extractor;
    m_extractor = new kovra::av::VideoFrameExtractor(this);
    connect(m_extractor, &kovra::av::VideoFrameExtractor::frameExtracted, this,
            &MovieSourceFFmpeg::previewReady);
    connect(m_extractor, &kovra::av::VideoFrameExtractor::error, this, [this](const QString &why) {
        kWarn() << "No preview of" << fileName() << ":" << why;
        if (m_extractor) {
            // The handler runs inside the extractor's own signal, so deletion has to wait for the
            // event loop; the pointer is cleared now so that unload() does not delete it again.
            m_extractor->deleteLater();
            m_extractor = nullptr;
        }
    });
    m_extractor->setSource(fileName());
    // Seekable media gives its middle frame, 30000 ms for a 60000 ms file; other media gives what
    // it delivers first.
    if (isSeekable() && m_player->duration() > 0) {
        kMsg() << "extractPreview time:" << mediaDuration() / 2;
        m_extractor->setPosition(mediaDuration() / 2);
    } else {
        m_extractor->extract();
    }
}

void MovieSourceFFmpeg::previewReady(const VideoFrame &frame)
{
    QMutexLocker lock(m_sourceLock);
    // A picture set in the meantime has cleared the flag and wins over this late frame.
    if (!isPreviewPending())
        return;
    setPreviewImage(frame.toImage(QImage::Format_ARGB32), false);
    kMsg() << "The preview frame is ready.";
    m_movieParameter->refreshEditors();
    emit timecodeChange(statusText());
    putVolume();
    if (m_context)
        m_context->updateCanvas();
    if (m_extractor) {
        // Still inside its signal: it goes once the signal has returned.
        m_extractor->deleteLater();
        m_extractor = nullptr;
    }
}

// Decoder thread.

void MovieSourceFFmpeg::renderFrame(const VideoFrame &frame)
{
    // The decoder thread's work for one frame: convert, draw into the write slot, settle the
    // first-frame state, then publish. The steps use separate lock scopes, so no lock is held
    // while publishDrawn() waits for the render loop.
    if (!frame.isValid())
        return;
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    // Zero means that nothing was drawn, and the frame is then not published; numbers of drawn
    // frames start at 1.
    quint64 generation = 0;
    // Converted before any lock: only the copy into the texture needs them.
    // The uploader and the ready flag are this thread's own.
    const bool early = m_glResourcesReady && m_uploader;
    const bool converted = early && m_uploader->convert(frame, m_textureSize);
    {
        // The render mutex comes before the gate and the draw mutex, as
        // everywhere else (releaseDecoderGL, a deck that unlocks a frame
        // under the render mutex).
        QMutexLocker render(!m_glResourcesReady && ctx && m_context ? m_context->renderMutex() : nullptr);
        kovra::GLGate::Scope glTurn;
        QMutexLocker draw(&m_drawMutex);
        // GL objects are made at the first frame because the decoder's context is current in this
        // thread only. The render mutex was taken above just for this case.
        if (!m_glResourcesReady && ctx) {
            const kovra::av::Statistics st = m_player->statistics();
            // The stream may not state its size, in which case the frame's own size is used.
            QSize size(st.video.width, st.video.height);
            if (size.isEmpty())
                size = frame.size();
            kMsg() << "Frame size:" << size;
            initGLResources(size);
            setFlip(false, false);
        } else if (!ctx && !m_noContextReported) {
            m_noContextReported = true;
            kWarn() << "Movie" << fileName() << "has no OpenGL context for its decoder: frames are not drawn";
        }
        if (m_glResourcesReady) {
            if (m_uploader) {
                // A first frame comes here before its uploader was made.
                if (early ? converted : m_uploader->convert(frame, m_textureSize))
                    m_uploader->store(writeTexture());
            } else {
                QOpenGLFunctions *gl = ctx->functions();
                gl->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
                gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, writeTexture(), 0);
                drawVideoFrame(frame);
                gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
                // Completes the drawing before the locks are released, so that the slot holds the
                // whole picture when it is handed over.
                gl->glFinish();
            }
            m_gpuFrame = frame.isHardware();
            // Numbered under the draw mutex, so that unlockLastFrame() and publishDrawn() agree on
            // which picture the write slot holds.
            generation = ++m_drawGeneration;
        }
    }
    {
        // The pause happens before a start can see the first frame ready,
        // so that it never undoes that start.
        QMutexLocker lock(&m_startMutex);
        // Done once per load. It runs even when drawing failed, so that a deck waiting for the
        // clip is not left hanging.
        if (!m_firstFrameReady) {
            kMsg() << "First frame is ready for" + fileName() + " locked:" << bool(m_lastFrameLocked);
            if (m_startPending) {
                kMsg() << "NEED START";
                // A functor, not a copied argument: the checker sees its hand-over.
                QMetaObject::invokeMethod(this, [this] { start(ActionReason::Mixer); }, Qt::QueuedConnection);
            } else {
                // A loaded movie shows its first picture and waits.
                m_player->pause(true);
            }
            m_startPending = false;
            m_firstFrameReady = true;
        }
    }
    // Timestamps are in seconds, the hand-over counts in milliseconds: 1.5 becomes 1500.
    if (generation)
        publishDrawn(kovra::clampToInt<qint64>(frame.timestamp() * 1000.0), generation);
    if (DeckSource *deck = ownerDeck()) {
        const int n = deck->deckNumber();
        const float rate = frameRate();
        // The first two decks have decode timers; they receive the time one frame may take, 40 ms
        // at 25 fps.
        if ((n == 0 || n == 1) && m_context && rate > 0)
            m_context->timer(n == 0 ? WorkContext::Deck1Decode : WorkContext::Deck2Decode)->finish(1000.0 / rate);
    }
}

// Must be called without the gate or the draw mutex: awaitTake() waits for the render loop, which
// needs its own turn at the gate to take the pending frame.
void MovieSourceFFmpeg::publishDrawn(qint64 frameTime, quint64 generation)
{
    // The loop takes a pending frame in its turn at the gate: the wait for
    // that comes before this thread takes its own turn.
    awaitTake();
    {
        // The hand-over makes a fence in this thread's context.
        kovra::GLGate::Scope glTurn;
        QMutexLocker draw(&m_drawMutex);
        // The frame stays in the write slot and is marked, so that unlockLastFrame() can hand it
        // over later.
        if (m_lastFrameLocked) {
            m_frameWhileLocked = true;
            return;
        }
        // An unlock handed this frame over already: publishing it again
        // would hand over the write slot, an older picture.
        if (m_publishedGeneration >= generation)
            return;
        publishFrame(frameTime, false);
        m_publishedGeneration = generation;
    }
    if (m_context)
        m_context->updateCanvas();
    QMetaObject::invokeMethod(this, "frameReady", Qt::QueuedConnection);
}

// Needs the decoder's context current and the locks taken by renderFrame(). Makes three equal
// slots, gives them to the hand-over, then prepares one of two ways to fill them: the uploader or
// the GL drawer.
void MovieSourceFFmpeg::initGLResources(const QSize &size)
{
    kMsg() << "MovieSourceFFmpeg::initGLResources";
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    if (m_textures[0])
        gl->glDeleteTextures(3, m_textures);
    if (!m_framebuffer)
        gl->glGenFramebuffers(1, &m_framebuffer);
    gl->glGenTextures(3, m_textures);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    // Each slot is cleared to transparent black, because new texture storage has undefined
    // contents that could otherwise be shown before a frame arrives.
    for (uint t : m_textures) {
        allocateFrameTexture(gl, t, size);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t, 0);
        gl->glViewport(0, 0, size.width(), size.height());
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    setupHandOff(m_textures[0], m_textures[1], m_textures[2]);
    m_textureSize = size;
    if (kovra::av::VideoFrameUploader::isSoftwareRenderer()) {
        // A software rasteriser would run the shader on the CPU anyway:
        // FFmpeg's scaler converts on the decoder's threads and the frame
        // is uploaded into the slot once.
        const int threads = m_options.value(QStringLiteral("avcodec")).toHash().value(QStringLiteral("threads")).toInt();
        // Uses as many threads as the decoder was given; without a "threads" entry the value is 0.
        m_uploader = std::make_unique<kovra::av::VideoFrameUploader>(threads);
    } else {
        m_drawer = std::make_unique<kovra::av::OpenGLVideo>();
        m_drawer->setOpenGLContext(QOpenGLContext::currentContext());
        m_drawer->setProjectionMatrixToRect(QRectF(QPointF(0, 0), QSizeF(size)));
    }
    // The clears are complete before the flag tells renderFrame() that the slots can be used.
    gl->glFinish();
    m_glResourcesReady = true;
}

// Draws into the framebuffer that renderFrame() has bound, with the write slot attached to it. The
// source rectangle is the whole frame, in its own size.
void MovieSourceFFmpeg::drawVideoFrame(const VideoFrame &frame)
{
    m_drawer->setCurrentFrame(frame);
    // The whole texture: a frame whose size changed is scaled into it.
    QOpenGLContext::currentContext()->functions()->glViewport(0, 0, m_textureSize.width(),
                                                              m_textureSize.height());
    m_drawer->render(QRectF(), QRectF(0, 0, frame.width(), frame.height()), QMatrix4x4());
}

// Runs in the decoder thread with its context current, and takes the locks in the same order as
// renderFrame(). A different order could deadlock with the render loop.
void MovieSourceFFmpeg::releaseDecoderGL()
{
    QMutexLocker render(m_context ? m_context->renderMutex() : nullptr);
    kovra::GLGate::Scope glTurn;
    QMutexLocker draw(&m_drawMutex);
    // The render loop must not sample textures that are about to go.
    setStaticTexture(0);
    // The drawer and the uploader go while the context is still current, as any GL objects they
    // hold can only be freed in it.
    m_drawer.reset();
    m_uploader.reset();
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    if (m_textures[0])
        gl->glDeleteTextures(3, m_textures);
    if (m_framebuffer)
        gl->glDeleteFramebuffers(1, &m_framebuffer);
    // Zeroed names keep a later initGLResources() from deleting them again and make it create a
    // new framebuffer.
    m_textures[0] = m_textures[1] = m_textures[2] = 0;
    m_framebuffer = 0;
    m_glResourcesReady = false;
}
