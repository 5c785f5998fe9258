/*
 * Checks the status block that ObserverLink publishes in shared memory, together with the frame
 * rate caption, the wake-up requests and the launch of the observer program. The tests move a fake
 * microsecond clock, record frames on the context's counters and call activityTick() by hand, so
 * no test waits for the half-second timer. Results are read back through a second attachment to
 * the segment, as another process would do it, and from the button's text. The block's name
 * follows the current project file, which the fixture holds and the link asks for through a
 * callback. Most tests call createObserverIpc() first, because a tick without a block makes a new
 * one instead of updating it.
 */
#include <gtest/gtest.h>

#include "app/startupvalues.h"
#include "core/performancetimer.h"
#include "mainwindow/observerlink.h"
#include "render/areadestination.h"
#include "params/widgets/buttonwidget.h"
#include "platform/keepawake.h"
#include "core/workcontext.h"
#include "support/testutil.h"
#include "support/warninglog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <cstring>

using kovra::ObserverLink;
using kovra::PerformanceTimer;
using kovra::test::WarningLog;

namespace {

// The block as the watchdog sees it: attached read-only, under the lock.
struct Block
{
    bool found = false;
    int size = 0;
    quint32 tag = 0;
    // The -1 defaults cannot be mistaken for a fresh block, which has fps 20 and activity 0.
    float fps = -1;
    qint64 activity = -1;
    QVector<quint16> path;
};

// Opens its own attachment and drops it on return, so it does not keep a segment alive between
// calls. If attaching or locking fails, the result has found == false and the defaults. The path
// is copied in full, past its terminator, so that tests can look at the units behind it.
Block readBlock(const QString &key)
{
    Block b;
    QSharedMemory shm(key);
    if (!shm.attach(QSharedMemory::ReadOnly) || !shm.lock())
        return b;
    const auto *bytes = static_cast<const uchar *>(shm.constData());
    b.found = true;
    b.size = shm.size();
    b.tag = qFromLittleEndian<quint32>(bytes);
    const quint32 fpsBits = qFromLittleEndian<quint32>(bytes + 4);
    std::memcpy(&b.fps, &fpsBits, sizeof b.fps);
    b.activity = qFromLittleEndian<qint64>(bytes + 8);
    for (int i = 0; i < ObserverLink::kPathUnits; ++i)
        b.path.append(qFromLittleEndian<quint16>(bytes + 16 + 2 * i));
    shm.unlock();
    return b;
}

// An output whose active state is fixed at construction and whose frames go nowhere; presents are
// simulated on the counters instead.
class FakeDestination : public AreaDestination
{
public:
    FakeDestination(WorkContext *context, bool active) : AreaDestination(context, TypeDisplay), m_active(active) {}
    bool isActive() const override { return m_active; }
    void sendFrame() override {}

private:
    bool m_active;
};

// Stands in for the canvas: counts the queued repaint requests.
class CanvasProbe : public QObject
{
    Q_OBJECT
public:
    int updates = 0;
public slots:
    void update() { ++updates; }
};

// Compared with the logged text, so it must match the link's message letter for letter.
const QString kLost = QStringLiteral("Shared memory for Observer is disapear, try to recreate...");

class ObserverLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These three counters read the fake clock, so rates and stall times depend only on how
        // far a test moves `now`.
        for (auto index : {WorkContext::CanvasRender, WorkContext::ScreenWaitVSync, WorkContext::ProjectRender})
            context.timer(index)->setClock([this] { return now; });
        context.setFrameRateButton(&button);
        context.setCanvas(&canvas);
        link.setProjectFileSource([this] { return projectFile; });
        link.setFrameRequester([this] { ++frameRequests; });
        projectFile = uniqueFile(QStringLiteral("/shows/"), QStringLiteral(".kva"));
    }
    // The destinations are locals of the tests, so the context must not go on pointing at one.
    void TearDown() override { context.setCurrentDestination(nullptr); }

    // A file name whose base name no other test process uses.
    static QString uniqueFile(const QString &dir, const QString &extension)
    {
        // The process id separates parallel test processes and the serial separates calls within
        // one, as in obs4711_1.kva and obs4711_2.kva. The block is named after the base name, so
        // no two of these files share a segment.
        static int serial = 0;
        return dir + QStringLiteral("obs%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial) + extension;
    }

    PerformanceTimer *timer(WorkContext::TimerIndex index) { return context.timer(index); }
    // `count` frames of the given counters, one every `intervalUs`.
    void frames(std::initializer_list<WorkContext::TimerIndex> counters, int count, qint64 intervalUs)
    {
        // The clock moves before each measurement, so the last frame lies exactly at `now`
        // afterwards. 200 frames of 20000 us make 4 s at 50 frames a second.
        for (int i = 0; i < count; ++i) {
            now += intervalUs;
            for (auto c : counters)
                timer(c)->measure();
        }
    }
    // Asks for the name on each call, so it follows a changed projectFile even before the block
    // has been made again.
    Block block() { return readBlock(link.blockName()); }
    QString caption() const { return button.text(); }

    // Fake time in microseconds.
    qint64 now = 5000000000;
    // The settings lookup returns the fallback for each key, so the tests run on default values.
    WorkContext context{[](const QString &, const QVariant &fallback) { return fallback; }};
    std::shared_ptr<kovra::platform::FakeKeepAwake> keepAwake = std::make_shared<kovra::platform::FakeKeepAwake>();
    ButtonWidget button{QStringLiteral("FPS: ---"), nullptr};
    CanvasProbe canvas;
    // Declared after the context and the keep-awake object it is given, so it is destroyed before
    // them.
    ObserverLink link{&context, nullptr, keepAwake};
    QString projectFile;
    int frameRequests = 0;
};

