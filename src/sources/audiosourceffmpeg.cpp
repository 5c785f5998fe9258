/*
 * Plays a sound through an AVPlayer that load() creates and unload() deletes, so the player
 * pointer is null outside that span. Loading finishes asynchronously: load() sets up the clock,
 * the connections and the file, and loadingComplete() later applies the play range, the volume and
 * any start that was waiting. Requests to play that come too early are kept in m_startPending. The
 * range lives in the movie parameter and is copied into the player, while deck membership and the
 * resume mode decide what happens at its ends and after a stop.
 */
#include "sources/audiosourceffmpeg.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

#include "core/msglog.h"
#include "sources/syncitembase.h"
#include "platform/avplayer/avplayer.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/syncitems.h"

using kovra::av::AVPlayer;

// An empty id is replaced by a fresh UUID, so two sources opened on the same path without an id
// still get different ones. The options go to the base and are also kept here, because
// configurePlayer() passes them to both the audio codec and the container format.
AudioSourceFFmpeg::AudioSourceFFmpeg(WorkContext *context, const QString &path, const QString &id,
                                     const Options &options)
    : BaseMovieSource(context, path, id.isEmpty() ? QUuid::createUuid().toString() : id, options)
    , m_options(options)
{
    m_movieParameter = newMovieParameter(QStringLiteral("Audio (FFmpeg)"));
}

AudioSourceFFmpeg::~AudioSourceFFmpeg()
{
    kMsg() << "AudioSourceFFmpeg::~AudioSourceFFmpeg()";
    closePlayerSource(m_movieParameter);
}

SyncItemBase *AudioSourceFFmpeg::createSyncItem(SyncDeviceBase *device)
{
    return new AudioFFmpegSyncItem(device, this);
}

// State queries.

qint64 AudioSourceFFmpeg::position() const
{
    return isSeekable() ? m_player->position() : AreaSource::position();
}

QString AudioSourceFFmpeg::infoText() const
{
    if (!m_player)
        return QString();
    const kovra::av::Statistics st = m_player->statistics();
    const QChar blank = QLatin1Char(' ');
    // Each arg() fills the lowest numbered marker still left, so the calls follow the numbers and
    // not the order on screen. Codec "aac", rate 44100 and 2 channels give the middle line "2ch
    // 44100 - aac".
    return QStringLiteral("%1\n%4ch %3 - %2\n%5")
        .arg(AreaSource::infoText(), 0, blank)
        .arg(st.audio.codec, 0, blank)
        .arg(st.audio.sampleRate, 0, 10, blank)
        .arg(st.audio.channels, 0, 10, blank)
        .arg(fileName(), 0, blank);
}

void AudioSourceFFmpeg::setupGL(QOpenGLContext *context)
{
    // There are no textures to make for sound, so readiness is only a flag and the context goes
    // unused.
    Q_UNUSED(context)
    setGLReady(true);
}

// Loading.

void AudioSourceFFmpeg::load()
{
    if (!beginPlayerLoad(QStringLiteral("Audio")))
        return;
    // The player and its clock must both exist before configurePlayer() runs, since that call
    // works on m_player directly, without a null check.
    m_player = new AVPlayer(this);
    auto *clock = new TimeBasedClock(ClockAbstractBase::Internal);
    setMediaClock(clock);
    m_player->setMasterClock(clock);
    MovieSourceFFmpeg::followProjectAudio(this, true);
    configurePlayer();
    m_player->play();
}

