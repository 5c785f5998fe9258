#pragma once
#include <QHash>
#include <QPixmap>
#include <QVariant>
#include <atomic>
#include <functional>

#include "sources/areasource.h"

class MediaClockBase;
class MovieParameter;
namespace kovra::av {
class AVPlayer;
}
class QOpenGLFunctions;
class QSize;
class QWidget;

// The base of every timed media source (movies, capture devices, sound
// files): the media path, the load state with its failure report, the
// resume mode, the large preview and the record's extra fields. Playback
// itself belongs to the derived sources.
class BaseMovieSource : public AreaSource
{
    Q_OBJECT
public:
    using Options = QHash<QString, QVariant>;
    static constexpr int kPreviewWidth = 432;
    // How long a clip that failed to load shows its failure picture in a deck.
    static constexpr int kFailedClipMs = 2000;
    static constexpr int kPreviewHeight = 302;
    enum ResumeMode { FromBeginning = 0, FromLastPosition = 1, RandomPosition = 2 };

    // How a failed load is shown to the user; a message box over the main
    // window unless replaced (tests, programs without windows).
    using FailureNotice = std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    static void setFailureNotice(FailureNotice notice);
    // The notice used unless another is set: a modal box showing the text
    // as it is (file names are not markup).
    static void showFailureBox(QWidget *parent, const QString &title, const QString &text);

    BaseMovieSource(WorkContext *context, const QString &path, const QString &id, const Options &options);
    ~BaseMovieSource() override;

    virtual MovieParameter *movieParameter() const = 0;
    virtual QString fileName() const { return m_path; }
    virtual void setStartPosition(qint64 ms) = 0;
    virtual void setStopPosition(qint64 ms) = 0;
    // Between the player's start and stop positions.
    virtual void seekPercent(float percent);
    virtual void seek(qint64 ms) = 0;
    virtual float frameRate() const = 0;
    virtual bool hasAudio() const;
    virtual bool hasVideo() const = 0;
    virtual QString statusText() const;
    // 1 software decoding, 2 partly hardware, 3 hardware with frames on the GPU.
    virtual int decoderKind() const = 0;
    // The player of sources that play through the player layer.
    virtual kovra::av::AVPlayer *avPlayer() const { return nullptr; }
    virtual bool canStep() const { return false; }
    virtual void stepForward() {}
    virtual void stepBackward() {}
    virtual void replaceByDialog(QWidget *parent);
    virtual void detachFromAreas();

    void load() override;
    bool isLoaded() const override { return m_loaded; }
    bool isLoading() const override { return m_loading; }
    bool isLoadFailed() const override { return m_failed || m_missing; }
    void unload() override { m_loaded = false; }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void start(ActionReason::Type reason) override { AreaSource::start(reason); }
    void stop(ActionReason::Type reason) override { AreaSource::stop(reason); }
    int mediaKind() const override { return hasAudio() ? 2 : 1; }
    // Answers of sources that play through the player layer.
    QList<Parameter *> parameters() override;
    QString displayName() const override;
    bool isPlaying() const override;
    bool isSeekable() const override;
    qint64 playDuration() const override;
    qint64 mediaDuration() const override;
    qint64 playPosition() const override;
    void setVolumeLevel(float level) override;
    // A source whose media failed shows the default picture, so that its
    // slices look as if they had no source while the project keeps it.
    uint texture() const override;
    bool isVerticallyFlipped() const override;

    bool isLiveInput() const { return m_liveInput; }
    bool isFileFound() const { return m_fileFound; }
    bool isMissing() const { return m_missing; }
    bool isFailed() const { return m_failed; }
    MediaClockBase *mediaClock() const { return m_clock; }
    const QPixmap &largePreview() const { return m_previewPixmap; }
    bool isPreviewPending() const { return m_previewPending; }
    void setPreviewPending(bool pending) { m_previewPending = pending; }
    void setPreviewImage(const QImage &image, bool keepPixmap);

    Parameter *resumeModeParameter() const;
    int resumeMode() const;
    void setResumeMode(int mode);

    // The time text of a position: see the table in the implementation.
    QString formatTimecode(qint64 ms, bool frames, bool seconds, bool subSecond) const;

public slots:
    virtual void loadingComplete();
    virtual void loadingFailed();
    virtual void pause() = 0;
    virtual void unpause() = 0;
    virtual void putVolume() {}

signals:
    void timecodeChange(const QString &text);

protected:
    // While the main window closes, playback is left alone.
    bool closing() const;
    // The source's deck ends the clip at the stop position.
    bool deckEndsClip() const;
    // A command on the sync bus when the source has an item.
    void sendSync(int command, qint64 argument);
    // The common part of a start once the player is ready: the time line,
    // the loop end on the bus, the volume, the resume mode, then play.
    void startPlayback(ActionReason::Type reason);
    virtual void toRandom() {}
    // Pause and resume with their bus commands; nothing without a player.
    void pausePlayback();
    void resumePlayback();
    // The source's movie parameters, in a collapsed group of `title`; their
    // volume and the source's reach putVolume().
    MovieParameter *newMovieParameter(const QString &title);
    // The opening of a load through the player layer: false when there is
    // nothing to open (a player already, or no file). `kind` names the
    // media in the log.
    bool beginPlayerLoad(const QString &kind);
    // The end of a source that plays through the player layer, in its
    // destructor: nothing reaches it any more, then its player and its
    // parameters go.
    void closePlayerSource(MovieParameter *&parameter);
    // The player plays its range over and over at its own speed, buffering
    // `bufferMs` of media time.
    void setPlayerLooping(qint64 bufferMs);
    // The end of a failed load through the player layer: the player goes.
    void endFailedPlayerLoad(const QString &kind);
    // A paused player outside the range goes back to its start.
    void rewindIfOutside();
    // A clip whose load failed, started in a deck: its failure picture for
    // a moment, then it ends as its behaviour at the end says.
    void endFailedClip(ActionReason::Type reason);

    // Takes ownership; deletes the previous clock.
    void setMediaClock(MediaClockBase *clock);
    void deleteMediaClock();
    void setMediaPath(const QString &path) { m_path = path; }

private:
    // The default source while the media failed, else null.
    AreaSource *failedFallback() const;

    QString m_path;
    bool m_liveInput = false;
    bool m_fileFound = false;
    int m_failedRound = 0;
    // Read by the render thread through texture().
    std::atomic<bool> m_missing{false};
    std::atomic<bool> m_failed{false};
    bool m_loaded = false;
    bool m_loading = false;
    MediaClockBase *m_clock = nullptr;
    QPixmap m_previewPixmap;
    bool m_previewPending = false;
    SelectorParameter *m_resumeMode = nullptr;
};

// Binds `texture` and makes it a frame slot of `size`: RGBA, linear,
// clamped to the edge.
void allocateFrameTexture(QOpenGLFunctions *gl, uint texture, const QSize &size);

// Ask for a movie or sound file and make a loading source of it through the
// sources factory; null when the dialog is cancelled.
AreaSource *openMovieSourceDialog(QWidget *parent, int sourceTypeId, WorkContext *context);
AreaSource *openAudioSourceDialog(QWidget *parent, int sourceTypeId, WorkContext *context);
