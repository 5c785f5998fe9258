/*
 * Plays one medium with three worker threads that meet in the queues and flags of
 * AVPlayer::Private, under its mutex. load starts them: the demuxer opens the input and the video
 * decoder, publishes them and fills a video and an audio queue, which the other two threads empty,
 * decode and pace against the clock. A seek raises latestSerial and leaves a request; the demuxer
 * answers with a Flush marker carrying that number, and work with an older one is thrown away. The
 * end and the stop position both go through reachStop, which wraps by another seek or leaves the
 * player ended and paused. Signals are emitted with the mutex released, because handlers may call
 * back into the player.
 */
#include "platform/avplayer/avplayer.h"
#include "core/numbers.h"
#include "platform/avplayer/capturedevices.h"

#include "platform/avplayer/audiosink.h"
#include "platform/avplayer/avclock.h"
#include "platform/avplayer/avinput_p.h"
#include "platform/avplayer/videoframe.h"
#include "platform/avplayer/videorenderer.h"
#include "core/lograte.h"
#include "core/msglog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>
#include <QWaitCondition>
#include <cmath>
#include <deque>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

namespace kovra::av {

namespace {
// Decides which signal the first frame after a seek raises: Wrap gives startPositionReached, User
// and Step give seekFinished, None gives neither.
enum class SeekKind { None, User, Wrap, Step };

// A queue entry. Data owns its AVPacket until av_packet_free; Flush and Eof are markers with a
// null one, and travel in the queue so that a decoder meets them in order with the data.
struct Packet {
    enum Kind { Data, Flush, Eof };
    AVPacket *pkt = nullptr;
    Kind kind = Data;
    // The value of latestSerial the entry was read under, tested by staleLocked.
    int serial = 0;
    qint64 target = -1; // Flush: the position to land on (ms)
    SeekKind seekKind = SeekKind::None;
    // Added to queuedUs when a video packet is queued and taken off again when it is popped; it
    // stays 0 for markers and sound.
    qint64 durationUs = 0;
};

// There is one slot for it: a seek made before the demuxer looks overwrites the one waiting.
struct SeekRequest {
    qint64 ms = 0;
    SeekKind kind = SeekKind::None;
    int serial = 0;
};

enum class LoadState { None, Loading, Loaded, Failed };
// The answers of decodeOne. Flushed comes with the marker filled in; End stands both for a drained
// decoder and for data given up as damaged.
enum class Decoded { Frame, Flushed, End, Abort };

// Frames later than this behind the clock are skipped, a few at a time.
constexpr double kLateLimit = 0.25;
// After four skipped frames the next is shown even if late, so that a slow machine still sees the
// picture move.
constexpr int kMaxDroppedInRow = 4;

// Data that stops this much before the end the index gives has stopped short.
constexpr qint64 kShortEndMs = 200;
// A file cut short that was written to this recently is still being
// written: its end waits for more data until it has been quiet this long.
constexpr qint64 kGrowingQuietMs = 3000;
// The size is looked at this often, but the wait between looks is on demuxWake, so a seek or an
// unload cuts it short.
constexpr int kGrowingPollMs = 100;
// A file touched again and again without growing ends all the same.
constexpr qint64 kGrowingStillMs = 30000;
// Packets that decode to nothing, with errors among them, for this much
// media time: the data is damaged from there on and the clip ends.
constexpr qint64 kDecodeErrorRunUs = 5000000;

// One "ends short" line per medium and minute: a clip that loops over its
// cut end says so once, not every round.
kovra::LogRate &shortEndRate()
{
    static kovra::LogRate rate(60000);
    return rate;
}

// The local file behind a file-protocol address; empty for anything else.
QString localFileOf(const QString &url)
{
    // "file:/media/a.mp4" gives "/media/a.mp4". runDemux watches the size of this file when its
    // data stops early.
    if (url.startsWith(QLatin1String("avdevice://"), Qt::CaseInsensitive))
        return QString();
    if (url.startsWith(QLatin1String("file:")))
        return url.mid(5);
    return kovra::av::detail::isNetworkUrl(url) ? QString() : url;
}
} // namespace

class AVPlayer::Private
{
public:
    explicit Private(AVPlayer *player) : q(player) {}

    // The pointer is read without the mutex by every thread, so an outside clock has to be set
    // before load and outlive playback.
    AVClock *clock() const { return externalClock ? externalClock : const_cast<SystemClock *>(&ownClock); }

    // Configuration, set on the main thread before load.
    AVPlayer *q;
    QString url;
    QVariantHash formatOptions, videoOptions, audioOptions;
    QStringList priority{QStringLiteral("FFmpeg")};
    bool autoStart = true;
    int openTimeoutMs = AVPlayer::kDefaultOpenTimeoutMs;
    int readTimeoutMs = AVPlayer::kDefaultReadTimeoutMs;
    QOpenGLContext *shareContext = nullptr;
    AVClock *externalClock = nullptr;
    SystemClock ownClock;
    VideoRenderer *renderer = nullptr;
    bool masterVideo = true;
    // Atomic because it may change during playback, while the sound thread reads it for each
    // block.
    std::atomic<float> volume{1.0f};
    // Not owned. Without one, runAudio makes ownSink, which unload frees after the thread is gone.
    AudioSink *externalSink = nullptr;
    std::unique_ptr<AudioSink> ownSink;

    // Shared with the threads, under `mutex`.
    mutable QMutex mutex;
    // demuxWake tells of room in the queues and of seeks. decodeWake serves the video and the
    // sound thread together, for packets, load state, pause and steps, which is why it is woken
    // with wakeAll.
    QWaitCondition demuxWake, decodeWake;
    // Atomic because FFmpeg's interrupt callback reads it without the mutex during blocking I/O.
    std::atomic<bool> abort{false};
    LoadState loadState = LoadState::None;
    bool paused = false;
    bool ended = false;
    // Whether the clock has been started since load. Pausing and unloading leave the clock alone
    // until then.
    bool clockStarted = false;
    // Frames still to be let through one at a time while paused: stepForward adds, waitToShow
    // takes, and a seek drops them.
    int steps = 0;
    int latestSerial = 0;
    bool seekPending = false;
    SeekRequest seekRequest;
    // Set by seekTo and cleared when the newest seek has shown something or landed. Meanwhile
    // position() answers with seekTarget.
    bool seeking = false;
    qint64 seekTarget = 0;
    std::deque<Packet> queue;
    // The sum of durationUs over `queue`; every push, pop and clear has to keep it so.
    qint64 queuedUs = 0;
    std::deque<Packet> audioQueue;
    // When false the demuxer drops sound packets. The sound thread clears it when it gives up, as
    // nobody would empty the audio queue any more.
    bool audioWanted = false;
    // The end markers are queued and the demuxer idles until a seek.
    bool demuxEof = false;
    qint64 startPos = 0;
    qint64 stopPos = -1;
    // How many times to wrap; a negative value wraps without end.
    int repeat = 0;
    int repeatsDone = 0;
    double speed = 1.0;
    BufferMode bufferMode = BufferMode::Time;
    qint64 bufferValue = 200;
    double bufferMax = 1.5;
    double forcedRate = 0.0;
    qint64 positionMs = 0;
    // In seconds, -1 until something was shown. The end of the clip and the first position of the
    // clock are worked out from it.
    double lastShownPts = -1.0;
    Statistics stats;
    QElapsedTimer rateTimer;
    qint64 rateFrames = 0;

    // Made by the demuxer thread and published together with LoadState::Loaded; the decoder
    // threads use them without the mutex after that, so they may be reset only once the threads
    // are joined.
    std::unique_ptr<detail::MediaInput> input;
    std::unique_ptr<detail::VideoDecoder> decoder;
    QThread *demuxThread = nullptr;
    QThread *videoThread = nullptr;
    QThread *audioThread = nullptr;
    std::unique_ptr<QOpenGLContext> glContext;
    std::unique_ptr<QOffscreenSurface> surface;

