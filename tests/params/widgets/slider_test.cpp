/*
 * Tests the Slider editor: dragging, the wheel, typing a value, and the step derived from its
 * range. While a drag lasts, the slider suspends the undo history through a pair of hooks, and a
 * fake history counts the nesting depth and the points made. Every suspend needs its resume, so
 * one test ends a drag in each of several ways that skip the normal release. The wheel and step
 * tests run over tables with sliders of their own.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "params/parameter.h"
#include "params/widgets/slider.h"

namespace {

// Stands in for the undo history: a point per change, none while suspended
// (the history drops those demands).
struct FakeHistory
{
    int points = 0;
    int depth = 0;
    FakeHistory()
    {
        // The first hook suspends and the second resumes, so `depth` above zero means a drag is
        // holding the history.
        Slider::setHistoryHooks({[this] { ++depth; }, [this] { --depth; }});
    }
    // The hooks are shared by all sliders and capture this object, so they must not outlive it.
    ~FakeHistory() { Slider::setHistoryHooks({}); }
    void changed()
    {
        // A change made while suspended leaves no point.
        if (depth == 0)
            ++points;
    }
};

struct SliderFixture : ::testing::Test
{
    void SetUp() override
    {
        param = std::make_unique<Parameter>(QStringLiteral("Level"), Parameter::TYPE_REAL, true,
                                            0.5, [this](const QVariant &) { history.changed(); });
        param->setMinimum(0.0);
        param->setMaximum(1.0);
        param->setValue(0.5);
        // Setting the start value may already have counted as a change, so the tests begin again
        // from zero.
        history.points = 0;
        slider = std::make_unique<Slider>(nullptr, param.get());
        slider->resize(200, 32);
        slider->show();
    }
    // Declared first and so destroyed last: a slider that dies during a drag still calls the
    // resume hook.
    FakeHistory history;
    std::unique_ptr<Parameter> param;
    std::unique_ptr<Slider> slider;
};

TEST_F(SliderFixture, DragMakesOneHistoryPointAndClamps)
{
    QTest::mousePress(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
    // The slider is 200 wide, so 300 and 400 lie beyond its end and the value must stop at the
    // maximum of 1.0.
    for (int x : {120, 180, 300, 400}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 16), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(slider.get(), &move);
    }
    EXPECT_EQ(history.depth, 1);
    QTest::mouseRelease(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 16));
    EXPECT_EQ(history.depth, 0);
    // The whole drag leaves exactly one point, because changes made while the history was
    // suspended added none.
    EXPECT_EQ(history.points, 1);
    EXPECT_DOUBLE_EQ(param->toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(slider->currentValue(), 1.0);
}

TEST_F(SliderFixture, LostReleaseNeverLeavesHistorySuspended)
{
    struct Case
    {
        const char *name;
        std::function<void(SliderFixture &)> lose;
    } cases[] = {
        {"move without button",
         [](SliderFixture &f) {
             // A move with no button held means the release went elsewhere, so the drag must end
             // here.
             QMouseEvent move(QEvent::MouseMove, QPointF(150, 16), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
             QCoreApplication::sendEvent(f.slider.get(), &move);
         }},
        {"hidden", [](SliderFixture &f) { f.slider->hide(); }},
        {"disabled", [](SliderFixture &f) { f.slider->setEnabled(false); }},
        {"destroyed", [](SliderFixture &f) { f.slider.reset(); }},
        {"parameter gone", [](SliderFixture &f) { f.slider->detach(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QTest::mousePress(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
        // Proves that the press did suspend the history; otherwise the zero expected below would
        // say nothing.
        ASSERT_EQ(history.depth, 1);
        c.lose(*this);
        EXPECT_EQ(history.depth, 0);
        // Null in the case that destroys the slider.
        if (slider)
            EXPECT_FALSE(slider->isDragging());
    }
}

TEST_F(SliderFixture, WheelAndKeyTable)
{
    // A delta of 120 is one notch. On a real range of 0 to 1 it moves 0.1, or 0.01 with Control,
    // and half a notch on 0 to 100 moves 5. On an integer range of 0 to 1000 a notch moves 10, or
    // 1 with Control, so -240 takes 500 to 498. Control together with Shift counts as no Control.
    struct Case
    {
        const char *name;
        bool integer;
        double min, max, start;
        int delta;
        Qt::KeyboardModifiers modifiers;
        double expected;
    } cases[] = {
        {"real notch up", false, 0, 1, 0.5, 120, Qt::NoModifier, 0.6},
        {"real notch down ctrl", false, 0, 1, 0.5, -120, Qt::ControlModifier, 0.49},
        {"real ctrl with shift is coarse", false, 0, 1, 0.5, 120,
         Qt::ControlModifier | Qt::ShiftModifier, 0.6},
        {"real clamps at top", false, 0, 1, 0.95, 120, Qt::NoModifier, 1.0},
        {"real half notch", false, 0, 100, 50, 60, Qt::NoModifier, 55},
        {"int notch", true, 0, 1000, 500, 120, Qt::NoModifier, 510},
        {"int ctrl", true, 0, 1000, 500, -240, Qt::ControlModifier, 498},
        {"int clamps at bottom", true, 0, 1000, 5, -120, Qt::NoModifier, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parameter p(QStringLiteral("W"), c.integer ? Parameter::TYPE_INT : Parameter::TYPE_REAL,
                    true, c.start, Parameter::ChangeCallback());
        p.setMinimum(c.min);
        p.setMaximum(c.max);
        // Integer parameters get a true int, so that the stored value has the type the parameter
        // declares.
        if (c.integer)
            p.setValue(int(c.start));
        else
            p.setValue(c.start);
        Slider s(nullptr, &p);
        s.integerMode = c.integer;
        s.resize(200, 32);
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, c.delta),
                          Qt::NoButton, c.modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&s, &wheel);
        EXPECT_NEAR(p.toDouble(), c.expected, 1e-5);
    }
}

TEST_F(SliderFixture, ValueEditorCommitsOnReturnAndEscapeReverts)
{
    QTest::mouseDClick(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
    // The double click's press starts and ends a drag of zero length.
    QTest::mouseRelease(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
    ASSERT_TRUE(slider->editor()->isVisible());
    slider->editor()->setValue(0.25);
    // Escape closes the editor and drops the typed 0.25, so slider and parameter both stay at 0.5.
    QTest::keyClick(slider->editor(), Qt::Key_Escape);
    EXPECT_FALSE(slider->editor()->isVisible());
    EXPECT_DOUBLE_EQ(slider->currentValue(), 0.5);
    EXPECT_DOUBLE_EQ(param->toDouble(), 0.5);

    QTest::mouseDClick(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
    QTest::mouseRelease(slider.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 16));
    slider->editor()->setValue(0.25);
    // Return commits the same entry that Escape discarded; the comparison allows for rounding on
    // the way.
    QTest::keyClick(slider->editor(), Qt::Key_Return);
    EXPECT_FALSE(slider->editor()->isVisible());
    EXPECT_NEAR(param->toDouble(), 0.25, 1e-6);
}

TEST(SliderStep, StepTable)
{
    // The step is about a thousandth of the range, as a power of ten: 100 gives 0.1 and 10000
    // gives 10. For 255 the result is 0.1, not 0.255.
    struct Case
    {
        bool integer;
        double min, max, step;
    } cases[] = {{false, 0, 1, 0.001}, {false, 0, 100, 0.1}, {false, 0, 255, 0.1},
                 {true, 0, 1000, 1},   {true, 0, 10000, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        // Works without a parameter, so the range comes only from the setters below. The mode is
        // set first, before the limits.
        Slider s(nullptr, nullptr, QStringLiteral("x"));
        s.integerMode = c.integer;
        s.setMinimum(c.min);
        s.setMaximum(c.max);
        EXPECT_DOUBLE_EQ(s.singleStep, c.step);
    }
}

} // namespace
