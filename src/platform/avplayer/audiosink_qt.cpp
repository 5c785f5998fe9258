/*
 * Plays 16-bit samples through Qt's audio output, with a ring buffer between the caller and the
 * device. write() copies frames into the ring, and the output, living in a thread of its own,
 * pulls them out through readData(). The ring's mutex guards the positions that both sides move.
 * Until open() has succeeded, write() takes nothing; close() ends the output before it frees the
 * ring.
 */
#include "platform/avplayer/audiosink.h"

#include "core/msglog.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QIODevice>
#include <QMutex>
#include <QThread>
#include <mutex>
#include <vector>

namespace kovra::av {

namespace {

// A ring of samples that the audio output pulls from in its own thread.
class SampleRing : public QIODevice
{
public:
    explicit SampleRing(size_t bytes) : m_data(bytes) {}
    // Takes whole units of `unit` bytes only.
    qint64 push(const char *data, qint64 len, int unit)
    {
        QMutexLocker lock(&m_mutex);
        qint64 n = std::min<qint64>(len, qint64(m_data.size()) - m_fill);
        // Rounds down to whole units: with 10 bytes free and 4-byte frames, 8 bytes are taken. A
        // split frame would shift every later sample to the wrong channel.
        n -= n % unit;
        for (qint64 i = 0; i < n; ++i)
            m_data[(m_head + m_fill + i) % m_data.size()] = data[i];
        m_fill += n;
        return n;
    }
    qint64 fill() const
    {
        QMutexLocker lock(&m_mutex);
        return m_fill;
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return fill() + QIODevice::bytesAvailable(); }

protected:
    // Reports maxlen even when the ring holds less: for 4096 bytes asked and 1000 queued, it
    // copies 1000 and adds 3096 zeros. The zeros are not counted in m_fill, so the head moves past
    // real samples only.
    qint64 readData(char *data, qint64 maxlen) override
    {
        QMutexLocker lock(&m_mutex);
        const qint64 n = std::min(maxlen, m_fill);
        for (qint64 i = 0; i < n; ++i)
            data[i] = m_data[(m_head + i) % m_data.size()];
        m_head = (m_head + n) % m_data.size();
        m_fill -= n;
        // Underrun: silence rather than a stalled device.
        std::fill(data + n, data + maxlen, 0);
        return maxlen;
    }
    // Samples enter through push() instead, which keeps frames whole.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    mutable QMutex m_mutex;
    std::vector<char> m_data;
    qint64 m_head = 0;
    qint64 m_fill = 0;
};

class QtAudioSink : public AudioSink
{
public:
    ~QtAudioSink() override { close(); }

    bool open(int sampleRate, int channels) override
    {
        close();
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(channels);
        format.setSampleSize(16);
        format.setSampleType(QAudioFormat::SignedInt);
        format.setByteOrder(QAudioFormat::LittleEndian);
        format.setCodec(QStringLiteral("audio/pcm"));
        const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
        // Nothing has been created yet here, so after a refusal write() and pendingFrames() return
        // 0.
        if (device.isNull() || !device.isFormatSupported(format)) {
            kWarn() << "Audio output does not take" << sampleRate << "Hz," << channels
                    << "channels: sound is not played";
            return false;
        }
        m_bytesPerFrame = channels * 2;
        // At 48000 Hz in stereo a frame has 4 bytes, so the ring gets 96000 bytes, or 24000
        // frames.
        m_ring = new SampleRing(size_t(sampleRate) * m_bytesPerFrame / 2); // 500 ms
        m_ring->open(QIODevice::ReadOnly);
        // The output lives in a thread with an event loop of its own.
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("AVAudioOut"));
        m_context = new QObject;
        // Functions invoked on this object run in the output thread, which is how the output gets
        // created and deleted there.
        m_context->moveToThread(m_thread);
        m_thread->start();
        QAudioOutput *out = nullptr;
        // The call has to block: the lambda uses this function's locals by reference, and m_out is
        // set from its result.
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                out = new QAudioOutput(device, format);
                out->setBufferSize(sampleRate * m_bytesPerFrame / 10); // 100 ms
                out->start(m_ring);
            },
            Qt::BlockingQueuedConnection);
        m_out = out;
        return true;
    }

    void close() override
    {
        if (!m_thread)
            return;
        QAudioOutput *out = m_out;
        // The output is stopped and deleted in its own thread while the ring still exists, because
        // it may pull from the ring until then.
        QMetaObject::invokeMethod(
            m_context,
            [out] {
                out->stop();
                delete out;
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        // Waits for the thread to end, so that the thread and its context object are no longer in
        // use when deleted.
        m_thread->wait();
        delete m_thread;
        delete m_context;
        delete m_ring;
        m_context = nullptr;
        m_thread = nullptr;
        m_ring = nullptr;
        m_out = nullptr;
    }

    int write(const qint16 *samples, int frames) override
    {
        if (!m_ring)
            return 0;
        const qint64 taken = m_ring->push(reinterpret_cast<const char *>(samples),
                                          qint64(frames) * m_bytesPerFrame, m_bytesPerFrame);
        return int(taken / m_bytesPerFrame);
    }

    int pendingFrames() const override
    {
        if (!m_ring)
            return 0;
        // Adds what the device buffer still holds to the ring: 9600 bytes queued plus a 19200-byte
        // buffer with 3200 free makes 25600 bytes, or 6400 stereo frames.
        const qint64 queued = m_ring->fill() + (m_out ? m_out->bufferSize() - m_out->bytesFree() : 0);
        return int(queued / m_bytesPerFrame);
    }

private:
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives in the output thread
    QAudioOutput *m_out = nullptr;
    SampleRing *m_ring = nullptr;
    int m_bytesPerFrame = 4;
};

} // namespace

std::unique_ptr<AudioSink> createSystemAudioSink()
{
    if (QAudioDeviceInfo::defaultOutputDevice().isNull()) {
        static std::once_flag logged;
        std::call_once(logged, [] { kInfo() << "No audio output device: sound is not played"; });
        return nullptr;
    }
    return std::make_unique<QtAudioSink>();
}

} // namespace kovra::av