    bool load();
    void unload();
    void runDemux();
    void runVideo();
    void runAudio();
    bool playAudioFrame(const AVFrame *frame, double pts, int serial, SwrContext *swr,
                        AudioSink *sink, int rate, int channels, std::vector<qint16> &buffer,
                        bool drivesClock);
    void showSound(double pts, int serial, SeekKind kind);
    Decoded decodeOne(AVFrame *f, Packet &marker);
    // Also true once the clip has ended, so that nothing decoded ahead is shown after the stop
    // until a seek clears `ended`. The mutex must be held.
    bool staleLocked(int serial) const { return serial != latestSerial || ended; }
    bool bufferFullLocked() const;
    void clearQueueLocked();
    void seekTo(qint64 ms, SeekKind kind);
    void ensureClockStarted();
    // Waits until the clock reaches `time`; false when a seek, pause or
    // abort came first (pause only when `stopOnPause`).
    bool pace(double time, int serial, bool stopOnPause);
    bool waitToShow(const VideoFrame &frame, int serial, bool presentNow, bool *stepped,
                    int *droppedInRow);
    VideoFrame lastDropped; // decoder thread only
    qint64 errorRunUs = 0;  // decoder thread: media time sent since the last frame
    bool errorInRun = false;
    void show(const VideoFrame &frame, int serial, SeekKind kind, bool stepped);
    void land(int serial, SeekKind kind);
    void reachStop(double endTime, int serial);
    double frameDuration() const
    {
        // Seconds per frame: 50 fps gives 0.02, and an unknown rate counts as 25 fps, 0.04.
        return stats.video.frameRate > 0 ? 1.0 / stats.video.frameRate : 0.04;
    }
    bool createContext();
};

// Makes a context that shares with the one given, for the decoder thread. Without a share context
// there is nothing to do and it returns true. After a failure both members are null again and
// playback goes on without a context.
bool AVPlayer::Private::createContext()
{
    if (!shareContext)
        return true;
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        kWarn() << "Decoder OpenGL context must be made on the GUI thread";
        return false;
    }
    glContext = std::make_unique<QOpenGLContext>();
    glContext->setShareContext(shareContext);
    glContext->setFormat(shareContext->format());
    surface = std::make_unique<QOffscreenSurface>();
    surface->setFormat(shareContext->format());
    surface->create();
    if (!glContext->create() || !surface->isValid()) {
        kWarn() << "Decoder OpenGL context could not be created";
        glContext.reset();
        surface.reset();
        return false;
    }
    kMsg() << "Created OpenGL context for video thread";
    return true;
}

// Returns at once when a load is running or done. The result does not tell whether the medium
// opens: that comes later through loaded or loadFailed.
bool AVPlayer::Private::load()
{
    {
        QMutexLocker lock(&mutex);
        if (loadState == LoadState::Loading || loadState == LoadState::Loaded)
            return true;
    }
    // After a failed load the finished threads are still there and have to be joined and deleted
    // first. unload raises `abort` for that, so it must be lowered before new threads start.
    unload();
    abort = false;
    {
        QMutexLocker lock(&mutex);
        loadState = LoadState::Loading;
        paused = !autoStart;
        ended = false;
        clockStarted = false;
        steps = 0;
        seekPending = false;
        seeking = false;
        demuxEof = false;
        repeatsDone = 0;
        positionMs = 0;
        lastShownPts = -1.0;
        stats = Statistics();
        stats.url = url;
        rateFrames = 0;
    }
    demuxThread = QThread::create([this] { runDemux(); });
    videoThread = QThread::create([this] { runVideo(); });
    demuxThread->setObjectName(QStringLiteral("AVDemux"));
    demuxThread->setProperty("log_thread_name", QStringLiteral("AVDemux"));
    videoThread->setObjectName(QStringLiteral("AVVideo"));
    videoThread->setProperty("log_thread_name", QStringLiteral("AVVideo"));
    audioThread = QThread::create([this] { runAudio(); });
    audioThread->setObjectName(QStringLiteral("AVAudio"));
    audioThread->setProperty("log_thread_name", QStringLiteral("AVAudio"));
    // Must come before the thread starts, because a context can be made current only in the thread
    // it belongs to.
    if (createContext() && glContext)
        glContext->moveToThread(videoThread);
    // The decoder threads may start first: they sleep while the state is Loading, which was set
    // above for that reason.
    videoThread->start();
    audioThread->start();
    demuxThread->start();
    return true;
}

// Raises `abort`, wakes every waiter, joins the threads and only then frees what they shared.
void AVPlayer::Private::unload()
{
    if (!demuxThread && !videoThread)
        return;
    QThread *current = QThread::currentThread();
    if (current == demuxThread || current == videoThread || current == audioThread) {
        // A handler in the decoder thread cannot wait for that thread.
        QMetaObject::invokeMethod(q, [this] { unload(); }, Qt::QueuedConnection);
        return;
    }
    // Set before the wake-ups, which are made under the mutex: a thread that tested the flag just
    // earlier is asleep by then and gets woken.
    abort = true;
    bool wasStarted;
    {
        QMutexLocker lock(&mutex);
        wasStarted = clockStarted;
        clockStarted = false;
        demuxWake.wakeAll();
        decodeWake.wakeAll();
    }
    // Releases a decoder waiting for its frame time.
    if (wasStarted)
        clock()->stop();
    // All three are joined before anything is freed, since each of them uses the input.
    for (QThread *t : {videoThread, audioThread, demuxThread}) {
        t->wait();
        delete t;
    }
    videoThread = audioThread = demuxThread = nullptr;
    ownSink.reset();
    glContext.reset();
    surface.reset();
    QMutexLocker lock(&mutex);
    clearQueueLocked();
    decoder.reset();
    input.reset();
    loadState = LoadState::None;
    seeking = false;
}

// av_packet_free accepts the null of a marker. queuedUs goes back to 0 with the queue it sums up.
void AVPlayer::Private::clearQueueLocked()
{
    for (Packet &p : queue)
        av_packet_free(&p.pkt);
    queue.clear();
    queuedUs = 0;
    for (Packet &p : audioQueue)
        av_packet_free(&p.pkt);
    audioQueue.clear();
}

// True makes the demuxer wait. The mutex must be held.
bool AVPlayer::Private::bufferFullLocked() const
{
    // The cap on sound packets bounds memory when a long stretch of sound comes without pictures.
    if (ended || audioQueue.size() > 2000)
        return true;
    // Sound alone: a few hundred packets are seconds of read-ahead.
    if (input && !input->videoStream())
        return audioQueue.size() >= 256;
    // Packets may be long: one of 400 ms would fill a 300 ms buffer alone, so four are let in
    // whatever the limit.
    if (queue.size() < 4)
        return false;
    // With the defaults 200 * 1.5 = 300. In Time mode this is 300 ms, reached by the eighth packet
    // of 40 ms; in Packets mode it is 300 packets.
    const double limit = std::max(1.0, bufferValue * bufferMax);
    if (bufferMode == BufferMode::Packets)
        return double(queue.size()) >= limit;
    return double(queuedUs) >= limit * 1000.0;
}

