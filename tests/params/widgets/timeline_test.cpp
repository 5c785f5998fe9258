/*
 * Tests a media time line widget and the control popup that holds one, both driven by a movie that
 * only exists in memory. FakeMovie answers the widgets from plain fields and logs their commands
 * in calls, so a test sets fields to describe a situation and then reads calls to see what was
 * asked of the movie. Small helpers send mouse and wheel events straight to a widget. In the
 * fixture the line is 1000 pixels wide over 100000 ms, so in the whole view one pixel stands for
 * 100 ms, and most expected numbers follow from that.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "app/style/iconstylizer.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slider.h"
#include "params/widgets/timelinecontrolpopup.h"
#include "params/widgets/timelinemovie.h"
#include "params/widgets/touchtimeline.h"
#include "support/testutil.h"

namespace {

// Getters return the public fields as they are. The setters and pause or unpause both log and
// store, but seek, toStart and the steps only log: pos stays where a test put it, so repeated
// commands all start from the same position.
class FakeMovie : public TimelineMovie
{
public:
    qint64 pos = 0;
    qint64 duration = 100000;
    double rate = 25;
    bool playing = false;
    bool steps = true;
    bool audio = true;
    bool video = true;
    bool deck = false;
    bool deckCurrent = true;
    qint64 start = 0;
    qint64 stop = -1;
    double vol = 100;
    QStringList calls;

    qint64 position() const override { return pos; }
    qint64 mediaDuration() const override { return duration; }
    double frameRate() const override { return rate; }
    bool isPlaying() const override { return playing; }
    void toStart() override { calls << QStringLiteral("toStart"); }
    void seek(qint64 ms) override { calls << QStringLiteral("seek %1").arg(ms); }
    void pause() override { calls << QStringLiteral("pause"); playing = false; }
    void unpause() override { calls << QStringLiteral("unpause"); playing = true; }
    bool canStep() const override { return steps; }
    void stepForward() override { calls << QStringLiteral("stepForward"); }
    void stepBackward() override { calls << QStringLiteral("stepBackward"); }
    bool hasAudio() const override { return audio; }
    bool hasVideo() const override { return video; }
    // Two decimals on purpose: the popup test expects 7.46 to be shown as 7.5.
    double decodingRate() const override { return 7.46; }
    qint64 startPosition() const override { return start; }
    qint64 stopPosition() const override { return stop; }
    void setStartPosition(qint64 ms) override { start = ms; calls << QStringLiteral("start %1").arg(ms); }
    void setStopPosition(qint64 ms) override { stop = ms; calls << QStringLiteral("stop %1").arg(ms); }
    double volume() const override { return vol; }
    void setVolume(double v) override { vol = v; calls << QStringLiteral("volume %1").arg(v); }
    bool inDeck() const override { return deck; }
    bool isDeckCurrent() const override { return deckCurrent; }
    void claimSyncMaster() override { calls << QStringLiteral("claim"); }
};

// The event is delivered before sendEvent returns, so it can live on the stack. As in Qt's own
// events, button is the one that changed, while buttons is the state after the change: a release
// names the left button but no longer lists it, and a move has no changed button.
void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

void hover(QWidget *w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    send(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, mods);
}

// The hover lets the widget see the pointer at the start point before the press arrives. The way
// to the end point is a single move, with no steps between.
void drag(QWidget *w, QPoint from, QPoint to)
{
    hover(w, from);
    send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The delta goes in as the vertical angle, where 120 is one notch of an ordinary wheel, and the
// pixel delta stays empty. Positive values zoom in.
void wheel(QWidget *w, QPoint at, int delta)
{
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

struct TimelineFixture : ::testing::Test
{
    TimelineFixture()
    {
        line.resize(1000, 62);
        line.show();
        line.setSource(&movie);
        line.updatePlayed();
    }
    QPair<qint64, qint64> view() const { return {line.viewStart, line.viewEnd}; }
    QPair<qint64, qint64> loop() const { return {line.loopBegin, line.loopEnd}; }
    // Declared before line, so it is destroyed after it and the line's source stays valid for the
    // line's whole life.
    FakeMovie movie;
    TouchTimeLine line;
};

TEST_F(TimelineFixture, MappingsOfTheWholeMedia)
{
    EXPECT_EQ(view(), qMakePair(qint64(0), qint64(100000)));
    EXPECT_EQ(line.timeAt(600), 60000);
    // Not the exact inverse of timeAt: at 100 ms a pixel 50000 would be 500, yet 499 is expected.
    EXPECT_EQ(line.xAt(50000), 499);
    EXPECT_EQ(line.spanAt(66), 6600);
    EXPECT_EQ(line.overviewX(25000), 250);
    // With no source set, each of the four mappings answers -1 instead of computing with an empty
    // range.
    TouchTimeLine bare;
    EXPECT_EQ(bare.timeAt(10), -1);
    EXPECT_EQ(bare.xAt(10), -1);
    EXPECT_EQ(bare.spanAt(10), -1);
    EXPECT_EQ(bare.overviewX(10), -1);
}

// Presses on the bare ruler start a new range, presses at a loop marker move that marker. With
// 20000 to 40000 set, the markers lie at about x = 200 and x = 400, which is where the marker
// cases press. Moving the begin marker to x = 600 carries it past 40000, so the old end becomes
// the begin: 40000 to 60000.
TEST_F(TimelineFixture, RulerDragsMakeTheLoopRange)
{
    struct Case
    {
        const char *what;
        QPair<qint64, qint64> before; // valid loop range, or (-1, -1) for none
        QPoint from, to;
        bool valid;
        QPair<qint64, qint64> after;
        // The trailing underscore is needed because signals is a macro in Qt's headers.
        int signals_;
    };
    const Case cases[] = {
        {"10 pixels is no drag", {-1, -1}, {600, 10}, {610, 10}, false, {0, 0}, 0},
        {"right to left, ascending", {-1, -1}, {600, 10}, {300, 10}, true, {30000, 60000}, 1},
        {"left to right", {-1, -1}, {200, 10}, {700, 20}, true, {20000, 70000}, 1},
        {"begin marker dragged past the end swaps", {20000, 40000}, {200, 10}, {600, 10}, true,
         {40000, 60000}, 1},
        {"end marker moved left", {20000, 40000}, {400, 10}, {300, 10}, true, {20000, 30000}, 1},
        {"a short move of a marker counts", {20000, 40000}, {400, 10}, {405, 10}, true,
         {20000, 40500}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The (-1, -1) of a case without a range is stored as invalid with both ends at 0, which
        // is why the first case expects {0, 0} afterwards.
        line.selectionValid = c.before.first >= 0;
        line.loopBegin = qMax<qint64>(0, c.before.first);
        line.loopEnd = qMax<qint64>(0, c.before.second);
        int changes = 0;
        auto connection =
            QObject::connect(&line, &TouchTimeLine::selectionChanged, [&] { ++changes; });
        drag(&line, c.from, c.to);
        // The line lives on through all cases, but the slot refers to this round's changes, so it
        // must be gone before the round ends.
        QObject::disconnect(connection);
        EXPECT_EQ(line.selectionValid, c.valid);
        EXPECT_EQ(loop(), c.after);
        EXPECT_EQ(changes, c.signals_);
        EXPECT_FALSE(line.dragInRuler);
    }
}

TEST_F(TimelineFixture, WheelZoomsAboutThePointer)
{
    hover(&line, {750, 10});
    wheel(&line, {750, 10}, 120);
    // One notch shrinks the span by 1.5, from 100000 to 66667 ms. The pointer is at three quarters
    // of the width, on 75000 ms, and must stay there: 75000 - 0.75 * 66667 = 25000 for the start,
    // and the end is 66667 later.
    EXPECT_EQ(view(), qMakePair(qint64(25000), qint64(91667)));
    EXPECT_NEAR(double(line.timeAt(750)), 75000.0, 2.0);

    // Zooming in at the right end keeps the time there.
    const qint64 atEnd = line.timeAt(999);
    wheel(&line, {999, 10}, 120);
    EXPECT_NEAR(double(line.timeAt(999)), double(atEnd), 100.0);
    EXPECT_LE(line.viewEnd, 100000);

    // Out beyond the whole media shows exactly all of it.
    wheel(&line, {500, 10}, -480);
    EXPECT_EQ(view(), qMakePair(qint64(0), qint64(100000)));

    // Never narrower than 66 overview pixels.
    for (int i = 0; i < 20; ++i)
        wheel(&line, {100, 10}, 120);
    // At 100 ms per overview pixel, 66 pixels are 6600 ms. Shrinking by 1.5 a notch would pass
    // that on the seventh notch, so the remaining ones must leave the span alone.
    EXPECT_EQ(line.viewEnd - line.viewStart, 6600);
    EXPECT_GE(line.viewStart, 0);
}

TEST_F(TimelineFixture, WheelOnAnEmptyViewDoesNotDivideByZero)
{
    // A span of zero is no base to scale from. The wheel has to bring back a usable view of at
    // least the minimum span, inside the media.
    line.viewStart = line.viewEnd = 40000;
    wheel(&line, {500, 10}, 120);
    EXPECT_GE(line.viewStart, 0);
    EXPECT_LE(line.viewEnd, 100000);
    EXPECT_GE(line.viewEnd - line.viewStart, 6600);

    FakeMovie empty;
    // Media without length cannot satisfy the minimum span, so here the view stays at 0 to 0 in
    // both wheel directions and overviewX gives 0.
    empty.duration = 0;
    TouchTimeLine zero;
    zero.resize(500, 62);
    zero.setSource(&empty);
    wheel(&zero, {250, 10}, 120);
    wheel(&zero, {250, 10}, -120);
    EXPECT_EQ(zero.viewStart, 0);
    EXPECT_EQ(zero.viewEnd, 0);
    EXPECT_EQ(zero.overviewX(500), 0);
    zero.repaint();
}

TEST_F(TimelineFixture, OverviewWindowDragsAndKeepsItsMinimum)
{
    wheel(&line, {500, 10}, 120); // a window narrower than the media
    const auto before = view();
    // After the notch the view runs from about 16667 to 83333 ms, so the window's edges are near x
    // = 167 and x = 833. The middle is then far from both handles, and a press there takes the
    // body. Its 50 pixels are worth 5000 ms whatever the zoom, as the overview spans the whole
    // media.
    const qint64 a = line.overviewX(line.viewStart);
    const qint64 b = line.overviewX(line.viewEnd);
    // Body: both ends move together by the dragged span.
    drag(&line, {int(a + b) / 2, 48}, {int(a + b) / 2 + 50, 48});
    EXPECT_EQ(line.viewStart, before.first + 5000);
    EXPECT_EQ(line.viewEnd, before.second + 5000);
    // Right handle pulled far left stops at 66 overview pixels.
    const qint64 right = line.overviewX(line.viewEnd);
    // The press is 5 pixels inside the edge, which still takes the handle and not the body.
    drag(&line, {int(right) - 5, 48}, {0, 48});
    EXPECT_EQ(line.viewEnd - line.viewStart, 6600);
    // Left handle pulled far right does the same; the end stays.
    wheel(&line, {500, 10}, -600);
    const qint64 end = line.viewEnd;
    const qint64 left = line.overviewX(line.viewStart);
    drag(&line, {int(left) + 5, 48}, {990, 48});
    EXPECT_EQ(line.viewEnd - line.viewStart, 6600);
    EXPECT_EQ(line.viewEnd, end);
}

TEST_F(TimelineFixture, SeeksFromTheRuler)
{
    int moved = 0;
    QObject::connect(&line, &TouchTimeLine::positionChanged, [&] { ++moved; });
    send(&line, QEvent::MouseButtonPress, {300, 10}, Qt::LeftButton, Qt::LeftButton,
         Qt::ControlModifier);
    send(&line, QEvent::MouseButtonPress, {400, 10}, Qt::RightButton, Qt::RightButton);
    // Control with the left button and a plain right press both seek at once, with no release
    // needed. The sync claim comes before the seek each time.
    EXPECT_EQ(movie.calls, (QStringList{"claim", "seek 30000", "claim", "seek 40000"}));
    EXPECT_EQ(moved, 2);
    movie.calls.clear();
    // Scrubbing seeks once the pointer rests for 60 ms.
    hover(&line, {100, 10}, Qt::ControlModifier | Qt::AltModifier);
    hover(&line, {200, 10}, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(movie.calls.contains(QStringLiteral("seek 20000")));
    // The 5000 is only the longest wait allowed. The second hover replaced the first before it was
    // due, so seek 10000 must not appear, and moved rises by one, not two.
    EXPECT_TRUE(kovra::test::waitFor([&] { return movie.calls.contains("seek 20000"); }, 5000));
    EXPECT_FALSE(movie.calls.contains(QStringLiteral("seek 10000")));
    EXPECT_EQ(moved, 3);
}

// In each row the interval is at most the span, so a view has room for a full step. The label
// flags follow the span and not the interval: 90000 ms steps by a whole minute and still shows
// seconds. Fractions come in from the 3000 ms row down.
TEST(TimelineTicks, StepTable)
{
    struct Case
    {
        qint64 span;
        qint64 interval;
        bool seconds, fractions;
    } cases[] = {
        {10 * 60000, 5 * 60000, false, false}, {4 * 3600000, 2 * 3600000, false, false},
        {3600000, 3600000, false, false},      {45 * 60000, 20 * 60000, false, false},
        {20 * 60000, 15 * 60000, false, false}, {3 * 60000, 2 * 60000, false, false},
        {90000, 60000, true, false},           {40000, 20000, true, false},
        {20000, 15000, true, false},           {10000, 10000, true, false},
        {3000, 2000, true, true},              {900, 400, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.span);
        const TouchTimeLine::TickStep step = TouchTimeLine::tickStep(c.span);
        EXPECT_EQ(step.interval, c.interval);
        EXPECT_EQ(step.seconds, c.seconds);
        EXPECT_EQ(step.fractions, c.fractions);
    }
    // 3725480 ms is 1 h, 2 min, 5 s and 480 ms. At 25 frames a second the rest is 480 * 25 / 1000
    // = 12 frames, the part after the slash.
    EXPECT_EQ(formatTimecode(3725480, 25, false, false), QStringLiteral("01:02"));
    EXPECT_EQ(formatTimecode(3725480, 25, true, false), QStringLiteral("01:02:05"));
    EXPECT_EQ(formatTimecode(3725480, 25, true, true), QStringLiteral("01:02:05/12"));
}

struct PopupFixture : ::testing::Test
{
    PopupFixture()
    {
        window.resize(1200, 600);
        window.show();
        popup = new TimeLineControlPopup(&window);
    }
    QWidget window;
    // Owned by window as its child. The movie member is destroyed before window, so the popup's
    // teardown cannot count on the movie being there.
    TimeLineControlPopup *popup;
    FakeMovie movie;
};

TEST_F(PopupFixture, TransportFollowsTheMovie)
{
    movie.start = 1000;
    movie.stop = 9000;
    movie.vol = 40;
    popup->attachMovie(&movie);
    EXPECT_EQ(popup->timeline->loopBegin, 1000);
    EXPECT_EQ(popup->timeline->loopEnd, 9000);
    EXPECT_TRUE(popup->timeline->selectionValid);
    EXPECT_TRUE(popup->volumeSlider->isEnabled());
    EXPECT_EQ(popup->volumeSlider->currentValue(), 40);

    popup->nextClicked();
    popup->prevClicked();
    movie.steps = false;
    movie.pos = 5000;
    popup->nextClicked();
    popup->prevClicked();
    // The first two clicks use frame steps. Once canStep is false the same buttons seek 1000 ms
    // either way, both from 5000 because the fake's seek does not move pos.
    EXPECT_EQ(movie.calls,
              (QStringList{"stepForward", "stepBackward", "seek 6000", "seek 4000"}));
    movie.calls.clear();

    popup->togglePlayClicked();
    EXPECT_TRUE(movie.playing);
    // The icon shows what the next click will do, so a playing movie has the pause picture.
    EXPECT_EQ(popup->playButton->normalIcon->name, QStringLiteral(":/img/images/pause.png"));
    popup->togglePlayClicked();
    EXPECT_EQ(popup->playButton->normalIcon->name, QStringLiteral(":/img/images/play.png"));

    movie.calls.clear();
    movie.pos = 7000;
    popup->beginLoopClicked();
    EXPECT_EQ(movie.start, 7000);
    popup->resetLoopClicked();
    EXPECT_EQ(movie.start, 0);
    // Reset writes the whole media as an explicit range, 0 to the duration, and does not go back
    // to the unset stop of -1.
    EXPECT_EQ(movie.stop, 100000);
    EXPECT_EQ(popup->timeline->loopEnd, 100000);

    // A drag on the time line writes the range back.
    emit popup->timeline->selectionChanged();
    // Only the last two entries are compared, since the loop buttons above have logged calls of
    // their own.
    EXPECT_EQ(movie.calls.mid(movie.calls.size() - 2), (QStringList{"start 0", "stop 100000"}));

    // The popup must let go of the movie on this signal. Later clicks then do nothing, though the
    // fake is still alive to log them.
    emit movie.removing();
    EXPECT_EQ(popup->attachedMovie(), nullptr);
    movie.calls.clear();
    popup->nextClicked();
    popup->togglePlayClicked();
    EXPECT_TRUE(movie.calls.isEmpty());
}

TEST_F(PopupFixture, AudioOnlyAndDeckClips)
{
    movie.video = false;
    movie.deck = true;
    movie.deckCurrent = false;
    popup->attachMovie(&movie);
    EXPECT_FALSE(popup->prevButton->isEnabled());
    EXPECT_FALSE(popup->nextButton->isEnabled());
    EXPECT_FALSE(popup->playButton->isEnabled());
    popup->beginClicked();
    // Going to the start still works while play and the step buttons are disabled, and the claim
    // comes first.
    EXPECT_EQ(movie.calls, (QStringList{"claim", "toStart"}));

    FakeMovie silent;
    silent.audio = false;
    silent.start = 2000; // stop -1: not set, the loop runs to the end
    popup->attachMovie(&silent);
    EXPECT_FALSE(popup->volumeSlider->isEnabled());
    // Without audio the slider shows 0, even though the fake's volume is 100.
    EXPECT_EQ(popup->volumeSlider->currentValue(), 0);
    EXPECT_TRUE(popup->playButton->isEnabled());
    EXPECT_EQ(popup->timeline->loopBegin, 2000);
    EXPECT_EQ(popup->timeline->loopEnd, 100000);

    auto *anchor = new QWidget(&window);
    anchor->setGeometry(1100, 100, 80, 30);
    anchor->show();
    popup->popupAt(anchor, true);
    EXPECT_TRUE(popup->isVisible());
    // The y value is the anchor's bottom(), which QRect defines as top + height - 1: 100 + 30 - 1
    // = 129. The x value lies far left of the anchor's 1100.
    EXPECT_EQ(popup->pos(), QPoint(400, 129));
    emit silent.timecodeChange(QStringLiteral("x"));
    // The signal's own text is not shown here. It only prompts the label to read decodingRate
    // again, rounded to one decimal and with a space in front.
    EXPECT_EQ(popup->fpsLabel->text(), QStringLiteral("Decode FPS: <b> 7.5</b>"));
}

} // namespace
