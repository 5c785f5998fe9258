/*
 * Runs WorkContext without the application around it: settings come from a map, elements from a
 * small directory, and one counting object serves as both canvas and tools controller. Signals are
 * caught with QSignalSpy. Deferred notices and calls from other threads arrive only once the main
 * thread handles events, so the tests of these use waitFor before they check the outcome.
 */
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include "core/performancetimer.h"
#include "geometry/element.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using kovra::test::waitFor;

namespace {

// The map is captured by value, so the reader outlives the argument. A key that is not in the map
// yields the caller's fallback, so an empty map brings out the defaults of WorkContext itself.
WorkContext::SettingsReader fixedSettings(QVariantMap values)
{
    return [values](const QString &key, const QVariant &fallback) { return values.value(key, fallback); };
}

// Holds plain pointers and owns no element; a test inserts the elements that should be found.
struct Directory : ElementDirectory
{
    int counter = 0;
    QHash<int, Element *> elements;
    int takeElementId() override { return counter++; }
    // The counter is the next id to hand out, so a used id of 9 raises it to 10, while a lower id
    // leaves it alone.
    void raiseElementCounter(int id) override { counter = qMax(counter, id + 1); }
    // value() returns nullptr for an unknown id and, unlike operator[] on a mutable hash, adds no
    // entry.
    Element *element(int id) const override { return elements.value(id); }
};

// Counts slot calls. Plain ints are enough because queued calls run on the thread the object lives
// in, even when a worker asked for them. Q_OBJECT in a .cpp file is why the moc file is included
// at the end.
class Repaintable : public QObject
{
    Q_OBJECT
public:
    int updates = 0;
    int focus = 0;
public slots:
    void update() { ++updates; }
    void focusChanged() { ++focus; }
};

} // namespace

TEST(WorkContext, TimersInOrderWithTheirRoles)
{
    WorkContext wc(fixedSettings({}));
    // Listed in the order of TimerIndex, which the loop uses as the index. A timer added to the
    // enum needs its name here at the same position.
    const char *names[] = {"Canvas render", "Screen wait VSync", "Project render", "QML render", "QML prepare",
                           "Deck 1 decode", "Deck 2 decode", "Deck 1 present", "Deck 2 present",
                           "Finish render", "Base clock", "Screen render"};
    for (int i = 0; i < WorkContext::TimerCount; ++i) {
        SCOPED_TRACE(names[i]);
        auto *t = wc.timer(WorkContext::TimerIndex(i));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name(), QString(names[i]));
        EXPECT_EQ(wc.timer(QString(names[i])), t);
        // This check and the next compare positions in the enum, so moving a timer also changes
        // whether it is expected to be enabled or to track its rate.
        EXPECT_EQ(t->isEnabled(), i >= WorkContext::Deck1Decode);
        EXPECT_EQ(t->tracksRate(), i <= WorkContext::ProjectRender);
        EXPECT_FALSE(t->printsMeasurements());
    }
    EXPECT_EQ(wc.timer(QString("nothing")), nullptr);
}

TEST(WorkContext, SettingsAndInitialState)
{
    struct Case
    {
        QVariantMap settings;
        // The opposite sense of the MASKCACHE setting: true there means false here, and without
        // the setting caching is off.
        bool maskCachingOff;
        bool gpu;
        int bezier;
        int clock;
    } cases[] = {
        {{}, true, true, 32, 1},
        {{{"MASKCACHE", true}, {"GPUACCEL", false}, {"BEZIERQ", 8}, {"FRAMECLOCKTYPE", 3}}, false, false, 8, 3},
    };
    for (const Case &c : cases) {
        WorkContext wc(fixedSettings(c.settings));
        EXPECT_EQ(wc.isMaskCachingOff(), c.maskCachingOff);
        EXPECT_EQ(wc.gpuAcceleration(), c.gpu);
        EXPECT_EQ(wc.bezierQuality(), c.bezier);
        EXPECT_EQ(wc.frameClockType(), c.clock);
        EXPECT_TRUE(wc.isGUISuspended());
        EXPECT_FALSE(wc.isOpenGLReady());
        ASSERT_NE(wc.renderMutex(), nullptr);
        // Recursive: the render loop and edits may nest.
        wc.renderMutex()->lock();
        // tryLock() on the thread that already holds the mutex succeeds only if it is recursive; a
        // plain lock() would hang instead of failing. Each of the two locks needs its own unlock.
        EXPECT_TRUE(wc.renderMutex()->tryLock());
        wc.renderMutex()->unlock();
        wc.renderMutex()->unlock();
    }
}