// Opens the medium, publishes it, then loops: serve a seek, wait while the buffer is full, read
// one packet, drop it if a seek came meanwhile, queue it. The mutex is held through the loop
// except around calls that may block in the input.
void AVPlayer::Private::runDemux()
{
    auto in = std::make_unique<detail::MediaInput>();
    QString why;
    // The merged hash serves the check in MediaInput::open alone, where a sound option replaces a
    // video option of the same name. The decoders are later given their own hashes.
    QVariantHash codecOptions = optionsFor(videoOptions, QStringLiteral("avcodec"));
    codecOptions.insert(optionsFor(audioOptions, QStringLiteral("avcodec")));
    bool ok = in->open(url, optionsFor(formatOptions, QStringLiteral("avformat")), codecOptions,
                       &abort, &why, openTimeoutMs, readTimeoutMs);
    auto dec = std::make_unique<detail::VideoDecoder>();
    if (ok && in->videoStream())
        ok = dec->open(in->videoStream(), optionsFor(videoOptions, QStringLiteral("avcodec")),
                       priority, &why);
    // unload is waiting for this thread: leave without a signal and let the local objects go.
    if (abort)
        return;
    if (!ok) {
        {
            // The decoder threads are asleep in Loading; they wake, see Failed and end.
            QMutexLocker lock(&mutex);
            loadState = LoadState::Failed;
            decodeWake.wakeAll();
        }
        kWarn().noquote() << QStringLiteral("Media %1 failed to load: %2").arg(shownUrl(url), why);
        emit q->loadFailed(why);
        return;
    }
    double rate = 0.0;
    {
        QMutexLocker lock(&mutex);
        stats.durationMs = in->durationMs();
        stats.seekable = in->seekable();
        stats.audioStreamCount = in->audioStreamCount();
        if (AVStream *vs = in->videoStream()) {
            const AVRational fr = av_guess_frame_rate(in->format(), vs, nullptr);
            auto &v = stats.video;
            v.present = true;
            v.codec = QString::fromLatin1(avcodec_get_name(vs->codecpar->codec_id));
            v.decoder = dec->name();
            // An active_thread_type of 0 means that the decoder runs on one thread, whatever
            // thread_count says.
            if (const AVCodecContext *ctx = dec->context())
                v.threads = ctx->active_thread_type ? ctx->thread_count : 1;
            v.width = vs->codecpar->width;
            v.height = vs->codecpar->height;
            v.frameRate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 0.0;
            const auto *desc = av_pix_fmt_desc_get(AVPixelFormat(vs->codecpar->format));
            v.pixelFormat = desc ? QString::fromLatin1(desc->name) : QString();
            v.hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
            rate = v.frameRate;
        }
        if (AVStream *as = in->audioStream()) {
            auto &a = stats.audio;
            a.present = true;
            a.codec = QString::fromLatin1(avcodec_get_name(as->codecpar->codec_id));
            a.sampleRate = as->codecpar->sample_rate;
            a.channels = as->codecpar->ch_layout.nb_channels;
        }
        // Set in the same locked block that publishes the input, before the first packet is read,
        // so no sound is lost at the start.
        audioWanted = in->audioStream() != nullptr;
        input = std::move(in);
        decoder = std::move(dec);
        loadState = LoadState::Loaded;
        decodeWake.wakeAll();
    }
    // The decoder threads are awake by now but get no packets until the loop below runs, so the
    // clock is not started before its init. An unknown rate is passed as 25.
    clock()->init(rate > 0 ? rate : 25.0);
    emit q->loaded();

    const int videoIndex = input->videoIndex();
    const int audioIndex = input->audioIndex();
    const QString localFile = localFileOf(url);
    // How far the data read reaches (ms), and the last decode time stamp
    // queued per stream, so that reading on after a file grew skips what
    // was queued already.
    qint64 readEndMs = 0;
    // Slot 0 is for video, slot 1 for sound.
    int64_t lastDts[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    bool resumed = false;
    AVPacket *pkt = av_packet_alloc();
    QMutexLocker lock(&mutex);
    while (!abort) {
        if (seekPending) {
            // Copied and marked as taken before the mutex is released, so a seek arriving while
            // the input is busy sets the flag again and is served in the next round.
            const SeekRequest req = seekRequest;
            seekPending = false;
            lock.unlock();
            input->seek(req.ms);
            readEndMs = req.ms;
            resumed = false;
            lock.relock();
            // Cleared after the seek, when everything queued belongs to the old position. The
            // Flush marker thus stands first and resets each decoder before it meets new data. It
            // is queued even if the input could not seek, so the request still gets its answer.
            clearQueueLocked();
            Packet flush;
            flush.kind = Packet::Flush;
            flush.serial = req.serial;
            flush.target = req.ms;
            flush.seekKind = req.kind;
            queue.push_back(flush);
            if (audioWanted)
                audioQueue.push_back(flush);
            // Lets reading go on when the seek came after the end, as it does for every wrap at
            // the end of the data.
            demuxEof = false;
            decodeWake.wakeAll();
            continue;
        }
        if (demuxEof || bufferFullLocked()) {
            demuxWake.wait(&mutex, 50);
            continue;
        }
        // Noted before the mutex is released: if a seek comes during the read, the numbers differ
        // afterwards and the packet is dropped instead of being queued as new data.
        const int serial = latestSerial;
        lock.unlock();
        const int ret = input->readFrame(pkt);
        lock.relock();
        // The input has nothing yet, which is not an end, so it is asked again shortly.
        if (ret == AVERROR(EAGAIN)) {
            demuxWake.wait(&mutex, 5);
            continue;
        }
        if (serial != latestSerial || seekPending) {
            av_packet_unref(pkt);
            continue;
        }
        if (ret >= 0 && (pkt->stream_index == videoIndex || pkt->stream_index == audioIndex)) {
            const int k = pkt->stream_index == videoIndex ? 0 : 1;
            const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
            // Reading resumed a little before the break, so packets already queued come by again.
            // With 9000 as the last stamp, everything up to 9000 is dropped and 9001 is queued.
            if (resumed && dts != AV_NOPTS_VALUE && lastDts[k] != AV_NOPTS_VALUE && dts <= lastDts[k]) {
                av_packet_unref(pkt);
                continue; // queued before the file grew
            }
            // A packet the data cut short is read again in full if the file grows.
            if (dts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_CORRUPT))
                lastDts[k] = dts;
            const AVStream *st = input->format()->streams[pkt->stream_index];
            const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : dts;
            if (at != AV_NOPTS_VALUE) {
                // Where the packet ends, counted from the media start: stamp 90000 and length 3600
                // at 1/90000 s give 1,040,000 µs, so 1040 ms with a start time of 0. The maximum
                // is kept because time stamps need not rise from packet to packet.
                const int64_t endUs = av_rescale_q(at + std::max<int64_t>(0, pkt->duration), st->time_base,
                                                   AVRational{1, 1000000})
                                      - input->startTime();
                readEndMs = std::max<qint64>(readEndMs, endUs / 1000);
            }
        }
        if (ret < 0) {
            if (abort)
                break;
            const qint64 duration = stats.durationMs;
            // For a length of 10000 ms, data reaching 9700 has stopped short, while 9800 counts as
            // a proper end. Without a known length this cannot be told.
            const bool stoppedShort = duration > 0 && readEndMs + kShortEndMs < duration;
            if (stoppedShort && !localFile.isEmpty() && !input->timedOut()) {
                // A file still being written: wait, without reading, while
                // it keeps growing; read on from a little before where the
                // data stopped once it grew.
                bool grew = false;
                QElapsedTimer still;
                still.start();
                // The first round only notes the size, so growth shows from the second on. The
                // loop also ends when the file has been quiet for 3 s, after 30 s in all, or when
                // a seek or an unload needs this thread.
                for (qint64 size = -1;;) {
                    // Made anew in each round, because QFileInfo keeps the size it read first.
                    const QFileInfo file(localFile);
                    if (size >= 0 && file.size() != size) {
                        grew = true;
                        break;
                    }
                    size = file.size();
                    if (file.lastModified().msecsTo(QDateTime::currentDateTime()) >= kGrowingQuietMs
                        || still.elapsed() >= kGrowingStillMs || abort || seekPending || serial != latestSerial)
                        break;
                    demuxWake.wait(&mutex, kGrowingPollMs);
                }
                // No end marker in these cases: the top of the loop serves the seek or leaves.
                if (abort || seekPending || serial != latestSerial)
                    continue;
                if (grew) {
                    lock.unlock();
                    // Data read up to 8000 ms resumes from 7000. No Flush is queued, as the
                    // decoders are to carry on without a break, and lastDts sorts out the second
                    // that is read twice.
                    input->seek(std::max<qint64>(0, readEndMs - 1000));
                    lock.relock();
                    resumed = true;
                    continue;
                }
            }
            // An end at about the full length is the normal case and is not logged. For the others
            // a passed deadline is named first, since the error code alone would not show it.
            if (stoppedShort || ret != AVERROR_EOF) {
                const QString reason = input->timedOut()
                                           ? QStringLiteral("no data for %1 s").arg(input->readTimeoutMs() / 1000.0)
                                       : ret == AVERROR_EOF ? QStringLiteral("end of data")
                                                            : detail::errorText(ret);
                const QString of = duration > 0 ? QStringLiteral(" of %1 s").arg(duration / 1000.0, 0, 'f', 2)
                                                : QString();
                const QString shown = shownUrl(url);
                kovra::warnRated(shortEndRate(), shown, [&] {
                    return QStringLiteral("Media %1 ends short at %2 s%3: %4")
                        .arg(shown)
                        .arg(readEndMs / 1000.0, 0, 'f', 2)
                        .arg(of, reason);
                });
            }
            // Goes to both decoders, so each drains what it still holds. It carries the serial, so
            // a seek made meanwhile turns it stale.
            Packet eof;
            eof.kind = Packet::Eof;
            eof.serial = serial;
            queue.push_back(eof);
            if (audioWanted)
                audioQueue.push_back(eof);
            demuxEof = true;
            decodeWake.wakeAll();
            continue;
        }
        if (pkt->stream_index == audioIndex && audioWanted) {
            Packet a;
            // The clone holds its own reference to the data, so that pkt can be used for the next
            // read.
            a.pkt = av_packet_clone(pkt);
            a.serial = serial;
            av_packet_unref(pkt);
            audioQueue.push_back(a);
            decodeWake.wakeAll();
            continue;
        }
        if (pkt->stream_index != videoIndex) {
            av_packet_unref(pkt);
            continue;
        }
        Packet p;
        p.pkt = av_packet_clone(pkt);
        av_packet_unref(pkt);
        p.serial = serial;
        const AVStream *vs = input->format()->streams[videoIndex];
        // Time mode measures the buffer by these lengths, so a packet without one counts as one
        // frame, 40,000 µs at 25 fps.
        p.durationUs = p.pkt->duration > 0
                           ? av_rescale_q(p.pkt->duration, vs->time_base, AVRational{1, 1000000})
                           : kovra::clampToInt<qint64>(frameDuration() * 1e6);
        queuedUs += p.durationUs;
        queue.push_back(p);
        decodeWake.wakeAll();
    }
    lock.unlock();
    av_packet_free(&pkt);
}

