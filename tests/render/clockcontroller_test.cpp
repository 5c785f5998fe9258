/*
 * Runs a VSyncBasedClockController against a fake blank wait of 500 microseconds and checks when
 * it gives ticks, frames and sync ticks. The fixture wires three counters to it: a slot registered
 * by name, a frame hook and a direct signal connection. Tests sleep or poll instead of running an
 * event loop, so the counts have to arrive from other threads. Those that need exact counts call
 * startAndSettle() first, which absorbs the frame given by the start itself.
 */
#include "render/clockcontroller.h"

#include "platform/vblankwait.h"
#include "render/mediaclock.h"
#include "render/precisetimer.h"
#include "core/workcontext.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

class TickCounter : public QObject
{
    Q_OBJECT
public:
    // Atomic because the slot runs off the test thread while the test polls the value.
    std::atomic<int> ticks{0};
public slots:
    void beginMasterRender() { ++ticks; }
};

// Settings lookup that answers each key with the caller's default, so no stored setting affects a
// test.
QVariant fallbackOnly(const QString &, const QVariant &fallback) { return fallback; }

// Polls about once a millisecond and gives false once `ms` has passed. The condition is tested
// before the time, so one that already holds succeeds without sleeping. Qt events are not
// processed here, so a queued call to the test thread would not arrive.
bool waitUntilTrue(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

struct Controller : ::testing::Test
{
    std::unique_ptr<WorkContext> context;
    std::unique_ptr<VSyncBasedClockController> controller;
    TickCounter receiver;
    std::atomic<int> frames{0};
    std::atomic<int> syncTicks{0};
    // Read by the hook at call time: a test changes it and then calls screenChanged() to imitate
    // another screen.
    double screenRate = 60.0;

    void SetUp() override
    {
        context = std::make_unique<WorkContext>(fallbackOnly);
        context->doResumeGUI();
        // The fake wait takes a little time, as a real blank would.
        controller = std::make_unique<VSyncBasedClockController>(
            context.get(), fallbackOnly,
            std::make_unique<kovra::FakeVBlankWait>([] { QThread::usleep(500); }));
        VSyncBasedClockController::OutputHooks hooks;
        hooks.renderFrame = [this] { ++frames; };
        hooks.screenRefreshRate = [this] { return screenRate; };
        controller->setOutputHooks(hooks);
        // Direct, so the count rises in the emitting thread; a queued delivery would wait for an
        // event loop that the tests don't run.
        QObject::connect(controller.get(), &VSyncBasedClockController::syncTick, controller.get(),
                         [this] { ++syncTicks; }, Qt::DirectConnection);
        // The spaces in the signature are deliberate: it must still match the slot, and removal
        // later uses the spelling without them.
        ASSERT_TRUE(controller->addTickReceiver(&receiver, "beginMasterRender( )"));
    }
    void startAndSettle()
    {
        controller->start();
        // The first frame is requested from the start.
        ASSERT_TRUE(waitUntilTrue([this] { return receiver.ticks >= 1; }));
        // Leaves time for a late tick or frame to land before the counters are zeroed. syncTicks
        // is not reset, so tests compare it with an earlier reading.
        QThread::msleep(30);
        receiver.ticks = 0;
        frames = 0;
    }
};

} // namespace

TEST_F(Controller, EachRequestFromAProducerGivesOneTick)
{
    startAndSettle();
    EXPECT_EQ(controller->objectName(), QStringLiteral("ClckCtrl"));
    constexpr int kFrames = 50;
    std::thread producer([this] {
        for (int i = 1; i <= kFrames; ++i) {
            controller->requestFrame();
            // Waits for tick i before asking for the next, since pending requests can merge and 50
            // quick ones could give fewer than 50 ticks.
            if (!waitUntilTrue([&] { return receiver.ticks >= i; }))
                return;
        }
    });
    producer.join();
    // Time for a surplus tick to show up, so the equality also catches doubled ones.
    QThread::msleep(60);
    EXPECT_EQ(receiver.ticks.load(), kFrames);
    EXPECT_EQ(frames.load(), kFrames);
}

TEST_F(Controller, NoTicksWhileSuspendedWhateverWakesTheLoop)
{
    startAndSettle();
    controller->suspendTicks();
    EXPECT_TRUE(controller->isSuspended());
    std::thread producer([this] {
        for (int i = 0; i < 5; ++i) {
            controller->requestFrame();
            QThread::msleep(5);
        }
    });
    producer.join();
    screenRate = 75.0;
    controller->screenChanged(); // wakes the loop, but the parking is not its own
    QThread::msleep(60);
    EXPECT_EQ(receiver.ticks.load(), 0);
    EXPECT_TRUE(controller->isSuspended());

    // Read 60 ms or more after the suspension, so a sync tick already under way has been counted.
    const int syncBefore = syncTicks;
    QThread::msleep(40);
    EXPECT_EQ(syncTicks.load(), syncBefore);

    controller->resumeTicks();
    // The requests made while parked coalesce into one frame.
    ASSERT_TRUE(waitUntilTrue([this] { return receiver.ticks >= 1; }));
    QThread::msleep(60);
    EXPECT_EQ(receiver.ticks.load(), 1);
    EXPECT_FALSE(controller->isSuspended());
}

