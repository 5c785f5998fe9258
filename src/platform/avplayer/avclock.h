#pragma once
#include <QElapsedTimer>
#include <QMutex>
#include <QWaitCondition>

namespace kovra::av {

// The clock a player is paced by. Values are media time in seconds. The
// editor's own clocks implement it; a player without one uses SystemClock.
//
// What the player does with it:
// - `init` with the video frame rate once the media is open;
// - `start` when playback first runs, `stop` when it is unloaded (which must
//   release any `waitUntil` in progress);
// - `pause` with the player's pause state, `setSpeed` with its speed;
// - `jump` to the target of every seek and wrap; the first frame after a
//   jump is shown at once and its `waitUntil` releases the hold;
// - `waitUntil` with each frame's time stamp before the frame is shown;
// - `value` to decide whether a frame is too late to be drawn;
// - `updateExternalTime` from `AVPlayer::updateClock`.
// Several threads call it at once; implementations lock for themselves.
class AVClock
{
public:
    // `waitUntil` answers.
    enum WaitResult { OnTime = 0, TimedOut = 1, LateOrJumped = 2 };

    virtual ~AVClock() = default;
    virtual void setPosition(double offset) = 0;
    virtual double speed() const = 0;
    virtual void setSpeed(double speed) = 0;
    virtual void init(double rate) = 0;
    virtual bool stateFlagA() const = 0; // hold
    virtual bool stateFlagB() const = 0; // jumped or hold
    virtual double value(bool extrapolate = true) const = 0;
    virtual void updateExternalTime(double seconds) = 0;
    virtual int waitUntil(double time) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause(bool paused) = 0;
    virtual void jump(double time) = 0;
    virtual void stopSync() = 0;
    virtual void startSync() = 0;
    virtual void tick() = 0;
};

// Real time times speed, for players that are not driven from outside.
// External times, when fed, become the new reference.
class SystemClock : public AVClock
{
public:
    void setPosition(double offset) override;
    double speed() const override;
    void setSpeed(double speed) override;
    void init(double rate) override;
    bool stateFlagA() const override;
    bool stateFlagB() const override;
    double value(bool extrapolate = true) const override;
    void updateExternalTime(double seconds) override;
    int waitUntil(double time) override;
    void start() override;
    void stop() override;
    void pause(bool paused) override;
    void jump(double time) override;
    void stopSync() override;
    void startSync() override;
    void tick() override {}

private:
    double valueLocked() const;
    void rebase(double value);

    enum State { Running, Paused, Stopped };
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    QElapsedTimer m_timer;
    State m_state = Stopped;
    double m_base = 0.0;   // value when the timer was last restarted
    double m_offset = 0.0;
    double m_speed = 1.0;
    bool m_hold = false;
    bool m_jumped = false;
};

} // namespace kovra::av
