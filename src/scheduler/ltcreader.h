#pragma once
#include <QList>
#include <QTime>

struct LTCDecoder;

// Linear timecode from mono 16-bit samples, through libltc. No I/O.
class LtcReader
{
public:
    struct Frame
    {
        QTime time;     // time of day of the frame, its frame number as ms
        qint64 start;   // sample offset of the frame's start in the stream
        qint64 end;
    };
    LtcReader(int sampleRate, double fps);
    ~LtcReader();
    LtcReader(const LtcReader &) = delete;
    LtcReader &operator=(const LtcReader &) = delete;

    void setFrameRate(double fps);
    void setSampleRate(int rate);
    double frameRate() const { return m_fps; }
    int sampleRate() const { return m_sampleRate; }
    // Feeds samples; the frames completed by them.
    QList<Frame> write(const qint16 *samples, int count);
    qint64 position() const { return m_position; }

private:
    void reset();
    int m_sampleRate;
    double m_fps;
    LTCDecoder *m_decoder = nullptr;
    qint64 m_position = 0;
};