// The timer stands still until it is started, which is why the other tests can count on their own
// ticks being the only ones.
TEST_F(ObserverLinkTest, TimerIsAPreciseRepeatingHalfSecond)
{
    QTimer *t = link.activityTimer();
    EXPECT_EQ(t->interval(), 500);
    EXPECT_EQ(t->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(t->isSingleShot());
    EXPECT_FALSE(t->isActive());
    link.startActivityTimer();
    EXPECT_TRUE(t->isActive());
    link.stopActivityTimer();
    EXPECT_FALSE(t->isActive());
}

// The request comes on tick 602 and then every 602 ticks; every tick beats
// the hang watch's heartbeat once.
TEST_F(ObserverLinkTest, KeepAwakeAndHeartbeatCadence)
{
    link.createObserverIpc();
    // The counter is global to the process and other tests raise it too, so only the difference
    // counts.
    const std::uint64_t heartbeat = kovra::heartbeatCounter.load();
    QList<int> requestTicks;
    // 602 ticks of half a second are 301 s. 1900 ticks take in the third request at 1806 and end
    // before a fourth would come at 2408.
    for (int tick = 1; tick <= 1900; ++tick) {
        const int before = keepAwake->requests;
        link.activityTick();
        if (keepAwake->requests != before)
            requestTicks << tick;
    }
    EXPECT_EQ(requestTicks, (QList<int>{602, 1204, 1806}));
    EXPECT_EQ(kovra::heartbeatCounter.load() - heartbeat, 1900u);
}

// The caption and the block carry the presented-frame rate while an active
// output shows frames, else the render rate.
TEST_F(ObserverLinkTest, FrameRateChoice)
{
    FakeDestination inactive(&context, false);
    FakeDestination active(&context, true);
    struct Case
    {
        const char *name;
        AreaDestination *destination;
        bool presenting;
        QString caption;
        float fps;
    };
    const Case cases[] = {
        {"no destination", nullptr, true, QStringLiteral("FPS: 50.00"), 50.0f},
        {"inactive destination", &inactive, true, QStringLiteral("FPS: 50.00"), 50.0f},
        {"active destination", &active, true, QStringLiteral("FPS: 40.00"), 40.0f},
        {"active, nothing presented", &active, false, QStringLiteral("FPS: 50.00"), 50.0f},
    };
    link.createObserverIpc();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the presents of the case before; otherwise the last case would still see the 40 a
        // second of the third.
        timer(WorkContext::ScreenWaitVSync)->resetRate();
        context.setCurrentDestination(c.destination);
        // 50 renders a second; 40 presents a second when presenting.
        for (int step = 1; step <= 2000; ++step) {
            // Steps of 5 ms: each fourth is a render, so 20 ms apart or 50 a second, and each
            // fifth a present, so 25 ms apart or 40 a second. The 2000 steps cover 10 s.
            now += 5000;
            if (step % 4 == 0)
                timer(WorkContext::ProjectRender)->measure();
            if (c.presenting && step % 5 == 0)
                timer(WorkContext::ScreenWaitVSync)->measure();
        }
        link.activityTick();
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(block().fps, c.fps);
    }
}

