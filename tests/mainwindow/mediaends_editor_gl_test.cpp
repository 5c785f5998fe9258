// Media that end badly, played by a deck of the running editor between a
// red clip and a blue one: whatever the middle clip does (one frame, data
// that stops short, a damaged index, a dead or dropped link), the deck goes
// on to the blue clip within the row's bound and the log names the end.
#include "sources/mediaendssupport.h"
#include "sources/moviesourcewmf.h"

#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

using namespace kovra::test;
using namespace kovra::test::mediaends;

namespace {

// OneFrameRepeated: a clip of one frame set to "Repeat", which the deck
// leaves only by "/kovra/deck1/next". BeingWrittenAtOpen: an MP4 whose
// writer has not reached its index when the project opens, written whole
// before the deck comes to it. RewrittenWhilePlaying: a file an ffmpeg
// writes again, shorter, while the deck plays it.
enum class Medium {
    OneFrame,
    OneFrameRepeated,
    FaststartCut,
    CutInIndex,
    BeingWrittenAtOpen,
    RewrittenWhilePlaying,
    UdpNoSender,
    UdpStreamStopped,
    HttpSilent
};
// LoadsOnceWritten: fails to load at the project's opening, then plays.
enum class End { HandsOver, FailsToLoad, LoadsOnceWritten };

struct Row
{
    const char *name;
    int player;
    Medium medium;
    const char *file; // the file made for file media: its suffix picks the container
    bool sound;
    End end;
    int boundS;      // from the deck's start to the blue clip on the output
    const char *log; // a line the end leaves, "%1" standing for the medium
    int openTimeoutMs = 0; // the editor's setting; 0: its default
};

std::ostream &operator<<(std::ostream &os, const Row &r) { return os << r.name; }

constexpr int kSystemPlayer = MovieSourceWMF::kSourceType;

const QColor kLead(Qt::red);
const QColor kMiddle(Qt::green);
const QColor kNext(Qt::blue);

class MediaEnds : public ::testing::TestWithParam<Row>
{
protected:
    // The middle clip of the row; empty (with the reason) when it cannot be made.
    DeckClip middle(const Row &row, QString *why)
    {
        MediaMaker &m = run.media;
        DeckClip clip{row.player, QString(), AreaSource::ToNext};
        const QString file = QString::fromLatin1(row.file);
        const QString whole = QStringLiteral("whole.") + QFileInfo(file).suffix();
        // The index in front where the container can have it there.
        const QStringList front = file.endsWith(QLatin1String(".mp4")) ? QStringList{"-movflags", "+faststart"}
                                                                        : QStringList();
        switch (row.medium) {
        case Medium::OneFrame:
            clip.media = m.colourClip(file, kMiddle, 1, row.sound, {}, why);
            break;
        case Medium::OneFrameRepeated:
            clip.media = m.colourClip(file, kMiddle, 1, row.sound, {}, why);
            clip.behaviour = AreaSource::Repeat;
            break;
        case Medium::FaststartCut: {
            const QString made = m.colourClip(whole, kMiddle, 100, row.sound, front, why);
            clip.media = made.isEmpty() ? QString() : m.cutCopy(made, file, 0.4);
            break;
        }
        case Medium::CutInIndex: {
            const QString made = m.colourClip(whole, kMiddle, 100, row.sound, front, why);
            clip.media = made.isEmpty() ? QString() : m.cutInsideIndex(made, file);
            break;
        }
        case Medium::BeingWrittenAtOpen: {
            const QString made = m.colourClip(whole, kMiddle, 50, row.sound, {}, why);
            clip.media = made.isEmpty() ? QString() : m.cutCopy(made, file, 0.4);
            break;
        }
        case Medium::RewrittenWhilePlaying: {
            const QString made = m.colourClip(whole, kMiddle, 500, row.sound, {}, why);
            clip.media = made.isEmpty() ? QString() : m.cutCopy(made, file, 1.0);
            break;
        }
        case Medium::UdpNoSender:
            clip.media = QStringLiteral("udp://127.0.0.1:%1").arg(freeUdpPort());
            break;
        case Medium::UdpStreamStopped: {
            const quint16 port = freeUdpPort();
            if (!sender.start(port, kMiddle))
                *why = QStringLiteral("ffmpeg does not stream");
            else
                clip.media = QStringLiteral("udp://127.0.0.1:%1").arg(port);
            break;
        }
        case Medium::HttpSilent:
            if (silent.listen())
                clip.media = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(silent.port());
            break;
        }
        return clip;
    }

