/*
 * Tests the registry of sources: creation by type and id, lookup by reference, the default source,
 * release and ghosts, the saved block and the loading queue. The fixture holds one context and one
 * factory, plus a host whose clock, history position and agent key are read from its members, so a
 * test moves time by assigning a number. Kind and host have to be in place before the factory is
 * made, because its constructor already builds the default source. Tests of the saved block write
 * it with one factory, delete that and restore into a new one.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <QUuid>

#include "core/datastream.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/defaultsource.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"
#include "support/testutil.h"

using kovra::test::HostScope;
using kovra::test::TestSource;

namespace {

// The number under which SetUp registers TestSource, and also the type field in the entries that
// tests write by hand.
constexpr int kTestType = 8;

// A work context with a factory, and a host whose clock and history the
// test moves.
struct FactoryFixture : ::testing::Test
{
    void SetUp() override
    {
        SourcesFactory::registerKind(kTestType, [](WorkContext *c, const QString &n, const QString &i,
                                                   const SourcesFactory::Options &) {
            return new TestSource(c, n, i, kTestType);
        });
        kovra::SourcesHost host;
        // The callbacks read the members when they are called, not when they are installed, so
        // later changes to nowMs, history or agent take effect.
        host.clockMs = [this] { return nowMs; };
        host.historyPosition = [this] { return history; };
        host.agentKey = [this] { return agent; };
        scope.reset(new HostScope(host));
        context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
        makeFactory();
    }
    // Does not delete the factory it replaces. Callers delete the old one first, or it would leak.
    void makeFactory()
    {
        // The new factory's default source looks the factory up through the
        // context, which must not hold a deleted one.
        context->setSourcesFactory(nullptr);
        factory = new SourcesFactory(context);
        context->setSourcesFactory(factory);
    }
    void TearDown() override
    {
        // Reverse order of creation: the factory uses the context, and both may still ask the
        // host, so the host's scope ends last.
        delete factory;
        delete context;
        scope.reset();
    }
    TestSource *create(const QString &name, const QString &id = QString())
    {
        // The cast holds because createSource returns null when the id belongs to a source of
        // another kind; a null passes through unchanged.
        return static_cast<TestSource *>(factory->createSource(kTestType, name, id));
    }

    qint64 nowMs = 1000;
    int history = 0;
    QString agent;
    std::unique_ptr<HostScope> scope;
    WorkContext *context = nullptr;
    SourcesFactory *factory = nullptr;
};

// The saved block of the factory as bytes. Sources without a reference are not in it.
QByteArray blockOf(const SourcesFactory &f)
{
    return kovra::test::streamBytes([&](QDataStream &out) { f.store(out); });
}

} // namespace

TEST(SourcesHashes, StringHash31)
{
    // h = h * 31 + byte: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354. An empty
    // string leaves the start value 0.
    EXPECT_EQ(SourcesFactory::stringHash31(QStringLiteral("abc")), 96354);
    EXPECT_EQ(SourcesFactory::stringHash31(QString()), 0);
    // Wraps like a 32-bit signed integer; bytes of the UTF-8 form count 0..255.
    quint32 h = 0;
    // The byte is unsigned so that the UTF-8 bytes of Ü add 128 or more instead of a negative
    // number, and h is unsigned because overflow of a signed integer is undefined in C++.
    for (unsigned char b : QStringLiteral("Ünïcode text long enough to wrap").toUtf8())
        h = h * 31 + b;
    EXPECT_EQ(SourcesFactory::stringHash31(QStringLiteral("Ünïcode text long enough to wrap")), int(h));
}

TEST_F(FactoryFixture, CreationByTypeAndId)
{
    // A type that nothing builds gives null, not some substitute source.
    EXPECT_EQ(factory->createSource(2, QStringLiteral("x"), QString()), nullptr);
    EXPECT_EQ(factory->createSource(99, QStringLiteral("x"), QString()), nullptr);

    TestSource *a = create(QStringLiteral("a"), QStringLiteral("ID1"));
    ASSERT_NE(a, nullptr);
    // The id decides: the registered source comes back and the new name is ignored.
    EXPECT_EQ(create(QStringLiteral("other"), QStringLiteral("ID1")), a);
    // A registered id of another kind is not handed out as this kind.
    EXPECT_EQ(factory->createSource(AreaSource::TypeImage, QStringLiteral("p.png"), QStringLiteral("ID1")), nullptr);

    // A name that is itself a UUID becomes the id, and the key is then that UUID alone instead of
    // the usual name#id.
    const QString uuid = QUuid::createUuid().toString();
    TestSource *named = create(uuid);
    EXPECT_EQ(named->id(), uuid);
    EXPECT_EQ(named->key(), uuid);
    // Any other name gets a newly made UUID as its id.
    TestSource *fresh = create(QStringLiteral("movie.mp4"));
    EXPECT_FALSE(QUuid(fresh->id()).isNull());
    EXPECT_EQ(factory->source(fresh->id()), fresh);
    EXPECT_EQ(factory->findSourceByRef(SourcesFactory::sourceKeyHashOf(fresh)), fresh);
    // Three are a, named and fresh. The repeated and the refused requests registered nothing.
    EXPECT_EQ(factory->sourcesOfType(kTestType).size(), 3);
}

TEST_F(FactoryFixture, ChangingTheIdMovesTheRegistration)
{
    TestSource *a = create(QStringLiteral("a"), QStringLiteral("OLD"));
    a->setId(QStringLiteral("NEW"));
    EXPECT_EQ(factory->source(QStringLiteral("OLD")), nullptr);
    EXPECT_EQ(factory->source(QStringLiteral("NEW")), a);
    // References from an earlier save, one for the key and one for the name, keep finding the
    // source after its id has changed. Zero stands for no reference and finds nothing.
    a->setPreviousRefs(777, 888);
    EXPECT_EQ(factory->findSourceByRef(777), a);
    EXPECT_EQ(factory->findSourceByNameRef(888), a);
    EXPECT_EQ(factory->findSourceByRef(0), nullptr);
}

TEST_F(FactoryFixture, DefaultSourceExistsFromConstructionOnTheMainThread)
{
    AreaSource *d = factory->existingDefaultSource();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name(), QStringLiteral("_DEFAULT_TEXTURE_"));
    EXPECT_EQ(d->displayName(), QStringLiteral("No source"));
    EXPECT_EQ(d->thread(), QThread::currentThread());
    EXPECT_EQ(d->frameSize(), QSize(1024, 1024));
    // The default source is kept apart from the registry, so a lookup by its id fails.
    EXPECT_EQ(factory->source(d->id()), nullptr);
    EXPECT_EQ(factory->defaultSource(), d);

    // In test-pattern mode a texture read from another thread only uses it.
    kovra::SourcesHost host = kovra::sourcesHost();
    host.testPatternMode = [] { return true; };
    // Returns the width as the texture number, which shows the size that was asked for: 320 from
    // the source's own frame, 640 from the output for the default source.
    host.testPatternTexture = [](const QSize &size) { return uint(size.width()); };
    host.outputSize = [] { return QSize(640, 480); };
    HostScope patterns(host);
    TestSource *s = create(QStringLiteral("a"));
    s->setFrameSize(QSize(320, 200));
    uint fromThread = 0, defaultTexture = 0;
    QThread *worker = QThread::create([&] {
        fromThread = s->texture();
        defaultTexture = d->texture();
    });
    worker->start();
    // Both results are written by the worker; waiting for it to end is what allows them to be read
    // here.
    worker->wait();
    delete worker;
    EXPECT_EQ(fromThread, 320u);
    EXPECT_EQ(defaultTexture, 640u);
    // The count is still the pinned one, and the pointer is the same, so the reads from the worker
    // neither counted on it nor replaced it.
    EXPECT_EQ(d->referenceCount(), AreaSource::kPinnedReferences);
    EXPECT_EQ(factory->existingDefaultSource(), d);
}

TEST_F(FactoryFixture, AgentModeDefaultIsAnAgentBoundSource)
{
    // SetUp built the factory with an empty agent key. The kind of default source is chosen at
    // construction, so setting the key needs a new factory.
    delete factory;
    agent = QStringLiteral("AGENTKEY");
    makeFactory();
    AreaSource *d = factory->existingDefaultSource();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sourceType(), AreaSource::TypeAgentBind);
    EXPECT_EQ(d->name(), QStringLiteral("_DEFAULT_AGENT_BIND_"));
    EXPECT_EQ(d->agentId(), 0);
}

TEST_F(FactoryFixture, LastReleaseMakesAGhostThatTheSweepFreesLater)
{
    TestSource *s = create(QStringLiteral("clip"));
    const QString id = s->id();
    // Two references, so that the first release shows that only the last one makes a ghost.
    s->addReference();
    s->addReference();
    s->start(ActionReason::User);
    QSignalSpy stopped(s, &AreaSource::stopped);
    s->release();
    EXPECT_FALSE(s->isGhost());
    s->release();
    ASSERT_TRUE(s->isGhost());
    ASSERT_EQ(stopped.count(), 1);
    // The source was started by the user, but the stop caused by its last release is reported with
    // the reason Mixer.
    EXPECT_EQ(stopped.at(0).at(0).value<ActionReason::Type>(), ActionReason::Mixer);
    s->release(); // below one: nothing
    EXPECT_EQ(s->referenceCount(), 0);

    // Revived by a creation with its id, loading clears the ghost flag.
    EXPECT_EQ(create(QStringLiteral("clip"), id), s);
    s->load();
    EXPECT_FALSE(s->isGhost());

    // A ghost is freed once it is 60000 ms old or more than six history steps away; either is
    // enough. 59000 ms with 6 steps keeps it, 60000 ms with 0 steps frees it, and 1000 ms with 7
    // steps frees it too.
    struct Case {
        qint64 ageMs;
        int historySteps;
        bool freed;
    } cases[] = {{59000, 6, false}, {60000, 0, true}, {61000, 0, true}, {1000, 7, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ageMs << " ms, " << c.historySteps << " steps");
        TestSource *g = create(QStringLiteral("ghost"));
        const QString gid = g->id();
        QPointer<AreaSource> alive(g);
        g->addReference();
        // Set before the release, so that the steps added below count from the moment the ghost
        // was made.
        history = 10;
        g->release();
        ASSERT_TRUE(g->isGhost());
        // The clock only moves forward through the cases. Age is measured from the release, so the
        // total does not matter.
        nowMs += c.ageMs;
        history += c.historySteps;
        factory->clearOldGhosts();
        // Out of the registry at once, deleted by the event loop.
        EXPECT_EQ(factory->source(gid) == nullptr, c.freed);
        // The sweep leaves deletion to the event loop, and none is running here, so the pending
        // deletions are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(alive.isNull(), c.freed);
        // A ghost that was kept is removed here, so that the next case's sweep does not meet it.
        if (!c.freed) {
            delete g;
        }
    }
}

TEST_F(FactoryFixture, ReleaseWithoutDelayDeletesAtOnce)
{
    TestSource *s = create(QStringLiteral("clip"));
    const QString id = s->id();
    s->setDelayedRelease(false);
    s->addReference();
    // QPointer turns null when the object is destroyed. No events are processed before the check,
    // so the deletion has to happen inside release().
    QPointer<AreaSource> alive(s);
    QSignalSpy removing(s, &AreaSource::removing);
    s->release();
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(removing.count(), 1);
    EXPECT_EQ(factory->source(id), nullptr);

    // While the project clears for an undo state every release ghosts.
    TestSource *kept = create(QStringLiteral("kept"));
    kept->setDelayedRelease(false);
    kept->addReference();
    // Overrides the source's own setting: although delayed release is off, the source stays as a
    // ghost and can be taken up again.
    factory->setKeepGhosts(true);
    kept->release();
    EXPECT_TRUE(kept->isGhost());
}

TEST_F(FactoryFixture, SourcesBlockRoundTrip)
{
    // The file does not exist, which does not matter because nothing loads it; only its parameters
    // are saved.
    auto *image = static_cast<ImageSource *>(
        factory->createSource(AreaSource::TypeImage, QStringLiteral("/nowhere/pic.png"), QString()));
    ASSERT_NE(image, nullptr);
    image->addReference();
    image->durationParameter()->setValue(7.0);
    image->smoothParameter()->setValue(true);
    TestSource *plain = create(QStringLiteral("plain"), QStringLiteral("PLAINID"));
    plain->addReference();
    plain->setCaption(QStringLiteral("caption"));
    // Never referenced, so it must be missing from the block. That is why the count below is 2 and
    // not 3.
    TestSource *unbound = create(QStringLiteral("unbound"));
    Q_UNUSED(unbound)
    const QString imageKey = image->key();

    const QByteArray block = blockOf(*factory);
    {
        // Only the leading count is read, as four bytes, whose form does not depend on the stream
        // version.
        QDataStream in(block);
        qint32 count = 0;
        in >> count;
        EXPECT_EQ(count, 2);
    }

    delete factory;
    makeFactory();
    QDataStream in(block);
    kovra::pinStreamVersion(in);
    QList<AreaSource *> toLoad;
    ASSERT_TRUE(factory->restore(in, 0x20301, &toLoad));
    EXPECT_TRUE(in.atEnd());
    ASSERT_EQ(factory->sources().size(), 2);
    // The key carries name and id together, and the registry is searched by the id alone.
    auto *back = static_cast<ImageSource *>(factory->source(AreaSource::sourceIdFromKey(imageKey)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->key(), imageKey);
    EXPECT_DOUBLE_EQ(back->duration(), 7.0);
    EXPECT_TRUE(back->smoothParameter()->toBool());
    AreaSource *plainBack = factory->source(QStringLiteral("PLAINID"));
    ASSERT_NE(plainBack, nullptr);
    EXPECT_EQ(plainBack->caption(), QStringLiteral("caption"));
    // Neither is loaded yet: both go to the loading queue.
    EXPECT_EQ(toLoad.size(), 2);
}

TEST_F(FactoryFixture, UnknownKindInTheBlockFailsTheLoad)
{
    TestSource *plain = create(QStringLiteral("plain"), QStringLiteral("PLAINID"));
    plain->addReference();
    // Bytes 0 to 3 hold the count and bytes 4 to 7 the type of the first entry, high byte first.
    // Byte 7 is thus the low byte of the type, and writing it turns 8 into 6.
    QByteArray block = blockOf(*factory);
    // Make the first entry's type one that nothing builds.
    block[7] = char(6);
    delete factory;
    makeFactory();
    QDataStream in(block);
    kovra::pinStreamVersion(in);
    QList<AreaSource *> toLoad;
    EXPECT_FALSE(factory->restore(in, 0x20301, &toLoad));
    EXPECT_TRUE(toLoad.isEmpty());

    // A block that ends inside its count fails too.
    QByteArray cut = blockOf(*factory).left(2);
    // Two bytes are half of the four-byte count, so the read fails before any entry is reached.
    QDataStream short_(cut);
    EXPECT_FALSE(factory->restore(short_, 0x20301, &toLoad));
}

// Blocks written entry by entry: which sources come back, and what the user
// is told when the block cannot be read.
TEST_F(FactoryFixture, UnreadableSourcesBlocksSayWhy)
{
    // What a TestSource writes for itself, after type and key. All entries share it, since the
    // cases differ only in those two and in where the bytes end.
    const QByteArray record = kovra::test::streamBytes([&](QDataStream &out) {
        TestSource model(nullptr, QStringLiteral("model"), QStringLiteral("MODEL"));
        model.store(out);
    });
    // An entry is the type, the key and then the source's own record. The key has the form
    // name#id.
    auto entry = [&](qint32 type, const QString &key) -> QByteArray {
        return kovra::test::streamBytes([&](QDataStream &out) { out << type << key; }) + record;
    };
    auto block = [](const QList<QByteArray> &entries) -> QByteArray {
        QByteArray bytes = kovra::test::streamBytes([&](QDataStream &out) { out << qint32(entries.size()); });
        for (const QByteArray &e : entries)
            bytes += e;
        return bytes;
    };
    // The full text is compared, with the part of the key before # as the name. A key without # is
    // used whole, as with "loose".
    auto unknown = [](const QString &name, int type) -> QString {
        return QStringLiteral("The project loading is failed, its media source \"%1\" is of an unknown type (%2), "
                              "which this version cannot read.")
            .arg(name)
            .arg(type);
    };
    const QByteArray one = block({entry(kTestType, QStringLiteral("a#A"))});
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool read;
        QString why;
        QStringList restored;
    } cases[] = {
        {"known kinds", block({entry(kTestType, QStringLiteral("a#A")), entry(kTestType, QStringLiteral("b#B"))}),
         true, QString(), {"A", "B"}},
        {"unknown first entry", block({entry(6, QStringLiteral("a#A")), entry(kTestType, QStringLiteral("b#B"))}),
         false, unknown("a", 6), {}},
        {"unknown second entry",
         block({entry(kTestType, QStringLiteral("a#A")), entry(42, QStringLiteral("/media/clip.mov#B"))}), false,
         unknown("/media/clip.mov", 42), {"A"}},
        {"key without id", block({entry(7, QStringLiteral("loose"))}), false, unknown("loose", 7), {}},
        // Damage is the project's generic "corrupted" case: no message of its own.
        // (its source was made before its record failed).
        {"record cut short", one.left(one.size() - 3), false, QString(), {"A"}},
        {"count cut short", one.left(2), false, QString(), {}},
    };
    // Sources made before the failing entry stay registered: with an unknown second entry A is
    // there and B is not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own factory, otherwise sources restored by the previous case would
        // show up in the list.
        delete factory;
        makeFactory();
        QDataStream in(c.bytes);
        kovra::pinStreamVersion(in);
        // Starts with a text, so that restore has to clear it on success and on plain damage, not
        // only replace it for an unknown type.
        QString why = QStringLiteral("left from before");
        QList<AreaSource *> toLoad;
        EXPECT_EQ(factory->restore(in, 0x20301, &toLoad, &why), c.read);
        EXPECT_EQ(why, c.why);
        QStringList ids;
        for (AreaSource *s : factory->sources())
            if (s != factory->existingDefaultSource())
                ids << s->id();
        EXPECT_EQ(ids, c.restored);
    }
}

TEST_F(FactoryFixture, SkipSetLeavesSourcesOutForATargetMachine)
{
    TestSource *a = create(QStringLiteral("a"), QStringLiteral("A"));
    TestSource *b = create(QStringLiteral("b"), QStringLiteral("B"));
    a->addReference();
    b->addReference();
    const QUuid target = QUuid::createUuid();
    kovra::SourcesHost host = kovra::sourcesHost();
    host.targetMachineId = [target] { return target; };
    // Answers only for the target machine and this one key, with a serialized set of source ids.
    // Other questions get an empty array, which means nothing to skip.
    host.machineProperty = [target](const QUuid &owner, const QString &key) {
        QByteArray bytes;
        if (owner == target && key == QLatin1String("SKIP_SAVE_SET")) {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            kovra::pinStreamVersion(out);
            out << QSet<QString>{QStringLiteral("B")};
        }
        return bytes;
    };
    HostScope scope2(host);
    QDataStream in(blockOf(*factory));
    qint32 count = 0, type = 0;
    QString key;
    in >> count >> type >> key;
    // The count is that of the entries really written. If it still included the skipped source, a
    // reader would run past the end of the block.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(key, QStringLiteral("a#A"));
}

TEST_F(FactoryFixture, LoadingQueueLoadsOneAfterAnother)
{
    TestSource *first = create(QStringLiteral("1"));
    TestSource *second = create(QStringLiteral("2"));
    TestSource *third = create(QStringLiteral("3"));
    // Its load stays unfinished until the test sets the flags, which shows whether the queue waits
    // for it.
    first->finishAtOnce = false;
    third->failed = true;
    // Both spies are in place before the start, because loadStarted is emitted within startLoading
    // itself.
    QSignalSpy started(factory, &SourcesFactory::loadStarted);
    QSignalSpy finished(factory, &SourcesFactory::loadFinished);
    factory->startLoading({first, second, third});
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(factory->isLoading());
    // Lets the queue run for a while: the first source has been asked to load once, and the second
    // must not be touched yet.
    QTest::qWait(40);
    EXPECT_EQ(first->loads, 1);
    EXPECT_EQ(second->loads, 0);
    EXPECT_EQ(finished.count(), 0);
    // Plain members that emit no signal, so the queue has to notice the change by looking again.
    first->loading = false;
    first->loaded = true;
    EXPECT_TRUE(kovra::test::waitFor([&] { return finished.count() == 1; }, 1000));
    EXPECT_EQ(second->loads, 1);
    EXPECT_EQ(third->loads, 0); // failed ones are dropped, not loaded
    EXPECT_FALSE(factory->isLoading());
    EXPECT_TRUE(factory->loadingQueue().isEmpty());
}

TEST_F(FactoryFixture, DeletedSourceLeavesTheLoadingQueue)
{
    TestSource *first = create(QStringLiteral("1"));
    TestSource *second = create(QStringLiteral("2"));
    first->finishAtOnce = false;
    factory->startLoading({first, second});
    // Deleted while it waits its turn; the queue must drop it, or it would later use a pointer to
    // a destroyed source.
    delete second;
    EXPECT_EQ(factory->loadingQueue().size(), 1);
    first->loading = false;
    first->loaded = true;
    // Created after the flags are set but before any events run, so loadFinished cannot have been
    // missed.
    QSignalSpy finished(factory, &SourcesFactory::loadFinished);
    EXPECT_TRUE(kovra::test::waitFor([&] { return finished.count() == 1; }, 1000));
}
