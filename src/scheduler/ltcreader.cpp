/*
 * Turns blocks of audio samples into timecode frames with libltc. The decoder is built for one
 * sample rate and frame rate, so changing either replaces it and drops a half-read frame, while
 * the running sample position carries on.
 */
#include "scheduler/ltcreader.h"

#include <ltc.h>
#include <cmath>

namespace {
constexpr int kQueue = 32;
}

LtcReader::LtcReader(int sampleRate, double fps) : m_sampleRate(sampleRate), m_fps(fps)
{
    reset();
}

LtcReader::~LtcReader()
{
    if (m_decoder)
        ltc_decoder_free(m_decoder);
}

void LtcReader::reset()
{
    if (m_decoder)
        ltc_decoder_free(m_decoder);
    // libltc wants the audio samples per video frame: 48000 Hz at 25 fps gives 1920.
    m_decoder = ltc_decoder_create(int(std::lround(m_sampleRate / m_fps)), kQueue);
}

void LtcReader::setFrameRate(double fps)
{
    if (!(fps > 0) || fps == m_fps)
        return;
    m_fps = fps;
    reset();
}

void LtcReader::setSampleRate(int rate)
{
    if (rate <= 0 || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    reset();
}

QList<LtcReader::Frame> LtcReader::write(const qint16 *samples, int count)
{
    QList<Frame> frames;
    if (!m_decoder || count <= 0)
        return frames;
    // libltc takes at most its own buffer's worth per call.
    constexpr int kChunk = 1024;
    for (int done = 0; done < count; done += kChunk) {
        const int n = qMin(kChunk, count - done);
        ltc_decoder_write_s16(m_decoder, const_cast<short *>(samples + done), size_t(n), m_position);
        m_position += n;
        LTCFrameExt ext;
        while (ltc_decoder_read(m_decoder, &ext) > 0) {
            SMPTETimecode tc;
            ltc_frame_to_time(&tc, &ext.ltc, 0);
            // Frame 12 at 25 fps becomes 480 ms. A frame number too high for the set rate, such as
            // 29 at 25 fps (1160 ms), is held at 999.
            const int ms = int(std::floor(tc.frame * 1000.0 / m_fps));
            const QTime t(tc.hours, tc.mins, tc.secs, qMin(ms, 999));
            if (t.isValid())
                frames << Frame{t, ext.off_start, ext.off_end};
        }
    }
    return frames;
}