void AudioSourceFFmpeg::configurePlayer()
{
    m_player->setAsyncLoad(true);
    m_player->setOptionsForAudioCodec(m_options);
    m_player->setOptionsForFormat(m_options);
    connect(m_player, &AVPlayer::startPositionReached, this, &AudioSourceFFmpeg::startPositionReached,
            Qt::QueuedConnection);
    // The stop signal is handled directly on the thread that emits it, so the pause takes effect
    // before the player goes on. The other handlers are queued and run in this object's own
    // thread, where changing parameters and source state belongs.
    connect(m_player, &AVPlayer::stopPositionReached, this, &AudioSourceFFmpeg::stopPositionReached,
            Qt::DirectConnection);
    connect(m_player, &AVPlayer::loaded, this, &AudioSourceFFmpeg::loadingComplete, Qt::QueuedConnection);
    connect(m_player, &AVPlayer::loadFailed, this, &AudioSourceFFmpeg::loadingFailed, Qt::QueuedConnection);
    connect(m_player, &AVPlayer::positionChanged, this, &AudioSourceFFmpeg::positionChanged,
            Qt::QueuedConnection);
    m_player->setFile(mediaUrl());
    m_player->setAutoStart(isLiveInput());
    setPlayerLooping(1000);
}

void AudioSourceFFmpeg::loadingComplete()
{
    // A queued signal can still be delivered after unload() has deleted the player, and a repeated
    // one must not apply the setup twice.
    if (!m_player || isLoaded())
        return;
    QThread::msleep(20);
    setFrameSize(QSize(1, 1));
    const bool seekable = m_player->isSeekable();
    kMsg() << "Audio file " + fileName() + " is " + (seekable ? "seekable" : "not seekable.");
    setSeekable(seekable);
    // A stop position of -1 means that none was chosen, and the whole length is used. With a
    // duration of 180000, start 0 and stop -1, the range becomes 0 to 180000 and no seek is made;
    // with start 5000 and stop 60000 the range is kept and the player is moved to 5000.
    if (seekable && m_player->duration() > 0) {
        if (m_movieParameter->stopPosition() == -1)
            m_movieParameter->setStopPosition(m_player->duration());
        m_player->setStartPosition(m_movieParameter->startPosition());
        m_player->setStopPosition(m_movieParameter->stopPosition());
        if (m_movieParameter->startPosition() > 0) {
            m_player->seek(m_movieParameter->startPosition());
            QThread::msleep(50);
        }
    }
    putVolume();
    // The flag is cleared before the call because start() raises it again if the player does not
    // report itself loaded. The reason given with the early request is not kept, so the delayed
    // start runs with Mixer.
    if (m_startPending) {
        m_startPending = false;
        start(ActionReason::Mixer);
    }
    BaseMovieSource::loadingComplete();
    // The volume set above was skipped while the source was not loaded yet.
    putVolume();
    setPreviewImage(QImage(QStringLiteral(":/img/images/audio_source.png")), true);
    m_movieParameter->refreshEditors();
    emit timecodeChange(statusText());
    if (m_context)
        m_context->updateCanvas();
}

void AudioSourceFFmpeg::loadingFailed()
{
    endFailedPlayerLoad(QStringLiteral("Audio"));
}

void AudioSourceFFmpeg::unload()
{
    kMsg() << "AudioSourceFFmpeg::unload";
    BaseMovieSource::unload();
    if (m_player) {
        MovieSourceFFmpeg::followProjectAudio(this, false);
        // Both directions are disconnected before the player is shut down, so nothing it emits
        // while unloading calls back into this object. The clock is deleted only after the player
        // that uses it as master.
        disconnect(this, nullptr, m_player, nullptr);
        disconnect(m_player, nullptr, this, nullptr);
        m_player->unload();
        delete m_player;
        m_player = nullptr;
    }
    deleteMediaClock();
    setGLReady(false);
    m_startPending = false;
}

// Playback.

void AudioSourceFFmpeg::start(ActionReason::Type reason)
{
    kMsg() << "AudioSourceFFmpeg::start";
    if (closing())
        return;
    // Without a player the request is remembered and loading begins; with one that is still
    // loading it is only remembered. In both cases loadingComplete() carries it out.
    if (!m_player) {
        m_startPending = true;
        load();
        return;
    }
    if (!m_player->isLoaded()) {
        m_startPending = true;
        return;
    }
    startPlayback(reason);
}

void AudioSourceFFmpeg::stop(ActionReason::Type reason)
{
    kMsg() << "AudioSourceFFmpeg::stop";
    if (!m_player)
        return;
    // The sound is paused before the base class handles the stop, and only then is the position
    // moved, so the jump is not heard. A source that is closing keeps its position.
    m_player->pause(true);
    AreaSource::stop(reason);
    if (!closing())
        afterStopState();
    putVolume();
}

