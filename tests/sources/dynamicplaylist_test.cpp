// Decks following a text file of clips: which lines a deck takes, how its
// playlist is rebuilt, and when it reads the file again.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTimeLine>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

#include "../platform/avplayer/media_fixture.h"
#include "core/datastream.h"
#include "network/kovranetworkcontroller.h"
#include "network/netsettings.h"
#include "platform/netiface_list.h"
#include "sources/decksource.h"
#include "sources/dynamicplaylist.h"
#include "sources/sourcesfactory.h"
#include "decktestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::PlaylistLine;
using kovra::test::LogCapture;
using kovra::test::waitFor;

namespace {

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

// This editor as a slave of a multi-machine network kept on loopback.
struct NetworkSlave
{
    NetworkSlave()
    {
        kovra::NetworkControllerConfig c;
        auto interfaces = std::make_shared<kovra::platform::FakeNetInterfaceList>();
        interfaces->setEntries({{QStringLiteral("02:00:00:00:00:35"), QHostAddress::LocalHost}});
        c.broadcastAddress = QHostAddress::LocalHost;
        c.announcePort = freeUdpPort();
        c.editorDataPort = c.watchdogDataPort = c.broadcastDataPort = freeUdpPort();
        c.wakeOnLanAddress = QHostAddress::LocalHost;
        c.wakeOnLanPort = freeUdpPort();
        c.interfaces = interfaces;
        c.settings = std::make_shared<kovra::MemoryNetworkSettings>();
        c.machineGuid = [] { return QUuid(); };
        kovra::KovraNetworkController::setProcessConfig(c);
        auto *net = kovra::KovraNetworkController::instance();
        net->setEntity(QStringLiteral("slave"), QUuid(), kovra::net::kFlagSlave, 7555);
        net->setEnabled(true);
        net->setMaster(false);
    }
    ~NetworkSlave() { kovra::KovraNetworkController::stopNetworkController(); }
};

struct PlaylistFixture : kovra::test::GroupFixture
{
    void SetUp() override
    {
        GroupFixture::SetUp();
        for (const char *name : {"a.png", "b.png", "c.png", "sub/d.png"})
            picture(QString::fromLatin1(name));
        listPath = dir.filePath(QStringLiteral("list.txt"));
    }
    QString picture(const QString &name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Writes the text and gives it a modification time of its own, so that
    // every rewrite is seen as a change; or the time of the last write.
    void write(const QString &text, bool sameTime = false)
    {
        if (!sameTime)
            ++writes;
        QFile f(listPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        f.close();
        ASSERT_EQ(QProcess::execute(QStringLiteral("touch"),
                                    {QStringLiteral("-d"), QStringLiteral("@%1").arg(1700000000 + writes * 60),
                                     listPath}),
                  0);
    }
    // The clips as "file:seconds", paths relative to the test folder.
    QStringList clips(const DeckSource *d) const
    {
        QStringList out;
        for (const AreaSource *s : d->sources())
            out << QDir(dir.path()).relativeFilePath(s->name()) + QStringLiteral(":%1").arg(s->duration());
        return out;
    }
    DeckSource *following(int number, const QString &text)
    {
        write(text);
        DeckSource *d = deck();
        d->setNumber(number);
        d->setDynamicPlaylist(listPath);
        return d;
    }
    // The clip ends as its Duration runs out.
    static void runOut(AreaSource *clip)
    {
        clip->timeLine()->setCurrentTime(int(clip->playDuration()) + 50);
        clip->activityTimerAction();
    }

    QString listPath;
    int writes = 0;
};

using PlaylistTest = PlaylistFixture;

} // namespace

// The parser alone: sections, entry forms and paths.
TEST(PlaylistLines, SectionsAndEntryForms)
{
    const QString folder = QStringLiteral("/shows");
    const auto line = [](const char *type, const char *path, const char *parameter = nullptr) {
        PlaylistLine l;
        l.type = QString::fromLatin1(type);
        l.path = QString::fromLatin1(path);
        l.hasParameter = parameter != nullptr;
        l.parameter = QString::fromLatin1(parameter);
        return l;
    };
    struct Case
    {
        const char *text;
        const char *section;
        QList<PlaylistLine> lines;
    };
    const Case cases[] = {
        {"[deck1]\n  v|clips/a.mp4  \n[DECK2]\nI|b.png", "DECK1", {line("V", "/shows/clips/a.mp4")}},
        {"[DECK 1]\nI|b.png\n[DECK1]]\nA|/m/s.wav", "DECK1", {line("A", "/m/s.wav")}},
        {"top.mp4\n[DECK1]\nI|b.png\n[DECK2]\nI|c.png", "DECK2", {line("V", "/shows/top.mp4")}},
        {"[DECK2]\nI|c.png\n[DECK1]\nI|b.png\n[DECK2]\nI|e.png", "DECK2",
         {line("I", "/shows/c.png"), line("I", "/shows/e.png")}},
        {"; comment\n# comment\n\nI|1|2|a.png\n|a.png\nI|5000|a.png\nI||b.png\nX|raw/name", "DECK3",
         {line("I", "/shows/a.png", "5000"), line("I", "/shows/b.png"), line("X", "raw/name")}},
        {"; only comments\r\n#\r\n", "DECK1", {}},
        {"I|../up/../a.png\r\nI|x|/abs/b.png", "DECK1", {line("I", "/a.png"), line("I", "/abs/b.png", "x")}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(kovra::dynamicPlaylistLines(QString::fromUtf8(k.text), QString::fromLatin1(k.section), folder),
                  k.lines);
    }
    EXPECT_EQ(kovra::dynamicPlaylistSection(0), "DECK1");
}

// Texts and the clips they give the first and the second deck.
TEST_F(PlaylistTest, TextsGiveTheirClips)
{
    struct Case
    {
        const char *what;
        const char *text;
        QStringList first, second;
        const char *logged;
    };
    const Case cases[] = {
        {"own sections, [DECK 1] is no header of the first deck",
         "[deck1]\nI|a.png\n[DECK 1]\nI|b.png\n[DECK2]\nI|2000|c.png", {"a.png:10"}, {"c.png:2"}, nullptr},
        {"entries before the first header serve every deck", "I|a.png\n[DECK1]\nI|b.png\n[DECK2]\nI|c.png",
         {"a.png:10"}, {"a.png:10"}, nullptr},
        {"four parts and a lone bar are ignored", "I|1|2|a.png\n|b.png\nI|c.png", {"c.png:10"}, {"c.png:10"},
         nullptr},
        {"display times", "I|5000|a.png\nI||b.png\nI|soon|c.png", {"a.png:5", "b.png:10", "c.png:0"},
         {"a.png:5", "b.png:10", "c.png:0"}, nullptr},
        {"relative and absolute paths", "I|sub/d.png\nI|./sub/../a.png", {"sub/d.png:10", "a.png:10"},
         {"sub/d.png:10", "a.png:10"}, nullptr},
        {"missing files are logged and left out", "I|gone.png\nI|b.png", {"b.png:10"}, {"b.png:10"},
         "Skip not founded file:"},
        {"other kinds make no clip", "X|a.png\nQ|1|b.png", {}, {}, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        DeckSource *first = following(0, QString::fromLatin1(k.text));
        DeckSource *second = deck();
        second->setNumber(1);
        second->setDynamicPlaylist(listPath);
        EXPECT_EQ(clips(first), k.first);
        EXPECT_EQ(clips(second), k.second);
        EXPECT_EQ(first->currentIndex(), k.first.isEmpty() ? -1 : 0);
        for (AreaSource *s : first->sources())
            EXPECT_EQ(s->ownerGroup(), first);
        if (k.logged) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(k.logged) + dir.filePath(QStringLiteral("gone.png"))));
        }
    }
}

// Rewriting the text keeps the clips still listed, makes the new ones and
// lets go of the rest.
TEST_F(PlaylistTest, RewritesKeepListedClips)
{
    const QString movie = kovra::av::test::numberedClip();
    ASSERT_FALSE(movie.isEmpty());
    DeckSource *d = following(0, QStringLiteral("I|a.png\nI|b.png\n") + movie);
    ASSERT_EQ(d->count(), 3);
    QPointer<AreaSource> a = d->sources().at(0), b = d->sources().at(1), film = d->sources().at(2);
    EXPECT_EQ(film->sourceType(), 4);
    d->selectItem(1, ActionReason::Sync);

    // The movie twice: the clip keeps the later line, a new one takes the first.
    write(QStringLiteral("V|%1\nI|3000|b.png\n%1\n").arg(movie));
    d->fetchDynamicPlaylist();
    ASSERT_EQ(d->count(), 3);
    EXPECT_NE(d->sources().at(0), film.data());
    EXPECT_EQ(d->sources().at(0)->name(), movie);
    EXPECT_EQ(d->sources().at(1), b.data());
    EXPECT_EQ(b->duration(), 3.0);
    EXPECT_EQ(d->sources().at(2), film.data());
    EXPECT_EQ(d->currentIndex(), 1); // b stays current
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a->ownerGroup(), nullptr);
    EXPECT_EQ(a->referenceCount(), 0);
    // Read again, each of the movie's two clips takes one line: the earlier
    // clip the later line, and no third clip is made.
    const QList<AreaSource *> twice = d->sources();
    write(QStringLiteral("V|%1\nI|3000|b.png\n%1\n").arg(movie));
    d->fetchDynamicPlaylist();
    EXPECT_EQ(d->sources(), (QList<AreaSource *>{twice.at(2), twice.at(1), twice.at(0)}));

