#pragma once
// Media that end badly, made by ffmpeg at test time, and one deck of the
// running editor that plays them between two clips of their own colour.
// Header only, for the tests of every movie player.
#include <QElapsedTimer>
#include <QImage>

#include "mainwindow/mainwindowtestsupport.h"
#include "sources/mediamaking.h"
#include "geometry/area.h"
#include "project/project.h"
#include "core/workcontext.h"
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
                link->setDevice(OpenLinkForm::linkDeviceInfo(c.media, -1.0f));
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