TEST_F(Controller, ScreenChangeOnItsOwnDoesNotLeaveTheLoopParked)
{
    startAndSettle();
    screenRate = 50.0;
    controller->screenChanged();
    controller->requestFrame();
    EXPECT_TRUE(waitUntilTrue([this] { return receiver.ticks >= 1; }));
}

TEST_F(Controller, ForcedFrameRateRendersWithoutRequests)
{
    controller->setForceFrameRate(true);
    controller->start();
    // The start gives one frame by itself; reaching 20 without a requestFrame() call needs the
    // forced rate.
    EXPECT_TRUE(waitUntilTrue([this] { return frames >= 20; }));
}

TEST_F(Controller, NothingWhileTheGUIIsSuspended)
{
    context->doSuspendGUI();
    controller->start();
    QThread::msleep(80);
    controller->requestFrame();
    QThread::msleep(40);
    EXPECT_EQ(frames.load(), 0);
    EXPECT_EQ(syncTicks.load(), 0);
    context->doResumeGUI();
    EXPECT_TRUE(waitUntilTrue([this] { return frames >= 1; }));
    EXPECT_TRUE(waitUntilTrue([this] { return syncTicks >= 1; }));
}

TEST_F(Controller, IdleLoopStillGivesSyncTicks)
{
    startAndSettle();
    const int before = syncTicks;
    // Blanks keep being reported while no frame is due, hence five more sync ticks with the frame
    // count still 0.
    EXPECT_TRUE(waitUntilTrue([&] { return syncTicks - before >= 5; }));
    EXPECT_EQ(frames.load(), 0);
}

TEST_F(Controller, RemovedReceiverIsNotCalled)
{
    controller->removeTickReceiver(&receiver, "beginMasterRender()");
    EXPECT_FALSE(controller->addTickReceiver(&receiver, "noSuchMethod()"));
    controller->start();
    // A frame shows that the loop really ran, which gives the zero tick count below its meaning.
    EXPECT_TRUE(waitUntilTrue([this] { return frames >= 1; }));
    EXPECT_EQ(receiver.ticks.load(), 0);
}

TEST_F(Controller, RefreshRateChangeIsAnnouncedOnce)
{
    QSignalSpy spy(controller.get(), &VSyncBasedClockController::outputRefreshRateChanged);
    VSyncBasedClock *clock = controller->createClock();
    // A marker value: reading 150 after the change to 144 shows that the rate change replaced it,
    // while the call at an unchanged 60 announces nothing.
    clock->setBaseRate(30.0);
    screenRate = 60.0;
    controller->screenChanged();
    EXPECT_EQ(spy.count(), 0);
    screenRate = 144.0;
    controller->screenChanged();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(controller->refreshRate(), 144.0);
    EXPECT_DOUBLE_EQ(clock->baseRate(), 150.0);
    controller->screenChanged();
    EXPECT_EQ(spy.count(), 1);
    delete clock;
}

TEST_F(Controller, BaseClockDrivesRunningMovieClocks)
{
    VSyncBasedClock *running = controller->createClock();
    VSyncBasedClock *stopped = controller->createClock();
    EXPECT_EQ(controller->clockCount(), 2);
    EXPECT_DOUBLE_EQ(running->baseRate(), 150.0);
    // The controller itself is not started here, so movie clocks advance independently of its
    // loop.
    running->start();
    QThread::msleep(300);
    // Values are in seconds: 300 ms should read 0.3, and the wide margin accepts 0.15 to 0.45 on a
    // loaded machine.
    EXPECT_NEAR(running->value(false), 0.3, 0.15);
    EXPECT_DOUBLE_EQ(stopped->value(false), 0.0);
    delete running;
    EXPECT_EQ(controller->clockCount(), 1);
    // A clock may outlive the controller.
    controller.reset();
    delete stopped;
}

TEST_F(Controller, DeletionStopsAndJoinsBothThreads)
{
    startAndSettle();
    controller->suspendTicks(); // even a parked loop ends
    // Clears itself when the object is destroyed, so it can be checked after the reset; `base` is
    // a plain pointer and is used only before it.
    QPointer<QThread> loop(controller.get());
    kovra::SyncGenerator *base = controller->baseClock();
    EXPECT_TRUE(base->isRunning());
    controller.reset();
    // The receiver is gone next: nothing may call it any more.
    const int after = receiver.ticks;
    QThread::msleep(50);
    EXPECT_EQ(receiver.ticks.load(), after);
    EXPECT_TRUE(loop.isNull());
}

// Uses no fixture, because the shared instance is tied to its context: repeated calls return the
// same controller, and deleting the context ends it even while it runs with empty hooks.
TEST(ControllerInstance, LivesAsLongAsTheWorkContext)
{
    auto *context = new WorkContext(fallbackOnly);
    VSyncBasedClockController *c = VSyncBasedClockController::instance(context);
    EXPECT_EQ(VSyncBasedClockController::instance(context), c);
    c->setOutputHooks({});
    c->start();
    EXPECT_TRUE(c->isRunning());
    delete context;
    EXPECT_EQ(VSyncBasedClockController::existing(), nullptr);
}

#include "clockcontroller_test.moc"