TEST(WorkContext, SuspendAndResumeGui)
{
    WorkContext wc(fixedSettings({}));
    QSignalSpy suspended(&wc, &WorkContext::suspendGUI);
    QSignalSpy resumed(&wc, &WorkContext::resumeGUI);
    // Resume comes first because a new context starts out suspended.
    wc.doResumeGUI();
    EXPECT_FALSE(wc.isGUISuspended());
    wc.doSuspendGUI();
    EXPECT_TRUE(wc.isGUISuspended());
    EXPECT_EQ(suspended.count(), 1);
    EXPECT_EQ(resumed.count(), 1);
}

TEST(WorkContext, ElementIdsComeFromTheDirectory)
{
    WorkContext wc(fixedSettings({}));
    // Without a directory the context counts by itself, from 0. Once one is set, ids come from the
    // directory's counter and the context's own 10 no longer matters.
    EXPECT_EQ(wc.nextElementId(), 0);
    EXPECT_EQ(wc.nextElementId(), 1);
    wc.raiseElementCounter(9);
    EXPECT_EQ(wc.nextElementId(), 10);
    Directory dir;
    dir.counter = 40;
    wc.setElementDirectory(&dir);
    EXPECT_EQ(wc.nextElementId(), 40);
    wc.raiseElementCounter(5); // lower ids never move the counter back
    EXPECT_EQ(wc.nextElementId(), 41);
    EXPECT_EQ(wc.elementById(3), nullptr);
}

TEST(WorkContext, DeferredChangeCollapsesRepeatsIntoOneNotice)
{
    WorkContext wc(fixedSettings({}));
    Directory dir;
    wc.setElementDirectory(&dir);
    Element e(&wc);
    // Deferred notices carry ids, which are looked up here when the notice is due; an id that is
    // not found sends nothing.
    dir.elements.insert(e.id(), &e);
    QSignalSpy changed(&wc, &WorkContext::elementsChanged);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        wc.doDeferredChanged(e.id());
    EXPECT_EQ(wc.pendingChangedIds(), QList<int>{e.id()});
    ASSERT_TRUE(waitFor([&] { return changed.count() > 0; }, 2000));
    // The clock started before the first request, so this shows that the notice is held back
    // rather than sent at once.
    EXPECT_GE(clock.elapsed(), 90);
    // Gives a second notice, if one were queued, the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    const auto elms = changed.at(0).at(0).value<QVector<Element *>>();
    EXPECT_EQ(elms, QVector<Element *>{&e});
    EXPECT_TRUE(wc.pendingChangedIds().isEmpty());
}

TEST(WorkContext, DeferredChangeOfMissingElementStaysPending)
{
    WorkContext wc(fixedSettings({}));
    Directory dir;
    wc.setElementDirectory(&dir);
    QSignalSpy changed(&wc, &WorkContext::elementsChanged);
    wc.doDeferredChanged(77);
    // The condition never holds, so this simply lets events run for 200 ms, past the delay of a
    // deferred notice.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(wc.pendingChangedIds(), QList<int>{77});

    Element e(&wc);
    dir.elements.insert(e.id(), &e);
    wc.doDeferredChanged(e.id());
    ASSERT_TRUE(waitFor([&] { return changed.count() > 0; }, 2000));
    EXPECT_EQ(changed.at(0).at(0).value<QVector<Element *>>(), QVector<Element *>{&e});
    // The notice for the known element empties the whole list, including 77, which was never found
    // and is not in the notice.
    EXPECT_TRUE(wc.pendingChangedIds().isEmpty());
}

TEST(WorkContext, ImmediateChangeNotices)
{
    WorkContext wc(fixedSettings({}));
    // No directory is set: the immediate calls take the element itself and need no lookup.
    Element e(&wc);
    QSignalSpy changing(&wc, &WorkContext::elementsChanging);
    QSignalSpy changed(&wc, &WorkContext::elementsChanged);
    QSignalSpy icons(&wc, &WorkContext::refreshIcons);
    wc.doElementChanging(&e);
    wc.doElementChanged(&e);
    wc.updatePreview();
    ASSERT_EQ(changing.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QVector<Element *>>(), QVector<Element *>{&e});
    EXPECT_EQ(icons.count(), 1);
}