// Takes frames out of the decoder first and feeds it one packet each time it has none to give. A
// Flush, an end or an abort is returned to the caller; stale packets are freed on the way.
Decoded AVPlayer::Private::decodeOne(AVFrame *f, Packet &marker)
{
    AVCodecContext *ctx = decoder->context();
    for (;;) {
        if (abort)
            return Decoded::Abort;
        int ret = avcodec_receive_frame(ctx, f);
        if (ret == 0) {
            errorRunUs = 0;
            errorInRun = false;
            return Decoded::Frame;
        }
        if (ret == AVERROR_EOF) {
            // A drained decoder takes no more packets until it is flushed, and a wrap will send it
            // some.
            avcodec_flush_buffers(ctx);
            return Decoded::End;
        }
        // AVERROR(EAGAIN) is only a request for more data. Without a real error in the run, a long
        // stretch with no frame does not end the clip.
        errorInRun = errorInRun || ret != AVERROR(EAGAIN);
        // With packets of 40 ms this is reached after 125 of them without a single frame. What is
        // left in the queue turns stale when reachStop wraps or ends the clip.
        if (errorInRun && errorRunUs >= kDecodeErrorRunUs) {
            errorRunUs = 0;
            errorInRun = false;
            qint64 at;
            {
                QMutexLocker lock(&mutex);
                at = positionMs;
            }
            const QString shown = shownUrl(url);
            kovra::warnRated(shortEndRate(), shown, [&] {
                return QStringLiteral("Media %1 ends short at %2 s: decode errors for %3 s")
                    .arg(shown)
                    .arg(at / 1000.0, 0, 'f', 2)
                    .arg(kDecodeErrorRunUs / 1e6);
            });
            return Decoded::End;
        }
        Packet p;
        bool stale;
        {
            QMutexLocker lock(&mutex);
            while (queue.empty() && !abort)
                decodeWake.wait(&mutex);
            if (abort)
                return Decoded::Abort;
            p = queue.front();
            queue.pop_front();
            queuedUs -= p.durationUs;
            demuxWake.wakeAll();
            // Judged under the same lock as the pop, so it fits the packet just taken.
            stale = staleLocked(p.serial);
        }
        // Looked at before staleness: even the marker of an overtaken seek must reset the decoder,
        // and that of the newer seek follows.
        if (p.kind == Packet::Flush) {
            avcodec_flush_buffers(ctx);
            marker = p;
            errorRunUs = 0;
            errorInRun = false;
            return Decoded::Flushed;
        }
        if (stale) {
            av_packet_free(&p.pkt);
            continue;
        }
        // A null packet starts the draining: the remaining frames come out, then AVERROR_EOF.
        ret = avcodec_send_packet(ctx, p.kind == Packet::Eof ? nullptr : p.pkt);
        av_packet_free(&p.pkt);
        errorRunUs += p.durationUs;
        // A bad packet is counted and decoding goes on with the next. One line is logged for the
        // first of them, as the count in the statistics tells the rest.
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            errorInRun = true;
            QMutexLocker lock(&mutex);
            if (stats.video.decodeErrors == 0)
                kWarn() << "Media" << shownUrl(url) << "decode error:" << detail::errorText(ret);
            ++stats.video.decodeErrors;
        }
    }
}

// The flag is tested and set under one lock, so of several callers just one starts the clock. If a
// frame was already shown, say after a seek made in pause, the clock starts from its time rather
// than from 0.
void AVPlayer::Private::ensureClockStarted()
{
    double from;
    {
        QMutexLocker lock(&mutex);
        if (clockStarted || abort)
            return;
        clockStarted = true;
        from = lastShownPts;
    }
    AVClock *c = clock();
    c->setSpeed(speed);
    c->start();
    if (from > 0)
        c->jump(from);
    emit q->started();
}

// The state is tested on both sides of the wait, because waitUntil may return early after a jump,
// a stop or a pause.
bool AVPlayer::Private::pace(double time, int serial, bool stopOnPause)
{
    AVClock *c = clock();
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            if (abort || staleLocked(serial))
                return false;
            if (paused) {
                if (stopOnPause)
                    return false;
                return true;
            }
        }
        // The answer is not used: the clock's value is compared below instead, which covers every
        // reason for coming back.
        c->waitUntil(time);
        {
            QMutexLocker lock(&mutex);
            if (abort || staleLocked(serial) || (paused && stopOnPause))
                return false;
            if (paused)
                return true;
        }
        const double now = c->value(true);
        // Half a millisecond of tolerance saves another sleep over rounding: at 1.9996 a frame due
        // at 2.0 is let go.
        if (now + 0.0005 >= time)
            return true;
        // The clock gave back early (paused or held elsewhere): poll gently.
        const double spd = std::max(0.01, c->speed());
        // 0.1 s of media time at double speed is 50,000 µs, cut to 10,000 so that a pause or seek
        // is noticed soon. The lower bound of 500 keeps the loop from spinning.
        QThread::usleep(qBound<unsigned long>(500, (time - now) / spd * 1e6, 10000));
    }
}