void AudioSourceFFmpeg::afterStopState()
{
    // Outside a deck the sound stays where it stopped.
    if (!ownerDeck())
        return;
    // FromBeginning also tells the sync side to go to the beginning. A random position is chosen
    // locally and not sent; with a range of 2000 to 10000 it lies between 2000 and 9999. Other
    // modes leave the player where it paused.
    switch (resumeMode()) {
    case FromBeginning:
        sendSync(SyncPacket::TOBEGIN, 0);
        m_player->seek(m_movieParameter->startPosition());
        break;
    case RandomPosition:
        m_player->seek(randomPosition(m_movieParameter->startPosition(), m_movieParameter->stopPosition()));
        break;
    default:
        break;
    }
}

void AudioSourceFFmpeg::stopPositionReached()
{
    if (deckEndsClip())
        m_player->pause(true);
}

void AudioSourceFFmpeg::startPositionReached()
{
    if (!m_player)
        return;
    QMutexLocker lock(m_sourceLock);
    m_player->setStartPosition(m_movieParameter->startPosition());
    // Back at the start, a clip that its deck ends is stopped, with reason Mixer under a sync
    // master and Auto otherwise. In the other case playback is resumed, so the range plays again.
    if (deckEndsClip())
        stop(followerReason());
    else
        m_player->pause(false);
}

void AudioSourceFFmpeg::positionChanged(qint64 p)
{
    Q_UNUSED(p)
    emit timecodeChange(statusText());
}

void AudioSourceFFmpeg::pause()
{
    kMsg() << "AudioSourceFFmpeg::pause";
    pausePlayback();
}

void AudioSourceFFmpeg::unpause()
{
    kMsg() << "AudioSourceFFmpeg::unpause";
    resumePlayback();
}

void AudioSourceFFmpeg::toStart(ActionReason::Type reason)
{
    kMsg() << "AudioSourceFFmpeg::toStart";
    AreaSource::toStart(reason);
    if (!m_player)
        return;
    sendSync(SyncPacket::TOBEGIN, 0);
    m_player->seek(m_movieParameter->startPosition());
}

void AudioSourceFFmpeg::toRandom()
{
    kMsg() << "AudioSourceFFmpeg::toRandom";
    if (m_player)
        m_player->seek(randomPosition(m_movieParameter->startPosition(), m_movieParameter->stopPosition()));
}

void AudioSourceFFmpeg::seek(qint64 ms)
{
    kMsg() << "AudioSourceFFmpeg::seek:" << ms;
    if (!m_player || !m_player->isSeekable())
        return;
    m_player->seek(ms);
    sendSync(SyncPacket::SEEK, ms);
}

void AudioSourceFFmpeg::setStartPosition(qint64 ms)
{
    kMsg() << "AudioSourceFFmpeg::setStartPosition:" << ms;
    // The new value goes to the player only, not to the movie parameter. If the source is not
    // seekable yet, nothing is passed on here, and loadingComplete() takes the range from the
    // parameter instead. stateChanged is emitted either way.
    if (isSeekable()) {
        m_player->setStartPosition(ms);
        rewindIfOutside();
    }
    emit stateChanged();
}

void AudioSourceFFmpeg::setStopPosition(qint64 ms)
{
    kMsg() << "AudioSourceFFmpeg::setStopPosition:" << ms;
    if (isSeekable()) {
        m_player->setStopPosition(ms);
        rewindIfOutside();
    }
    emit stateChanged();
}

void AudioSourceFFmpeg::putVolume()
{
    // Doing nothing in these states lets callers such as stop() call this without checking first,
    // even while the source is closing or has no audio stream.
    if (!m_player || closing() || !isLoaded() || !m_player->statistics().audio.present)
        return;
    m_player->setVolume(float(MovieSourceFFmpeg::mediaVolume(this, m_movieParameter->volume())));
}