// A render loop that stopped: woken after 333 ms, shown as "--" and 0.0
// once its counter was reset a second after the last frame.
TEST_F(ObserverLinkTest, StalledRenderLoop)
{
    link.createObserverIpc();
    // Both counters stop together afterwards, since the project's stall asks for frames and the
    // canvas's for repaints.
    frames({WorkContext::ProjectRender, WorkContext::CanvasRender}, 200, 20000);
    link.activityTick();
    // The canvas gets its update() through the event queue, so the count is right only after the
    // events have been processed. Frame requests arrive by a direct call.
    QCoreApplication::processEvents();
    EXPECT_EQ(caption(), QStringLiteral("FPS: 50.00"));
    EXPECT_EQ(frameRequests, 0);
    EXPECT_EQ(canvas.updates, 0);

    // The two counts are running totals over all steps, not the requests of a single tick.
    struct Step
    {
        qint64 sinceLastFrame;
        int frameRequests;
        int canvasUpdates;
        QString caption;
        float fps;
    };
    // Each step is set as a distance from this last frame, so the ticks themselves add nothing to
    // the stall.
    const qint64 last = now;
    const Step steps[] = {
        {333000, 0, 0, QStringLiteral("FPS: 50.00"), 50.0f},   // not yet "more than"
        {333001, 1, 1, QStringLiteral("FPS: 50.00"), 50.0f},   // woken
        {1000000, 2, 2, QStringLiteral("FPS: 50.00"), 50.0f},  // rate still kept
        {1000001, 3, 3, QStringLiteral("FPS: 50.00"), 50.0f},  // shown, then reset
        {1500001, 4, 4, QStringLiteral("FPS: --"), 0.0f},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.sinceLastFrame);
        now = last + s.sinceLastFrame;
        link.activityTick();
        QCoreApplication::processEvents();
        EXPECT_EQ(frameRequests, s.frameRequests);
        EXPECT_EQ(canvas.updates, s.canvasUpdates);
        EXPECT_EQ(caption(), s.caption);
        EXPECT_EQ(block().fps, s.fps);
    }

    // Frames again: the caption comes back.
    frames({WorkContext::ProjectRender, WorkContext::CanvasRender}, 200, 20000);
    // The reset at the stall leaves nothing behind that would pull the new rate away from 50.
    link.activityTick();
    EXPECT_EQ(caption(), QStringLiteral("FPS: 50.00"));
}

