/*
 * Drives VSlider and Slider with synthetic wheel, key and mouse events and checks the bound
 * Parameter, the widget's own value and its change signal. The helpers deliver their events
 * synchronously through sendEvent, so a handler has finished before the next expectation is read.
 * A bound Parameter is declared before its slider and so outlives it. The last test also installs
 * the history hooks, which are static and shared by sliders, and replaces them with empty ones at
 * its end.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "params/parameter.h"
#include "params/widgets/slider.h"
#include "params/widgets/vslider.h"

namespace {

struct Range
{
    double min, max, start;
};

std::unique_ptr<Parameter> realParam(const Range &r)
{
    auto p = std::make_unique<Parameter>(QStringLiteral("Fader"), Parameter::TYPE_REAL, true,
                                         r.start, Parameter::ChangeCallback());
    p->setMinimum(r.min);
    p->setMaximum(r.max);
    // Set again once both limits are in place, so a test begins at start whatever constructing and
    // limiting did to the value, as with 100 in 0 to 255.
    p->setValue(r.start);
    return p;
}

void wheel(QWidget *w, int delta, Qt::KeyboardModifiers modifiers)
{
    // The delta is the angle in eighths of a degree, so 120 is one notch of a common wheel and
    // -240 is two notches down. The pixel delta stays null.
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                  modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// Sends the events straight to the widget, past the focus system. A slider without focus would
// otherwise never see the key, and the "ignored" cases would pass without testing its handler.
void key(QWidget *w, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The held buttons are passed explicitly, so a test can also send a move with none held, as
// happens after a release the widget never saw.
void move(QWidget *w, QPoint to, Qt::MouseButtons buttons)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(to), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

// The vertical slider steps by the range's step in every mode and keeps no
// keys (the key mapping gets them); the horizontal one's value editor steps
// by its single step on the arrow keys.
TEST(VSlider, WheelAndArrowKeyTable)
{
    // A plain notch moves a 0 to 1 range by 0.1 and a 0 to 255 range by 10, and Ctrl makes that
    // 0.01 and 1. So 0.5 with Ctrl gives 0.51, and 100 with Ctrl downwards gives 99.
    struct Case
    {
        const char *name;
        Range range;
        std::function<void(QWidget *)> input;
        double expected;
    } cases[] = {
        {"notch up", {0, 1, 0.5}, [](QWidget *w) { wheel(w, 120, Qt::NoModifier); }, 0.6},
        {"two notches down", {0, 1, 0.5}, [](QWidget *w) { wheel(w, -240, Qt::NoModifier); }, 0.3},
        {"ctrl notch", {0, 1, 0.5}, [](QWidget *w) { wheel(w, 120, Qt::ControlModifier); }, 0.51},
        {"ctrl with shift is coarse", {0, 1, 0.5},
         [](QWidget *w) { wheel(w, 120, Qt::ControlModifier | Qt::ShiftModifier); }, 0.6},
        {"clamps at top", {0, 1, 0.95}, [](QWidget *w) { wheel(w, 120, Qt::NoModifier); }, 1.0},
        {"clamps at bottom", {0, 1, 0.05}, [](QWidget *w) { wheel(w, -120, Qt::NoModifier); }, 0},
        // Integer mode (range >= 100) still steps by the range's step.
        {"wide range notch", {0, 255, 100}, [](QWidget *w) { wheel(w, 120, Qt::NoModifier); }, 110},
        {"wide range ctrl", {0, 255, 100}, [](QWidget *w) { wheel(w, -120, Qt::ControlModifier); }, 99},
        {"up arrow ignored", {0, 1, 0.5}, [](QWidget *w) { key(w, Qt::Key_Up); }, 0.5},
        {"down arrow ignored", {0, 1, 0.5}, [](QWidget *w) { key(w, Qt::Key_Down); }, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = realParam(c.range);
        VSlider s(nullptr, p.get());
        s.resize(24, 200);
        EXPECT_EQ(s.focusPolicy(), Qt::NoFocus);
        c.input(&s);
        EXPECT_NEAR(p->toDouble(), c.expected, 1e-5);
        EXPECT_NEAR(s.currentValue(), c.expected, 1e-5);
    }

    // One arrow press moves by a thousandth of the range: 0.001 for 0 to 1, and 0.1 for 0 to 100,
    // hence 50.1. The last row starts at the maximum and has to stay there.
    struct KeyCase
    {
        Range range;
        int key;
        double expected;
    } keys[] = {
        {{0, 1, 0.5}, Qt::Key_Up, 0.501},
        {{0, 1, 0.5}, Qt::Key_Down, 0.499},
        {{0, 100, 50}, Qt::Key_Up, 50.1},
        {{0, 1, 1}, Qt::Key_Up, 1},
    };
    for (const KeyCase &k : keys) {
        SCOPED_TRACE(k.key);
        auto p = realParam(k.range);
        Slider s(nullptr, p.get());
        s.resize(200, 32);
        // A child widget counts as visible only while its parent is shown, so the check on the
        // editor below depends on this.
        s.show();
        QTest::mouseDClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
        QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
        ASSERT_TRUE(s.editor()->isVisible());
        QTest::keyClick(s.editor(), Qt::Key(k.key));
        // The parameter is read only after Return, so the test leaves open whether the arrow key
        // alone already writes it.
        QTest::keyClick(s.editor(), Qt::Key_Return);
        EXPECT_NEAR(p->toDouble(), k.expected, 1e-5);
    }
}

TEST(VSlider, DragUpRaisesClampedAndUnrounded)
{
    auto p = realParam({0, 200, 100});
    VSlider s(nullptr, p.get());
    s.resize(24, 200);
    s.show();
    EXPECT_TRUE(s.integerMode);
    QSignalSpy changes(&s, &VSlider::value_change);
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, 100));
    move(&s, QPoint(12, 99), Qt::LeftButton); // +1 unit of a 200 px bar of 200 units
    EXPECT_NEAR(p->toDouble(), 101, 1e-4);
    move(&s, QPoint(12, 75), Qt::LeftButton);
    EXPECT_NEAR(p->toDouble(), 125, 1e-4);
    // 600 px above the press would mean 100 + 600 = 700, far past the maximum of 200.
    move(&s, QPoint(12, -500), Qt::LeftButton);
    EXPECT_NEAR(p->toDouble(), 200, 1e-4) << "limited to the maximum";
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, -500));
    EXPECT_FALSE(s.isDragging());
    EXPECT_NEAR(s.currentValue(), 200, 1e-4);
    // Each step of its own drag and the release announced once, none echoed.
    EXPECT_EQ(changes.count(), 4);

    // A move without the button means the release went elsewhere.
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, 100));
    move(&s, QPoint(12, 150), Qt::LeftButton);
    // The drag before went 50 px down from 200 to 150. Had this move to y 0 been applied too, the
    // value would have risen again, so 150 shows that it only ends the drag.
    move(&s, QPoint(12, 0), Qt::NoButton);
    EXPECT_FALSE(s.isDragging());
    EXPECT_NEAR(p->toDouble(), 150, 1e-4);
}

TEST(VSlider, OutsideChangeAnnouncedOnceAndRightClickResets)
{
    auto p = realParam({0, 1, 0.5});
    // Differs from both 0.5 and 0.75, so the reset can't be confused with a value set earlier.
    p->setDefaultValue(0.25);
    VSlider s(nullptr, p.get());
    s.resize(24, 200);
    QSignalSpy changes(&s, &VSlider::value_change);
    p->setValue(0.75);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FLOAT_EQ(s.currentValue(), 0.75f);
    p->setValue(0.75);
    EXPECT_EQ(changes.count(), 1) << "an unchanged value is not announced";
    QTest::mouseClick(&s, Qt::RightButton, Qt::NoModifier, QPoint(12, 100));
    EXPECT_DOUBLE_EQ(p->toDouble(), 0.25);
    EXPECT_EQ(changes.count(), 2) << "the reset arrives as an outside change";

    // Without a parameter there is no default to reset to, so neither the right click nor the
    // double click may change the value.
    VSlider free(nullptr, nullptr, QStringLiteral("Free"));
    free.setValue(0.4f);
    QSignalSpy freeChanges(&free, &VSlider::value_change);
    QTest::mouseClick(&free, Qt::RightButton, Qt::NoModifier, QPoint(12, 100));
    QTest::mouseDClick(&free, Qt::LeftButton, Qt::NoModifier, QPoint(12, 100));
    EXPECT_FLOAT_EQ(free.currentValue(), 0.4f);
}

TEST(VSlider, DragSuspendsHistoryUntilTheWriteOfTheRelease)
{
    int depth = 0;
    int written = 0;
    std::vector<int> depthAtWrite;
    // The first hook suspends the history and the second resumes it, so depth is above 0 while
    // suspended. The parameter's callback stores the depth at each write, which shows the order of
    // resuming and writing.
    Slider::setHistoryHooks({[&] { ++depth; }, [&] { --depth; }});
    Parameter p(QStringLiteral("Fader"), Parameter::TYPE_REAL, true, 0.5,
                [&](const QVariant &) {
                    ++written;
                    depthAtWrite.push_back(depth);
                });
    p.setMinimum(0.0);
    p.setMaximum(1.0);
    {
        VSlider s(nullptr, &p);
        s.resize(24, 100);
        s.show();
        QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, 50));
        EXPECT_EQ(depth, 1);
        move(&s, QPoint(12, 40), Qt::LeftButton);
        QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, 40));
        EXPECT_EQ(depth, 0);
        ASSERT_FALSE(depthAtWrite.empty());
        EXPECT_EQ(depthAtWrite.back(), 0) << "the release writes with the history running";
        // A drag whose release never comes ends with the widget.
        QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(12, 50));
        EXPECT_EQ(depth, 1);
    }
    EXPECT_EQ(depth, 0);
    // The hooks refer to locals of this test and would dangle once it returns.
    Slider::setHistoryHooks({});
}