// Holds a frame until it may be shown. The first frame after a seek passes at once, a paused
// player lets one through per step, and a running one paces it by the clock. False means that the
// frame is stale or was dropped for being late.
bool AVPlayer::Private::waitToShow(const VideoFrame &frame, int serial, bool presentNow,
                                   bool *stepped, int *droppedInRow)
{
    *stepped = false;
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            // presentNow passes here even in pause, so that a seek made while paused shows its
            // target.
            while (!abort && !staleLocked(serial) && paused && !presentNow && steps == 0)
                decodeWake.wait(&mutex);
            if (abort || staleLocked(serial))
                return false;
            // Leaving the loop also releases the mutex before startSync is called below.
            if (presentNow)
                break;
            if (paused) {
                --steps;
                *stepped = true;
                return true;
            }
        }
        ensureClockStarted();
        if (!pace(frame.timestamp(), serial, true))
            continue; // paused meanwhile, or stale: the top of the loop sorts it out
        // A frame is dropped when later than 0.25 s or four frames, whichever is more: 0.25 s at
        // 25 fps, 0.4 s at 10 fps.
        const double late = clock()->value(false) - frame.timestamp();
        if (late > std::max(kLateLimit, 4 * frameDuration()) && *droppedInRow < kMaxDroppedInRow) {
            ++*droppedInRow;
            // Kept because it may turn out to be the last picture, which runVideo then shows at
            // the end after all.
            lastDropped = frame;
            QMutexLocker lock(&mutex);
            ++stats.video.framesDropped;
            return false;
        }
        *droppedInRow = 0;
        lastDropped = VideoFrame();
        return true;
    }
    clock()->startSync();
    return true;
}

// Hands the frame to the renderer, updates the shared state and then emits, so a handler asking
// for the position gets the new one. positionChanged comes before the signal that closes a seek.
void AVPlayer::Private::show(const VideoFrame &frame, int serial, SeekKind kind, bool stepped)
{
    if (renderer)
        renderer->receive(frame);
    const qint64 ms = kovra::roundToInt<qint64>(frame.timestamp() * 1000.0);
    {
        QMutexLocker lock(&mutex);
        positionMs = ms;
        lastShownPts = frame.timestamp();
        // A further seek may already be waiting, and then the player is still seeking.
        if (serial == latestSerial)
            seeking = seekPending;
        ++stats.video.framesShown;
        // Frames are counted over windows of about 2 s, and the rate is published once 200 ms have
        // passed: 10 frames in 400 ms make 25 per second.
        if (!rateTimer.isValid() || rateTimer.elapsed() > 2000) {
            rateTimer.start();
            rateFrames = 0;
        }
        ++rateFrames;
        if (rateTimer.elapsed() > 200)
            stats.video.measuredFrameRate = rateFrames * 1000.0 / rateTimer.elapsed();
    }
    // A stepped frame was shown without the clock, which has to follow so that playback resumes
    // from this frame.
    if (stepped)
        clock()->jump(frame.timestamp());
    emit q->positionChanged(ms);
    if (kind == SeekKind::Wrap)
        emit q->startPositionReached();
    else if (kind != SeekKind::None)
        emit q->seekFinished(ms);
}

// Finishes a seek that found no frame. The position stays that of the last picture, and the signal
// is sent all the same, so whoever waits for the seek is not left hanging.
void AVPlayer::Private::land(int serial, SeekKind kind)
{
    qint64 ms;
    {
        QMutexLocker lock(&mutex);
        if (serial == latestSerial)
            seeking = seekPending;
        ms = positionMs;
    }
    if (kind == SeekKind::Wrap)
        emit q->startPositionReached();
    else
        emit q->seekFinished(ms);
}

// Runs in the video thread, or in the sound thread for sound alone. It waits until the clock
// reaches endTime, so that the last frame keeps its full duration, announces the stop and then
// wraps or ends the clip.
void AVPlayer::Private::reachStop(double endTime, int serial)
{
    // Paused before the end: the end waits for the player to run again (or
    // to seek) instead of wrapping unpaced; a clip of one frame would
    // otherwise wrap and draw as fast as the decoder can.
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            while (paused && !abort && !staleLocked(serial))
                decodeWake.wait(&mutex, 50);
            if (abort || staleLocked(serial))
                return;
        }
        // A clip of one frame gets here before any frame started the clock.
        ensureClockStarted();
        if (pace(endTime, serial, true))
            break;
    }
    {
        QMutexLocker lock(&mutex);
        if (abort || staleLocked(serial))
            return;
    }
    // Emitted with the mutex free, since a handler may seek; the serial is tested again
    // afterwards.
    emit q->stopPositionReached();
    bool wrap;
    qint64 to;
    {
        QMutexLocker lock(&mutex);
        if (abort || staleLocked(serial))
            return; // the handler seeked
        // A repeat of 2 plays the range three times: the stops with repeatsDone at 0 and 1 wrap,
        // the third ends. A medium that cannot seek ends at the first stop.
        wrap = stats.seekable && (repeat < 0 || repeatsDone < repeat);
        to = startPos;
        if (wrap) {
            ++repeatsDone;
        } else {
            // From here on staleLocked is true for everything. The picture stays until a seek, or
            // until pause(false) restarts from the start position.
            ended = true;
            paused = true;
        }
    }
    if (wrap) {
        // A wrap is an ordinary seek, so the queues, both decoders and the clock follow by the
        // same path.
        seekTo(to, SeekKind::Wrap);
        return;
    }
    bool started;
    {
        QMutexLocker lock(&mutex);
        started = clockStarted;
    }
    if (started)
        clock()->pause(true);
    emit q->paused(true);
}

// Decodes, works out the time of each frame, skips up to a seek's target, watches the stop
// position, waits and shows. target, kind and presentNow describe the seek being served: a Flush
// marker sets them and the first frame shown uses them up.
void AVPlayer::Private::runVideo()
{
    {
        QMutexLocker lock(&mutex);
        while (loadState == LoadState::Loading && !abort)
            decodeWake.wait(&mutex);
        if (abort || loadState != LoadState::Loaded || !decoder || !input->videoStream())
            return;
    }
    if (glContext) {
        // The signal is emitted in this thread while the context is current, so a directly
        // connected handler can create its GL objects here.
        if (glContext->makeCurrent(surface.get()))
            emit q->initGLContext();
        else
            kWarn() << "Decoder OpenGL context could not be made current";
    }
    const AVStream *vs = input->videoStream();
    const int64_t origin = input->startTime();
    AVFrame *f = av_frame_alloc();
    int serial = 0;
    qint64 target = -1;
    SeekKind kind = SeekKind::None;
    bool presentNow = false;
    VideoFrame held;
    int droppedInRow = 0;
    qint64 frameIndex = 0;
    double previousPts = -1.0;
    while (!abort) {
        Packet marker;
        const Decoded r = decodeOne(f, marker);
        if (r == Decoded::Abort)
            break;
        if (r == Decoded::Flushed) {
            // Everything kept from the old position is forgotten too, or the end of the data might
            // show a picture from before the seek.
            serial = marker.serial;
            target = marker.target;
            kind = marker.seekKind;
            presentNow = true;
            held = VideoFrame();
            lastDropped = VideoFrame();
            previousPts = -1.0;
            continue;
        }
        const double dur = frameDuration();
        if (r == Decoded::End) {
            {
                // The end belongs to a position that was left meanwhile, or the clip has already
                // ended.
                QMutexLocker lock(&mutex);
                if (staleLocked(serial))
                    continue;
            }
            if (held.isValid()) {
                // A seek beyond the last frame lands on the last frame.
                show(held, serial, kind, false);
                held = VideoFrame();
                kind = SeekKind::None;
                presentNow = false;
            } else if (lastDropped.isValid()) {
                // Late or not, the end holds the last picture.
                show(lastDropped, serial, SeekKind::None, false);
            } else if (kind != SeekKind::None) {
                // A seek that found no frame at all (the data went: a file
                // rewritten shorter) lands on the picture shown last; a wrap
                // that ends the clip waits for that landing.
                land(serial, kind);
                kind = SeekKind::None;
                presentNow = false;
            }
            lastDropped = VideoFrame();
            double endTime;
            {
                QMutexLocker lock(&mutex);
                // The last frame stays for its duration: shown at 9.96 s with 25 fps, the clip
                // ends at 10.0, or at 8.0 with a stop position of 8000 ms.
                endTime = lastShownPts + dur;
                if (stopPos >= 0)
                    endTime = std::min(endTime, stopPos / 1000.0);
            }
            reachStop(endTime, serial);
            continue;
        }
        double pts;
        {
            QMutexLocker lock(&mutex);
            if (staleLocked(serial)) {
                av_frame_unref(f);
                continue;
            }
            if (forcedRate > 0) {
                // A forced rate replaces the time stamps of the file: frame 50 at 25 fps stands at
                // 2.0 s.
                pts = frameIndex / forcedRate;
            } else if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
                // Stream units become seconds from the media start, the same origin that seeks and
                // the stop position use.
                pts = (av_rescale_q(f->best_effort_timestamp, vs->time_base,
                                    AVRational{1, 1000000})
                       - origin)
                      / 1e6;
            } else {
                // A frame without a time stamp follows its predecessor by one frame duration.
                pts = previousPts < 0 ? 0.0 : previousPts + dur;
            }
        }
        ++frameIndex;
        previousPts = pts;
        VideoFrame frame(f, pts);
        av_frame_unref(f);
        // A seek lands on a key frame before its target and decodes up to it. For a target of 1000
        // ms at 25 fps, frames before 980 are held back and the one at 1000 is shown; the half
        // frame allows for rounding. The last one held serves if the data ends first.
        if (target >= 0 && pts * 1000.0 < target - dur * 500.0) {
            held = frame;
            continue;
        }
        target = -1;
        held = VideoFrame();
        // The first frame after a seek is not held against the stop position, so a seek to or
        // beyond it still gives a picture.
        if (!presentNow) {
            qint64 stopMs;
            qint64 durationMs;
            {
                QMutexLocker lock(&mutex);
                stopMs = stopPos;
                durationMs = stats.durationMs;
            }
            // A stop at or after the end of the medium is left to the end of the data. The frame
            // that crosses an earlier one is not shown, and those behind it are stale once
            // reachStop has wrapped or ended the clip.
            if (stopMs >= 0 && stopMs < durationMs && pts * 1000.0 >= stopMs) {
                reachStop(stopMs / 1000.0, serial);
                continue;
            }
        }
        bool stepped = false;
        if (!waitToShow(frame, serial, presentNow, &stepped, &droppedInRow))
            continue;
        show(frame, serial, kind, stepped);
        // Used up by the frame just shown; kept, they would send the seek signal again for every
        // frame and show them all unpaced.
        kind = SeekKind::None;
        presentNow = false;
    }
    av_frame_free(&f);
    // GL objects can be freed only while the context is current, so this comes before doneCurrent.
    if (renderer && glContext && QOpenGLContext::currentContext() == glContext.get())
        renderer->releaseGL();
    // Lets go of the context, which unload deletes from another thread.
    if (glContext)
        glContext->doneCurrent();
}

