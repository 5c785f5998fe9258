#pragma once
#include <QtGlobal>
#include <memory>

namespace kovra::av {

// Where a player's sound goes: interleaved signed 16-bit samples.
class AudioSink
{
public:
    virtual ~AudioSink() = default;
    virtual bool open(int sampleRate, int channels) = 0;
    virtual void close() = 0;
    // Takes as many whole frames as fit now; returns how many. Never blocks.
    virtual int write(const qint16 *samples, int frames) = 0;
    // Frames taken but not played yet.
    virtual int pendingFrames() const = 0;
};

// The desktop's default output (Qt Multimedia); null, with one log line,
// when the machine has no output device.
std::unique_ptr<AudioSink> createSystemAudioSink();

} // namespace kovra::av
