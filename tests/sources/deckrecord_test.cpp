// Decks in project and playlist files: the deck record with its clip
// references, and the ".kvl" playlist file, checked against a reader written
// from the layouts alone.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <memory>

#include "../platform/avplayer/media_fixture.h"
#include "core/datastream.h"
#include "core/storeblock.h"
#include "sources/deckplaylistfile.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/moviesourcebase.h"
#include "sources/sourcesfactory.h"
#include "decktestsupport.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::test::LogCapture;
using kovra::test::streamBytes;

#if defined(__SANITIZE_ADDRESS__)
// The offscreen platform plug-in never frees its screen.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:QPlatformScreen\nleak:QScreen::QScreen\nleak:handleScreenAdded\n";
}
#endif

namespace {

// What the Python reader makes of `bytes`.
QJsonObject pythonReads(const QString &mode, const QByteArray &bytes, const QString &folder)
{
    const QString path = folder + QStringLiteral("/python-input.bin");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    f.close();
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KOVRA_DECK_READER), mode, path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// A deck record as the layout gives it, written without the deck's code.
struct Record
{
    int version = 0x20301;
    qint32 current = 0;
    QString name = QStringLiteral("Stored deck");
    QList<qint32> references;
    qint32 channel = 0;
    qint32 behaviour = 0;
    qint32 startMode = 0;
    QString playlist;

    QByteArray bytes(AreaSource *anySource) const
    {
        return streamBytes([&](QDataStream &out) {
            if (version >= 0x20300)
                anySource->AreaSource::store(out);
            kovra::StoreBlock block(&out);
            block << current << name << false << false << false << 0.5f << 0.75f;
            if (version < 0x20300)
                block << behaviour << startMode;
            block << qint32(references.size());
            for (qint32 r : references)
                block << r;
            if (version >= 0x20300)
                block << channel << true << playlist;
        });
    }
};

Record record(int version, qint32 current, const char *name, const QList<qint32> &references, qint32 channel = 0)
{
    Record r;
    r.version = version;
    r.current = current;
    r.name = QString::fromLatin1(name);
    r.references = references;
    r.channel = channel;
    return r;
}

struct DeckRecordFixture : kovra::test::GroupFixture
{
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete otherFactory;
        delete otherContext;
        GroupFixture::TearDown();
    }
    static int ref(const AreaSource *s) { return SourcesFactory::sourceKeyHashOf(s); }
    static QStringList names(const QList<AreaSource *> &clips)
    {
        QStringList out;
        for (const AreaSource *c : clips)
            out << c->name();
        return out;
    }
    // The sources block read into a second editor's factory, as a project load does.
    SourcesFactory *reloaded()
    {
        const QByteArray block = streamBytes([&](QDataStream &out) { factory->store(out); });
        otherContext = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
        otherFactory = new SourcesFactory(otherContext);
        otherContext->setSourcesFactory(otherFactory);
        QDataStream in(block);
        kovra::pinStreamVersion(in);
        QList<AreaSource *> toLoad;
        EXPECT_TRUE(otherFactory->restore(in, 0x20301, &toLoad));
        EXPECT_TRUE(in.atEnd());
        otherFactory->startLoading(toLoad);
        QCoreApplication::processEvents();
        return otherFactory;
    }
    static void restore(DeckSource *d, const QByteArray &bytes, int version)
    {
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        d->restore(in, version);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(in.atEnd());
    }

    WorkContext *otherContext = nullptr;
    SourcesFactory *otherFactory = nullptr;
};

using DeckRecordTest = DeckRecordFixture;

} // namespace

