// The decks console in the running editor: a project with three decks of
// solid-colour clips opens, and OSC messages to the decks, their playlist
// aliases and the global media items change what the output window shows.
#include "mainwindowtestsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <gtest/gtest.h>

#include "geometry/area.h"
#include "../platform/avplayer/media_fixture.h"
#include "project/project.h"
#include "render/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

constexpr int kMovieType = 4;

// A one-colour movie made by ffmpeg, long enough to outlast the test.
bool colourClip(const QString &path, const char *colour)
{
    return kovra::av::test::runFFmpeg({"-f", "lavfi", "-i",
                                       QStringLiteral("color=c=%1:s=64x64:r=25:d=120").arg(QLatin1String(colour)),
                                       "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", path})
           && QFileInfo::exists(path);
}

bool near(QRgb c, const QColor &want)
{
    return qAbs(qRed(c) - want.red()) < 60 && qAbs(qGreen(c) - want.green()) < 60 && qAbs(qBlue(c) - want.blue()) < 60;
}

// Three slices side by side, each fed by a deck: red, green, and blue then yellow.
bool writeThreeDecks(const QString &file, const QString &folder)
{
    MixerSource::registerKinds();
    const QString red = QDir(folder).filePath("red.avi"), green = QDir(folder).filePath("green.avi"),
                  blue = QDir(folder).filePath("blue.avi"), yellow = QDir(folder).filePath("yellow.avi");
    if (!colourClip(red, "red") || !colourClip(green, "lime") || !colourClip(blue, "blue")
        || !colourClip(yellow, "yellow"))
        return false;
    return writeImageProject(file, folder, {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        const QList<QStringList> decks{{red}, {green}, {blue, yellow}};
        QList<MapPrimitive *> slices;
        for (int i = 0; i < decks.size(); ++i) {
            auto *deck = static_cast<DeckSource *>(
                f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
            for (const QString &clip : decks.at(i))
                deck->addSource(f->createSource(kMovieType, clip, QString()));
            auto *slice = new Area(p->workContext(), 4);
            const QRectF r(i / 3.0, 0.0, 1 / 3.0, 1.0);
            slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
            slice->setSource(deck);
            slices << slice;
        }
        p->addPrimitives(slices);
    });
}

} // namespace

TEST(ConsoleEditor, OscPlaysDecksAndTheGlobalFaderDarkensTheOutput)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString folder = editor.home.dir.filePath(QStringLiteral("show"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString project = editor.home.dir.filePath(QStringLiteral("decks.kva"));
    ASSERT_TRUE(writeThreeDecks(project, folder));

    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("MediaManagerForm::fetchSources()"))) << editor.log().toStdString();

    QString seen;
    const auto shows = [&](const QColor &left, const QColor &middle, const QColor &right) {
        return waitFor([&] {
            const QImage screen = xwdScreen(server.display());
            if (screen.isNull())
                return false;
            const int y = screen.height() / 2;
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
    ASSERT_TRUE(waitFor([&] { return cueLines() >= 2; }, 10000)) << editor.log().toStdString();
    const int cues = cueLines();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/deck4/play")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/deck5/play"), QStringLiteral("i"), QStringLiteral("1")));
    ASSERT_TRUE(editor.sendOscValue(QStringLiteral("/kovra/media/globalopacity"), QStringLiteral("f"),
                                    QStringLiteral("0")));
    EXPECT_TRUE(shows(Qt::black, Qt::black, Qt::black)) << seen.toStdString();

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
    EXPECT_EQ(cueLines(), cues);
}

// Ten decks in a project: the console gives panels to eight.
TEST(ConsoleEditor, TenDecksLoadWithEightPanels)
{
    EditorProcess editor;
    const QString project = editor.home.dir.filePath(QStringLiteral("ten.kva"));
    ASSERT_TRUE(writeImageProject(project, editor.home.dir.path(), {}, [&](Project *p) {
        MixerSource::registerKinds();
        SourcesFactory *f = p->workContext()->sourcesFactory();
        QList<MapPrimitive *> slices;
        for (int i = 0; i < 10; ++i) {
            auto *deck = static_cast<DeckSource *>(
                f->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString()));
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
    EXPECT_EQ(editor.log().count(QStringLiteral("MediaManagerForm::createDeck")), 8);
}
