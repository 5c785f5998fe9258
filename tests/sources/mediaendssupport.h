#pragma once
// Media that end badly, made by ffmpeg at test time, and one deck of the
// running editor that plays them between two clips of their own colour.
// Header only, for the tests of every movie player.
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QVector>
#include <functional>

#include "mainwindow/mainwindowtestsupport.h"
#include "geometry/area.h"
#include "project/project.h"
#include "render/workcontext.h"
#include "sources/capdeviceinfo.h"
#include "sources/decksource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/openlinkform.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

namespace kovra::test::mediaends {

constexpr int kMovieFFmpeg = 4;
constexpr int kNetworkLink = FFmpegDeviceSource::kSourceType;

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
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = in.readAll();
        qint64 at = 0;
        while (at + 8 <= bytes.size()) {
            const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
            const qint64 size = (qint64(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            if (bytes.mid(int(at) + 4, 4) == "moov")
                return writeBytes(name, bytes.left(int(at + size / 2)));
            if (size < 8)
                break;
            at += size;
        }
        return QString();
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

// One clip of the deck: a movie file or a network link, with its player.
struct DeckClip
{
    int sourceType = kMovieFFmpeg; // the movie player's type, or kNetworkLink
    QString media;                 // the file, or the link text
    int behaviour = AreaSource::ToNext;
};

// A project whose one slice fills the output and shows a deck holding
// `clips` in order.
inline bool writeDeckProject(const QString &file, const QString &folder, const QList<DeckClip> &clips)
{
    return writeImageProject(file, folder, {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *deck = static_cast<DeckSource *>(f->createSource(AreaSource::TypeDeck, QString(), QString()));
        deck->setName(QStringLiteral("Ends deck"));
        for (const DeckClip &c : clips) {
            AreaSource *s = f->createSource(c.sourceType, c.media, QString());
            if (!s)
                continue;
            if (auto *link = dynamic_cast<FFmpegDeviceSource *>(s)) {
                CapDeviceInfo info;
                info.name = c.media;
                info.kind = CapDeviceInfo::NetworkStream;
                info.frameRate = 25.0f;
                info.cacheMs = -1.0f;
                link->setDevice(info);
                link->setOptions(OpenLinkForm::networkLinkOptions());
            }
            s->setBehaviorAtEnd(c.behaviour);
            deck->addSource(s);
        }
        MapPrimitive *slice = p->createArea();
        slice->setOutputCorners(QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1));
        static_cast<Area *>(slice)->setSource(deck);
        p->addPrimitives({slice});
    });
}

inline bool nearColour(QRgb c, const QColor &want)
{
    return qAbs(qRed(c) - want.red()) < 60 && qAbs(qGreen(c) - want.green()) < 60
           && qAbs(qBlue(c) - want.blue()) < 60;
}

// The running editor on a screen of its own, with the deck's project open
// on its output window.
struct DeckRun
{
    PrivateXServer server;
    EditorProcess editor;
    MediaMaker media;
    QString project;

    // Makes the media folder; false when the screen does not start.
    bool prepare()
    {
        if (!server.start())
            return false;
        editor.display = server.display();
        media.folder = editor.home.dir.filePath(QStringLiteral("media"));
        project = editor.home.dir.filePath(QStringLiteral("ends.kva"));
        return QDir().mkpath(media.folder);
    }
    bool open(const QList<DeckClip> &clips)
    {
        if (!writeDeckProject(project, media.folder, clips))
            return false;
        editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
        return editor.waitForLog(QStringLiteral("OSC listining is started"), 60000);
    }
    bool startDeck() { return editor.sendOsc(QStringLiteral("/kovra/deck1/start1")); }

    // Whether most of the output shows `colour` (a message box may cover
    // some of it); what it showed goes to `seen`.
    bool showing(const QColor &colour, QString *seen = nullptr) const
    {
        const QImage screen = server.grab();
        if (screen.isNull())
            return false;
        int hits = 0;
        QStringList names;
        for (const QPointF &at : {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.1, 0.9), QPointF(0.9, 0.9),
                                  QPointF(0.5, 0.25)}) {
            const QRgb c = screen.pixel(int(at.x() * (screen.width() - 1)), int(at.y() * (screen.height() - 1)));
            names << QColor(c).name();
            hits += nearColour(c, colour);
        }
        if (seen)
            *seen = names.join(QLatin1Char(' '));
        return hits >= 3;
    }
    // Waits until the output shows `colour`; the time it took in `ms`.
    bool waitForColour(const QColor &colour, int timeoutMs, qint64 *ms = nullptr, QString *seen = nullptr) const
    {
        QElapsedTimer t;
        t.start();
        const bool ok = waitFor([&] { return showing(colour, seen); }, timeoutMs);
        if (ms)
            *ms = t.elapsed();
        return ok;
    }
    // How many lines of the log from `from` (characters) on contain `text`.
    int countLines(const QString &text, int from = 0) const { return editor.log().mid(from).count(text); }
    int logSize() const { return editor.log().size(); }
};

} // namespace kovra::test::mediaends