// A deck saved with a project comes back with its clips, settings, channel
// and playlist file; the reader of the layout agrees with the bytes.
TEST_F(DeckRecordTest, ProjectRoundTripAndTheLayout)
{
    DeckSource *d = deck();
    d->addReference(); // as the console holds it
    for (int i = 0; i < 3; ++i)
        d->addSource(still(2 + i));
    d->selectItem(2, ActionReason::Sync);
    d->setName(QStringLiteral("Deck of three"));
    d->setAudioMuted(true);
    d->setVolume(0.25f);
    d->setFader(0.5f);
    d->setSyncChannel(3);
    d->claimSyncMaster();
    ASSERT_TRUE(d->syncDevice()->isMaster());
    const QString playlist = dir.filePath(QStringLiteral("not-there.txt"));
    d->setDynamicPlaylist(playlist);

    const QByteArray record = streamBytes([&](QDataStream &out) { d->store(out); });
    const QJsonObject read = pythonReads(QStringLiteral("record"), record, dir.path());
    EXPECT_EQ(read.value("current").toInt(), 2);
    EXPECT_EQ(read.value("name").toString(), "Deck of three");
    EXPECT_TRUE(read.value("audioMuted").toBool());
    EXPECT_FALSE(read.value("videoMuted").toBool());
    EXPECT_FALSE(read.value("solo").toBool());
    EXPECT_EQ(read.value("volume").toDouble(), 0.25);
    EXPECT_EQ(read.value("fader").toDouble(), 0.5);
    QJsonArray refs;
    for (AreaSource *c : d->sources())
        refs << ref(c);
    EXPECT_EQ(read.value("references").toArray(), refs);
    EXPECT_EQ(read.value("channel").toInt(), 3);
    EXPECT_TRUE(read.value("master").toBool());
    EXPECT_EQ(read.value("playlist").toString(), playlist);
    EXPECT_EQ(read.value("rest").toInt(), 0);
    EXPECT_EQ(read.value("after").toInt(), 0);

    LogCapture log;
    SourcesFactory *f = reloaded();
    auto *back = static_cast<DeckSource *>(f->source(d->id()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->sourceType(), AreaSource::TypeDeck);
    EXPECT_EQ(names(back->sources()), names(d->sources()));
    for (AreaSource *c : back->sources()) {
        EXPECT_EQ(c->factory(), f); // the second editor's own sources, not clones
        EXPECT_EQ(c->ownerGroup(), back);
    }
    EXPECT_EQ(back->currentIndex(), 2);
    EXPECT_EQ(back->deckName(), "Deck of three");
    EXPECT_EQ(back->syncDevice()->name(), "Deck[Deck of three]");
    EXPECT_TRUE(back->isAudioMuted());
    EXPECT_EQ(back->volume(), 0.25f);
    EXPECT_EQ(back->deckFaderValue(), 0.5f);
    EXPECT_EQ(back->syncChannel(), 3);
    EXPECT_TRUE(back->syncDevice()->isEnabled());
    EXPECT_FALSE(back->syncDevice()->isMaster()); // the stored master flag is not taken
    EXPECT_EQ(back->dynamicPlaylist(), playlist); // set once the sources have loaded
    EXPECT_TRUE(back->playlistPollTimer()->isActive());
    EXPECT_EQ(log.count("Adding into the deck: 3"), 1);
    EXPECT_FALSE(log.contains("is not found"));
    EXPECT_FALSE(log.contains("Creating clone"));
}

// Hand-written records restored into a deck of a factory that holds the
// stills, and a still another deck holds.
TEST_F(DeckRecordTest, RecordsResolveTheirReferences)
{
    AreaSource *a = still(1), *b = still(2), *c = still(3);
    DeckSource *other = deck();
    AreaSource *held = still(4);
    other->addSource(held);
    const QString movie = kovra::av::test::numberedClip();
    ASSERT_FALSE(movie.isEmpty());
    AreaSource *film = factory->createSource(4, movie, QString());
    ASSERT_NE(dynamic_cast<BaseMovieSource *>(film), nullptr);

    struct Case
    {
        const char *what;
        Record record;
        // The clips the deck ends with; null for "a clone of `held`".
        QList<AreaSource *> clips;
        const char *logged;
        bool deviceOn;
    };
    DeckSource *d = deck();
    const Case cases[] = {
        {"all resolve, current as stored", record(0x20301, 1, "All", {ref(a), ref(b), ref(c)}), {a, b, c}, nullptr,
         false},
        {"a zero reference is skipped silently", record(0x20301, 0, "Zero", {0, ref(b)}), {b}, nullptr, false},
        {"a missing clip is logged and left out", record(0x20301, 0, "Missing", {ref(a), 12345}), {a},
         "A source for the group [Missing] is not found. id:\" 12345", false},
        {"by name reference", record(0x20301, 0, "Named", {SourcesFactory::stringHash31(c->name())}), {c}, nullptr,
         false},
        {"a clip another deck holds is cloned", record(0x20301, 0, "Clone", {ref(held), ref(a)}), {nullptr, a},
         "Creating clone of source:", false},
        {"a deck never holds itself", record(0x20301, 0, "Self", {ref(d), ref(other), ref(b)}), {b}, "cannot hold",
         false},
        {"channel 2 enables the device", record(0x20301, 0, "Channel", {ref(a)}, 2), {a}, nullptr, true},
        {"an index past the end is kept", record(0x20301, 7, "Past", {ref(a)}), {a}, nullptr, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log;
        restore(d, k.record.bytes(a), k.record.version);
        ASSERT_EQ(d->count(), k.clips.size());
        for (int i = 0; i < k.clips.size(); ++i) {
            AreaSource *got = d->sources().at(i);
            if (k.clips.at(i)) {
                EXPECT_EQ(got, k.clips.at(i));
            } else {
                EXPECT_NE(got, held);
                EXPECT_EQ(got->name(), held->name());
            }
            EXPECT_EQ(got->ownerGroup(), d);
        }
        EXPECT_EQ(d->currentIndex(), k.record.current);
        EXPECT_EQ(d->deckName(), k.record.name);
        EXPECT_EQ(d->syncChannel(), k.record.channel);
        EXPECT_EQ(d->syncDevice()->isEnabled(), k.deviceOn); // the network is off
        EXPECT_FALSE(d->syncDevice()->isMaster());
        EXPECT_EQ(d->volume(), 0.5f);
        EXPECT_EQ(d->deckFaderValue(), 0.75f);
        if (k.logged) {
            EXPECT_TRUE(log.contains(k.logged)) << log.lines().join('\n').toStdString();
        } else {
            EXPECT_FALSE(log.contains("is not found") || log.contains("Creating clone"));
        }
        // The other deck keeps what it holds.
        EXPECT_EQ(other->sources(), QList<AreaSource *>{held});
        EXPECT_EQ(held->ownerGroup(), other);
    }
    // Clips the deck let go of are free again; the ones it holds keep one reference each.
    EXPECT_EQ(a->referenceCount(), 1);
    EXPECT_EQ(b->ownerGroup(), nullptr);
    EXPECT_EQ(c->ownerGroup(), nullptr);

    // A 0x20200 record: no base record; its end behaviour and start mode go
    // to the clips (the start mode to movies only) and the behaviour to the deck.
    Record old = record(0x20200, 0, "Old", {ref(film), ref(b)});
    old.behaviour = AreaSource::Repeat;
    old.startMode = 2;
    d->setSyncChannel(1);
    restore(d, old.bytes(a), old.version);
    EXPECT_EQ(d->sources(), (QList<AreaSource *>{film, b}));
    EXPECT_EQ(film->behaviorAtEnd(), AreaSource::Repeat);
    EXPECT_EQ(b->behaviorAtEnd(), AreaSource::Repeat);
    EXPECT_EQ(d->behaviorAtEnd(), AreaSource::Repeat);
    EXPECT_EQ(static_cast<BaseMovieSource *>(film)->resumeMode(), 2);
    EXPECT_EQ(d->syncChannel(), 1); // old records keep the device's settings
    EXPECT_EQ(d->dynamicPlaylist(), QString());
}

// Damaged deck records mark the stream and leave the deck as it was.
TEST_F(DeckRecordTest, DamagedRecordsChangeNothing)
{
    AreaSource *a = still(1);
    DeckSource *d = deck();
    d->addSource(a);
    d->setName(QStringLiteral("Kept"));
    const QByteArray good = record(0x20301, 0, "Other", {ref(a), ref(a)}).bytes(a);
    QByteArray hugeCount = record(0x20301, 0, "Other", {}).bytes(a);
    // The reference count sits after the fader in the deck block.
    const QByteArray countBytes = streamBytes([](QDataStream &o) { o << qint32(0); });
    const int at = hugeCount.lastIndexOf(countBytes + streamBytes([](QDataStream &o) { o << qint32(0) << true; }));
    ASSERT_GT(at, 0);
    hugeCount.replace(at, 4, streamBytes([](QDataStream &o) { o << qint32(0x7FFFFFFF); }));
    for (const QByteArray &bytes : {good.left(good.size() - 30), hugeCount, QByteArray("\xBD\xEA\xFF\xFF", 4)}) {
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        d->restore(in, 0x20301);
        EXPECT_NE(in.status(), QDataStream::Ok);
        EXPECT_EQ(d->sources(), QList<AreaSource *>{a});
        EXPECT_EQ(d->deckName(), "Kept");
    }
}

// The playlist file: three stills saved, read by the layout's reader,
// loaded back into the same deck, into another deck, and fed damaged bytes.
TEST_F(DeckRecordTest, PlaylistFile)
{
    DeckSource *d = deck();
    QList<QPointer<AreaSource>> clips;
    for (int i = 0; i < 3; ++i) {
        AreaSource *s = still(1 + i);
        d->addSource(s);
        clips << s;
    }
    // A clip whose name is its id is stored under a key without "#".
    const QString uuid = QUuid::createUuid().toString();
    AreaSource *named = factory->createSource(AreaSource::TypeImage, uuid, QString());
    ASSERT_EQ(named->id(), uuid);
    EXPECT_TRUE(DeckPlaylistFile::toBytes(deck()).isEmpty()); // an empty deck writes nothing

    const QByteArray bytes = DeckPlaylistFile::toBytes(d);
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("0000000a"));
    EXPECT_EQ(bytes.mid(4, 10), QByteArray("\0K\0V\0A\0P\0L", 10));
    EXPECT_EQ(bytes.mid(14, 4), QByteArray::fromHex("00020301"));
    const QJsonObject read = pythonReads(QStringLiteral("kvl"), bytes, dir.path());
    EXPECT_EQ(read.value("magic").toString(), "KVAPL");
    EXPECT_EQ(read.value("version").toInt(), 0x20301);
    const QJsonArray entries = read.value("clips").toArray();
    ASSERT_EQ(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries.at(i).toObject().value("key").toString(), clips.at(i)->key());
        EXPECT_EQ(entries.at(i).toObject().value("duration").toDouble(), 1.0 + i);
    }
    EXPECT_EQ(read.value("deckType").toInt(), 9);
    EXPECT_EQ(read.value("deckId").toString(), d->id());
    EXPECT_EQ(read.value("deck").toObject().value("name").toString(), d->deckName());
    EXPECT_EQ(read.value("rest").toInt(), 0);

    // Back into the same deck: the same sources, once each, settings from the file.
    clips.at(1)->durationParameter()->setValue(9.0);
    const int references = clips.at(0)->referenceCount();
    EXPECT_EQ(DeckPlaylistFile::load(d, factory, bytes), 3);
    ASSERT_EQ(d->count(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(clips.at(i).isNull());
        EXPECT_EQ(d->sources().at(i), clips.at(i).data());
        EXPECT_EQ(clips.at(i)->referenceCount(), references);
    }
    EXPECT_EQ(clips.at(1)->duration(), 2.0);

    // Into another deck: its own settings stay; the first deck's clips are cloned.
    DeckSource *e = deck();
    e->setName(QStringLiteral("Own name"));
    e->setFader(0.3f);
    e->setVolume(0.6f);
    e->setSyncChannel(4);
    {
        LogCapture log;
        EXPECT_EQ(DeckPlaylistFile::load(e, factory, bytes), 3);
        EXPECT_EQ(log.count("Creating clone of source:"), 3);
    }
    ASSERT_EQ(e->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e->sources().at(i)->name(), clips.at(i)->name());
        EXPECT_NE(e->sources().at(i), clips.at(i).data());
        EXPECT_EQ(e->sources().at(i)->ownerGroup(), e);
        EXPECT_EQ(d->sources().at(i), clips.at(i).data());
    }
    EXPECT_EQ(e->deckName(), "Own name");
    EXPECT_EQ(e->deckFaderValue(), 0.3f);
    EXPECT_EQ(e->volume(), 0.6f);
    EXPECT_EQ(e->syncChannel(), 4);

    // A key without "#" that is a UUID names the source of that id.
    DeckSource *single = deck();
    single->addSource(named);
    const QByteArray one = DeckPlaylistFile::toBytes(single);
    single->clearPlaylist();
    EXPECT_EQ(DeckPlaylistFile::load(single, factory, one), 1);
    EXPECT_EQ(single->sources(), QList<AreaSource *>{named});

    // A key without "#" that is no UUID gives a new source of that name.
    const QString loose = clips.at(0)->name();
    const QByteArray looseFile = streamBytes([&](QDataStream &out) {
        out << DeckPlaylistFile::magic() << qint32(DeckPlaylistFile::kVersion) << qint32(1) << qint32(3) << loose;
        clips.at(0)->store(out);
    });
    EXPECT_EQ(DeckPlaylistFile::load(single, factory, looseFile), 1);
    ASSERT_EQ(single->count(), 1);
    AreaSource *fresh = single->sources().at(0);
    EXPECT_EQ(fresh->name(), loose);
    EXPECT_FALSE(QUuid(fresh->id()).isNull());
    EXPECT_NE(fresh->id(), clips.at(0)->id());

    // Files and disks that fail.
    const QString path = dir.filePath(QStringLiteral("deck.kvl"));
    EXPECT_TRUE(DeckPlaylistFile::save(d, path));
    EXPECT_EQ(DeckPlaylistFile::loadFile(d, factory, path), 3);
    {
        LogCapture log;
        EXPECT_FALSE(DeckPlaylistFile::save(d, path + QStringLiteral("/inside-a-file.kvl")));
        EXPECT_TRUE(log.contains("is not written"));
    }
    // A write the file-size limit (as a full disk) cuts short keeps the old file.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    for (const qint64 cutAt : {qint64(0), QFileInfo(path).size() - 1}) {
        SCOPED_TRACE(cutAt);
        LogCapture log;
        bool saved = true;
        {
            kovra::test::FileSizeLimit limit{rlim_t(cutAt)};
            saved = DeckPlaylistFile::save(d, path);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(log.contains("is not written:"));
        EXPECT_TRUE(log.contains("File too large"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }
    EXPECT_EQ(DeckPlaylistFile::loadFile(d, factory, dir.filePath(QStringLiteral("none.kvl"))), -1);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), DeckPlaylistFile::toBytes(d));
}

