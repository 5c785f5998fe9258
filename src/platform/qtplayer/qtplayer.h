#pragma once
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>

class QOpenGLContext;
class QPainterVideoSurface;
class QThread;

// Qt Multimedia's media player in a thread of its own ("QtPlayer") with the
// video surface it presents to and a GL context sharing the canvas's. Every
// call is marshalled onto that thread; the answers are atomic copies.
class QtPlayer : public QObject
{
    Q_OBJECT
public:
    // A frame this near a seek target ends the seek; each retry widens it by
    // as much again.
    static constexpr qint64 kSeekToleranceMs = 40;
    static constexpr int kSeekRetries = 100;
    // Data that ends this much before the duration the media claims ends short.
    static constexpr qint64 kShortEndMs = 500;
    // A clip loops at most once in this time.
    static constexpr qint64 kMinPassMs = 1000;
    // Unless set otherwise, a network link that has not loaded in this time
    // fails.
    static constexpr int kLinkOpenTimeoutMs = 10000;

    // Whether the media path is a network link ("udp://...", "http://...")
    // rather than a file.
    static bool isNetworkLink(const QString &path);
    enum State { Stopped = 0, Playing = 1, Paused = 2 };

    // Called in the player thread, its context current, for every frame the
    // surface took: draw it (surface->paint) where the frame belongs.
    using FrameHandler = std::function<void(QPainterVideoSurface *surface, qint64 startMs)>;

    // The context and surface are made here (the surface on this, the GUI,
    // thread); `shareContext` may be null.
    explicit QtPlayer(QOpenGLContext *shareContext, QObject *parent = nullptr);
    // Waits for the thread to end before anything it owns goes.
    ~QtPlayer() override;

    void setFrameHandler(FrameHandler handler);
    // For the next setMedia of a network link, in ms; 0: no limit.
    void setLinkOpenTimeout(int openMs);
    void setMedia(const QString &path);
    void play();
    void pause();
    void stop();
    // Paused: plays muted until a frame near `ms` shows, then pauses again.
    void seek(qint64 ms);
    void setVolume(int percent);
    void setStartPosition(qint64 ms);
    // 0: the end of the media.
    void setStopPosition(qint64 ms);
    // Seeks to `ms`; the frame it lands on comes as a picture of `size` (the
    // frame's own when invalid) through previewReady.
    void requestPreview(qint64 ms, const QSize &size);
    // Runs `f` in the player thread with its context current and waits.
    void runInThread(const std::function<void()> &f);
    // Drops the media; the player stays for another setMedia.
    void unload();

    QThread *thread() const { return m_thread; }
    QOpenGLContext *context() const { return m_glContext; }
    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    int state() const { return m_state; }
    int mediaStatus() const { return m_mediaStatus; }
    float frameRate() const { return m_frameRate; }
    bool hasVideo() const { return m_hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    bool isSeeking() const { return m_seeking; }
    int volume() const { return m_volume; }
    bool isMuted() const { return m_muted; }
    // The media player's own mute, which a seek holds on as well.
    bool isOutputMuted() const { return m_outputMuted; }
    qint64 startPosition() const { return m_startPosition; }
    qint64 stopPosition() const { return m_stopPosition; }
    // Frames drawn since the media was set.
    int framesDrawn() const { return m_framesDrawn; }

signals:
    void loaded();
    void loadingFailed(const QString &why);
    // A frame covering [startMs, endMs) was drawn.
    void frameReady(qint64 startMs, qint64 endMs);
    void playingEnd();
    // The data ended at `reachedMs`, well before the duration; once per media.
    void stoppedShort(qint64 reachedMs);
    void previewReady(const QImage &image);
    void stateChanged(int state);

private:
    class Worker;
    friend class Worker;
    void call(std::function<void(Worker *)> f);

    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
    QOpenGLContext *m_glContext = nullptr;

    std::atomic<qint64> m_position{0};
    std::atomic<qint64> m_duration{0};
    std::atomic<int> m_state{Stopped};
    std::atomic<int> m_mediaStatus{0};
    std::atomic<float> m_frameRate{0.0f};
    std::atomic<bool> m_hasVideo{false};
    std::atomic<bool> m_hasAudio{false};
    std::atomic<bool> m_seeking{false};
    std::atomic<int> m_volume{100};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_outputMuted{false};
    std::atomic<qint64> m_startPosition{0};
    std::atomic<qint64> m_stopPosition{0};
    std::atomic<int> m_framesDrawn{0};
    // After a stop nothing is drawn until the media is loaded again.
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_linkOpenTimeoutMs{kLinkOpenTimeoutMs};
};
