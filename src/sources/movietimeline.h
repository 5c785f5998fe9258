#pragma once
#include <QPointer>

#include "params/widgets/timelinemovie.h"

class BaseMovieSource;

// The time line's view of a movie or audio source: its position, range,
// volume, steps and transport, and the deck that holds it. One per source,
// a child of it, so it goes with the source.
class MovieTimeline : public TimelineMovie
{
    Q_OBJECT
public:
    // The source's adapter, made on first use.
    static MovieTimeline *of(BaseMovieSource *source);
    BaseMovieSource *source() const { return m_source; }

    qint64 position() const override;
    qint64 mediaDuration() const override;
    double frameRate() const override;
    bool isPlaying() const override;
    void toStart() override;
    void seek(qint64 ms) override;
    void pause() override;
    void unpause() override;
    bool canStep() const override;
    void stepForward() override;
    void stepBackward() override;
    bool hasAudio() const override;
    bool hasVideo() const override;
    double decodingRate() const override;
    qint64 startPosition() const override;
    qint64 stopPosition() const override;
    void setStartPosition(qint64 ms) override;
    void setStopPosition(qint64 ms) override;
    double volume() const override;
    void setVolume(double volume) override;
    bool inDeck() const override;
    bool isDeckCurrent() const override;
    void claimSyncMaster() override;

private:
    explicit MovieTimeline(BaseMovieSource *source);
    QPointer<BaseMovieSource> m_source;
};
