// The decks console in the running editor: a project with three decks of
// solid-colour clips opens, and OSC messages to the decks, their playlist
// aliases and the global media items change what the output window shows.
#include "mainwindowtestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>
#include <limits>

#include "geometry/area.h"
#include "../platform/avplayer/media_fixture.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// Passed to createSource as the type of the ffmpeg clips. The panel tests read the same 4 back for
// a dropped .mov file.
constexpr int kMovieType = 4;

// A one-colour movie made by ffmpeg, long enough to outlast the test.
bool colourClip(const QString &path, const char *colour)
{
    // A zero exit from ffmpeg is not taken as enough; the file must exist as well. At 120 seconds
    // the clip outlasts the single waits of 20 to 30 seconds. The mpeg4 and yuv420p encoding
    // shifts colours a little, which is why near() compares with a tolerance.
    return kovra::av::test::runFFmpeg({"-f", "lavfi", "-i",
                                       QStringLiteral("color=c=%1:s=64x64:r=25:d=120").arg(QLatin1String(colour)),
                                       "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path})
           && QFileInfo::exists(path);
}

// True when each channel is less than 60 away from the wanted one: a red of 200 passes for 255 (55
// off), while 195 does not (60 off). The colours used here differ from one another by a full 255
// in at least one channel, so a match can't be mistaken for another clip.
bool near(QRgb c, const QColor &want)
{
    return qAbs(qRed(c) - want.red()) < 60 && qAbs(qGreen(c) - want.green()) < 60 && qAbs(qBlue(c) - want.blue()) < 60;
}

// Slices side by side, each fed by a deck of these movie clips.
bool writeDecks(const QString &file, const QString &folder, const QList<QStringList> &decks)
{
    MixerSource::registerKinds();
    return writeImageProject(file, folder, {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        QList<MapPrimitive *> slices;
        for (int i = 0; i < decks.size(); ++i) {
            // The cast is unchecked and relies on TypeDeck yielding a DeckSource. The other two
            // arguments are the same for each deck, so the fresh uuid is what tells the decks
            // apart.
            auto *deck = static_cast<DeckSource *>(
                f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            for (const QString &clip : decks.at(i))
                deck->addSource(f->createSource(kMovieType, clip, QString()));
            auto *slice = new Area(p->workContext(), 4);
            // Slices split the width evenly at full height. With three decks the second one runs
            // from x = 1/3 to 2/3, which puts its centre at half the width, where the test samples
            // it. The double conversion keeps the division from truncating to 0.
            const QRectF r(i / double(decks.size()), 0.0, 1 / double(decks.size()), 1.0);
            slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            slice->setSource(deck);
            slices << slice;
        }
        p->addPrimitives(slices);
    });
}

// Three slices side by side, each fed by a deck: red, green, and blue then yellow.
bool writeThreeDecks(const QString &file, const QString &folder)
{
    const QString red = QDir(folder).filePath("red.avi"), green = QDir(folder).filePath("green.avi"),
                  blue = QDir(folder).filePath("blue.avi"), yellow = QDir(folder).filePath("yellow.avi");
    // ffmpeg's "green" is the darker #008000, so "lime" is used to get the #00ff00 that Qt::green
    // stands for. The clips must exist before the project that names them is written, and the
    // first failure ends the chain.
    if (!colourClip(red, "red") || !colourClip(green, "lime") || !colourClip(blue, "blue")
        || !colourClip(yellow, "yellow"))
        return false;
    // The position in the outer list is both the slice's place from the left and the deck's number
    // in its OSC address. The position in an inner list, counted from 1, is the clip number, so
    // yellow is clip 2 of deck 3.
    return writeDecks(file, folder, {{red}, {green}, {blue, yellow}});
}

} // namespace

TEST(ConsoleEditor, OscPlaysDecksAndTheGlobalFaderDarkensTheOutput)
{
    // Declared before the editor, so it is destroyed after it and the display outlives the process
    // that draws on it. It also has to be started before display() is handed over.
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString folder = editor.home.dir.filePath(QStringLiteral("show"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString project = editor.home.dir.filePath(QStringLiteral("decks.kva"));
    ASSERT_TRUE(writeThreeDecks(project, folder));

    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    // Messages sent before the listener runs would be lost, so both the listener's start and the
    // fetching of the sources are awaited. The text is matched literally, spelling included, and
    // has to follow the editor's log.
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("MediaManagerForm::fetchSources()"))) << editor.log().toStdString();

    // Holds the colours of the last grab. The expectation runs shows() before it builds its
    // failure text, so the message prints what was on screen when the time ran out.
    QString seen;
    const auto shows = [&](const QColor &left, const QColor &middle, const QColor &right) {
        return waitFor([&] {
            const QImage screen = xwdScreen(server.display());
            // A failed grab counts as "not yet" and is tried again until the 20 seconds are up.
            if (screen.isNull())
                return false;
            const int y = screen.height() / 2;
            // The sample points are the centres of the three slices: on a screen 1200 wide, x =
            // 200, 600 and 1000. Multiplying by 5 before dividing by 6 keeps the integer
            // arithmetic accurate.
            const QRgb l = screen.pixel(screen.width() / 6, y), m = screen.pixel(screen.width() / 2, y),
                       r = screen.pixel(screen.width() * 5 / 6, y);
            seen = QColor(l).name() + QLatin1Char(' ') + QColor(m).name() + QLatin1Char(' ') + QColor(r).name();
            return near(l, left) && near(m, middle) && near(r, right);
        }, 20000);
    };

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/deck1/play")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck2/play"), QStringLiteral("i"), QStringLiteral("1")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck3/play"), QStringLiteral("i"), QStringLiteral("2")));
    EXPECT_TRUE(shows(Qt::red, Qt::green, Qt::yellow)) << seen.toStdString() << editor.log().toStdString();

    // The playlist alias reaches the same deck.
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/playlist3/play"), QStringLiteral("i"), QStringLiteral("1")));
    EXPECT_TRUE(shows(Qt::red, Qt::green, Qt::blue)) << seen.toStdString();

    // No fourth deck: nothing changes, then the global fader darkens all.
    // Two cues so far (clips 2 and 1 of the third deck); the log is written in batches.
    const auto cueLines = [&] { return editor.log().count(QStringLiteral("Que the source")); };
    // The baseline may only be read once both cue lines are written. Read too early, it would miss
    // a line that arrives later, and the comparison at the end would fail without any new cue.
    ASSERT_TRUE(waitFor([&] { return cueLines() >= 2; }, 10000)) << editor.log().toStdString();
    const int cues = cueLines();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/deck4/play")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck5/play"), QStringLiteral("i"), QStringLiteral("1")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/media/globalopacity"), QStringLiteral("f"),
                                    QStringLiteral("0")));
    EXPECT_TRUE(shows(Qt::black, Qt::black, Qt::black)) << seen.toStdString();

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    // Compared after the exit because the log is written in batches; a cue caused by the messages
    // to decks 4 and 5 might not have been in it earlier.
    EXPECT_EQ(cueLines(), cues);
}

