/*
 * Keeps the state that timed media sources share around a player supplied by the derived class
 * through avPlayer(): path, load result, resume mode, preview and record. A derived load goes
 * through beginPlayerLoad() and ends in loadingComplete() or loadingFailed(), which set the flags
 * that isLoaded() and isLoadFailed() report. Starting, pausing and resuming move the AreaSource
 * time line, the sync bus and the player together. A failed clip still runs its time line for a
 * moment in a deck, while texture() answers with the default source's picture. The derived
 * destructor has to call closePlayerSource(), because the player and the movie parameter belong to
 * the derived class.
 */
#include "sources/moviesourcebase.h"

#include "core/lograte.h"
#include "core/numbers.h"
#include "sources/syncbus.h"
#include "sources/syncitembase.h"
#include "platform/avplayer/avplayer.h"
#include "sources/decksource.h"
#include "sources/movieparameter.h"
#include "sources/syncitems.h"

#include <QDataStream>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutexLocker>
#include <QOpenGLFunctions>
#include <QTimer>

#include "core/msglog.h"
#include "params/selectorparameter.h"
#include "render/mediaclock.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"
#include "sources/sourcesfactory.h"
#include "sources/sourceshost.h"

namespace {

// One notice for the whole program, held in a function-local static so that it exists at its first
// use, whatever the order of static initialisation.
BaseMovieSource::FailureNotice &failureNotice()
{
    static BaseMovieSource::FailureNotice notice = &BaseMovieSource::showFailureBox;
    return notice;
}

// Qt's filter format: patterns separated by spaces inside the parentheses, entries separated by
// ";;". The text goes through fromLatin1(), so it has to stay within Latin-1.
const char *const kMovieFilter =
    "Video files (*.avi *.asf *.mov *.mp4 *.m4v *.wmv *.divx *.mp2 *.mpeg *.mpg *.flv *.mkv *.gif "
    "*.webm *.ts *.265 *.264);;All files(*.*)";
const char *const kAudioFilter =
    "Audio files (*.wav *.mp3 *.ogg *.flac *.ape *.ac3 *.ra *.wma *.m4a);;All files(*.*)";

// Runs the dialog modally and gives the chosen path to the factory, which creates the source and
// starts its load. Null means a cancelled dialog, an empty selection or a context without a
// factory.
AreaSource *openMediaDialog(QWidget *parent, const QString &title, const char *filter, int type,
                            WorkContext *context)
{
    QFileDialog dialog(parent, title, QString(), QString::fromLatin1(filter));
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return nullptr;
    SourcesFactory *factory = context ? context->sourcesFactory() : nullptr;
    if (!factory)
        return nullptr;
    return factory->createAndLoad(type, dialog.selectedFiles().first(), QString(), {});
}

// Pads to at least two digits and cuts nothing: 7 gives "07", 123 gives "123".
QString twoDigits(quint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

// An empty function is allowed: loadingFailed() tests the notice before calling it, so failures
// are then logged and pictured without a box.
void BaseMovieSource::setFailureNotice(FailureNotice notice)
{
    failureNotice() = std::move(notice);
}

void BaseMovieSource::showFailureBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and a file name containing tags could be rendered as
    // rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A true NOFILE option marks a live input, which load() accepts without looking for a file. A
// missing option reads as an invalid QVariant, hence false.
BaseMovieSource::BaseMovieSource(WorkContext *context, const QString &path, const QString &id,
                                 const Options &options)
    : AreaSource(context, path, id)
    , m_path(path)
    , m_liveInput(options.value(QStringLiteral("NOFILE")).toBool())
{
    // The entries must stay in the order of the ResumeMode enum, since resumeMode() returns the
    // selected index. The project default falls back to 1, FromLastPosition.
    m_resumeMode = new SelectorParameter(
        QStringLiteral("Resume mode"), true, kovra::projectInt(QStringLiteral("PBDEF_RESUME"), 1),
        {QStringLiteral("From the beginning"), QStringLiteral("From last position"),
         QStringLiteral("Random position")},
        [this](const QVariant &) { emit stateChanged(); });
    m_resumeMode->setGroupStart(true);
    m_resumeMode->setGroupTitle(QStringLiteral("Playback"));
    m_resumeMode->setGroupCollapsed(true);
    // parameters() lists the behaviour parameter right after the resume mode, so it continues the
    // "Playback" group instead of opening its own.
    behaviorParameter()->setGroupStart(false);
    emit parametersChanged();
    setDelayedRelease(false);
    setDuration(0.0);
    durationParameter()->setMaximum(86400.0);
}

// The clock pointer is already null here if the derived unload() deleted the clock, and deleting
// null does nothing.
BaseMovieSource::~BaseMovieSource()
{
    deleteMediaClock();
    delete m_resumeMode;
}

Parameter *BaseMovieSource::resumeModeParameter() const
{
    return m_resumeMode;
}

int BaseMovieSource::resumeMode() const
{
    return m_resumeMode->toInt();
}

void BaseMovieSource::setResumeMode(int mode)
{
    if (mode != m_resumeMode->toInt())
        m_resumeMode->setValue(mode);
}

void BaseMovieSource::setMediaClock(MediaClockBase *clock)
{
    // Setting the same clock again must stop here: going on would delete it and keep a dangling
    // pointer.
    if (clock == m_clock)
        return;
    deleteMediaClock();
    m_clock = clock;
}

// Clears the pointer, so that a second call, such as one from unload() and one from the
// destructor, is harmless. A player that uses the clock has to be gone first.
void BaseMovieSource::deleteMediaClock()
{
    delete m_clock;
    m_clock = nullptr;
}

// Settles whether there is anything to open. A missing file ends in loadingFailed() at once, with
// m_missing set so that no failure box appears; a live input skips the search.
void BaseMovieSource::load()
{
    m_loaded = false;
    m_loading = true;
    if (m_liveInput) {
        m_fileFound = true;
    } else {
        QString path = m_path;
        const auto &host = kovra::sourcesHost();
        // The host's resolver may change `path` to where it found the file. Without a resolver a
        // plain existence test decides.
        m_fileFound = host.resolveMissingMedia ? host.resolveMissingMedia(path, this)
                                               : QFileInfo::exists(path);
        // A relocated file becomes the source's path and name, so later loads and messages use the
        // new place.
        if (m_fileFound && path != m_path) {
            m_path = path;
            setName(path);
        }
        m_missing = !m_fileFound;
        if (!m_fileFound) {
            kWarn() << "Media file is missing:" << m_path;
            loadingFailed();
            return;
        }
    }
    // Cleared once there is something to open, so that texture() stops answering with the fallback
    // of an earlier failure.
    m_failed = false;
    AreaSource::load();
}

// Player-based answers.

bool BaseMovieSource::hasAudio() const
{
    return avPlayer() && avPlayer()->statistics().audioStreamCount > 0;
}

// Three things must agree: the player runs, it is not paused, and the source's own time line is
// running. A player that is merely loaded therefore does not count.
bool BaseMovieSource::isPlaying() const
{
    const kovra::av::AVPlayer *p = avPlayer();
    return p && p->isPlaying() && !p->isPaused() && AreaSource::isPlaying();
}

bool BaseMovieSource::isSeekable() const
{
    return avPlayer() && avPlayer()->isSeekable();
}

// The length of the chosen range, not of the file: start 2000 and stop 10000 give 8000 ms. Without
// a seekable player of known duration the base's duration counts.
qint64 BaseMovieSource::playDuration() const
{
    if (isSeekable() && avPlayer() && avPlayer()->duration() > 0)
        return movieParameter()->stopPosition() - movieParameter()->startPosition();
    return AreaSource::playDuration();
}

qint64 BaseMovieSource::mediaDuration() const
{
    if (isSeekable() && avPlayer() && avPlayer()->duration() > 0)
        return avPlayer()->duration();
    return AreaSource::mediaDuration();
}

qint64 BaseMovieSource::playPosition() const
{
    // Through the virtual duration: a movie on another player has no AVPlayer.
    if (isSeekable() && mediaDuration() > 0)
        return position() - movieParameter()->startPosition();
    // Without a usable range the position is not shifted. In the branch above, position 5000 with
    // a range start of 2000 gives 3000.
    return position();
}

QString BaseMovieSource::statusText() const
{
    if (!avPlayer() || !avPlayer()->isLoaded())
        return QStringLiteral("Loading...");
    return msecToTimeText(position());
}

QString BaseMovieSource::displayName() const
{
    return QFileInfo(fileName()).fileName();
}

// The order is that of the panel. The resume mode comes first because it opens the group that the
// next parameters belong to.
QList<Parameter *> BaseMovieSource::parameters()
{
    return {resumeModeParameter(), behaviorParameter(), crossfadeParameter(), fadeInParameter(),
            fadeOutParameter(),    movieParameter()};
}

// The level is stored before putVolume(), because a derived putVolume() may compute the player's
// volume from volumeLevel().
void BaseMovieSource::setVolumeLevel(float level)
{
    AreaSource::setVolumeLevel(level);
    putVolume();
}

bool BaseMovieSource::closing() const
{
    return m_context && m_context->isMainWindowClosing();
}

// False for a source outside a deck, so its player just keeps looping. In a deck the clip ends
// when the deck is about to change clips or when the clip is set to play once.
bool BaseMovieSource::deckEndsClip() const
{
    DeckSource *deck = ownerDeck();
    return deck && (deck->willChangeClip() || behaviorAtEnd() == OnceStop);
}

void BaseMovieSource::sendSync(int command, qint64 argument)
{
    if (SyncItemBase *item = syncItem())
        item->sendCommand(command, argument, -1);
}

// The caller must have a player ready, as `p` is used without a test. Order matters: isPlaying()
// is read before AreaSource::start() changes the time line that it depends on.
void BaseMovieSource::startPlayback(ActionReason::Type reason)
{
    kovra::av::AVPlayer *p = avPlayer();
    const bool wasPlaying = isPlaying();
    AreaSource::start(reason);
    sendSync(SyncPacket::SETENDLOOP, p->stopPosition());
    putVolume();
    // A start from the sync bus keeps the position, and so does an automatic start of a clip that
    // already plays. A stopped clip, or a manual restart of a playing one, follows the resume
    // mode.
    if (reason != ActionReason::Sync && (!wasPlaying || reason != ActionReason::Auto)) {
        // The position test saves a seek when the clip already waits at its start. The random jump
        // is for a clip restarted while playing; MovieSourceFFmpeg chooses the position of a
        // stopped one in afterStopState().
        if (resumeMode() == FromBeginning && movieParameter()->startPosition() != p->position())
            toStart(reason);
        else if (resumeMode() == RandomPosition && wasPlaying)
            toRandom();
    }
    p->pause(false);
}

void BaseMovieSource::pausePlayback()
{
    if (!avPlayer())
        return;
    sendSync(SyncPacket::PAUSE, syncSubItem());
    AreaSource::stop(ActionReason::User);
    avPlayer()->pause(true);
}

// The mirror of pausePlayback(). The volume is set again at the end, since the deck or mixer may
// have changed while the clip was paused.
void BaseMovieSource::resumePlayback()
{
    if (!avPlayer())
        return;
    sendSync(SyncPacket::RESUME, syncSubItem());
    AreaSource::start(ActionReason::User);
    avPlayer()->pause(false);
    putVolume();
}

// Passing null reserves storage with undefined contents, so the caller has to clear or fill it.
// The linear minifying filter is needed because GL's default expects mipmaps, and a texture
// without them would be incomplete.
void allocateFrameTexture(QOpenGLFunctions *gl, uint texture, const QSize &size)
{
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The caller owns the result and gives it back to closePlayerSource(). Both the parameter's volume
// and the source's own lead to the virtual putVolume().
MovieParameter *BaseMovieSource::newMovieParameter(const QString &title)
{
    auto *parameter = new MovieParameter(this);
    parameter->setGroupStart(true);
    parameter->setGroupTitle(title);
    parameter->setGroupCollapsed(true);
    connect(parameter, &MovieParameter::volumeChanged, this, &BaseMovieSource::putVolume);
    connect(this, &AreaSource::volumeChanged, this, &BaseMovieSource::putVolume);
    return parameter;
}

bool BaseMovieSource::beginPlayerLoad(const QString &kind)
{
    // Qualified on purpose: a plain load() would dispatch to the derived override that is calling
    // this method, and recurse.
    BaseMovieSource::load();
    if (avPlayer() || !isFileFound())
        return false;
    resetStateFlag();
    setPreviewPending(true);
    kMsg() << kind + QLatin1String(" loading ") + fileName();
    return true;
}

// Call it from the derived destructor, while the virtual unload() and avPlayer() still reach the
// derived class. The parameter goes last, since the source may read its range and volume until the
// player is gone; the caller's pointer is nulled.
void BaseMovieSource::closePlayerSource(MovieParameter *&parameter)
{
    {
        // Slots that hold this lock finish before the connections are cut. It is released before
        // unload(), which waits for the player's threads.
        QMutexLocker lock(m_sourceLock);
        disconnect();
        parameter->disconnect();
    }
    // The player's threads may still reach the source until it is unloaded.
    unload();
    delete parameter;
    parameter = nullptr;
}

void BaseMovieSource::setPlayerLooping(qint64 bufferMs)
{
    kovra::av::AVPlayer *p = avPlayer();
    p->setRepeat(-1);
    p->setSpeed(1.0);
    p->setBufferMode(kovra::av::AVPlayer::BufferMode::Time);
    p->setBufferValue(bufferMs);
}

void BaseMovieSource::endFailedPlayerLoad(const QString &kind)
{
    // Sets the failure state first, so that code reacting to the unload already sees
    // isLoadFailed(). For a missing file there is no player and the rest is skipped.
    BaseMovieSource::loadingFailed();
    if (avPlayer()) {
        kWarn() << kind + QLatin1String(" FFmpeg load is failed:") + fileName();
        unload();
        movieParameter()->refreshEditors();
    }
}

// Called after the range changes. A paused player at 2000 with a new range of 5000 to 9000 goes to
// 5000; a running one is left to reach its end and wrap.
void BaseMovieSource::rewindIfOutside()
{
    const kovra::av::AVPlayer *p = avPlayer();
    if (!p || !p->isPaused())
        return;
    if (p->position() < p->startPosition() || p->position() > p->stopPosition())
        toStart(ActionReason::Mixer);
}

// Computed in double from the player's own range: start 2000, stop 10000 and 25 percent give 2000
// + 8000 * 0.25 = 4000 ms.
void BaseMovieSource::seekPercent(float percent)
{
    const kovra::av::AVPlayer *p = avPlayer();
    if (!p)
        return;
    const qint64 start = p->startPosition(), stop = p->stopPosition();
    seek(kovra::clampToInt<qint64>(double(start) + double(stop - start) * double(percent) / 100.0));
}

// The flags change before the sync item is told and stateChanged() goes out, so that listeners
// find the source loaded.
void BaseMovieSource::loadingComplete()
{
    m_loaded = true;
    m_loading = false;
    if (auto *item = qobject_cast<TimedSyncItem *>(syncItem())) {
        item->onChangeDeviceMode();
        // The media's frame rate is known now: it decides its agreement group.
        SyncBus::instance()->rebuildTable();
    }
    emit stateChanged();
}

// The flags and the picture are set before the notice, because a modal box runs its own event loop
// and queued calls such as a start must already see the failure. Missing files and live inputs get
// no box.
void BaseMovieSource::loadingFailed()
{
    m_loaded = false;
    m_loading = false;
    setDelayedRelease(false);
    m_failed = true;
    setPreviewImage(QImage(QStringLiteral(":/img/images/movieLoadFailed.png")), false);
    if (!m_liveInput && !m_missing) {
        QWidget *parent = m_context ? m_context->mainWindow() : nullptr;
        if (failureNotice())
            failureNotice()(parent, QStringLiteral("Source"),
                            QStringLiteral("The file [") + m_path + QStringLiteral("] loading is failed"));
    }
    emit stateChanged();
}

// Runs the time line without a player so that the deck sees a playing clip, then ends it after
// kFailedClipMs. Outside a deck it does nothing.
void BaseMovieSource::endFailedClip(ActionReason::Type reason)
{
    if (!ownerDeck())
        return;
    static kovra::LogRate rate(60000);
    kovra::warnRated(rate, fileName(), [this] {
        return QStringLiteral("Movie %1 failed to load: its deck goes on").arg(fileName());
    });
    AreaSource::start(reason);
    // Makes older timers void. With starts at 0 and 1500 ms, the first timer fires at 2000 with
    // round 1 against 2 and returns; the second ends the clip at 3500.
    const int round = ++m_failedRound;
    // Long enough to be seen; a deck of dead clips goes round slowly.
    QTimer::singleShot(kFailedClipMs, this, [this, round] {
        if (round != m_failedRound || !isLoadFailed() || !AreaSource::isPlaying())
            return;
        if (deckEndsClip())
            AreaSource::stop(followerReason());
    });
}

AreaSource *BaseMovieSource::failedFallback() const
{
    if (!isLoadFailed())
        return nullptr;
    SourcesFactory *f = factory();
    return f ? f->existingDefaultSource() : nullptr;
}

uint BaseMovieSource::texture() const
{
    const AreaSource *fallback = failedFallback();
    return fallback ? fallback->texture() : AreaSource::texture();
}

// Has to choose the same source as texture(), or the fallback's picture could be drawn upside
// down.
bool BaseMovieSource::isVerticallyFlipped() const
{
    const AreaSource *fallback = failedFallback();
    return fallback ? fallback->isVerticallyFlipped() : AreaSource::isVerticallyFlipped();
}

// The large preview is scaled to fit with its proportions kept: 1920x1080 becomes 432x243. With
// keepPixmap the old one stays. Clearing the pending flag makes a preview that arrives later be
// ignored.
void BaseMovieSource::setPreviewImage(const QImage &image, bool keepPixmap)
{
    if (!keepPixmap)
        m_previewPixmap = QPixmap::fromImage(
            image.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setPreview(image);
    m_previewPending = false;
}

// The write order is a file format: restore() reads the three parts in the same sequence for
// records from 0x20300 on.
void BaseMovieSource::store(QDataStream &stream) const
{
    AreaSource::store(stream);
    movieParameter()->save(stream);
    m_resumeMode->save(stream);
}

void BaseMovieSource::restore(QDataStream &stream, int version)
{
    if (version >= 0x20300) {
        AreaSource::restore(stream, version);
        movieParameter()->load(stream, version);
        m_resumeMode->load(stream, version);
        return;
    }
    // Older records put the range first and carry no base record.
    movieParameter()->load(stream, version);
    // Records from 0x20004 up to 0x20300 add the duration and both fades after the range; earlier
    // ones hold the range alone, and the other parameters keep their values.
    if (version >= 0x20004) {
        durationParameter()->load(stream, version);
        fadeInParameter()->load(stream, version);
        fadeOutParameter()->load(stream, version);
    }
}

// seconds | subSecond | frames | text
//   on    |    on     |   on   | hh:mm:ss/frame
//   on    |    on     |   off  | hh:mm:ss.rest (ms)
//   on    |    off    |   any  | hh:mm:ss
//   off   |    any    |   any  | hh:mm
QString BaseMovieSource::formatTimecode(qint64 ms, bool frames, bool seconds, bool subSecond) const
{
    // `ms` must not be negative, since the unsigned cast would turn -1 into a huge time. Example:
    // 3723045 splits into 1 h, 2 min, 3 s and a rest of 45 ms, giving 01:02 without seconds and
    // 01:02:03 with them.
    const quint64 t = quint64(ms);
    const quint64 hours = t / 3600000, minutes = (t / 60000) % 60, secs = (t / 1000) % 60, rest = t % 1000;
    if (!seconds)
        return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes);
    QString text = twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(secs);
    if (!subSecond)
        return text;
    if (!frames)
        return text + QLatin1Char('.') + twoDigits(rest);
    quint64 frame = rest;
    const double rate = frameRate();
    if (rate > 0) {
        // Whole milliseconds per frame: at 25 fps d is 40, so a rest of 45 is frame 1 and the text
        // ends in "/01". A rate above 1000 would make d zero, hence the test before dividing.
        // Without a rate the rest itself is shown.
        const quint64 d = quint64(1000.0 / rate);
        if (d != 0)
            frame = rest / d;
    }
    return text + QLatin1Char('/') + twoDigits(frame);
}

// The replacement is created before anything is reassigned, so a cancelled dialog leaves the areas
// as they were.
void BaseMovieSource::replaceByDialog(QWidget *parent)
{
    AreaSource *replacement = openMovieSourceDialog(parent, sourceType(), m_context);
    if (!replacement)
        return;
    if (kovra::sourcesHost().assignToSelectedAreas)
        kovra::sourcesHost().assignToSelectedAreas(replacement);
    if (m_context) {
        m_context->toolsFocusChanged();
        m_context->updateCanvas();
    }
}

void BaseMovieSource::detachFromAreas()
{
    detachFromSelectedAreas();
    if (m_context) {
        m_context->toolsFocusChanged();
        m_context->updateCanvas();
    }
}

AreaSource *openMovieSourceDialog(QWidget *parent, int sourceTypeId, WorkContext *context)
{
    return openMediaDialog(parent, QObject::tr("Open video file..."), kMovieFilter, sourceTypeId, context);
}

AreaSource *openAudioSourceDialog(QWidget *parent, int sourceTypeId, WorkContext *context)
{
    return openMediaDialog(parent, QObject::tr("Open audio file..."), kAudioFilter, sourceTypeId, context);
}