// An active output whose presents stop falls back to the render rate once
// its counter was reset.
TEST_F(ObserverLinkTest, StalledPresentsFallBackToRenderRate)
{
    FakeDestination active(&context, true);
    context.setCurrentDestination(&active);
    link.createObserverIpc();
    frames({WorkContext::ProjectRender, WorkContext::ScreenWaitVSync}, 200, 20000);
    link.activityTick();
    EXPECT_EQ(caption(), QStringLiteral("FPS: 50.00"));
    // The loop below needs 26 renders of 40 ms: after 25 the clock is exactly 1000000 us past the
    // last present, which is not yet over the limit, and the 26th takes it to 1040000.
    const qint64 lastPresent = now;
    // Renders go on at 25 a second without presents.
    while (now - lastPresent <= 1000000)
        frames({WorkContext::ProjectRender}, 1, 40000);
    link.activityTick(); // shows the old rate, then forgets it
    link.activityTick();
    EXPECT_EQ(timer(WorkContext::ScreenWaitVSync)->rate(), 0.0);
    // The render rate may now mix the 50 a second from before with the later 25, so the test names
    // no number. It rules out the old present rate and the stalled caption, then compares the
    // block with the counter itself.
    EXPECT_NE(caption(), QStringLiteral("FPS: 50.00"));
    EXPECT_NE(caption(), QStringLiteral("FPS: --"));
    EXPECT_EQ(block().fps, float(timer(WorkContext::ProjectRender)->rate()));
    // Renders were never more than 40 ms apart, far below the 333 ms that count as a stall.
    EXPECT_EQ(frameRequests, 0);
}

TEST_F(ObserverLinkTest, BlockLayoutAfterCreation)
{
    link.createObserverIpc();
    const Block b = block();
    ASSERT_TRUE(b.found);
    // The system may provide a larger segment than was asked for, so only the lower bound is
    // fixed.
    EXPECT_GE(b.size, ObserverLink::kBlockSize);
    EXPECT_EQ(b.tag, 0x00020301u);
    // A new block starts with 20 although no frame has been measured yet.
    EXPECT_EQ(b.fps, 20.0f);
    EXPECT_EQ(b.activity, 0);
    // No length is passed, so the comparison also depends on the terminator behind the path.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(b.path.constData())), projectFile);
    frames({WorkContext::ProjectRender}, 200, 20000);
    for (int i = 1; i <= 3; ++i) {
        link.activityTick();
        EXPECT_EQ(block().activity, i);
    }
}

// A tick that finds no block (none made yet, or lost) warns once and makes
// a fresh one: activity 0, fps 20.
TEST_F(ObserverLinkTest, LostBlockIsRecreated)
{
    WarningLog log;
    // Gives the counter a rate of 50 first, so the 20 read below shows that the tick which makes
    // the block does not also write the rate.
    frames({WorkContext::ProjectRender}, 200, 20000);
    link.activityTick(); // before the first load
    EXPECT_EQ(log.count(kLost), 1);
    Block b = block();
    ASSERT_TRUE(b.found);
    EXPECT_EQ(b.activity, 0);
    EXPECT_EQ(b.fps, 20.0f);

    // Only ticks that find the block count: the one that made it left activity at 0, and these two
    // bring it to 2.
    link.activityTick();
    link.activityTick();
    EXPECT_EQ(block().activity, 2);
    EXPECT_EQ(block().fps, 50.0f);
    EXPECT_EQ(log.count(kLost), 1);

    // The link held the only attachment, so the segment disappears with it and the next tick finds
    // none.
    link.sharedMemory()->detach();
    link.activityTick();
    EXPECT_EQ(log.count(kLost), 2);
    b = block();
    ASSERT_TRUE(b.found);
    EXPECT_EQ(b.activity, 0);
    EXPECT_EQ(b.fps, 20.0f);
    EXPECT_EQ(b.tag, 0x00020301u);
    link.activityTick();
    EXPECT_EQ(block().activity, 1);
    EXPECT_EQ(log.count(kLost), 2);
}

// Recreating for the same project really starts again, also while the
// segment is still mapped.
TEST_F(ObserverLinkTest, ReloadOfTheSameProjectRestartsTheBlock)
{
    link.createObserverIpc();
    frames({WorkContext::ProjectRender}, 200, 20000);
    link.activityTick();
    link.activityTick();
    ASSERT_EQ(block().activity, 2);
    // The link is still attached here. Merely attaching again would keep activity 2 and fps 50, so
    // the zeros must really be written anew.
    link.createObserverIpc();
    EXPECT_EQ(block().activity, 0);
    EXPECT_EQ(block().fps, 20.0f);
}

