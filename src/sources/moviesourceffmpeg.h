#pragma once
#include <QDateTime>
#include <QMutex>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>

#include "sources/moviesourcebase.h"

class MovieSourceFFmpeg;
class QThread;

namespace kovra::av {
class AVPlayer;
class OpenGLVideo;
class VideoFrame;
class VideoFrameExtractor;
class VideoFrameUploader;
} // namespace kovra::av

// A movie file played by the FFmpeg player layer, paced by a clock of the
// clock controller, drawn in the decoder thread into the write texture of
// the source's frame hand-off.
class MovieSourceFFmpeg : public BaseMovieSource
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 4;

    // Where a new load takes its master clock (owned by the source); the
    // clock controller's by default. Tests drive their own.
    using ClockFactory = std::function<MediaClockBase *()>;
    static void setClockFactory(ClockFactory factory);
    // The project's sound: gain 0..1 (0 when muted) and an object whose
    // volumeChanged() and audioMuteChanged() signals announce changes.
    static void setProjectAudio(std::function<double()> gain, QObject *notifier);
    static QObject *projectAudioNotifier();
    // Connects the project's sound changes to the putVolume() of `source`,
    // or cuts them off.
    static void followProjectAudio(QObject *source, bool on);
    // The sound volume of a timed source at parameter volume `v` (percent):
    // project gain, deck, fade and the mixers that show the deck.
    static double mediaVolume(const AreaSource *source, double v);
    // The "avcodec" options for a machine with `idealThreads` and the
    // decoder-threads setting (<= 0: automatic).
    static QVariantHash codecOptions(int idealThreads, int setting);

    MovieSourceFFmpeg(WorkContext *context, const QString &path, const QString &id,
                      const Options &options = {});
    ~MovieSourceFFmpeg() override;

    // BaseMovieSource.
    MovieParameter *movieParameter() const override { return m_movieParameter; }
    void setStartPosition(qint64 ms) override;
    void setStopPosition(qint64 ms) override;
    void seek(qint64 ms) override;
    float frameRate() const override;
    bool hasVideo() const override { return true; }
    int decoderKind() const override;
    bool canStep() const override { return true; }
    void stepForward() override;
    void stepBackward() override;

    // AreaSource.
    void load() override;
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QString infoText() const override;
    QString typeName() const override { return QStringLiteral("Movie file"); }
    qint64 position() const override;
    // A clip that failed to load plays its failure picture in a deck.
    bool isPlaying() const override;
    void stop(ActionReason::Type reason) override;

    // Hooks of the capture-device source.
    virtual void onLoaded() {}
    virtual void configurePlayer();
    virtual QString mediaUrl() const { return fileName(); }
    virtual void extractPreview();

    void setOptions(const Options &options);
    const Options &options() const { return m_options; }
    void lockLastFrame();
    void unlockLastFrame(bool quiet);
    bool isLastFrameLocked() const { return m_lastFrameLocked; }
    bool isFirstFrameReady() const { return m_firstFrameReady; }
    bool isOnAir() const { return m_onAir; }
    kovra::av::AVPlayer *player() const { return m_player; }
    kovra::av::AVPlayer *avPlayer() const override { return m_player; }
    SyncItemBase *createSyncItem(SyncDeviceBase *device) override;

    // In the decoder thread, with its context current.
    void renderFrame(const kovra::av::VideoFrame &frame);
    void releaseDecoderGL();

public slots:
    void loadingComplete() override;
    void loadingFailed() override;
    void putVolume() override;
    void start(ActionReason::Type reason) override;
    void pause() override;
    void unpause() override;
    void toStart(ActionReason::Type reason) override;
    void goToAir(bool isOnlineNow) override;
    void previewReady(const kovra::av::VideoFrame &frame);
    void frameReady();
    void startPositionReached();
    void stopPositionReached();
    void positionChanged(qint64 p);
    // The player's data ended where it cannot wrap (a live input, a medium
    // without an index): the clip ends as at its stop position.
    void dataEnded();

private:
    class Renderer;

    bool isUsable() const;
    // Whether the file was written since it was last opened: a file that
    // failed to load was still being made then.
    bool changedSinceFailure() const;
    // How a clip that reached its end stops: as its start came.
    ActionReason::Type endOfClipReason() const;
    void afterStopState();
    void toRandom() override;
    // With the render and draw mutexes held.
    void initGLResources(const QSize &size);
    void drawVideoFrame(const kovra::av::VideoFrame &frame);
    void publishDrawn(qint64 frameTime, quint64 generation);

    kovra::av::AVPlayer *m_player = nullptr;
    std::unique_ptr<Renderer> m_renderer;
    kovra::av::VideoFrameExtractor *m_extractor = nullptr;
    MovieParameter *m_movieParameter = nullptr;
    Options m_options;

    // Decoder thread GL, made and freed there.
    std::unique_ptr<kovra::av::OpenGLVideo> m_drawer;
    std::unique_ptr<kovra::av::VideoFrameUploader> m_uploader;
    uint m_textures[3] = {0, 0, 0};
    uint m_framebuffer = 0;
    QSize m_textureSize;
    bool m_noContextReported = false;
    // Drawing and the publishing of a frame drawn while locked exclude each other.
    QMutex m_drawMutex;
    // Frames drawn, and the newest of them handed over: under m_drawMutex.
    quint64 m_drawGeneration = 0;
    quint64 m_publishedGeneration = 0;

    // Start requests against the first frame: both under m_startMutex.
    QMutex m_startMutex;
    bool m_startPending = false;
    std::atomic<bool> m_firstFrameReady{false};
    std::atomic<bool> m_glResourcesReady{false};
    std::atomic<bool> m_gpuFrame{true};
    std::atomic<bool> m_lastFrameLocked{false};
    std::atomic<bool> m_frameWhileLocked{false};
    std::atomic<qint64> m_lockedPosition{0};
    bool m_previewWanted = true;
    bool m_onAir = false;
    // The data ended for good: the next start loads the medium again.
    bool m_dataEnded = false;
    // The file's size and time of change when it was last opened; a start
    // after a failed load opens it again once they changed.
    qint64 m_openedSize = -1;
    QDateTime m_openedModified;
    bool m_retrying = false;
};
