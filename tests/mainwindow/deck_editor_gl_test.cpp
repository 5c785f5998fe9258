// Decks in the running editor: a project with two decks, one of them
// following a playlist text, and a mixer opens; the slices show the clips;
// once the playing clip ends the deck plays the text's new list; the
// editor's backup of the project keeps the decks.
#include "mainwindowtestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include "geometry/area.h"
#include "params/parameter.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

const QString kMixerId = QStringLiteral("{35d3c4b5-a6f7-4809-9a1b-2c3d4e5f6a7b}");

struct DeckFiles
{
    QString folder;
    QString path(const char *name) const { return QDir(folder).filePath(QString::fromLatin1(name)); }
    QString text() const { return path("list.txt"); }

    bool picture(const char *name, const QColor &colour) const
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        return image.save(path(name));
    }
    // The text with a modification time of its own for every version.
    bool writeText(const QString &content, int version) const
    {
        QFile f(text());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content.toUtf8()) < 0)
            return false;
        f.close();
        return QProcess::execute(QStringLiteral("touch"),
                                 {QStringLiteral("-d"), QStringLiteral("@%1").arg(1700000000 + version * 60), text()})
               == 0;
    }
};

MapPrimitive *sliceOf(Project *p, const QRectF &r, AreaSource *source)
{
    MapPrimitive *slice = p->createArea();
    slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
    static_cast<Area *>(slice)->setSource(source);
    return slice;
}

// The live deck holds one short yellow still, so that the mixer's automatic
// crossfade begins at once and starts the next deck: the playlist deck,
// which follows the text (relative paths, six seconds per still).
bool writeDeckProject(const QString &file, const DeckFiles &files)
{
    MixerSource::registerKinds();
    if (!files.picture("red.png", Qt::red) || !files.picture("green.png", Qt::green) ||
        !files.picture("blue.png", Qt::blue) || !files.picture("yellow.png", Qt::yellow) ||
        !files.writeText(QStringLiteral("; deck playlist\nI|6000|red.png\nI|6000|green.png\n"), 1))
        return false;
    return writeImageProject(file, files.folder, {}, [&](Project *p) {
        SourcesFactory *f = p->workContext()->sourcesFactory();
        auto *live = static_cast<DeckSource *>(f->createSource(AreaSource::TypeDeck, QString(), QString()));
        AreaSource *still = f->createAndLoad(AreaSource::TypeImage, files.path("yellow.png"), QString());
        still->durationParameter()->setValue(0.2);
        live->addSource(still);
        live->setName(QStringLiteral("Live deck"));
        auto *playlist = static_cast<DeckSource *>(f->createSource(AreaSource::TypeDeck, QString(), QString()));
        playlist->setName(QStringLiteral("Playlist deck"));
        playlist->setDynamicPlaylist(files.text());
        auto *mixer =
            static_cast<MixerSource *>(f->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), kMixerId));
        mixer->setSourceNext(live);
        mixer->switchLR();
        mixer->setSourceNext(playlist);
        mixer->autoStartParameter()->setValue(true);
        mixer->autoCrossfadeParameter()->setValue(true);
        mixer->crossfadeTimeParameter()->setValue(15.0);
        p->addPrimitives({sliceOf(p, QRectF(0.05, 0.1, 0.4, 0.8), playlist),
                          sliceOf(p, QRectF(0.55, 0.55, 0.4, 0.35), live),
                          sliceOf(p, QRectF(0.55, 0.1, 0.4, 0.35), mixer)});
    });
}

bool near(QRgb c, const QColor &want)
{
    return qAbs(qRed(c) - want.red()) < 60 && qAbs(qGreen(c) - want.green()) < 60 && qAbs(qBlue(c) - want.blue()) < 60;
}

DeckSource *deckNamed(SourcesFactory *f, const QString &name)
{
    for (AreaSource *s : f->sourcesOfType(AreaSource::TypeDeck))
        if (static_cast<DeckSource *>(s)->deckName() == name)
            return static_cast<DeckSource *>(s);
    return nullptr;
}

} // namespace

TEST(DeckEditor, ProjectWithDecksOpensFollowsItsPlaylistAndIsSaved)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    DeckFiles files{editor.home.dir.filePath(QStringLiteral("show"))};
    ASSERT_TRUE(QDir().mkpath(files.folder));
    const QString project = editor.home.dir.filePath(QStringLiteral("decks.kva"));
    ASSERT_TRUE(writeDeckProject(project, files));

    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();
    EXPECT_TRUE(editor.log().contains(QStringLiteral("Adding into the deck: 1")));
    EXPECT_TRUE(editor.log().contains(QStringLiteral("Adding into the deck: 2")));
    EXPECT_FALSE(editor.log().contains(QStringLiteral("Unknow source type"))) << editor.log().toStdString();

    // The mixer's automatic crossfade starts the playlist deck; while its
    // first clip plays the text gets a new second clip, which follows it.
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Started sources:red.png"))) << editor.log().toStdString();
    ASSERT_TRUE(files.writeText(QStringLiteral("I|6000|red.png\nI|6000|blue.png\n"), 2));
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Started sources:blue.png"), 20000)) << editor.log().toStdString();
    EXPECT_FALSE(editor.log().contains(QStringLiteral("Started sources:green.png")));

    // The slices show the decks' clips: the playlist's new one and the live deck's.
    QString seen;
    EXPECT_TRUE(waitFor([&] {
        const QImage screen = server.grab();
        if (screen.isNull())
            return false;
        const QRgb left = screen.pixel(screen.width() / 4, screen.height() / 2);
        const QRgb right = screen.pixel(screen.width() * 3 / 4, screen.height() * 275 / 1000);
        seen = QColor(left).name() + QLatin1Char(' ') + QColor(right).name();
        return near(left, Qt::blue) && near(right, Qt::yellow);
    }, 20000)) << seen.toStdString();

    // An edit rewrites the backup, which holds both decks, the new list and the text.
    const QString backup = editor.home.dir.filePath(QStringLiteral(".decks.kva.autosave"));
    QStringList clips, liveClips;
    QString text;
    const bool saved = waitFor([&] {
        editor.sendOscValue(QStringLiteral("/kovra/slice2/hide"), QStringLiteral("i"), QStringLiteral("1"));
        clips.clear();
        liveClips.clear();
        return QFileInfo::exists(backup) && readProject(backup, [&](Project *p) {
                   SourcesFactory *f = p->workContext()->sourcesFactory();
                   DeckSource *playlist = deckNamed(f, QStringLiteral("Playlist deck"));
                   DeckSource *live = deckNamed(f, QStringLiteral("Live deck"));
                   auto *mixer = static_cast<MixerSource *>(f->source(kMixerId));
                   if (!playlist || !live || !mixer)
                       return;
                   for (AreaSource *s : playlist->sources())
                       clips << QFileInfo(s->name()).fileName();
                   for (AreaSource *s : live->sources())
                       liveClips << QFileInfo(s->name()).fileName();
                   // The stored path is taken once the project's sources have loaded.
                   QCoreApplication::processEvents();
                   text = playlist->dynamicPlaylist();
               }) && clips == QStringList{"red.png", "blue.png"};
    }, 30000);
    EXPECT_TRUE(saved) << clips.join(' ').toStdString() << editor.log().toStdString();
    EXPECT_EQ(liveClips, QStringList{"yellow.png"});
    EXPECT_EQ(text, files.text());

    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}
