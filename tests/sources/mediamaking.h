#pragma once
// Media made by ffmpeg at test time: clips of one colour in the containers
// a show uses, copies cut short, a live UDP stream and a server that never
// answers. Header only; Qt Core and Network.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

namespace kovra::test::mediaends {

// ffmpeg run to its end; its error output in `error` when it fails.
inline bool ffmpeg(const QStringList &args, QString *error = nullptr, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        if (error)
            *error = QStringLiteral("ffmpeg did not run");
        return false;
    }
    if (error)
        *error = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Whether this ffmpeg has the encoder ("libx264", "libvpx-vp9", "mjpeg", "aac").
inline bool hasEncoder(const QString &name)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-encoders"});
    if (!p.waitForFinished(20000))
        return false;
    const QString list = QString::fromLocal8Bit(p.readAllStandardOutput());
    return list.contains(QRegularExpression(QStringLiteral("\\n\\s*[VAS][.A-Z]{5}\\s+%1\\s")
                                                .arg(QRegularExpression::escape(name))));
}

// The encoders a file made by MediaMaker needs, from its suffix.
inline QStringList encodersFor(const QString &file, bool sound)
{
    QStringList e;
    if (file.endsWith(QLatin1String(".webm")))
        e << QStringLiteral("libvpx-vp9") << (sound ? QStringLiteral("libopus") : QString());
    else if (file.endsWith(QLatin1String(".avi")))
        e << QStringLiteral("mjpeg") << (sound ? QStringLiteral("pcm_s16le") : QString());
    else
        e << QStringLiteral("libx264") << (sound ? QStringLiteral("aac") : QString());
    e.removeAll(QString());
    return e;
}

// The first encoder of `names` this ffmpeg lacks; empty when it has all.
inline QString missingEncoder(const QStringList &names)
{
    for (const QString &n : names)
        if (!hasEncoder(n))
            return n;
    return QString();
}

// Clips of one colour in a folder. The container follows the suffix:
// ".mp4" H.264 (+ AAC), ".webm" VP9 (+ Opus), ".avi" MJPEG (+ PCM).
struct MediaMaker
{
    QString folder;

    QString path(const QString &name) const { return QDir(folder).filePath(name); }

    // `frames` frames at 25 fps of `colour`; with a sine when `sound`.
    // `extra` goes before the output (e.g. "-movflags", "+faststart").
    QString colourClip(const QString &name, const QColor &colour, int frames, bool sound = false,
                       const QStringList &extra = {}, QString *error = nullptr) const
    {
        const QString out = path(name);
        const double seconds = frames / 25.0;
        QStringList args{"-f", "lavfi", "-i",
                         QStringLiteral("color=c=%1:s=160x120:r=25:d=%2").arg(colour.name()).arg(seconds)};
        if (sound)
            args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=f=440:d=%1").arg(seconds);
        args << "-frames:v" << QString::number(frames);
        if (name.endsWith(QLatin1String(".webm")))
            args << "-c:v" << "libvpx-vp9" << "-pix_fmt" << "yuv420p" << "-deadline" << "realtime";
        else if (name.endsWith(QLatin1String(".avi")))
            args << "-c:v" << "mjpeg" << "-pix_fmt" << "yuvj420p";
        else
            args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-g" << "25";
        if (sound)
            args << "-c:a" << (name.endsWith(QLatin1String(".webm")) ? "libopus"
                               : name.endsWith(QLatin1String(".avi")) ? "pcm_s16le" : "aac");
        args << extra << out;
        return ffmpeg(args, error) ? out : QString();
    }

    // The first `fraction` of a file's bytes as a file of its own.
    QString cutCopy(const QString &source, const QString &name, double fraction) const
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return QString();
        return writeBytes(name, in.read(qint64(in.size() * fraction)));
    }

    // An MP4 cut halfway through its index ("moov"), wherever it lies.
    QString cutInsideIndex(const QString &source, const QString &name) const
    {
        QByteArray bytes;
        const QPair<qint64, qint64> moov = topBox(source, "moov", &bytes);
        return moov.second > 0 ? writeBytes(name, bytes.left(int(moov.first + moov.second / 2))) : QString();
    }

    // An MP4 with its index in front ("-movflags +faststart") cut after the
    // first `fraction` of its media data ("mdat"): small clips, whose index
    // is much of the file, still open.
    QString cutInData(const QString &source, const QString &name, double fraction) const
    {
        QByteArray bytes;
        const QPair<qint64, qint64> mdat = topBox(source, "mdat", &bytes);
        return mdat.second > 0 ? writeBytes(name, bytes.left(int(mdat.first + 8 + (mdat.second - 8) * fraction)))
                               : QString();
    }

    // Offset and size of the first top-level MP4 box of `type`; (0, 0) when
    // there is none. The file's bytes go to `bytes`.
    static QPair<qint64, qint64> topBox(const QString &file, const char *type, QByteArray *bytes)
    {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return {0, 0};
        *bytes = in.readAll();
        qint64 at = 0;
        while (at + 8 <= bytes->size()) {
            const auto *b = reinterpret_cast<const uchar *>(bytes->constData() + at);
            const qint64 size = (qint64(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            if (bytes->mid(int(at) + 4, 4) == type)
                return {at, size};
            if (size < 8)
                break;
            at += size;
        }
        return {0, 0};
    }

    QString writeBytes(const QString &name, const QByteArray &bytes) const
    {
        QFile out(path(name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return QString();
        return out.fileName();
    }
};

// An ffmpeg that streams one colour as MPEG-TS to a UDP port of the
// loopback, in real time, until it is stopped.
struct UdpSender
{
    QProcess process;
    bool start(quint16 port, const QColor &colour)
    {
        process.start(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                       QStringLiteral("color=c=%1:s=160x120:r=25").arg(colour.name()), "-c:v", "mpeg2video",
                       "-g", "5", "-f", "mpegts", QStringLiteral("udp://127.0.0.1:%1?pkt_size=1316").arg(port)});
        return process.waitForStarted(10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }
    ~UdpSender() { stop(); }
};

// A TCP port of the loopback that takes connections (the kernel completes
// them) and never says a word.
struct SilentServer
{
    QTcpServer server;
    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }
};

} // namespace kovra::test::mediaends