// Ten decks in a project: the console gives panels to eight.
TEST(ConsoleEditor, TenDecksLoadWithEightPanels)
{
    // No private X server here: the test reads only the log and the exit code, so it neither opens
    // the output display nor grabs a screen.
    EditorProcess editor;
    const QString project = editor.home.dir.filePath(QStringLiteral("ten.kva"));
    ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(), {}, [&](Project *p) {
        MixerSource::registerKinds();
        SourcesFactory *f = p->workContext()->sourcesFactory();
        QList<MapPrimitive *> slices;
        for (int i = 0; i < 10; ++i) {
            auto *deck = static_cast<DeckSource *>(
                f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            // The decks get distinct names but no clips, since the panel count depends on the
            // decks alone.
            deck->setName(QStringLiteral("Deck no %1").arg(i + 1));
            auto *slice = new Area(p->workContext(), 4);
            const QRectF r(i / 10.0, 0.0, 0.1, 1.0);
            slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            slice->setSource(deck);
            slices << slice;
        }
        p->addPrimitives(slices);
    }));
    editor.start({"--debug", "--disablerestore", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("MediaManagerForm::fetchSources()"))) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started")));
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    // Panels are counted through the line logged for each createDeck, so ten decks must leave
    // exactly eight such lines. The count is taken after the exit, when the log is complete.
    EXPECT_EQ(editor.log().count(QStringLiteral("MediaManagerForm::createDeck")), 8);
}

