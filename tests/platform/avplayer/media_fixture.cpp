#include "media_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace kovra::av::test {

bool runFFmpeg(const QStringList &args, QByteArray *out)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!p.waitForStarted(10000))
        return false;
    // Output is gathered in 100 ms slices while ffmpeg runs; the read after the loop picks up what
    // arrived in the last slice.
    QByteArray data;
    while (!p.waitForFinished(100))
        data += p.readAllStandardOutput();
    data += p.readAllStandardOutput();
    if (out)
        *out = data;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "ffmpeg " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

QString mediaDir()
{
    // Created on the first call and removed with its contents when statics are destroyed, so clips
    // are shared by the tests of one run.
    static QTemporaryDir dir;
    return dir.path();
}

QString numberedClip()
{
    const QString path = mediaDir() + "/numbered.mp4";
    if (!QFile::exists(path)) {
        // Luma runs from 16 to 214 over the 100 frames, inside video range. The very low quantizer
        // keeps neighbouring frames, just 2 steps apart, distinguishable after encoding.
        runFFmpeg({"-f", "lavfi", "-i",
                   "color=c=black:s=64x48:r=25:d=4,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128",
                   "-c:v", "libx264", "-qp", "1", "-g", "12", "-x264-params",
                   "bframes=2:b-pyramid=0", path});
    }
    return path;
}

QString longNumberedClip()
{
    const QString path = mediaDir() + "/numbered_long.mp4";
    if (!QFile::exists(path)) {
        // Frame 257 gets 16 + 2 * 57 = 130 on the left and 16 + 40 * 2 = 96 on the right.
        runFFmpeg({"-f", "lavfi", "-i",
                   "color=c=black:s=64x48:r=25:d=24,format=yuv420p,"
                   "geq=lum='if(lt(X,32),16+2*mod(N,100),16+40*floor(N/100))':cb=128:cr=128",
                   "-c:v", "libx264", "-qp", "1", "-g", "12", "-x264-params", "bframes=2:b-pyramid=0", path});
    }
    return path;
}

int longClipNumber(int leftGreen, int rightGreen)
{
    // Video-range luma comes back as full-range green.
    const double toLuma = 219.0 / 255.0;
    // For frame 257 the greens are about 133 and 93: 133 scales to 114.2 and rounds to 57 steps of
    // 2, 93 scales to 79.9 and rounds to 2 steps of 40, giving 257.
    return int(std::lround(leftGreen * toLuma / 2.0) + 100 * std::lround(rightGreen * toLuma / 40.0));
}

QString subtitlesOnlyFile()
{
    const QString path = mediaDir() + "/subtitles_only.mkv";
    if (!QFile::exists(path)) {
        const QString srt = mediaDir() + "/subtitles.srt";
        QFile text(srt);
        if (text.open(QIODevice::WriteOnly))
            text.write("1\n00:00:00,000 --> 00:00:02,000\nFirst\n\n2\n00:00:02,000 --> 00:00:04,000\nSecond\n");
        // Closing flushes the buffered text before ffmpeg opens the file.
        text.close();
        runFFmpeg({"-i", srt, "-c:s", "srt", path});
    }
    return path;
}

QString numberedClipWithSound()
{
    const QString path = mediaDir() + "/numbered_sound.mkv";
    if (!QFile::exists(path)) {
        // The video stream is copied, not encoded again, so its frame numbers read the same as in
        // numberedClip().
        runFFmpeg({"-i", numberedClip(), "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=8000:duration=4", "-map", "0:v", "-map",
                   "1:a", "-c:v", "copy", "-c:a", "pcm_s16le", path});
    }
    return path;
}

int frameNumber(const VideoFrame &frame)
{
    const VideoFrame host = frame.toHost();
    if (!host.isValid() || !host.bits(0))
        return -1;
    // Takes the centre luma sample; rows are bytesPerLine() apart, which may exceed the width.
    const int y = host.bits(0)[host.height() / 2 * host.bytesPerLine(0) + host.width() / 2];
    // The + 1 absorbs a luma one too low: 66 and 65 both give frame 25.
    return (y - 16 + 1) / 2;
}