// A foreign segment of that name that is smaller than the block is left
// alone.
TEST_F(ObserverLinkTest, SmallForeignSegmentIsNotOverrun)
{
    // Takes the link's name first and stays attached throughout, so the segment cannot vanish and
    // be replaced by a full-sized one.
    QSharedMemory foreign(link.blockName());
    ASSERT_TRUE(foreign.create(16));
    // A known pattern in all 16 bytes makes a write to any of them show up in the comparison at
    // the end.
    std::memset(foreign.data(), 0x5A, 16);
    WarningLog log;
    link.createObserverIpc();
    link.activityTick();
    // Two attempts fail: the explicit creation, and the one the tick makes after finding no block.
    // Only the tick also reports the block as lost.
    EXPECT_EQ(log.count(QStringLiteral("Shared memory for Observer is too small: 16")), 2)
        << qPrintable(log.lines().join('\n'));
    EXPECT_EQ(log.count(kLost), 1);
    ASSERT_TRUE(foreign.lock());
    EXPECT_EQ(QByteArray(static_cast<const char *>(foreign.constData()), 16), QByteArray(16, 0x5A));
    foreign.unlock();
}

// At most 1023 units of the path are stored; the last unit is always 0 and
// a shorter path brings its own terminator.
TEST_F(ObserverLinkTest, PathIsCutAndTerminated)
{
    struct Case
    {
        int length;
        int stored;
    };
    // The lengths surround the limit: 1023 units still fit and 1024 lose the last one. The 30
    // comes last, after 1023 stored units, and is the only case that checks leftovers: unit 30 is
    // the terminator and unit 31 still belongs to the longer path.
    const Case cases[] = {{40, 40}, {1022, 1022}, {1023, 1023}, {1024, 1023}, {1500, 1023}, {30, 30}};
    int previous = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const QString name = uniqueFile(QString(), QStringLiteral(".kva"));
        ASSERT_LT(name.size() + 1, c.length);
        // Two slashes, the filler and the name add up to the wanted length: with a name of 15
        // characters and length 40, the filler is 23. The assertion above keeps the filler's
        // length from going negative.
        projectFile = QLatin1Char('/') + QString(c.length - name.size() - 2, QLatin1Char('d')) + QLatin1Char('/') + name;
        ASSERT_EQ(projectFile.size(), c.length);
        link.createObserverIpc();
        const Block b = block();
        ASSERT_TRUE(b.found);
        for (int i = 0; i < c.stored; ++i)
            ASSERT_EQ(b.path[i], projectFile.at(i).unicode()) << i;
        if (c.stored < ObserverLink::kPathUnits - 1)
            EXPECT_EQ(b.path[c.stored], 0);
        // Past the terminator the longer path before is left as it was.
        if (previous > c.stored + 1)
            EXPECT_NE(b.path[c.stored + 1], 0);
        EXPECT_EQ(b.path[ObserverLink::kPathUnits - 1], 0);
        previous = c.stored;
    }
}

// A slave has one fixed name whatever its file. Otherwise the name ends in the file's base name up
// to the first dot, so show.v2.kva gives "show"; dots in the directory do not count, and an empty
// base name leaves just the prefix.
TEST_F(ObserverLinkTest, BlockName)
{
    struct Case
    {
        bool slave;
        QString file;
        QString name;
    };
    const Case cases[] = {
        {true, QStringLiteral("/shows/show.v2.kva"), QStringLiteral("KOVRA_OBSERVER_slave")},
        {true, QString(), QStringLiteral("KOVRA_OBSERVER_slave")},
        {false, QStringLiteral("/shows/show.v2.kva"), QStringLiteral("KOVRA_OBSERVER_show")},
        {false, QStringLiteral("/sh.ows/gala.kva.autosave"), QStringLiteral("KOVRA_OBSERVER_gala")},
        {false, QStringLiteral("/shows/.kva"), QStringLiteral("KOVRA_OBSERVER_")},
        {false, QString(), QStringLiteral("KOVRA_OBSERVER_")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.file));
        link.setNetworkSlave(c.slave);
        projectFile = c.file;
        EXPECT_EQ(link.blockName(), c.name);
    }
    // The segment itself takes that name.
    link.setNetworkSlave(false);
    // The unique part stands before the first dot, so it survives the cut at ".v1".
    projectFile = uniqueFile(QStringLiteral("/shows/"), QStringLiteral(".v1.kva"));
    link.createObserverIpc();
    EXPECT_EQ(link.sharedMemory()->key(), link.blockName());
    EXPECT_TRUE(block().found);
}

