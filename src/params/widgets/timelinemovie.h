#pragma once
#include <QObject>
#include <QString>

// What the time line and its transport popup need of a movie or audio
// source, its movie parameter and the deck holding it. Sources provide it
// through an adapter; tests fake it.
class TimelineMovie : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual qint64 position() const = 0;
    virtual qint64 mediaDuration() const = 0;
    virtual double frameRate() const = 0;
    virtual bool isPlaying() const = 0;
    virtual void toStart() = 0;
    virtual void seek(qint64 ms) = 0;
    virtual void pause() = 0;
    virtual void unpause() = 0;
    virtual bool canStep() const = 0;
    virtual void stepForward() = 0;
    virtual void stepBackward() = 0;
    virtual bool hasAudio() const = 0;
    virtual bool hasVideo() const = 0;
    virtual double decodingRate() const = 0;

    // The movie parameter's loop range and volume.
    virtual qint64 startPosition() const = 0;
    virtual qint64 stopPosition() const = 0;
    virtual void setStartPosition(qint64 ms) = 0;
    virtual void setStopPosition(qint64 ms) = 0;
    virtual double volume() const = 0;
    // Stores the volume and lets the source take it.
    virtual void setVolume(double volume) = 0;

    // The deck holding the source, if any.
    virtual bool inDeck() const = 0;
    virtual bool isDeckCurrent() const = 0;
    // Makes the deck the master of its sync channel before a user action.
    virtual void claimSyncMaster() = 0;

signals:
    void timecodeChange(const QString &text);
    void stateChanged();
    void removing();
};

// A ruler label: "hh:mm", with seconds "hh:mm:ss", with fractions
// "hh:mm:ss/ff" (the frame within the second at `frameRate`).
QString formatTimecode(qint64 ms, double frameRate, bool seconds, bool fractions);
