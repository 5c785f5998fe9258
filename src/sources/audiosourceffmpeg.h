/*
 * Declares a movie-type source that has sound only and drives one AVPlayer. Loading, starting and
 * the range callbacks all meet in that player pointer and in the pending-start flag. Subclasses
 * can change where the media comes from and how the player is set up, without replacing the load
 * sequence.
 */
#pragma once
#include "sources/moviesourcebase.h"

namespace kovra::av {
class AVPlayer;
}

// A sound file played by the player layer without any picture (a 1 x 1
// frame), paced by a clock of its own; volume, start modes and the range
// behave as in the movie source.
class AudioSourceFFmpeg : public BaseMovieSource
{
    Q_OBJECT
public:
    static constexpr int kSourceType = 15;

    AudioSourceFFmpeg(WorkContext *context, const QString &path, const QString &id, const Options &options = {});
    ~AudioSourceFFmpeg() override;

    // BaseMovieSource.
    MovieParameter *movieParameter() const override { return m_movieParameter; }
    void setStartPosition(qint64 ms) override;
    void setStopPosition(qint64 ms) override;
    void seek(qint64 ms) override;
    float frameRate() const override { return 0.0f; }
    bool hasVideo() const override { return false; }
    int decoderKind() const override { return 1; }
    kovra::av::AVPlayer *avPlayer() const override { return m_player; }

    // AreaSource.
    SyncItemBase *createSyncItem(SyncDeviceBase *device) override;
    void load() override;
    void unload() override;
    int sourceType() const override { return kSourceType; }
    void setupGL(QOpenGLContext *context) override;
    QString infoText() const override;
    QString typeName() const override { return QStringLiteral("Audio file"); }
    qint64 position() const override;
    void stop(ActionReason::Type reason) override;
    void toStart(ActionReason::Type reason) override;

    // Called by load() once the player and clock exist and before play(). An override has to keep
    // the loaded connection, because loadingComplete() is what applies the range and a waiting
    // start.
    virtual void configurePlayer();
    // Given to the player as its file; the label and log texts keep using fileName().
    virtual QString mediaUrl() const { return fileName(); }

    kovra::av::AVPlayer *player() const { return m_player; }
    const Options &options() const { return m_options; }
    bool isStartPending() const { return m_startPending; }

public slots:
    void putVolume() override;
    void start(ActionReason::Type reason) override;
    void loadingComplete() override;
    void loadingFailed() override;
    void startPositionReached();
    void stopPositionReached();
    void positionChanged(qint64 p);
    void pause() override;
    void unpause() override;

private:
    void afterStopState();
    void toRandom() override;

    // Created in load(), deleted and nulled in unload(); null means not loaded.
    kovra::av::AVPlayer *m_player = nullptr;
    Options m_options;
    // Set by a start() that came before the player was loaded; cleared when it is carried out, or
    // dropped by unload().
    bool m_startPending = false;
    MovieParameter *m_movieParameter = nullptr;
};
