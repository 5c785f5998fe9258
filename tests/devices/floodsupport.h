#pragma once
// What a flood from a second process must leave bounded in the running
// editor: resident memory, threads, the main thread's worst stall; and the
// refusal lines it logs, by sender.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include "support/testutil.h"

namespace kovra::test {

// The longest main-thread stall a flood may cause. Work per datagram on the
// main thread stalls it for seconds at these rates; a loaded machine stalls
// software GL by a few hundred milliseconds on its own.
constexpr qint64 kMaxStallMs = 1000;

// A 50 ms timer on the main thread; its worst lateness is the longest stall.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = qMax(m_worst, now - m_last - kPeriodMs);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void restart()
    {
        m_worst = 0;
        m_last = m_clock.elapsed();
    }
    qint64 worstMs() const { return m_worst; }

private:
    static constexpr int kPeriodMs = 50;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Counts the "refused from <sender>" lines, by sender and by second; every
// other line is dropped, so that a flood of debug lines costs no memory.
class RefusalLog
{
public:
    RefusalLog()
    {
        instance() = this;
        m_clock.start();
        m_previous = qInstallMessageHandler(record);
    }
    ~RefusalLog()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    int lines(const QString &sender) const
    {
        QMutexLocker lock(&m_lock);
        return m_bySender.value(sender).size();
    }
    int total() const
    {
        QMutexLocker lock(&m_lock);
        int n = 0;
        for (const auto &l : m_bySender)
            n += l.size();
        return n;
    }
    // The most lines one sender got within any one second, less 100 ms: a
    // busy machine may hold a line up between its decision and this record.
    int worstPerSecond() const
    {
        QMutexLocker lock(&m_lock);
        int worst = 0;
        for (const QList<qint64> &times : m_bySender)
            for (int i = 0; i < times.size(); ++i) {
                int n = 0;
                for (int j = i; j < times.size() && times[j] - times[i] < 900; ++j)
                    ++n;
                worst = qMax(worst, n);
            }
        return worst;
    }
    QStringList sample() const
    {
        QMutexLocker lock(&m_lock);
        return m_sample;
    }

private:
    static RefusalLog *&instance()
    {
        static RefusalLog *log = nullptr;
        return log;
    }
    static void record(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        static const QRegularExpression refused(QStringLiteral("refused from ([0-9.]+):"));
        RefusalLog *self = instance();
        const QRegularExpressionMatch m = refused.match(text);
        if (!self || !m.hasMatch())
            return;
        QMutexLocker lock(&self->m_lock);
        const qint64 at = self->m_clock.elapsed();
        self->m_bySender[m.captured(1)] << at;
        if (self->m_sample.size() < 20)
            self->m_sample << QStringLiteral("%1 ms: %2").arg(at).arg(text);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QElapsedTimer m_clock;
    QMap<QString, QList<qint64>> m_bySender;
    QStringList m_sample;
};

// A flood peer: python3 in a namespace, waited for on the event loop, so
// that the watch sees the main thread as the editor's own.
inline bool runPeer(const QString &ns, const QString &script, const QStringList &args, int timeoutMs,
                    QString *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), QStringList{"netns", "exec", ns, "python3", "-c", script} + args);
    if (!p.waitForStarted(5000))
        return false;
    const bool done = waitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!done) {
        p.kill();
        p.waitForFinished(3000);
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A flood peer, run as python3 -c kFloodPeer destination port rate seconds
// kind sources: datagrams at a rate, round robin over local addresses
// (comma-separated). Art-Net kinds: "nodes" a new made-up MAC each, "bound"
// one made-up root then its bound replies with ever other ports, "changes"
// that root with an ever other long name, "garbage" cut-short and oversized
// datagrams. PixelPusher kinds (62-byte discovery datagrams): "huge" one
// device claiming 255 strips of 65535 pixels, "macs" a new MAC each, "flap"
// one MAC between two setups. Prints the count sent.
inline const char kFloodPeer[] = R"PY(
import os, socket, struct, sys, time
dst, port, rate, dur, kind = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
socks = []
for a in sys.argv[6].split(','):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    s.bind((a, 0))
    socks.append(s)
def reply(mac, bind=0, swout=b'\0\1\2\3', long=b''):
    p = bytearray(239)
    p[0:8] = b'Art-Net\0'; p[9] = 0x21
    p[10:14] = bytes([10, 204, 0, 99]); p[14] = 0x36; p[15] = 0x19
    p[26:32] = b'Forged'; p[44:44 + len(long)] = long
    p[173] = 4; p[174:178] = b'\x80\x80\x80\x80'; p[190:194] = swout
    p[201:207] = mac; p[211] = bind
    return bytes(p)
def beacon(mac, strips, pixels):
    header = mac + bytes([10, 204, 0, 99, 2, 1]) + struct.pack('<HHHHI', 0, 0, 0, 130, 100000000)
    payload = struct.pack('<BBHIIIiihhh', strips, 2, pixels, 8000, 0, 0, 0, 0, 0, 0, 9897) + bytes([1] * 8)
    return header + payload
root = b'\x02\xaa\x00\x00\x00\x01'
def datagram(n):
    if kind == 'nodes':
        return reply(b'\x02\x00' + struct.pack('>I', n))
    if kind == 'bound':
        return reply(root) if n % 50 == 0 else reply(root, 2 + n % 200, bytes([n % 256] * 4))
    if kind == 'changes':
        return reply(root, 0, bytes([n % 256] * 4), b'changed %d' % n)
    if kind == 'garbage':
        return (b'Art-Net\0\0\x21' + os.urandom(n % 1400))[:1 + n % 1500]
    if kind == 'huge':
        return beacon(b'\x02\xbb\x00\x00\x00\x01', 255, 65535)
    if kind == 'macs':
        return beacon(b'\x02\xbb' + struct.pack('>I', n + 16), 8, 480)
    return beacon(b'\x02\xbb\x00\x00\x00\x02', 8, 100 + n % 2)
n = 0
start = time.monotonic()
while True:
    t = time.monotonic() - start
    if t >= dur or (kind == 'huge' and n == 1):
        break
    while n < int(t * rate) + 1:
        try:
            socks[n % len(socks)].sendto(datagram(n), (dst, port))
        except OSError:
            pass
        n += 1
    time.sleep(0.0005)
print(n)
)PY";

// Local addresses of the peers' namespace for floods from many senders.
inline QStringList floodSources(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("10.204.0.%1").arg(100 + i);
    return out;
}

} // namespace kovra::test
