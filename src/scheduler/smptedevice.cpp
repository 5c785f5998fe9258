/*
 * Turns 16-bit audio into timecode frames, a signal state and a time of day. openInput() starts
 * the capture; readAudio() cuts the bytes into whole sample frames and hands the first channel to
 * writeSamples(), which runs the decoder and emits newFrame(). Loss is judged in two ways: by
 * stream position while audio flows, and by m_lossTimer when it does not. m_watchTimer looks for
 * an input that fell silent because its device is gone. Both timers read waiting audio before they
 * decide.
 */
#include "scheduler/smptedevice.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QDebug>
#include <QIODevice>
#include <QtEndian>

#include "core/msglog.h"

namespace {
constexpr double kDefaultFps = 24;
}

SMPTEDevice::SMPTEDevice(const QString &name, QObject *parent)
    : QObject(parent), m_name(name), m_reader(kSampleRate, kDefaultFps)
{
    m_lossTimer.setSingleShot(true);
    m_lossTimer.setInterval(kStallMs);
    connect(&m_lossTimer, &QTimer::timeout, this, &SMPTEDevice::stalled);
    m_watchTimer.setInterval(kStallMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &SMPTEDevice::watchInput);
}

SMPTEDevice::~SMPTEDevice()
{
    closeInput();
}

void SMPTEDevice::setFrameRate(double fps)
{
    m_reader.setFrameRate(fps);
    // Frames on either side of a rate change must not count as a pair; a signal already detected
    // stays detected.
    m_lastEnd = -1;
}

