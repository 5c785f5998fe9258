/*
 * Lets a time line widget drive a movie source without knowing its class. Transport calls and
 * queries go straight to the source, while the range and the volume go through its MovieParameter.
 * Changes come back as signals relayed from the source. The source is held by a QPointer, so each
 * call first checks that it is still there and otherwise answers with a neutral value or does
 * nothing.
 */
#include "sources/movietimeline.h"

#include "sources/decksource.h"
#include "sources/movieparameter.h"
#include "sources/moviesourcebase.h"

MovieTimeline *MovieTimeline::of(BaseMovieSource *source)
{
    if (!source)
        return nullptr;
    // The search covers direct children only, so the adapter of another source nested deeper below
    // this one isn't taken for its own.
    if (auto *existing = source->findChild<MovieTimeline *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    // Not stored anywhere: the new adapter becomes a child of the source, which is how the next
    // call finds it and why nobody else deletes it.
    return new MovieTimeline(source);
}

MovieTimeline::MovieTimeline(BaseMovieSource *source) : TimelineMovie(source), m_source(source)
{
    // Signals are joined to signals, so a listener of the time line needs no connection to the
    // source itself.
    connect(source, &BaseMovieSource::timecodeChange, this, &TimelineMovie::timecodeChange);
    connect(source, &AreaSource::stateChanged, this, &TimelineMovie::stateChanged);
    connect(source, &AreaSource::removing, this, &TimelineMovie::removing);
}

// The media time: the time line, its loop marks and seeks all measure from
// the media's start, not from the loop start.
qint64 MovieTimeline::position() const
{
    return m_source ? m_source->position() : 0;
}

qint64 MovieTimeline::mediaDuration() const
{
    return m_source ? m_source->mediaDuration() : 0;
}

double MovieTimeline::frameRate() const
{
    return m_source ? m_source->frameRate() : 0.0;
}

bool MovieTimeline::isPlaying() const
{
    return m_source && m_source->isPlaying();
}

void MovieTimeline::toStart()
{
    // Moves from the time line count as the user's own, which is the reason the source is given.
    if (m_source)
        m_source->toStart(ActionReason::User);
}

void MovieTimeline::seek(qint64 ms)
{
    // The value is media time and isn't limited to the loop range here.
    if (m_source)
        m_source->seek(ms);
}

void MovieTimeline::pause()
{
    if (m_source)
        m_source->pause();
}

void MovieTimeline::unpause()
{
    if (m_source)
        m_source->unpause();
}

bool MovieTimeline::canStep() const
{
    return m_source && m_source->canStep();
}

void MovieTimeline::stepForward()
{
    if (m_source)
        m_source->stepForward();
}

void MovieTimeline::stepBackward()
{
    if (m_source)
        m_source->stepBackward();
}

bool MovieTimeline::hasAudio() const
{
    return m_source && m_source->hasAudio();
}

bool MovieTimeline::hasVideo() const
{
    return m_source && m_source->hasVideo();
}

double MovieTimeline::decodingRate() const
{
    return m_source ? m_source->rateMeter().rate() : 0.0;
}

qint64 MovieTimeline::startPosition() const
{
    // Read from the parameter rather than from the player, so the range is known before the movie
    // is loaded.
    return m_source ? m_source->movieParameter()->startPosition() : 0;
}

qint64 MovieTimeline::stopPosition() const
{
    // -1 is also the parameter's mark for a stop not chosen yet.
    return m_source ? m_source->movieParameter()->stopPosition() : -1;
}

// Through the parameter, which keeps the range for the project and the
// next opening and hands it to the source.
void MovieTimeline::setStartPosition(qint64 ms)
{
    if (m_source)
        m_source->movieParameter()->setStartPosition(ms);
}

void MovieTimeline::setStopPosition(qint64 ms)
{
    if (m_source)
        m_source->movieParameter()->setStopPosition(ms);
}

double MovieTimeline::volume() const
{
    return m_source ? m_source->movieParameter()->volume() : 0.0;
}

void MovieTimeline::setVolume(double volume)
{
    if (!m_source)
        return;
    // Announces the change, which the source takes.
    m_source->movieParameter()->setVolume(float(volume));
}

bool MovieTimeline::inDeck() const
{
    return m_source && m_source->ownerDeck();
}

bool MovieTimeline::isDeckCurrent() const
{
    // A source outside a deck is never current, and a null deck ends the test before it is asked
    // for its source.
    DeckSource *deck = m_source ? m_source->ownerDeck() : nullptr;
    return deck && deck->currentSource() == m_source;
}

void MovieTimeline::claimSyncMaster()
{
    // Without a deck there is no sync to lead, and the call does nothing.
    if (DeckSource *deck = m_source ? m_source->ownerDeck() : nullptr)
        deck->claimSyncMaster();
}