// Opens a decoder of its own, converts to 16-bit samples and writes them to the sink. Beside a
// video it just follows the clock; without one it takes over the duties of runVideo: starting the
// clock, positions, seek targets and the stop.
void AVPlayer::Private::runAudio()
{
    AVStream *as = nullptr;
    bool audioOnly = false;
    {
        QMutexLocker lock(&mutex);
        while (loadState == LoadState::Loading && !abort)
            decodeWake.wait(&mutex);
        if (abort || loadState != LoadState::Loaded || !input)
            return;
        as = input->audioStream();
        if (!as)
            return;
        audioOnly = !input->videoStream();
    }
    // Turns sound off for this load and frees what is queued. The demuxer is woken because it may
    // be waiting on a full audio queue that nobody would empty.
    auto giveUp = [this] {
        QMutexLocker lock(&mutex);
        audioWanted = false;
        for (Packet &p : audioQueue)
            av_packet_free(&p.pkt);
        audioQueue.clear();
        demuxWake.wakeAll();
    };
    AudioSink *sink = externalSink;
    // The pointer may still be null after this, which counts as having no output.
    if (!sink) {
        ownSink = createSystemAudioSink();
        sink = ownSink.get();
    }
    const AVCodec *codec = avcodec_find_decoder(as->codecpar->codec_id);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVDictionary *dict = detail::toDictionary(optionsFor(audioOptions, QStringLiteral("avcodec")));
    bool ok = ctx && avcodec_parameters_to_context(ctx, as->codecpar) >= 0;
    if (ok) {
        ctx->pkt_timebase = as->time_base;
        ok = avcodec_open2(ctx, codec, &dict) >= 0;
    }
    av_dict_free(&dict);
    if (ok) {
        QMutexLocker lock(&mutex);
        stats.audio.threads = ctx->active_thread_type ? ctx->thread_count : 1;
    }
    const int rate = ok ? ctx->sample_rate : 0;
    // Sound with more than two channels is mixed down to stereo by swresample; the sample rate
    // stays as it is.
    const int channels = ok ? std::min(2, ctx->ch_layout.nb_channels) : 0;
    SwrContext *swr = nullptr;
    if (ok) {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        ok = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &ctx->ch_layout,
                                 ctx->sample_fmt, rate, 0, nullptr)
                 >= 0
             && swr_init(swr) >= 0 && rate > 0 && channels > 0;
    }
    if (ok && sink && !sink->open(rate, channels)) {
        kWarn() << "Media" << shownUrl(url) << ": sound cannot be played";
        sink = nullptr;
    }
    // Without an output a picture plays on silently; sound alone still runs
    // on the clock, so that its positions and range behave the same.
    if (!ok || (!sink && !audioOnly)) {
        if (!ok)
            kWarn() << "Media" << shownUrl(url) << ": sound cannot be decoded";
        swr_free(&swr);
        avcodec_free_context(&ctx);
        giveUp();
        return;
    }
    const int64_t origin = input->startTime();
    AVFrame *f = av_frame_alloc();
    std::vector<qint16> buffer;
    int serial = 0;
    qint64 target = -1;
    SeekKind kind = SeekKind::None;
    double lastPts = -1.0;
    double lastEnd = 0.0;
    while (!abort) {
        // As in decodeOne, frames are taken out first and a packet is sent when there is none.
        int ret = avcodec_receive_frame(ctx, f);
        if (ret == 0) {
            const double pts =
                f->best_effort_timestamp == AV_NOPTS_VALUE
                    ? -1.0
                    : (av_rescale_q(f->best_effort_timestamp, as->time_base, AVRational{1, 1000000})
                       - origin)
                          / 1e6;
            // 1024 samples at 48000 Hz last about 0.021 s.
            const double length = rate > 0 ? double(f->nb_samples) / rate : 0.0;
            if (audioOnly) {
                // A block without a time stamp starts where the one before it ended.
                const double at = pts >= 0 ? pts : lastEnd;
                lastEnd = at + length;
                // Blocks that end before the target are skipped: for 1000 ms, one ending at 991
                // goes and one from 980 to 1001 is played, so the landing is exact to one block.
                if (target >= 0 && (at + length) * 1000.0 < target) {
                    av_frame_unref(f);
                    continue;
                }
                target = -1;
                qint64 stopMs, durationMs;
                {
                    QMutexLocker lock(&mutex);
                    stopMs = stopPos;
                    durationMs = stats.durationMs;
                }
                if (stopMs >= 0 && stopMs < durationMs && at * 1000.0 >= stopMs) {
                    av_frame_unref(f);
                    reachStop(stopMs / 1000.0, serial);
                    continue;
                }
                // On false the block was stale, late or cut off; `kind` is kept, so the seek is
                // reported by the next block that plays.
                if (!playAudioFrame(f, at, serial, swr, sink, rate, channels, buffer, true)) {
                    av_frame_unref(f);
                    continue;
                }
                lastPts = at;
                showSound(at, serial, kind);
                kind = SeekKind::None;
            } else {
                // The video thread reports positions and seeks here, and the result does not
                // matter.
                playAudioFrame(f, pts, serial, swr, sink, rate, channels, buffer, false);
            }
            av_frame_unref(f);
            continue;
        }
        if (ret == AVERROR_EOF) {
            // Without the flush the drained decoder would refuse the packets that follow a wrap.
            avcodec_flush_buffers(ctx);
            if (audioOnly) {
                bool stale;
                qint64 stopMs;
                {
                    QMutexLocker lock(&mutex);
                    stale = staleLocked(serial);
                    stopMs = stopPos;
                }
                if (!stale) {
                    // If no block has played since the last seek, the end is at 0 and reachStop
                    // does not wait for the clock.
                    double endTime = lastPts >= 0 ? lastEnd : 0.0;
                    if (stopMs >= 0)
                        endTime = std::min(endTime, stopMs / 1000.0);
                    reachStop(endTime, serial);
                }
            }
        }
        Packet p;
        bool stale;
        {
            QMutexLocker lock(&mutex);
            while (audioQueue.empty() && !abort)
                decodeWake.wait(&mutex);
            if (abort)
                break;
            p = audioQueue.front();
            audioQueue.pop_front();
            demuxWake.wakeAll();
            stale = staleLocked(p.serial);
        }
        if (p.kind == Packet::Flush) {
            avcodec_flush_buffers(ctx);
            serial = p.serial;
            if (audioOnly) {
                // The signal for the seek waits for the first block played, but the position moves
                // to the target right away.
                target = p.target;
                kind = p.seekKind;
                lastPts = -1.0;
                QMutexLocker lock(&mutex);
                if (serial == latestSerial) {
                    positionMs = p.target;
                    seeking = seekPending;
                }
            }
            continue;
        }
        // A stale packet is not decoded, merely freed below like the others.
        if (!stale)
            avcodec_send_packet(ctx, p.kind == Packet::Eof ? nullptr : p.pkt);
        av_packet_free(&p.pkt);
    }
    av_frame_free(&f);
    swr_free(&swr);
    avcodec_free_context(&ctx);
    // After the last write, in the thread that opened it.
    if (sink)
        sink->close();
}