    // A file whose time did not change is not read again; a file that
    // cannot be read changes nothing.
    const QList<AreaSource *> before = d->sources();
    write(QStringLiteral("I|c.png"), true);
    d->fetchDynamicPlaylist();
    EXPECT_EQ(d->sources(), before);
    write(QStringLiteral("I|c.png"));
    QFile::setPermissions(listPath, QFileDevice::Permissions());
    if (!QFile(listPath).open(QIODevice::ReadOnly)) { // not for root
        d->fetchDynamicPlaylist();
        EXPECT_EQ(d->sources(), before);
    }
    QFile::setPermissions(listPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Only comments: an empty deck, its clips released.
    write(QStringLiteral("; nothing\n# at all\n"));
    d->fetchDynamicPlaylist();
    EXPECT_EQ(d->count(), 0);
    EXPECT_EQ(d->currentIndex(), -1);
    for (AreaSource *s : before)
        EXPECT_EQ(s->ownerGroup(), nullptr);
}

// When the deck reads the file: at each clip's stop while it plays, at the
// poll while it is stopped, never on a network slave.
TEST_F(PlaylistTest, EditsApplyBetweenClips)
{
    DeckSource *d = following(0, QStringLiteral("I|1000|a.png\nI|1000|b.png"));
    QTimer *poll = d->playlistPollTimer();
    EXPECT_EQ(poll->interval(), DeckSource::kPlaylistPollMs);
    EXPECT_TRUE(poll->isActive());
    ASSERT_EQ(clips(d), (QStringList{"a.png:1", "b.png:1"}));
    d->start(ActionReason::User);
    AreaSource *a = d->sources().at(0);
    ASSERT_TRUE(a->isPlaying());

    // During the clip, not even the poll reads it.
    write(QStringLiteral("I|1000|a.png\nI|1000|c.png"));
    QMetaObject::invokeMethod(poll, "timeout");
    EXPECT_EQ(clips(d), (QStringList{"a.png:1", "b.png:1"}));
    runOut(a);
    EXPECT_EQ(clips(d), (QStringList{"a.png:1", "c.png:1"}));
    EXPECT_EQ(d->currentIndex(), 1);
    EXPECT_TRUE(d->sources().at(1)->isPlaying());

    // Stopped: the next poll reads it.
    d->stop(ActionReason::User);
    write(QStringLiteral("I|2000|b.png"));
    EXPECT_EQ(d->count(), 2);
    poll->setInterval(20);
    EXPECT_TRUE(waitFor([&] { return clips(d) == QStringList{"b.png:2"}; }, 5000)) << clips(d).join(' ').toStdString();

    // A network slave reads nothing, and takes no path, not even from a record.
    const QByteArray record = kovra::test::streamBytes([&](QDataStream &out) { d->store(out); });
    NetworkSlave slave;
    DeckSource *restored = deck();
    {
        QDataStream in(record);
        kovra::pinStreamVersion(in);
        restored->restore(in, 0x20301);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(restored->dynamicPlaylist(), QString());
    EXPECT_FALSE(restored->playlistPollTimer()->isActive());
    EXPECT_EQ(clips(restored), QStringList{"b.png:2"});
    write(QStringLiteral("I|a.png"));
    d->fetchDynamicPlaylist();
    EXPECT_EQ(clips(d), QStringList{"b.png:2"});
    d->setDynamicPlaylist(dir.filePath(QStringLiteral("other.txt")));
    EXPECT_EQ(d->dynamicPlaylist(), QString());
    EXPECT_FALSE(poll->isActive());
    EXPECT_EQ(clips(d), QStringList{"b.png:2"});
}
