/*
 * Exercises the movie source and its movie parameter without playing any media: binary records of
 * several versions, an open editor, time texts, decoder options, project defaults and a full save
 * and restore. Records are built in memory as byte arrays and read back through a QDataStream
 * pinned by pinStreamVersion, and the tests check how far each read got as well as the values.
 * Most sources here have a null work context; the round trip needs a real one, because factory and
 * context refer to each other. Hooks that are shared by the whole process are set through scope
 * objects, so one test does not change the next.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDataStream>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "core/datastream.h"
#include "params/parameterwidget.h"
#include "core/workcontext.h"
#include "sources/movieparameter.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"

using kovra::test::HostScope;
using kovra::test::streamBytes;

namespace {

// Hands back the caller's fallback for any key, so settings read through the context take their
// built-in defaults and do not depend on the machine.
WorkContext::SettingsReader fallbackSettings()
{
    return [](const QString &, const QVariant &fallback) { return fallback; };
}

// The movie parameter record as a given version wrote it.
QByteArray movieRecord(float volume, qint64 start, qint64 stop)
{
    // The order and width of the fields are the format. The last number is wrapped in qint64
    // because a plain 7 would be written as four bytes and shift all that follows.
    return streamBytes([&](QDataStream &s) {
        s << volume << start << stop << true << qint64(7);
        for (int i = 0; i < 4; ++i)
            s << qint32(0);
    });
}

// Records what the parameter pushes into its editor. QObject gets no parent here, so the test that
// receives the editor deletes it itself.
class StubEditor : public QObject, public IParameterWidget, public MovieParameter::Editor
{
public:
    StubEditor(QWidget *host, Parameter *p) : IParameterWidget(host, p) {}
    QWidget *widget() override { return m_host; }
    int widgetType() const override { return 0; }
    void setTitle(const QString &t) override { title = t; }
    void setPreview(const QPixmap &) override { ++previews; }
    void setTimecode(const QString &t) override { timecode = t; }
    QString title, timecode;
    int previews = 0;
};

// The builder is static state of MovieParameter and would outlive a test. Clearing it in the
// destructor also covers a test that returns early from a failed ASSERT.
struct BuilderScope
{
    BuilderScope()
    {
        MovieParameter::setEditorBuilder(
            [](QWidget *host, MovieParameter *p) { return new StubEditor(host, p); });
    }
    ~BuilderScope() { MovieParameter::setEditorBuilder({}); }
};

} // namespace

TEST(MovieParameter, RecordsOfEachVersionGiveMilliseconds)
{
    MovieSourceFFmpeg source(nullptr, QStringLiteral("/media/clip.mp4"), QString());
    // Version 0x20300 is where the unit changes. One version below, 5000000 is divided by 1000 to
    // give 5000; from 0x20300 on the number is taken as it stands, so 1500 stays 1500 and -1 stays
    // -1.
    struct Case {
        int version;
        qint64 start, stop;          // as stored
        qint64 wantStart, wantStop;  // as read
    } cases[] = {
        {0x20301, 5000, 10000, 5000, 10000},
        {0x20300, 1500, -1, 1500, -1},
        {0x202FF, 5000000, 10000000, 5000, 10000}, // microseconds
        {0x20004, 1999, -1, 1, 0},                 // truncated toward zero
    };
    // All cases load into the same source, so each load has to overwrite what the one before left.
    // The last case leaves 1 and 0, which the comparison after the loop relies on.
    for (const Case &c : cases) {
        // The trace prints the version in decimal: 0x202FF appears as 131839 and 0x20300 as
        // 131840.
        SCOPED_TRACE(c.version);
        QDataStream in(movieRecord(55.0f, c.start, c.stop));
        kovra::pinStreamVersion(in);
        MovieParameter *p = source.movieParameter();
        p->load(in, c.version);
        EXPECT_EQ(p->startPosition(), c.wantStart);
        EXPECT_EQ(p->stopPosition(), c.wantStop);
        EXPECT_FLOAT_EQ(p->volume(), 55.0f);
        EXPECT_TRUE(p->flag());
        EXPECT_EQ(p->flagValue(), 7);
        // Being at the end proves that the four closing zeros were read too; a load that stopped
        // early would leave the stream inside this record and misread what follows it.
        EXPECT_TRUE(in.atEnd());
    }
    // Writing gives the same bytes back.
    EXPECT_EQ(streamBytes([&](QDataStream &s) { source.movieParameter()->save(s); }),
              movieRecord(55.0f, 1, 0));
}

TEST(MovieParameter, AnOpenEditorKeepsWhatItShows)
{
    // Must come before createCustomWidget, which gets its editor from the builder installed here.
    BuilderScope builder;
    MovieSourceFFmpeg source(nullptr, QStringLiteral("/media/clip.mp4"), QString());
    MovieParameter *p = source.movieParameter();
    QWidget host;
    auto *editor = dynamic_cast<StubEditor *>(p->createCustomWidget(&host));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(p->editorCreated());
    // The title is the file name without its directory, and the timecode holds a placeholder until
    // the source reports a time.
    EXPECT_EQ(editor->title, QStringLiteral("clip.mp4"));
    EXPECT_EQ(editor->timecode, QStringLiteral("Loading..."));
    QDataStream in(movieRecord(10.0f, 4000, 8000));
    kovra::pinStreamVersion(in);
    p->load(in, 0x20301);
    EXPECT_TRUE(in.atEnd()); // consumed all the same
    // The record held 4000, 8000 and volume 10. While the editor is open these are read and
    // dropped, so the parameter keeps its initial 0, -1 and 100.
    EXPECT_EQ(p->startPosition(), 0);
    EXPECT_EQ(p->stopPosition(), -1);
    EXPECT_FLOAT_EQ(p->volume(), 100.0f);
    // Emitted by hand in place of a player; the text reaches the editor only if it was connected
    // to the source when it was created.
    emit source.timecodeChange(QStringLiteral("00:00:07"));
    EXPECT_EQ(editor->timecode, QStringLiteral("00:00:07"));
    delete editor;
}

// A file name with markup characters is shown as it is.
TEST(MovieSource, FailureBoxShowsThePathAsPlainText)
{
    const QString text = QStringLiteral("The file [/media/<b>show</b>.mp4] loading is failed");
    // Starts with a value other than the expected one, as does the empty text below, so the test
    // fails if the timer finds no message box.
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    // The box blocks in its own event loop, so the timer has to be queued before it opens. It then
    // fires inside that loop, reads the box and accepts it, which lets the call below return.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            format = box->textFormat();
            shown = box->text();
            box->accept();
        }
    });
    BaseMovieSource::showFailureBox(nullptr, QStringLiteral("Source"), text);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(MovieSource, TimeTexts)
{
    MovieSourceFFmpeg source(nullptr, QStringLiteral("clip.mp4"), QString());
    // 3723004 ms is 1 h (3600000), 2 min (120000), 3 s (3000) and 4 ms. The rest is padded to at
    // least two digits, so 4 gives "04" while 999 keeps three. It follows a dot, or a slash when
    // frames are asked for, and without seconds it is left out even if requested.
    struct Case {
        qint64 ms;
        bool frames, seconds, subSecond;
        const char *text;
    } cases[] = {
        {3723004, false, true, true, "01:02:03.04"},
        {3723004, false, false, false, "01:02"},
        {3723004, true, true, false, "01:02:03"},
        {3723999, false, true, true, "01:02:03.999"},
        // No frame rate without a player: the frame is the millisecond rest.
        {3723480, true, true, true, "01:02:03/480"},
        {0, true, false, true, "00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(source.formatTimecode(c.ms, c.frames, c.seconds, c.subSecond), QString::fromLatin1(c.text));
    }
}

TEST(MovieSource, DecoderThreadsFollowTheMachineAndTheSetting)
{
    // With one core there is no entry at all. A setting of zero or less takes half the cores,
    // rounded down: 3 gives 1 and 8 gives 4. A positive setting is used up to one less than the
    // cores, so 16 on 8 cores becomes 7 and 3 stays 3.
    struct Case {
        int ideal, setting;
        int threads; // -1: no entry
    } cases[] = {
        {1, 4, -1}, {2, 0, 1}, {3, -1, 1}, {8, 0, 4}, {8, -1, 4}, {8, 3, 3}, {8, 16, 7}, {4, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ideal << " " << c.setting);
        const QVariantHash o = MovieSourceFFmpeg::codecOptions(c.ideal, c.setting);
        if (c.threads < 0)
            EXPECT_TRUE(o.isEmpty());
        else
            EXPECT_EQ(o.value(QStringLiteral("threads")).toInt(), c.threads);
    }
}

TEST(MovieSource, OptionsMergeNestedHashes)
{
    MovieSourceFFmpeg source(nullptr, QStringLiteral("clip.mp4"), QString(),
                             {{QStringLiteral("NOFILE"), true}});
    // The defaults replace what the creation hash gave under their keys.
    EXPECT_TRUE(source.options().value(QStringLiteral("avformat")).toHash().isEmpty());
    EXPECT_TRUE(source.isLiveInput());
    QVariantHash format{{QStringLiteral("rtsp_transport"), QStringLiteral("tcp")}};
    source.setOptions({{QStringLiteral("avformat"), format}, {QStringLiteral("NOFILE"), false}});
    // The second call passes a QVariantMap where the first passed a QVariantHash, so merging has
    // to accept both. The later "udp" wins over "tcp", and probesize is added beside it.
    QVariantMap more{{QStringLiteral("probesize"), 32}, {QStringLiteral("rtsp_transport"), QStringLiteral("udp")}};
    source.setOptions({{QStringLiteral("avformat"), more}, {QStringLiteral("extra"), 1}});
    const QVariantHash merged = source.options().value(QStringLiteral("avformat")).toHash();
    EXPECT_EQ(merged.value(QStringLiteral("rtsp_transport")).toString(), QStringLiteral("udp"));
    EXPECT_EQ(merged.value(QStringLiteral("probesize")).toInt(), 32);
    EXPECT_FALSE(source.options().value(QStringLiteral("NOFILE")).toBool());
    EXPECT_EQ(source.options().value(QStringLiteral("extra")).toInt(), 1);
    // Neither the creation hash nor the two calls name avcodec. It comes from the defaults and has
    // to survive both merges.
    EXPECT_TRUE(source.options().contains(QStringLiteral("avcodec")));
}

TEST(MovieSource, ResumeModeComesFromTheProject)
{
    // Only a missing property gives mode 1. A text is converted to a number, so "0" gives 0, and
    // "many", which is no number, gives 0 as well rather than the mode for a missing value.
    struct Case {
        QVariant property;
        int mode;
    } cases[] = {{QVariant(), 1}, {QVariant(2), 2}, {QVariant(QStringLiteral("0")), 0},
                 {QVariant(QStringLiteral("many")), 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property.toString().toStdString());
        kovra::SourcesHost host;
        host.projectProperty = [&](const QString &key) {
            return key == QLatin1String("PBDEF_RESUME") ? c.property : QVariant();
        };
        // Installed before the source is made, so the project property is in place whenever the
        // source asks for it.
        HostScope scope(host);
        MovieSourceFFmpeg source(nullptr, QStringLiteral("clip.mp4"), QString());
        EXPECT_EQ(source.resumeMode(), c.mode);
        const QList<Parameter *> params = source.parameters();
        // An ASSERT, because first() and last() below need a list that is not empty.
        ASSERT_EQ(params.size(), 6);
        EXPECT_EQ(params.first()->name(), QStringLiteral("Resume mode"));
        EXPECT_TRUE(params.first()->isGroupStart());
        EXPECT_FALSE(source.behaviorParameter()->isGroupStart());
        EXPECT_EQ(params.last(), source.movieParameter());
        EXPECT_EQ(source.movieParameter()->name(), QStringLiteral("Movie file"));
        // The limit is one day in seconds: 24 * 3600 = 86400.
        EXPECT_DOUBLE_EQ(source.durationParameter()->maximum().toDouble(), 86400.0);
    }
}

TEST(MovieSource, ProjectsKeepTheirMovies)
{
    WorkContext context(fallbackSettings());
    QByteArray block;
    QString key;
    {
        auto factory = std::make_unique<SourcesFactory>(&context);
        context.setSourcesFactory(factory.get());
        auto *movie = static_cast<MovieSourceFFmpeg *>(
            factory->createSource(MovieSourceFFmpeg::kSourceType, QStringLiteral("/media/a clip.mkv"), QString()));
        ASSERT_NE(movie, nullptr);
        // The factory stores only sources that are referenced; without this the block would hold
        // no movie.
        movie->addReference();
        movie->movieParameter()->setStartPosition(1000);
        movie->movieParameter()->setStopPosition(2000);
        movie->movieParameter()->setVolume(40.0f);
        movie->setResumeMode(BaseMovieSource::RandomPosition);
        movie->setBehaviorAtEnd(AreaSource::OnceStop);
        movie->setCaption(QStringLiteral("intro"));
        key = movie->key();
        block = streamBytes([&](QDataStream &s) { factory->store(s); });
        // The first factory and its movie are gone before the second is built, so whatever is
        // found later can only come from the block.
        factory.reset();
        context.setSourcesFactory(nullptr);
    }
    auto factory = std::make_unique<SourcesFactory>(&context);
    context.setSourcesFactory(factory.get());
    QDataStream in(block);
    kovra::pinStreamVersion(in);
    QList<AreaSource *> toLoad;
    // Restoring does not load. Sources that still need loading are handed out in toLoad, here
    // exactly the one movie.
    ASSERT_TRUE(factory->restore(in, 0x20301, &toLoad));
    ASSERT_EQ(toLoad.size(), 1);
    auto *movie = dynamic_cast<MovieSourceFFmpeg *>(toLoad.first());
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->key(), key);
    EXPECT_EQ(movie->fileName(), QStringLiteral("/media/a clip.mkv"));
    EXPECT_EQ(movie->movieParameter()->startPosition(), 1000);
    EXPECT_EQ(movie->movieParameter()->stopPosition(), 2000);
    EXPECT_FLOAT_EQ(movie->movieParameter()->volume(), 40.0f);
    EXPECT_EQ(movie->resumeMode(), int(BaseMovieSource::RandomPosition));
    EXPECT_EQ(movie->behaviorAtEnd(), int(AreaSource::OnceStop));
    EXPECT_EQ(movie->caption(), QStringLiteral("intro"));
    EXPECT_TRUE(in.atEnd());
    factory.reset();
    context.setSourcesFactory(nullptr);
}

TEST(MovieSource, OldRecordsCarryTheRangeFirst)
{
    MovieSourceFFmpeg source(nullptr, QStringLiteral("clip.mp4"), QString());
    // The same bytes serve both versions: a range in microseconds (3000000 becomes 3000 ms),
    // followed by three variants of which the first is the duration.
    const QByteArray record = movieRecord(80.0f, 3000000, 9000000)
                              + streamBytes([](QDataStream &s) { s << QVariant(12.5) << QVariant(1.0) << QVariant(2.0); });
    struct Case {
        int version;
        double duration; // 0: not in the record
        bool atEnd;
    } cases[] = {{0x20004, 12.5, true}, {0x20003, 0.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // Clears the 12.5 read by the first case. Version 0x20003 stops after the movie record, so
        // its duration has to stay 0 and the variants remain unread.
        source.setDuration(0.0);
        QDataStream in(record);
        kovra::pinStreamVersion(in);
        source.restore(in, c.version);
        EXPECT_EQ(source.movieParameter()->startPosition(), 3000);
        EXPECT_EQ(source.movieParameter()->stopPosition(), 9000);
        EXPECT_DOUBLE_EQ(source.duration(), c.duration);
        EXPECT_EQ(in.atEnd(), c.atEnd);
    }
}