    DeckRun run;
    QProcess writer;
    UdpSender sender;
    SilentServer silent;
};

TEST_P(MediaEnds, DeckGoesOnToTheNextClip)
{
    const Row row = GetParam();
    QStringList needed = encodersFor(QStringLiteral("x.mp4"), false);
    if (row.file)
        needed << encodersFor(QString::fromLatin1(row.file), row.sound);
    if (row.medium == Medium::UdpStreamStopped)
        needed << QStringLiteral("mpeg2video");
    if (const QString missing = missingEncoder(needed); !missing.isEmpty())
        GTEST_SKIP() << "ffmpeg has no encoder " << missing.toStdString();

    MovieSourceWMF::registerKind();
    ASSERT_TRUE(run.prepare());
    if (row.openTimeoutMs > 0) {
        QSettings settings(run.editor.home.settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("MEDIA_OPEN_TIMEOUT"), row.openTimeoutMs);
    }
    QString why;
    const QString lead = run.media.colourClip(QStringLiteral("lead.mp4"), kLead, 25, false, {}, &why);
    ASSERT_FALSE(lead.isEmpty()) << why.toStdString();
    const QString next = run.media.colourClip(QStringLiteral("next.mp4"), kNext, 50, false, {}, &why);
    ASSERT_FALSE(next.isEmpty()) << why.toStdString();
    const DeckClip clip = middle(row, &why);
    ASSERT_FALSE(clip.media.isEmpty()) << why.toStdString();

    ASSERT_TRUE(run.open({{kMovieFFmpeg, lead, AreaSource::ToNext}, clip, {kMovieFFmpeg, next, AreaSource::OnceStop}}))
        << run.editor.log().toStdString();
    if (row.medium == Medium::UdpStreamStopped) {
        ASSERT_TRUE(run.editor.waitForLog(QStringLiteral("First frame is ready for") + clip.media, 60000))
            << run.editor.log().toStdString();
    }
    ASSERT_TRUE(run.editor.waitForLog(QStringLiteral("First frame is ready for") + lead, 60000))
        << run.editor.log().toStdString();
    if (row.medium == Medium::BeingWrittenAtOpen) {
        // Its writer finishes.
        ASSERT_TRUE(run.editor.waitForLog(QStringLiteral("Media %1 failed to load:").arg(clip.media), 60000))
            << run.editor.log().toStdString();
        QFile whole(run.media.path(QStringLiteral("whole.mp4")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_FALSE(run.media.writeBytes(QFileInfo(clip.media).fileName(), whole.readAll()).isEmpty());
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(run.startDeck());
    QString seen;
    if (row.medium == Medium::UdpStreamStopped) {
        // The stream plays, then its sender goes.
        ASSERT_TRUE(run.waitForColour(kMiddle, 30000, nullptr, &seen)) << seen.toStdString();
        sinceStart.restart();
        sender.stop();
    }
    if (row.medium == Medium::RewrittenWhilePlaying) {
        ASSERT_TRUE(run.waitForColour(kMiddle, 30000, nullptr, &seen)) << seen.toStdString();
        sinceStart.restart();
        // An ffmpeg writes it again from its start, in real time.
        writer.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-re", "-f", "lavfi", "-i",
                      QStringLiteral("color=c=%1:s=160x120:r=25:d=4").arg(kMiddle.name()), "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-g", "25", "-f", "mpegts", clip.media});
        ASSERT_TRUE(writer.waitForStarted(10000));
    }
    if (row.medium == Medium::OneFrameRepeated) {
        // It repeats, on the output, without filling the log; then the
        // operator moves the deck on.
        ASSERT_TRUE(run.editor.waitForLog(QStringLiteral("Started sources:") + QFileInfo(clip.media).fileName(), 30000));
        ASSERT_TRUE(run.waitForColour(kMiddle, 20000, nullptr, &seen)) << seen.toStdString();
        const int from = run.logSize();
        waitFor([] { return false; }, 5000);
        EXPECT_TRUE(run.showing(kMiddle, &seen)) << seen.toStdString();
        const int rounds = run.countLines(QStringLiteral("stopPositionReached"), from)
                           + run.countLines(QStringLiteral("startPositionReached"), from)
                           + run.countLines(QStringLiteral("Clock: jump to"), from)
                           + run.countLines(QStringLiteral("MovieSourceWMF: the stop position is reached"), from);
        EXPECT_LT(rounds, 40) << run.editor.log().mid(from).left(20000).toStdString();
        sinceStart.restart();
        ASSERT_TRUE(run.editor.sendOsc(QStringLiteral("/kovra/deck1/next")));
    }
    if (row.end == End::LoadsOnceWritten) {
        EXPECT_TRUE(run.waitForColour(kMiddle, row.boundS * 1000, nullptr, &seen))
            << "after " << sinceStart.elapsed() << " ms: " << seen.toStdString() << "\n"
            << run.editor.log().toStdString();
    }
    const qint64 left = row.boundS * 1000 - sinceStart.elapsed();
    EXPECT_TRUE(run.waitForColour(kNext, int(qMax<qint64>(left, 0)), nullptr, &seen))
        << "after " << sinceStart.elapsed() << " ms: " << seen.toStdString() << "\n"
        << run.editor.log().toStdString();
    QString line = QString::fromLatin1(row.log);
    if (line.contains(QLatin1String("%1")))
        line = line.arg(clip.media);
    const QString log = run.editor.log();
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    // A clip that ends short says so once.
    if (line.contains(QLatin1String("ends short")))
        EXPECT_EQ(log.count(line), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Started sources:next.mp4"))) << log.toStdString();
    // A clip that fails to load says so, and only then (the FFmpeg players' line).
    if (row.player == kMovieFFmpeg || row.player == kNetworkLink) {
        EXPECT_EQ(log.contains(QStringLiteral("Media %1 failed to load:").arg(clip.media)),
                  row.end != End::HandsOver);
        // Opened again only once its file changed.
        EXPECT_EQ(log.contains(QStringLiteral("Movie loading again, its file changed:") + clip.media),
                  row.end == End::LoadsOnceWritten);
    }

    if (row.medium == Medium::OneFrame || row.medium == Medium::OneFrameRepeated) {
        // Handed over once; the stopped clip's player is quiet.
        const int from = run.logSize();
        waitFor([] { return false; }, 5000);
        const int stops = run.countLines(QStringLiteral("stopPositionReached"), from)
                          + run.countLines(QStringLiteral("MovieSourceFFmpeg::stop"), from)
                          + run.countLines(QStringLiteral("MovieSourceFFmpeg::start"), from)
                          + run.countLines(QStringLiteral("MovieSourceWMF: the stop position is reached"), from)
                          + run.countLines(QStringLiteral("AreaSource::stop() -  \"one"), from);
        EXPECT_LT(stops, 10) << run.editor.log().mid(from).toStdString();
    }
    if (writer.state() != QProcess::NotRunning)
        EXPECT_TRUE(writer.waitForFinished(60000));
    // Still there and answering.
    ASSERT_TRUE(run.editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(run.editor.waitForExit(60000), 0) << run.editor.log().toStdString();
}

// Bounds: the lead clip's second, the end as the player finds it, and room
// for a loaded machine; links wait for the open or read timeout first.
INSTANTIATE_TEST_SUITE_P(
    FFmpegPlayer, MediaEnds,
    ::testing::Values(
        Row{"OneFrameClip", kMovieFFmpeg, Medium::OneFrame, "one.mp4", false, End::HandsOver, 20,
            "Started sources:one.mp4"},
        Row{"OneFrameClipRepeatedUntilTheDeckMovesOn", kMovieFFmpeg, Medium::OneFrameRepeated, "one_repeat.mp4",
            false, End::HandsOver, 20, "Started sources:one_repeat.mp4"},
        Row{"OneFrameVp9Clip", kMovieFFmpeg, Medium::OneFrame, "one.webm", false, End::HandsOver, 20,
            "Started sources:one.webm"},
        Row{"OneFrameMjpegClipWithSound", kMovieFFmpeg, Medium::OneFrame, "one.avi", true, End::HandsOver, 20,
            "Started sources:one.avi"},
        Row{"FaststartCutAt40Percent", kMovieFFmpeg, Medium::FaststartCut, "cut40.mp4", true, End::HandsOver, 20,
            "Media %1 ends short"},
        Row{"Vp9CutAt40Percent", kMovieFFmpeg, Medium::FaststartCut, "cut40.webm", true, End::HandsOver, 20,
            "Media %1 ends short"},
        // The cut takes the index at its end along: the length FFmpeg finds
        // is what is left, and the clip ends there as a whole one does.
        Row{"MjpegAviCutAt40Percent", kMovieFFmpeg, Medium::FaststartCut, "cut40.avi", true, End::HandsOver, 20,
            "Started sources:cut40.avi"},
        Row{"CutInsideItsIndex", kMovieFFmpeg, Medium::CutInIndex, "cutindex.mp4", true, End::FailsToLoad, 20,
            "Movie %1 failed to load: its deck goes on"},
        Row{"WrittenWholeAfterTheProjectOpened", kMovieFFmpeg, Medium::BeingWrittenAtOpen, "writing.mp4", true,
            End::LoadsOnceWritten, 30, "Movie loading again, its file changed:%1"},
        Row{"MpegTsRewrittenShorterWhilePlaying", kMovieFFmpeg, Medium::RewrittenWhilePlaying, "rewritten.ts", true,
            End::HandsOver, 40, "Media %1 ends short"},
        Row{"UdpLinkWithNoSender", kNetworkLink, Medium::UdpNoSender, nullptr, false, End::FailsToLoad, 40,
            "Media %1 failed to load: no answer within 10 s"},
        Row{"UdpLinkWithNoSenderAndAShortOpenTimeout", kNetworkLink, Medium::UdpNoSender, nullptr, false,
            End::FailsToLoad, 20, "Media %1 failed to load: no answer within 3 s", 3000},
        Row{"UdpStreamStoppedMidPlay", kNetworkLink, Medium::UdpStreamStopped, nullptr, false, End::HandsOver, 35,
            "Media %1 ends short"},
        Row{"HttpLinkNeverAnswers", kNetworkLink, Medium::HttpSilent, nullptr, false, End::FailsToLoad, 40,
            "Media %1 failed to load: no answer within 10 s"}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

// The same ends on the system player (Qt Multimedia). Its media framework
// gives up on a UDP link with no sender by itself; a silent HTTP server
// meets the editor's open timeout.
INSTANTIATE_TEST_SUITE_P(
    QtMultimediaPlayer, MediaEnds,
    ::testing::Values(
        Row{"OneFrameClip", kSystemPlayer, Medium::OneFrame, "one.mp4", false, End::HandsOver, 20,
            "Started sources:one.mp4"},
        Row{"OneFrameClipRepeatedUntilTheDeckMovesOn", kSystemPlayer, Medium::OneFrameRepeated, "one_repeat.mp4",
            false, End::HandsOver, 20, "Started sources:one_repeat.mp4"},
        Row{"FaststartCutAt40Percent", kSystemPlayer, Medium::FaststartCut, "cut40.mp4", true, End::HandsOver, 20,
            "Movie WMF: the media stopped short: %1 at "},
        Row{"CutInsideItsIndex", kSystemPlayer, Medium::CutInIndex, "cutindex.mp4", true, End::FailsToLoad, 20,
            "Movie WMF load is failed: \"%1\""},
        Row{"UdpLinkWithNoSender", kSystemPlayer, Medium::UdpNoSender, nullptr, false, End::FailsToLoad, 40,
            "Movie WMF load is failed: \"%1\""},
        Row{"HttpLinkNeverAnswers", kSystemPlayer, Medium::HttpSilent, nullptr, false, End::FailsToLoad, 40,
            "Movie WMF load is failed: \"%1\" \"no answer in 10 s\""},
        Row{"HttpLinkNeverAnswersWithAShortOpenTimeout", kSystemPlayer, Medium::HttpSilent, nullptr, false,
            End::FailsToLoad, 20, "Movie WMF load is failed: \"%1\" \"no answer in 3 s\"", 3000}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
