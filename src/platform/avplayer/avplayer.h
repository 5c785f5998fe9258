#pragma once
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QVariantHash>
#include <memory>

class QOpenGLContext;

namespace kovra::av {

class AVClock;
class AudioSink;
class VideoRenderer;

// What a loaded player knows about its media.
struct Statistics {
    QString url;
    qint64 durationMs = 0;
    bool seekable = false;
    int audioStreamCount = 0;
    struct Video {
        bool present = false;
        QString codec;      // "h264"
        QString decoder;    // "FFmpeg" or "VAAPI"
        int threads = 0;    // decoder threads in use; 1 without threading
        QString pixelFormat;
        int width = 0;
        int height = 0;
        double frameRate = 0.0;         // of the stream
        double measuredFrameRate = 0.0; // frames shown per second lately
        bool hasAlpha = false;
        qint64 framesShown = 0;
        qint64 framesDropped = 0; // late
        qint64 decodeErrors = 0;
    } video;
    struct Audio {
        bool present = false;
        QString codec;
        int sampleRate = 0;
        int channels = 0;
        int threads = 0; // decoder threads in use, once the decoder is open
    } audio;
};

// A movie player over FFmpeg. Loading, demuxing and decoding run on threads
// of their own ("AVDemux", "AVVideo"); every frame is handed to the renderer
// in the decoder thread when the master clock reaches its time stamp.
// Positions are in milliseconds from the start of the media.
//
// Playback runs between the start and the stop position; reaching the stop
// position (or the end) emits `stopPositionReached` in the decoder thread
// (connect it directly to pause there), then the player wraps to the start
// position while repeats are left and emits `startPositionReached` once the
// first frame there is shown; without repeats it pauses on the last frame.
class AVPlayer : public QObject
{
    Q_OBJECT
public:
    enum class BufferMode { Time, Packets };

    explicit AVPlayer(QObject *parent = nullptr);
    ~AVPlayer() override;

    // Set before load.
    void setFile(const QString &url);
    QString file() const;
    // Options for FFmpeg: each consumer takes its nested hash ("avformat",
    // "avcodec") or, without one, the plain entries of the hash.
    void setOptionsForFormat(const QVariantHash &options);
    void setOptionsForVideoCodec(const QVariantHash &options);
    void setOptionsForAudioCodec(const QVariantHash &options);
    // Decoder ids in order of preference: "VAAPI", "FFmpeg"; ids of other
    // systems are skipped. Software decoding is the last resort.
    void setVideoDecoderPriority(const QStringList &ids);
    QStringList videoDecoderPriority() const;
    // Loading is always asynchronous; kept for callers that set it.
    void setAsyncLoad(bool) {}
    // Opening gives up (`loadFailed`, "no answer within N s") after the open
    // timeout; a read or seek that waits longer than the read timeout ends
    // the data there, as the end of the media does. 0: no limit.
    static constexpr int kDefaultOpenTimeoutMs = 10000;
    static constexpr int kDefaultReadTimeoutMs = 5000;
    void setOpenTimeout(int ms);
    void setReadTimeout(int ms);
    // Whether playback runs as soon as the media is loaded (else the player
    // waits paused, showing nothing until `playNextFrame` or `pause(false)`).
    void setAutoStart(bool autoStart);
    // -1 endless, 0 play once, n: n more times.
    void setRepeat(int count);
    void setSpeed(double speed);
    double speed() const;
    // Demuxer read-ahead: `value` ms or packets; at most value x max.
    void setBufferMode(BufferMode mode);
    void setBufferValue(qint64 value);
    void setBufferMax(double factor);
    // Amount read ahead now, in the buffer mode's unit.
    qint64 buffered() const;
    // Forces the output frame rate (live inputs): frames are timed by their
    // count instead of their time stamps; 0 turns it off.
    void setFrameRate(double fps);
    // The clock that paces the frames (not owned); null: the player's own.
    void setMasterClock(AVClock *clock);
    AVClock *masterClock() const;
    // Video paces the presentation and reports positions.
    void setMasterVideo(bool on);
    // An external reference time for the master clock.
    void updateClock(qint64 ms);
    void setRenderer(VideoRenderer *renderer);
    // Gives the decoder thread its own OpenGL context sharing objects with
    // `share`: made with its surface on the calling (GUI) thread by `load`,
    // before the decoder thread starts, so that the decoder never has to ask
    // the main thread for it. Current in the decoder thread before the
    // first frame; `initGLContext` is emitted there.
    void setRenderContext(QOpenGLContext *share);
    QOpenGLContext *decoderContext() const;

    bool load();
    void play(); // loads when needed; runs unless auto-start is off
    void stop(); // unloads
    void unload();
    bool isLoaded() const;
    bool isPlaying() const; // loaded, paused or not
    bool isPaused() const;
    bool isSeekable() const;
    bool isSeeking() const;
    bool isEnded() const;
    qint64 duration() const;
    qint64 position() const;
    void setStartPosition(qint64 ms);
    void setStopPosition(qint64 ms); // -1: the end
    qint64 startPosition() const;
    qint64 stopPosition() const;
    void seek(qint64 ms);
    void stepForward();
    void stepBackward();
    void playNextFrame() { stepForward(); }
    // Linear gain of the sound, 1.0 as recorded.
    void setVolume(float volume);
    float volume() const;
    // Where the sound goes (not owned; set before load); without one the
    // desktop's default output, or no sound when there is none.
    void setAudioSink(AudioSink *sink);
    Statistics statistics() const;

public slots:
    void pause(bool paused = true);
    void togglePause();

signals:
    void loaded();
    void loadFailed(const QString &reason);
    void started();
    void stopped();
    void paused(bool paused);
    void positionChanged(qint64 ms);
    void seekFinished(qint64 ms);
    void startPositionReached();
    void stopPositionReached();
    void initGLContext();
    void error(const QString &message);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kovra::av