// Numbers far outside what an address takes reach it clamped: a clip number
// of 2^32 + 1 does not wrap round to clip 1, a jump of 1e18 seconds goes to
// the far end (not past the range of a time into garbage), NaN and infinite
// jumps are refused.
TEST(ConsoleEditor, ExtremeNumbersReachTheDeckClamped)
{
    PrivateXServer server;
    EditorProcess editor;
    const QString folder = editor.home.dir.filePath(QStringLiteral("show"));
    const QString red = QDir(folder).filePath("red.avi"), blue = QDir(folder).filePath("blue.avi");
    const QString project = editor.home.dir.filePath(QStringLiteral("deck.kva"));
    // The chain stops at the first failure and its order matters: the folder has to exist before
    // ffmpeg writes into it, and the clips before the project refers to them.
    ASSERT_TRUE(server.start() && QDir().mkpath(folder) && colourClip(red, "red") && colourClip(blue, "blue")
                && writeDecks(project, folder, {{red, blue}}));
    editor.display = server.display();
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))
                && editor.waitForLog(QStringLiteral("MediaManagerForm::fetchSources()")))
        << editor.log().toStdString();
    QString seen;
    const auto showsBlue = [&] {
        return waitFor([&] {
            const QImage screen = xwdScreen(server.display());
            if (screen.isNull())
                return false;
            const QRgb c = screen.pixel(screen.width() / 2, screen.height() / 2);
            seen = QColor(c).name();
            return near(c, Qt::blue);
        }, 20000);
    };
    // Clip 2 is the reference state. A clip number that wrapped round to 1 would turn the output
    // red, so blue at the end of the clip number loop shows that it didn't happen.
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck1/play"), QStringLiteral("i"), QStringLiteral("2")));
    ASSERT_TRUE(showsBlue()) << seen.toStdString();

    // Each bad message is followed by a jump to a second of its own: once
    // that jump shows in the log, the message before it was handled.
    int marker = 0;
    const auto seekLine = [](const QString &ms) -> QString { return QStringLiteral("MovieSourceFFmpeg::seek: ") + ms; };
    int handled = 0; // log length at the last marker
    // Sends a jump to the next whole second until its seek line turns up, then returns the log
    // text written since the previous marker. The third call, for example, jumps to second 3 and
    // looks for a seek to 3000. On a timeout it records a failure and returns an empty string.
    const auto untilMarker = [&]() -> QString {
        ++marker;
        const QString line = seekLine(QString::number(marker * 1000));
        const bool ok = waitFor([&] {
            // The send sits inside the outer poll, so it is repeated about every 2 seconds for up
            // to 30. Its result is ignored because a lost message is simply sent again.
            editor.sendOscValue(QStringLiteral("/kovra/deck1/jump"), QStringLiteral("i"), QString::number(marker));
            return waitFor([&] { return editor.log().indexOf(line, handled) >= 0; }, 2000);
        }, 30000);
        EXPECT_TRUE(ok) << line.toStdString();
        const QString log = editor.log();
        const int at = log.indexOf(line, handled);
        const QString between = at < 0 ? QString() : log.mid(handled, at - handled);
        // Moves past the last copy of the line, since repeated sends can log it more than once.
        // Copies that arrive later fall into the next stretch, where otherSeeks() passes over
        // them.
        handled = at < 0 ? log.size() : log.lastIndexOf(line) + line.size();
        return between;
    };
    // Seeks in a stretch of the log other than the markers' whole seconds.
    const auto otherSeeks = [&](const QString &stretch) {
        QStringList others;
        for (const QString &l : stretch.split(QLatin1Char('\n'))) {
            const int at = l.indexOf(seekLine(QString()));
            if (at < 0)
                continue;
            const qlonglong ms = l.mid(at + seekLine(QString()).size()).trimmed().toLongLong();
            // With marker at 12, seeks to 11000 and 12000 are taken for markers, while 0, 2500,
            // 13000 and negative times are reported. A number that can't be parsed reads as 0 and
            // is reported too.
            if (ms <= 0 || ms % 1000 != 0 || ms / 1000 > marker)
                others << l;
        }
        return others;
    };
    untilMarker(); // the clip is loaded and seekable

    const auto cues = [&] { return editor.log().count(QStringLiteral("Que the source")); };
    const int cuesBefore = cues();
    const struct
    {
        const char *type;
        // 4294967297 is 2^32 + 1 and -4294967295 is 1 - 2^32; both become 1 when cut to 32 bits,
        // which is the number of the red clip. The types are OSC's: h is a 64-bit integer, d a
        // double and f a float.
        const char *value;
    } clipNumbers[] = {{"d", "4294967297"}, {"h", "4294967297"}, {"d", "-4294967295"}, {"f", "1e18"},
                       {"d", "nan"},        {"d", "inf"},        {"d", "-inf"}};
    for (const auto &c : clipNumbers) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck1/play"), QString::fromLatin1(c.type),
                                        QString::fromLatin1(c.value)));
        untilMarker();
        EXPECT_EQ(cues(), cuesBefore) << "no clip of that number";
    }
    EXPECT_TRUE(showsBlue()) << seen.toStdString();

    // Seeks are logged in milliseconds as a 64-bit number. 1e18 seconds would be 1e21 ms, past the
    // limit of about 9.2e18, so such jumps are expected at the ends of the range.
    const QString lowest = QString::number(std::numeric_limits<qint64>::min());
    const QString highest = QString::number(std::numeric_limits<qint64>::max());
    const struct
    {
        const char *address;
        const char *type;
        const char *value;
        // The value 2147483648 is one past the 32-bit maximum, but its 2147483648000 ms fit into
        // 64 bits, so it must come through exactly rather than clamped.
        QString seek; // empty: refused
    } jumps[] = {
        {"/kovra/deck1/jumprelative", "f", "-1e18", lowest},
        {"/kovra/deck1/jumprelative", "d", "1e18", highest},
        {"/kovra/deck1/jump", "d", "1e300", highest},
        {"/kovra/deck1/jump", "f", "-1e18", lowest},
        {"/kovra/deck1/jump", "d", "2147483648", "2147483648000"},
        {"/kovra/deck1/jump", "d", "-2147483648", "-2147483648000"},
        {"/kovra/deck1/jump", "h", "9223372036854775807", highest},
        {"/kovra/deck1/jump", "d", "nan", QString()},
        {"/kovra/deck1/jump", "f", "inf", QString()},
        {"/kovra/deck1/jumprelative", "d", "-inf", QString()},
    };
    for (const auto &j : jumps) {
        SCOPED_TRACE(std::string(j.address) + " " + j.type + " " + j.value);
        ASSERT_TRUE(editor.sendOscValue(QString::fromLatin1(j.address), QString::fromLatin1(j.type),
                                        QString::fromLatin1(j.value)));
        const QString between = untilMarker();
        // A refused jump must leave no seek besides the markers'. For the others the line break
        // after the number pins all its digits, so a longer number with the same beginning doesn't
        // pass.
        if (j.seek.isEmpty())
            EXPECT_TRUE(otherSeeks(between).isEmpty()) << between.toStdString();
        else
            EXPECT_TRUE(between.contains(seekLine(j.seek) + QLatin1Char('\n'))) << between.toStdString();
    }

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}
