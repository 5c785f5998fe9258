// The watchdog supervising the real editor: hang detection, restart, the
// "stop" word and the kill of an editor that does not exit.
#include "observerfixture.h"
#include "support/testutil.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kovra::test;

namespace {

constexpr int kEditorStartMs = 120000;

class Supervision : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ns.ok())
            GTEST_SKIP() << "network namespaces are not available here: " << ns.error().toStdString();
        ASSERT_TRUE(tray.start());
        ASSERT_TRUE(writeEmptyProject(project));
        // One-second period: the hang limit is ten seconds.
        home.configureEditor(project, 1, 15000);
    }

    // The one editor of this home, once its counter grows; 0 when none came.
    // A killed editor's block can outlive it with its last count, which the
    // new editor then restarts from zero: a count that went down is a new
    // baseline, not a stall.
    qint64 waitForLiveEditor(qint64 other = 0)
    {
        qint64 pid = 0;
        qint64 first = -1;
        qint64 live = 0;
        waitFor([&] {
            const QList<qint64> pids = home.editorPids();
            if (pids.size() != 1 || pids.first() == other)
                return false;
            const qint64 counter = home.blockCounter(key);
            if (counter <= 0)
                return false;
            if (first < 0 || pids.first() != pid || counter < first) {
                pid = pids.first();
                first = counter;
                return false;
            }
            if (counter == first)
                return false;
            live = pid;
            return true;
        }, kEditorStartMs);
        return live;
    }

    NetNamespace ns{QStringLiteral("v")};
    ObserverHome home;
    TrayHost tray;
    QString project = home.path("show.kva");
    QString key = QStringLiteral("KOVRA_OBSERVER_show");
};

} // namespace

TEST_F(Supervision, FrozenCounterIsAHangAndANewEditorReplacesTheOld)
{
    home.start({}, &ns);
    const qint64 pid = waitForLiveEditor();
    ASSERT_NE(pid, 0) << home.log().toStdString() << home.editorLog().toStdString();
    EXPECT_TRUE(home.log().contains("Starting KOVRA..."));

    ASSERT_TRUE(stopProcess(pid));
    QElapsedTimer frozen;
    frozen.start();
    const qint64 counter = home.blockCounter(key);
    ASSERT_TRUE(home.waitForLog("KOVRA hang (detected by activity counter)", 1, 60000)) << home.log().toStdString();
    // Ten periods without progress, counted from the test that first saw
    // the frozen value.
    EXPECT_GE(frozen.elapsed(), 10000);
    EXPECT_TRUE(home.log().contains("KOVRA is hang (or low FPS). Observer tries to kill and restart KOVRA."));
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 20000));
    EXPECT_GE(counter, 1);

    const qint64 replacement = waitForLiveEditor(pid);
    EXPECT_NE(replacement, 0) << home.log().toStdString();
    EXPECT_EQ(home.log().count("KOVRA hang (detected by activity counter)"), 1);
}

// Another user's editor on the same display, in the watchdog's own process
// and network namespaces, is neither taken for the watchdog's editor nor
// killed with it.
TEST_F(Supervision, AHangKillsOnlyItsOwnEditorNotAnotherUsersOnTheSameDisplay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    home.start({}, &ns);
    qint64 observer = 0;
    ASSERT_TRUE(waitFor([&] {
        observer = home.observerPids().value(0);
        return observer != 0;
    }, 30000));
    // The stranger comes first, inside the watchdog's quiet time.
    ForeignEditor stranger;
    QString error;
    ASSERT_TRUE(stranger.start(observer, &error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] { return stranger.log().contains("OSC listining is started"); }, kEditorStartMs))
        << stranger.log().toStdString();
    const qint64 strangerPid = stranger.pid();
    ASSERT_NE(strangerPid, 0);
    EXPECT_EQ(processUid(strangerPid), 65534);

    // The watchdog starts an editor of its own all the same.
    const qint64 own = waitForLiveEditor();
    ASSERT_NE(own, 0) << home.log().toStdString() << home.editorLog().toStdString();
    ASSERT_TRUE(home.waitForLog("Starting KOVRA...")) << home.log().toStdString();

    ASSERT_TRUE(stopProcess(own));
    ASSERT_TRUE(home.waitForLog("KOVRA hang (detected by activity counter)", 1, 60000)) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return processGone(own); }, 20000));
    EXPECT_TRUE(home.log().contains("Killed 1 process(es) of Kovra2Dravo")) << home.log().toStdString();
    const qint64 replacement = waitForLiveEditor(own);
    EXPECT_NE(replacement, 0) << home.log().toStdString();
    EXPECT_FALSE(processGone(strangerPid)) << home.log().toStdString();
    EXPECT_EQ(stranger.pid(), strangerPid);

    // The "stop" word too stops only the watchdog's own editor.
    EXPECT_EQ(home.run({"stop"}, &ns), 0);
    EXPECT_TRUE(waitFor([&] { return processGone(replacement); }, 20000));
    EXPECT_FALSE(processGone(strangerPid));
}

TEST_F(Supervision, StopWordEndsTheEditorAndAStoppedEditorIsKilled)
{
    home.start({}, &ns);
    const qint64 pid = waitForLiveEditor();
    ASSERT_NE(pid, 0) << home.log().toStdString() << home.editorLog().toStdString();

    // The editor takes "/kovra/system/exit" and ends itself.
    EXPECT_EQ(home.run({"stop"}, &ns), 0);
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 20000));
    EXPECT_TRUE(waitFor([&] { return home.editorLog().contains("KOVRA 2 exit."); }, 20000))
        << home.editorLog().toStdString();
    EXPECT_FALSE(home.log().contains("Killed 1 process(es) of Kovra2Dravo"));
    // The watchdog's settings reach their file when its store syncs.
    EXPECT_TRUE(waitFor([&] { return home.observerValue("Activity1/checkProcess").toString() == "false"; }, 20000))
        << home.observerValue("Activity1/checkProcess").toString().toStdString();

    // "start" resumes the supervision, which brings up a new editor.
    EXPECT_EQ(home.run({"start"}, &ns), 0);
    const qint64 second = waitForLiveEditor(pid);
    ASSERT_NE(second, 0) << home.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return home.observerValue("Activity1/checkProcess").toString() == "true"; }, 20000))
        << home.observerValue("Activity1/checkProcess").toString().toStdString();

    // One that cannot take the message is killed after 21 tests 100 ms apart.
    ASSERT_TRUE(stopProcess(second));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(home.run({"stop"}, &ns), 0);
    ASSERT_TRUE(waitFor([&] { return processGone(second); }, 30000));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_TRUE(home.waitForLog("Killed 1 process(es) of Kovra2Dravo")) << home.log().toStdString();
}

TEST_F(Supervision, RateUnderTheThresholdForTenSecondsRestartsTheEditor)
{
    // No editor here reaches 1000 frames per second.
    home.setObserver("Activity1/checkOnHang", false);
    home.setObserver("Activity1/checkLowFps", true);
    home.setObserver("Activity1/lowFPSThreshold", 1000.0);
    home.start({}, &ns);
    const qint64 pid = waitForLiveEditor();
    ASSERT_NE(pid, 0) << home.log().toStdString() << home.editorLog().toStdString();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(home.waitForLog("KOVRA need to restart by low FPS", 1, 60000)) << home.log().toStdString();
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }, 20000));
    EXPECT_NE(waitForLiveEditor(pid), 0) << home.log().toStdString();
    EXPECT_FALSE(home.log().contains("KOVRA hang (detected by activity counter)"));
}