// Loading another project moves the block; the old one goes once nobody
// holds it.
TEST_F(ObserverLinkTest, NextProjectMovesTheBlock)
{
    link.createObserverIpc();
    // Kept now, because blockName() gives the new name as soon as projectFile changes.
    const QString first = link.blockName();
    projectFile = uniqueFile(QStringLiteral("/shows/"), QStringLiteral(".kva"));
    link.createObserverIpc();
    EXPECT_NE(link.blockName(), first);
    EXPECT_TRUE(block().found);
    // The link has let go of the old segment and block() keeps no attachment, so nothing is left
    // under the first name.
    EXPECT_FALSE(readBlock(first).found);
}

// Another process reads what the watchdog reads.
TEST_F(ObserverLinkTest, WatchdogSideReader)
{
    const QString reader = QStringLiteral(KOVRA_BIN_DIR "/observerblock_reader");
    link.createObserverIpc();
    frames({WorkContext::ProjectRender}, 200, 20000);
    // The tick comes at the end of each round, so the reader first sees the untouched block with
    // fps 20, then activity 1 and 2 with the measured 50.
    for (int activity = 0; activity <= 2; ++activity) {
        SCOPED_TRACE(activity);
        QProcess p;
        p.start(reader, {link.blockName()});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("tag=0x00020301\n"))) << qPrintable(out);
        EXPECT_TRUE(out.contains(QStringLiteral("activity=%1\n").arg(activity))) << qPrintable(out);
        EXPECT_TRUE(out.contains(activity ? QStringLiteral("fps=50.00\n") : QStringLiteral("fps=20.00\n")))
            << qPrintable(out);
        EXPECT_TRUE(out.contains(QStringLiteral("path=") + projectFile + QLatin1Char('\n'))) << qPrintable(out);
        link.activityTick();
    }
}

// KovraObserver is started directly (never through a shell) from the
// application directory, with the word as its only argument.
TEST_F(ObserverLinkTest, LaunchObserver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The directory is a global that other tests share, so it is put back at the end.
    const QString saved = kovra::applicationDirectory;
    kovra::applicationDirectory = QDir::toNativeSeparators(dir.path());

    WarningLog log;
    // The directory is still empty, so this start must fail and log its warning once.
    link.launchObserver(QStringLiteral("show"));
    EXPECT_EQ(log.count(QStringLiteral("Can not start KovraObserver: \"%1/KovraObserver\"").arg(dir.path())), 1)
        << qPrintable(log.lines().join('\n'));

    QFile program(dir.filePath(QStringLiteral("KovraObserver")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > started.tmp && mv started.tmp started\n");
    // Closed before the launch, since Linux refuses to execute a file that is still open for
    // writing.
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A shell would split this at the semicolon and create "pwned"; started directly, the word
    // arrives whole as the single argument.
    const QString word = QStringLiteral("show; touch pwned $(id)");
    link.launchObserver(word);
    const QString started = dir.filePath(QStringLiteral("started"));
    ASSERT_TRUE(kovra::test::waitFor([&] { return QFile::exists(started); }, 30000));
    QFile f(started);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("1|") + word);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    // Still the one warning from the first attempt, so the successful start logged none.
    EXPECT_EQ(log.count(QStringLiteral("Can not start KovraObserver")), 1);

    kovra::applicationDirectory = saved;
}

} // namespace

#include "observerlink_test.moc"