// The counterpart of show for sound alone: updates the shared position and sends the signal that
// closes a seek or wrap. A block overtaken by a seek changes nothing.
void AVPlayer::Private::showSound(double pts, int serial, SeekKind kind)
{
    const qint64 ms = kovra::roundToInt<qint64>(pts * 1000.0);
    bool report;
    {
        QMutexLocker lock(&mutex);
        if (staleLocked(serial))
            return;
        // Sound comes in many small frames: positions are reported at
        // frame-rate steps.
        report = kind != SeekKind::None || std::abs(ms - positionMs) >= 40 || lastShownPts < 0;
        positionMs = ms;
        lastShownPts = pts;
        seeking = seekPending;
    }
    if (report)
        emit q->positionChanged(ms);
    if (kind == SeekKind::Wrap)
        emit q->startPositionReached();
    else if (kind != SeekKind::None)
        emit q->seekFinished(ms);
}

// Waits for the time of one block, converts it and writes it out. True means that the block counts
// as played, which without a sink means that its time has come. False means it was stale, too late
// or cut off.
bool AVPlayer::Private::playAudioFrame(const AVFrame *frame, double pts, int serial,
                                       SwrContext *swr, AudioSink *sink, int rate, int channels,
                                       std::vector<qint16> &buffer, bool drivesClock)
{
    AVClock *c = clock();
    // Sound follows the master clock: wait while it is ahead, skip it when
    // it fell behind. Sound alone starts the clock itself.
    for (;;) {
        bool startClock = false;
        {
            QMutexLocker lock(&mutex);
            while (!abort && !staleLocked(serial) && paused)
                decodeWake.wait(&mutex, 50);
            if (abort || staleLocked(serial))
                return false;
            if (!clockStarted) {
                // Beside a video the clock is started by the first paced picture; sound waits for
                // that instead of running ahead.
                if (!drivesClock) {
                    decodeWake.wait(&mutex, 50);
                    continue;
                }
                startClock = true;
            }
        }
        if (startClock)
            ensureClockStarted();
        // Without a time stamp there is nothing to compare, so the block goes out directly.
        if (pts < 0)
            break;
        // What the sink still holds is heard before this block. With 4800 frames pending at 48000
        // Hz, a block at 5.0 s and the clock at 4.85, it is 5.0 - 4.85 - 0.1 = 0.05 s early and
        // waits.
        const double pending = sink ? double(sink->pendingFrames()) / rate : 0.0;
        const double ahead = pts - c->value(true) - pending;
        if (ahead > 0.01) {
            // Sleeps at most 10 ms at a time, so a pause, a seek or a changed clock is noticed
            // quickly.
            QThread::usleep((unsigned long)(std::min(ahead, 0.01) * 1e6));
            continue;
        }
        if (ahead < -0.2)
            return !sink; // late sound is dropped; silent time still counts
        break;
    }
    if (!sink)
        return true;
    // An upper bound for the samples per channel. The buffer holds the channels interleaved and is
    // passed in by the caller so that it can be reused from block to block.
    const int maxOut = swr_get_out_samples(swr, frame->nb_samples);
    buffer.resize(size_t(std::max(0, maxOut)) * channels);
    uint8_t *out[1] = {reinterpret_cast<uint8_t *>(buffer.data())};
    const int frames = swr_convert(swr, out, maxOut, const_cast<const uint8_t **>(frame->extended_data),
                                   frame->nb_samples);
    if (frames <= 0)
        return false;
    const float gain = volume.load();
    if (gain != 1.0f) {
        // Clamped because a gain above 1 can leave the 16-bit range: 20000 at gain 2 becomes 32767
        // instead of wrapping round.
        for (int i = 0; i < frames * channels; ++i)
            buffer[i] = qint16(qBound(-32768.0f, buffer[i] * gain, 32767.0f));
    }
    int done = 0;
    while (done < frames) {
        // The sink may take less than offered. The rest is tried again after up to 5 ms, and a
        // pause or a seek drops it.
        done += sink->write(buffer.data() + done * channels, frames - done);
        if (done >= frames)
            break;
        QMutexLocker lock(&mutex);
        if (abort || staleLocked(serial) || paused)
            return false;
        decodeWake.wait(&mutex, 5);
    }
    return true;
}

// The single way to move, for users, steps and wraps, callable from any thread. It does nothing
// unless a seekable medium is loaded, and limits the target to the length of the medium. The
// demuxer does the actual seek later.
void AVPlayer::Private::seekTo(qint64 ms, SeekKind kind)
{
    {
        QMutexLocker lock(&mutex);
        if (loadState != LoadState::Loaded || !stats.seekable)
            return;
        ms = qBound<qint64>(0, ms, stats.durationMs);
        // Raising the serial under the mutex makes everything read so far stale at this moment,
        // before the demuxer has even looked.
        seekRequest = {ms, kind, ++latestSerial};
        seekPending = true;
        seeking = true;
        seekTarget = ms;
        // An ended clip comes alive again with a seek, although it stays paused unless somebody
        // resumes it.
        ended = false;
        steps = 0;
        demuxWake.wakeAll();
        decodeWake.wakeAll();
    }
    // Made after the serial was raised: a thread this releases from waitUntil then finds its frame
    // stale.
    clock()->jump(ms / 1000.0);
}

AVPlayer::AVPlayer(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    // Needed for VideoFrame to travel in queued signals.
    qRegisterMetaType<VideoFrame>();
}

// The threads use Private, so they are joined before it is destroyed.
AVPlayer::~AVPlayer() { d->unload(); }

void AVPlayer::setFile(const QString &url) { d->url = url; }
QString AVPlayer::file() const { return d->url; }
void AVPlayer::setOptionsForFormat(const QVariantHash &options) { d->formatOptions = options; }
void AVPlayer::setOptionsForVideoCodec(const QVariantHash &options) { d->videoOptions = options; }
void AVPlayer::setOptionsForAudioCodec(const QVariantHash &options) { d->audioOptions = options; }
void AVPlayer::setVideoDecoderPriority(const QStringList &ids) { d->priority = ids; }
QStringList AVPlayer::videoDecoderPriority() const { return d->priority; }
void AVPlayer::setAutoStart(bool autoStart) { d->autoStart = autoStart; }
void AVPlayer::setOpenTimeout(int ms) { d->openTimeoutMs = std::max(0, ms); }
void AVPlayer::setReadTimeout(int ms) { d->readTimeoutMs = std::max(0, ms); }

