#pragma once
#include "platform/avplayer/avclock.h"
#include "platform/avplayer/videoframe.h"
#include "platform/avplayer/videorenderer.h"

#include <QMutex>
#include <QStringList>
#include <QWaitCondition>
#include <vector>

namespace kovra::av::test {

// Runs ffmpeg with `args`; false (and the error output logged) on failure.
bool runFFmpeg(const QStringList &args, QByteArray *out = nullptr);
// A folder that lives as long as the test binary.
QString mediaDir();
// 64 x 48 H.264 with B-frames, 25 fps, 100 frames (4 s), key frame every 12;
// frame N has luma 16 + 2N everywhere.
QString numberedClip();
// 64 x 48 H.264 as numberedClip(), 24 s (600 frames): frame N has luma
// 16 + 2 (N mod 100) in its left half and 16 + 40 (N / 100) in its right half.
QString longNumberedClip();
// The frame number of longNumberedClip() read from the green of a pixel in
// each half of a picture converted from it.
int longClipNumber(int leftGreen, int rightGreen);
// A Matroska file holding only a subtitle stream: neither video nor audio.
QString subtitlesOnlyFile();
// numberedClip() with a 440 Hz sine, 8000 Hz mono 16-bit, peak 4096.
QString numberedClipWithSound();
// The frame number a frame of numberedClip() carries.
int frameNumber(const VideoFrame &frame);

// A master clock moved by hand, with the clock semantics players rely on.
class ManualClock : public AVClock
{
public:
    void set(double seconds);
    bool isRunning() const;
    void setPosition(double) override {}
    double speed() const override { return 1.0; }
    void setSpeed(double) override {}
    void init(double) override {}
    bool stateFlagA() const override;
    bool stateFlagB() const override;
    double value(bool extrapolate = true) const override;
    void updateExternalTime(double seconds) override { set(seconds); }
    int waitUntil(double time) override;
    void start() override;
    void stop() override;
    void pause(bool paused) override;
    void jump(double time) override;
    void stopSync() override;
    void startSync() override;
    void tick() override {}

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    double m_value = 0.0;
    int m_state = 2; // 0 running, 1 paused, 2 stopped
    bool m_hold = false;
    bool m_jumped = false;
};

// Records what a player shows, from the decoder thread.
class RecordingRenderer : public VideoRenderer
{
public:
    bool receive(const VideoFrame &frame) override;
    std::vector<int> numbers() const;
    int last() const;
    VideoFrame lastFrame() const;
    int count() const;
    void clear();

private:
    mutable QMutex m_mutex;
    std::vector<int> m_numbers;
    VideoFrame m_last;
};

} // namespace kovra::av::test