// Also ends the jumped state, but leaves the hold flag and the run state alone.
void ManualClock::set(double seconds)
{
    QMutexLocker lock(&m_mutex);
    m_value = seconds;
    m_jumped = false;
    m_changed.wakeAll();
}

bool ManualClock::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_state == 0;
}

bool ManualClock::stateFlagA() const
{
    QMutexLocker lock(&m_mutex);
    return m_hold;
}

bool ManualClock::stateFlagB() const
{
    QMutexLocker lock(&m_mutex);
    return m_hold || m_jumped;
}

double ManualClock::value(bool) const
{
    QMutexLocker lock(&m_mutex);
    return m_value;
}

// Blocks while `time` is ahead or a jump is unacknowledged by set(). A clock that isn't running
// never blocks. A hold lets one call through and is used up by it; otherwise the wait gives up
// after about a second.
int ManualClock::waitUntil(double time)
{
    QMutexLocker lock(&m_mutex);
    QDeadlineTimer limit(1000);
    while (time > m_value || m_jumped) {
        if (m_state != 0)
            break;
        if (m_hold) {
            m_hold = false;
            return m_jumped ? LateOrJumped : OnTime;
        }
        // Waiting releases the mutex, so the test can move the clock meanwhile.
        m_changed.wait(&m_mutex, 10);
        if (limit.hasExpired())
            return TimedOut;
    }
    if (m_hold) {
        m_hold = false;
        return m_jumped ? LateOrJumped : OnTime;
    }
    // Waiting for 2.0 with the clock at 2.8 is on time; at 3.5 it is late.
    return m_value - time > 1.0 ? LateOrJumped : OnTime;
}

void ManualClock::start()
{
    QMutexLocker lock(&m_mutex);
    m_state = 0;
    m_value = 0.0;
    m_changed.wakeAll();
}

void ManualClock::stop()
{
    QMutexLocker lock(&m_mutex);
    m_state = 2;
    m_value = 0.0;
    m_changed.wakeAll();
}

void ManualClock::pause(bool paused)
{
    QMutexLocker lock(&m_mutex);
    // Resuming a stopped clock changes nothing, since it isn't paused; start() has to run it.
    if (paused == (m_state == 1))
        return;
    m_state = paused ? 1 : 0;
    m_changed.wakeAll();
}

void ManualClock::jump(double time)
{
    QMutexLocker lock(&m_mutex);
    m_value = time;
    // The hold frees one waiter with LateOrJumped; later waits on a running clock block until
    // set() or stopSync() clears the jump.
    m_hold = m_jumped = true;
    m_changed.wakeAll();
}

void ManualClock::stopSync()
{
    QMutexLocker lock(&m_mutex);
    m_hold = true;
    m_jumped = false;
    m_changed.wakeAll();
}

void ManualClock::startSync()
{
    QMutexLocker lock(&m_mutex);
    m_hold = false;
    m_changed.wakeAll();
}

bool RecordingRenderer::receive(const VideoFrame &frame)
{
    // Read before locking, so the conversion to host memory doesn't hold up the test's queries.
    const int n = frameNumber(frame);
    QMutexLocker lock(&m_mutex);
    m_numbers.push_back(n);
    m_last = frame;
    return true;
}

std::vector<int> RecordingRenderer::numbers() const
{
    QMutexLocker lock(&m_mutex);
    return m_numbers;
}

int RecordingRenderer::last() const
{
    QMutexLocker lock(&m_mutex);
    // -1 means nothing recorded yet, or a last frame that could not be read.
    return m_numbers.empty() ? -1 : m_numbers.back();
}

VideoFrame RecordingRenderer::lastFrame() const
{
    QMutexLocker lock(&m_mutex);
    return m_last;
}

int RecordingRenderer::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_numbers.size());
}

void RecordingRenderer::clear()
{
    QMutexLocker lock(&m_mutex);
    // The last frame is kept: lastFrame() still returns it while last() is back to -1.
    m_numbers.clear();
}

} // namespace kovra::av::test