// Counting starts over, so a value of 2 set during playback allows two more wraps from here.
void AVPlayer::setRepeat(int count)
{
    QMutexLocker lock(&d->mutex);
    d->repeat = count;
    d->repeatsDone = 0;
}

// Zero and negative speeds are ignored. The value is stored as well as passed on, because
// ensureClockStarted applies it again when the clock starts.
void AVPlayer::setSpeed(double speed)
{
    if (speed <= 0.0)
        return;
    {
        QMutexLocker lock(&d->mutex);
        d->speed = speed;
    }
    d->clock()->setSpeed(speed);
}

double AVPlayer::speed() const
{
    QMutexLocker lock(&d->mutex);
    return d->speed;
}

void AVPlayer::setBufferMode(BufferMode mode)
{
    QMutexLocker lock(&d->mutex);
    d->bufferMode = mode;
    // A demuxer waiting on a full buffer checks the new limit at once.
    d->demuxWake.wakeAll();
}

void AVPlayer::setBufferValue(qint64 value)
{
    QMutexLocker lock(&d->mutex);
    d->bufferValue = std::max<qint64>(1, value);
    d->demuxWake.wakeAll();
}

void AVPlayer::setBufferMax(double factor)
{
    QMutexLocker lock(&d->mutex);
    d->bufferMax = std::max(1.0, factor);
    d->demuxWake.wakeAll();
}

// The unit follows the buffer mode: packets, or milliseconds of queued video. Sound is not
// counted.
qint64 AVPlayer::buffered() const
{
    QMutexLocker lock(&d->mutex);
    return d->bufferMode == BufferMode::Packets ? qint64(d->queue.size()) : d->queuedUs / 1000;
}

void AVPlayer::setFrameRate(double fps)
{
    QMutexLocker lock(&d->mutex);
    d->forcedRate = std::max(0.0, fps);
}

// Null goes back to the player's own clock. The clock is not owned.
void AVPlayer::setMasterClock(AVClock *clock) { d->externalClock = clock; }
AVClock *AVPlayer::masterClock() const { return d->clock(); }
void AVPlayer::setMasterVideo(bool on) { d->masterVideo = on; }
void AVPlayer::updateClock(qint64 ms) { d->clock()->updateExternalTime(ms / 1000.0); }
void AVPlayer::setRenderer(VideoRenderer *renderer) { d->renderer = renderer; }
void AVPlayer::setRenderContext(QOpenGLContext *share) { d->shareContext = share; }
// Null without a render context, before load and after unload.
QOpenGLContext *AVPlayer::decoderContext() const { return d->glContext.get(); }

bool AVPlayer::load() { return d->load(); }

// Starts a load if there is none, in which case autoStart decides whether it begins paused. On a
// medium already there it resumes, but only with autoStart set.
void AVPlayer::play()
{
    bool loadedAlready;
    {
        QMutexLocker lock(&d->mutex);
        loadedAlready = d->loadState == LoadState::Loaded || d->loadState == LoadState::Loading;
    }
    if (!loadedAlready)
        d->load();
    else if (d->autoStart)
        pause(false);
}

void AVPlayer::stop()
{
    // Read before unload resets the state, so that stopped is emitted only for a medium that was
    // loaded.
    const bool wasLoaded = isLoaded();
    d->unload();
    if (wasLoaded)
        emit stopped();
}

void AVPlayer::unload() { d->unload(); }

bool AVPlayer::isLoaded() const
{
    QMutexLocker lock(&d->mutex);
    return d->loadState == LoadState::Loaded;
}

// Also true while paused or after the end.
bool AVPlayer::isPlaying() const { return isLoaded(); }

bool AVPlayer::isPaused() const
{
    QMutexLocker lock(&d->mutex);
    return d->paused;
}

bool AVPlayer::isSeekable() const
{
    QMutexLocker lock(&d->mutex);
    return d->loadState == LoadState::Loaded && d->stats.seekable;
}

bool AVPlayer::isSeeking() const
{
    QMutexLocker lock(&d->mutex);
    return d->seeking;
}

bool AVPlayer::isEnded() const
{
    QMutexLocker lock(&d->mutex);
    return d->ended;
}

qint64 AVPlayer::duration() const
{
    QMutexLocker lock(&d->mutex);
    return d->stats.durationMs;
}

qint64 AVPlayer::position() const
{
    QMutexLocker lock(&d->mutex);
    // During a seek the target is reported, so the position does not fall back to the old frame
    // until the new one is shown.
    return d->seeking ? d->seekTarget : d->positionMs;
}

void AVPlayer::setStartPosition(qint64 ms)
{
    QMutexLocker lock(&d->mutex);
    d->startPos = std::max<qint64>(0, ms);
}

void AVPlayer::setStopPosition(qint64 ms)
{
    QMutexLocker lock(&d->mutex);
    d->stopPos = ms < 0 ? -1 : ms;
}

qint64 AVPlayer::startPosition() const
{
    QMutexLocker lock(&d->mutex);
    return d->startPos;
}

// Gives the stop that takes effect: with a length of 10000 ms, both a stop of 12000 and none at
// all give 10000.
qint64 AVPlayer::stopPosition() const
{
    QMutexLocker lock(&d->mutex);
    if (d->stopPos < 0 || (d->stats.durationMs > 0 && d->stopPos > d->stats.durationMs))
        return d->stats.durationMs;
    return d->stopPos;
}

void AVPlayer::seek(qint64 ms) { d->seekTo(ms, SeekKind::User); }

// Pauses first, as steps are taken only in pause, and then wakes the video thread waiting in
// waitToShow. pause locks the mutex itself, so it is called before the lock here.
void AVPlayer::stepForward()
{
    if (!isLoaded())
        return;
    pause(true);
    QMutexLocker lock(&d->mutex);
    ++d->steps;
    d->decodeWake.wakeAll();
}

void AVPlayer::stepBackward()
{
    qint64 to;
    {
        QMutexLocker lock(&d->mutex);
        if (d->loadState != LoadState::Loaded || !d->stats.seekable)
            return;
        // Starts from the target of a seek still under way, so quick repeats add up: at 25 fps,
        // 1000 goes to 960 and then 920.
        const qint64 from = d->seeking ? d->seekTarget : d->positionMs;
        to = std::max<qint64>(0, kovra::roundToInt<qint64>(double(from) - d->frameDuration() * 1000.0));
    }
    pause(true);
    d->seekTo(to, SeekKind::Step);
}

void AVPlayer::setVolume(float volume) { d->volume = std::max(0.0f, volume); }
void AVPlayer::setAudioSink(AudioSink *sink) { d->externalSink = sink; }
float AVPlayer::volume() const { return d->volume; }

Statistics AVPlayer::statistics() const
{
    QMutexLocker lock(&d->mutex);
    return d->stats;
}

// Records the state, tells the clock, restarts an ended clip if need be and then emits. Asking for
// the state already in force does nothing and emits nothing.
void AVPlayer::pause(bool p)
{
    bool restart = false;
    bool started;
    qint64 from = 0;
    {
        QMutexLocker lock(&d->mutex);
        // With nothing loaded the value is just stored; load sets it anew from autoStart.
        if (d->loadState != LoadState::Loaded && d->loadState != LoadState::Loading) {
            d->paused = p;
            return;
        }
        if (d->paused == p)
            return;
        d->paused = p;
        // Resuming at the end begins again at the start position, with the repeats counted afresh.
        // It goes through a wrap, so startPositionReached is emitted.
        if (!p && d->ended) {
            restart = true;
            d->repeatsDone = 0;
            from = d->startPos;
        }
        started = d->clockStarted;
        d->decodeWake.wakeAll();
    }
    // A clock not yet started is left alone; ensureClockStarted starts it when the first frame has
    // to be paced.
    if (started)
        d->clock()->pause(p);
    if (restart)
        d->seekTo(from, SeekKind::Wrap);
    emit paused(p);
}

void AVPlayer::togglePause() { pause(!isPaused()); }

} // namespace kovra::av