TEST(WorkContext, CanvasAndToolsAreReachedQueuedFromAnyThread)
{
    WorkContext wc(fixedSettings({}));
    wc.updateCanvas();      // no canvas: nothing
    wc.toolsFocusChanged(); // no tools controller: nothing
    wc.toCanvasGLContext(); // no GL widget: nothing
    Repaintable canvas;
    wc.setCanvas(&canvas);
    wc.setToolsController(&canvas);
    QThread *worker = QThread::create([&] { wc.updateCanvas(); });
    worker->start();
    // Waiting blocks this thread without running its event loop, so the worker's request is still
    // in the queue when updates is checked below. The thread must also have ended before it is
    // deleted.
    worker->wait();
    delete worker;
    wc.toolsFocusChanged();
    EXPECT_EQ(canvas.updates, 0); // queued, not direct
    ASSERT_TRUE(waitFor([&] { return canvas.updates == 1 && canvas.focus == 1; }));
}

TEST(WorkContext, CallInMainThreadRunsOnTheContextsThread)
{
    WorkContext wc(fixedSettings({}));
    QThread *ranOn = nullptr;
    // The inner lambda runs after the worker is gone. It refers only to ranOn, a local of the test
    // that is still alive then.
    QThread *worker = QThread::create([&] { wc.callInMainThread([&] { ranOn = QThread::currentThread(); }); });
    worker->start();
    worker->wait();
    delete worker;
    ASSERT_TRUE(waitFor([&] { return ranOn != nullptr; }));
    EXPECT_EQ(ranOn, wc.thread());
}

TEST(WorkContext, TechInfoOnlyOnceShownAndResetClearsStatistics)
{
    WorkContext wc(fixedSettings({}));
    wc.updateTechInfo();
    EXPECT_EQ(wc.techInfoWindow(), nullptr);
    auto *canvas = wc.timer(WorkContext::CanvasRender);
    // One measurement gives the reset at the end something to clear.
    canvas->start();
    canvas->measure();
    wc.showTechInfo();
    QLabel *label = wc.techInfoWindow();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->windowTitle(), QString("Performance statistics"));
    const QString text = label->text();
    EXPECT_TRUE(text.startsWith("Canvas render&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;avr.time: <b>"));
    // Timers without measurements read 0, not a division by zero.
    EXPECT_TRUE(text.contains("Output render&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;avr.time: <b>0.00</b> msec<br/>"));
    EXPECT_TRUE(text.contains("QML sources prepare&nbsp;avr.time: <b> 0.0</b> msec<br/>"));
    EXPECT_TRUE(text.contains("<br/>GPU information: N/A<br/>"));
    EXPECT_TRUE(text.endsWith("<br/><br/><a href='reset'>Reset</a>"));
    EXPECT_FALSE(text.contains("nan"));
    // Acts as a click on the link; the statistics are cleared before emit returns, so no waiting
    // is needed.
    emit label->linkActivated("reset");
    EXPECT_EQ(canvas->count(), 0);
}

TEST(WorkContext, GpuInfoLines)
{
    TechInfoGpu full;
    full.name = "Card";
    full.temperature = 61.5;
    full.fullFigures = true;
    full.memoryUsagePercent = 12.345;
    full.memoryTotalKb = 8 * 1024 * 1024;
    full.coreLoad = 30;
    full.fbLoad = 4;
    full.videoLoad = 0;
    full.busLoad = 2;
    TechInfoGpu other;
    other.name = "Other";
    other.memoryTotalKb = 1000;
    // The 250 counts as free memory in kB for a card without full figures: (1000 - 250) / 1000
    // gives 75.00%, and 1000 kB rounds to 1 MB. The first card uses its own percentage, and 8 *
    // 1024 * 1024 kB gives 8192 MB. Only full figures add the FB, video and bus lines.
    const QString html = WorkContext::gpuInfoHtml({full, other}, 250);
    const QString n4 = "&nbsp;&nbsp;&nbsp;&nbsp;";
    const QString n8 = n4 + n4;
    // The dots pad every label to the 17 characters of "Video engine load".
    EXPECT_EQ(html, "<br/>GPU information: <br/>" + n4 + "1) Card<br/>" + n8 + "......Temperature: 61.5 C<br/>" + n8
                        + ".....Memory usage: 12.35% of 8192 MB<br/>" + n8 + "........Core load: 30%<br/>" + n8
                        + "..........FB load: 4%<br/>" + n8 + "Video engine load: 0%<br/>" + n8
                        + ".........Bus load: 2%<br/>" + n4 + "2) Other<br/>" + n8 + "......Temperature: 0 C<br/>"
                        + n8 + ".....Memory usage: 75.00% of 1 MB<br/>" + n8 + "........Core load: 0%<br/>");
    // Without the texture-memory figure the memory line is left out.
    EXPECT_FALSE(WorkContext::gpuInfoHtml({other}, 0).contains("Memory usage"));
}

#include "workcontext_test.moc"