// Foreign bytes: the load ends in bounded time, keeps what it made before
// the damage, and leaves the deck untouched when nothing was read.
TEST_F(DeckRecordTest, DamagedPlaylistFiles)
{
    DeckSource *d = deck();
    for (int i = 0; i < 3; ++i)
        d->addSource(still(1 + i));
    const QByteArray bytes = DeckPlaylistFile::toBytes(d);
    DeckSource *target = deck();
    AreaSource *own = still(5);
    target->addSource(own);
    const auto header = [](const QString &magic, qint32 count) {
        return streamBytes([&](QDataStream &o) { o << magic << qint32(0x20301) << count; });
    };
    const QByteArray firstEntry = bytes.mid(header("KVAPL", 3).size());

    struct Case
    {
        const char *what;
        QByteArray bytes;
        int clips; // 0: the deck keeps its playlist
    };
    const Case cases[] = {
        {"empty file", QByteArray(), 0},
        {"wrong magic", header("KVAPX", 3) + firstEntry, 0},
        {"count 0", header("KVAPL", 0) + firstEntry, 0},
        {"count 2^31", header("KVAPL", qint32(0x80000000u)) + firstEntry, 0},
        {"count past the clips, into the deck's own record", header("KVAPL", 4) + firstEntry, 3},
        {"an unknown kind stops the load", bytes.left(bytes.indexOf(streamBytes([&](QDataStream &o) {
                                                  o << qint32(3) << d->sources().at(1)->key();
                                              })))
                                              + streamBytes([](QDataStream &o) { o << qint32(77) << QString("x"); }),
         1},
        {"a deck entry is refused", header("KVAPL", 1) + streamBytes([&](QDataStream &o) {
                                        o << qint32(9) << target->id();
                                    }),
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int got = DeckPlaylistFile::load(target, factory, k.bytes);
        EXPECT_EQ(got, k.clips);
        if (k.clips == 0) {
            EXPECT_EQ(target->sources(), QList<AreaSource *>{own});
        } else {
            EXPECT_EQ(target->count(), k.clips);
            // Back to its own clip for the next case.
            target->clearPlaylist();
            target->addSource(own);
        }
    }

    // Every truncation, and seeded random damage, ends and leaves a sound deck.
    QRandomGenerator random(35);
    for (int cut = 0; cut < bytes.size(); cut += 3) {
        const int got = DeckPlaylistFile::load(target, factory, bytes.left(cut));
        EXPECT_LE(got, 3);
        EXPECT_LE(target->count(), 3);
    }
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = bytes;
        for (int i = 0; i < 4; ++i)
            damaged[int(random.bounded(damaged.size()))] = char(random.bounded(256));
        DeckPlaylistFile::load(target, factory, damaged);
        for (AreaSource *s : target->sources())
            EXPECT_EQ(s->ownerGroup(), target);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d->count(), 3);
}