QStringList SMPTEDevice::inputNames()
{
    QStringList names;
    for (const QAudioDeviceInfo &info : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        if (!names.contains(info.deviceName()))
            names << info.deviceName();
    return names;
}

void SMPTEDevice::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void SMPTEDevice::closeInput()
{
    m_lossTimer.stop();
    m_watchTimer.stop();
    if (m_input) {
        // Disconnected first, so that a state change caused by stop() does not reach
        // inputStateChanged().
        m_input->disconnect(this);
        m_input->stop();
        m_input.reset();
    }
    m_stream.clear();
    m_pending.clear();
    m_inputName.clear();
    m_lastEnd = -1;
    // InputError outlives the close; openInput() clears it once a stream has started.
    if (m_state == Detected)
        setState(NoSignal);
}

bool SMPTEDevice::openInput(const QString &name)
{
    closeInput();
    if (name.isEmpty())
        return false;
    QAudioDeviceInfo device;
    bool found = false;
    for (const QAudioDeviceInfo &info : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        if (info.deviceName() == name) {
            device = info;
            found = true;
            break;
        }
    if (!found) {
        kWarn() << "SMPTE input not found:" << name;
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    if (!device.isFormatSupported(format))
        format = device.nearestFormat(format);
    if (format.sampleSize() != 16 || format.sampleType() != QAudioFormat::SignedInt) {
        kWarn() << "SMPTE input gives no 16-bit samples:" << name;
        return false;
    }
    // The nearest format may differ in channels and rate, so both are taken from it and not from
    // the request.
    m_channels = qMax(1, format.channelCount());
    m_reader.setSampleRate(format.sampleRate());
    m_input = std::make_unique<QAudioInput>(device, format);
    // Small reads keep the frames on time.
    m_input->setBufferSize(format.bytesForDuration(100000));
    connect(m_input.get(), &QAudioInput::stateChanged, this, &SMPTEDevice::inputStateChanged);
    m_inputName = name;
    m_stream = m_input->start();
    if (!m_stream) {
        kWarn() << "SMPTE Input device error: " << m_input->error();
        setState(InputError);
        return false;
    }
    connect(m_stream, &QIODevice::readyRead, this, &SMPTEDevice::readAudio);
    m_bytesSinceWatch = 0;
    m_watchTimer.start();
    if (m_state == InputError)
        setState(NoSignal);
    return true;
}

void SMPTEDevice::readAudio()
{
    if (!m_stream)
        return;
    const QByteArray bytes = m_stream->readAll();
    m_bytesSinceWatch += bytes.size();
    m_pending += bytes;
    // Two bytes per sample times the channels: stereo takes 4, so 1026 pending bytes give 256
    // frames and the last 2 wait for the next read.
    const int frameBytes = 2 * m_channels;
    const int frames = m_pending.size() / frameBytes;
    if (frames == 0)
        return;
    QVector<qint16> mono(frames);
    const auto *raw = reinterpret_cast<const uchar *>(m_pending.constData());
    for (int i = 0; i < frames; ++i)
        mono[i] = qFromLittleEndian<qint16>(raw + i * frameBytes);
    m_pending.remove(0, frames * frameBytes);
    writeSamples(mono.constData(), frames);
}

void SMPTEDevice::writeSamples(const qint16 *samples, int count)
{
    const QList<LtcReader::Frame> frames = m_reader.write(samples, count);
    for (const LtcReader::Frame &f : frames) {
        // Noise may pass for one frame; a signal starts with two that follow
        // each other in the stream. Once on, every frame counts, jumps too.
        const bool follows = m_lastEnd >= 0 && qAbs(f.start - m_lastEnd - 1) <= kAdjacentSamples;
        // Kept for a skipped frame too, so the next one can pair with it: after an end at 5000, a
        // start from 4937 to 5065 follows.
        m_lastEnd = f.end;
        if (m_state != Detected && !follows)
            continue;
        // Set before setState(), whose listeners may already read the time. addMSecs() wraps at
        // midnight: 23:59:59.500 plus 1000 ms is 00:00:00.500.
        m_time = f.time.addMSecs(m_offsetMs);
        m_lastFrameAt = f.end;
        m_frameSinceTimer = true;
        if (!m_lossTimer.isActive())
            m_lossTimer.start();
        setState(Detected);
        emit newFrame();
    }
    // At 48000 samples per second the limit is 9600 samples after the last frame taken.
    if (m_state == Detected && m_reader.position() - m_lastFrameAt > qint64(m_reader.sampleRate()) * kLossMs / 1000)
        signalLost();
}

void SMPTEDevice::stalled()
{
    // A busy main thread leaves audio waiting: what came counts first.
    readAudio();
    if (!m_frameSinceTimer) {
        signalLost();
        return;
    }
    // Cleared for the next interval, so a stalled stream is given up between one and two seconds
    // after its last frame.
    m_frameSinceTimer = false;
    m_lossTimer.start();
}

void SMPTEDevice::signalLost()
{
    m_lossTimer.stop();
    // Two adjoining frames are needed again before the signal counts as back.
    m_lastEnd = -1;
    if (m_state == Detected)
        setState(NoSignal);
}

void SMPTEDevice::inputStateChanged(QAudio::State state)
{
    qDebug() << "SMPTE Input device state changed:" << state;
    if (!m_input || m_input->error() == QAudio::NoError)
        return;
    inputFailed(m_input->error());
}

void SMPTEDevice::watchInput()
{
    readAudio();
    const bool flowing = m_bytesSinceWatch > 0;
    m_bytesSinceWatch = 0;
    // Flowing audio shows the device is there, and an error already reported is not reported
    // again.
    if (flowing || !m_input || m_state == InputError)
        return;
    // The sound server may drop a vanished device's stream without telling
    // the audio input.
    if (m_input->error() != QAudio::NoError || !inputNames().contains(m_inputName))
        inputFailed(m_input->error() != QAudio::NoError ? m_input->error() : QAudio::IOError);
}

void SMPTEDevice::inputFailed(QAudio::Error error)
{
    kWarn() << "SMPTE Input device error: " << error;
    m_lossTimer.stop();
    m_lastEnd = -1;
    if (m_state != InputError)
        setState(InputError);
}
