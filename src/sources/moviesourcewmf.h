/*
 * Puts a QtPlayer behind the BaseMovieSource and AreaSource interfaces. The player exists only
 * between a load() and the next unload() or failure, so the answers must also hold without one.
 * The slots do their work in the main thread, while drawFrame() and releaseGL() belong to the
 * player thread together with the texture fields.
 */
#pragma once
#include <QSize>
#include <atomic>

#include "sources/moviesourcebase.h"

class QtPlayer;
class QPainterVideoSurface;

// "Video (system)": a movie file played by the system's media player (Qt
// Multimedia) in the "QtPlayer" thread, drawn there into the write texture
// of the source's frame hand-off.
class MovieSourceWMF : public BaseMovieSource
{
    Q_OBJECT
public:
    // Both the factory registration and sourceType() use this number, so the two can't drift
    // apart.
    static constexpr int kSourceType = 13;
    static void registerKind();

    MovieSourceWMF(WorkContext *context, const QString &path, const QString &id, const Options &options = {});
    ~MovieSourceWMF() override;

    // BaseMovieSource.
    MovieParameter *movieParameter() const override { return m_movieParameter; }
    void setStartPosition(qint64 ms) override;
    void setStopPosition(qint64 ms) override;
    void seek(qint64 ms) override;
    void seekPercent(float percent) override;
    float frameRate() const override;
    bool hasAudio() const override;
    bool hasVideo() const override;
    // The back end reports no hardware decoding.
    int decoderKind() const override { return 1; }
    QString statusText() const override;

    // AreaSource.
    void load() override;
    void unload() override;
    int sourceType() const override { return kSourceType; }
    QString typeName() const override { return QStringLiteral("Movie file (system)"); }
    QString infoText() const override;
    qint64 position() const override;
    bool isPlaying() const override;
    bool isSeekable() const override;
    qint64 playDuration() const override;
    qint64 mediaDuration() const override;
    void stop(ActionReason::Type reason) override;

    // Null before load(), after unload() and after a failed load; the pointer is not to be kept,
    // as unload() deletes the player.
    QtPlayer *qtPlayer() const { return m_player; }
    bool isStartPending() const { return m_startPending; }

public slots:
    void loadingComplete() override;
    void loadingFailed() override;
    void putVolume() override;
    void start(ActionReason::Type reason) override;
    void pause() override;
    void unpause() override;
    void toStart(ActionReason::Type reason) override;
    void frameReady();
    void playingEnd();
    void previewReady(const QImage &image);

private:
    // In the player thread.
    void drawFrame(QPainterVideoSurface *surface, qint64 startMs);
    void releaseGL();
    void toRandom() override;

    // Owned here and deleted in unload().
    QtPlayer *m_player = nullptr;
    // Made in the constructor and deleted in the destructor, so it outlives each player.
    MovieParameter *m_movieParameter = nullptr;
    // A start asked for before the preview arrived; previewReady() carries it out.
    bool m_startPending = false;
    // Holds start() back while the player stands in the middle of the movie for its preview.
    bool m_previewPending = false;
    bool m_failReported = false;
    // Player thread GL.
    uint m_textures[3] = {0, 0, 0};
    uint m_framebuffer = 0;
    // The size the textures were made for; invalid while there are none.
    QSize m_textureSize;
};
