#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "params/parameter.h"
#include "sources/editor/imageparameterwidget.h"
#include "params/widgets/slider.h"
#include "params/widgets/vslider.h"
#include "project/historystack.h"

namespace {

void move(QWidget *w, QPoint to)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The project's side of the history: every change of the parameter demands
// a state, and each demanded state is the parameter's value. The clock
// moves a second per state so that no burst collapses them.
struct HistoryFixture : ::testing::Test
{
    void SetUp() override
    {
        installEditorWidgets();
        stack = std::make_unique<HistoryStack>(nullptr, [this] { return now; });
        param = std::make_unique<Parameter>(QStringLiteral("Level"), Parameter::TYPE_REAL, true,
                                            0.5, [this](const QVariant &v) {
                                                last = v.toDouble();
                                                HistoryStack::demandState();
                                            });
        param->setMinimum(0.0);
        param->setMaximum(1.0);
        QObject::connect(stack.get(), &HistoryStack::addStateDemand, [this] {
            now += 1000;
            stack->addState(QByteArray::number(last));
        });
        stack->addState("base");
    }
    void TearDown() override { Slider::setHistoryHooks({}); }

    qint64 now = 100000;
    double last = 0.5;
    std::unique_ptr<HistoryStack> stack;
    std::unique_ptr<Parameter> param;
};

} // namespace

TEST_F(HistoryFixture, SliderDragIsOneHistoryPointWithAClampedValue)
{
    Slider slider(nullptr, param.get());
    slider.resize(200, 32);
    slider.show();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
    EXPECT_TRUE(stack->isSuspended());
    for (int x : {120, 160, 250, 400})
        move(&slider, QPoint(x, 16));
    EXPECT_EQ(stack->count(), 1) << "no point while dragging";
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(400, 16));
    EXPECT_FALSE(stack->isSuspended());
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->stateAt(1), QByteArray("1"));
    EXPECT_DOUBLE_EQ(param->toDouble(), 1.0);

    // A wheel step outside a drag is a point of its own.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&slider, &wheel);
    EXPECT_EQ(stack->count(), 3);
}

TEST_F(HistoryFixture, VerticalDragIsOneHistoryPoint)
{
    VSlider slider(nullptr, param.get());
    slider.resize(24, 100);
    slider.show();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(12, 50));
    for (int y : {40, 30, -200})
        move(&slider, QPoint(12, y));
    EXPECT_TRUE(stack->isSuspended());
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(12, -200));
    EXPECT_FALSE(stack->isSuspended());
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->stateAt(1), QByteArray("1"));
}

TEST_F(HistoryFixture, LostReleaseOrReplacedStackNeverLeavesHistorySuspended)
{
    {
        Slider slider(nullptr, param.get());
        slider.resize(200, 32);
        slider.show();
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
        move(&slider, QPoint(150, 16));
        slider.hide();
        EXPECT_FALSE(stack->isSuspended());
        EXPECT_EQ(stack->count(), 2) << "the drag ended by the hide still makes its point";

        // A new project's stack during a drag: the old one is resumed, the
        // new one never suspended.
        slider.show();
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
        ASSERT_TRUE(stack->isSuspended());
        HistoryStack replacement(nullptr, [this] { return now; });
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
        EXPECT_FALSE(stack->isSuspended());
        EXPECT_FALSE(replacement.isSuspended());
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
        EXPECT_TRUE(replacement.isSuspended());
    }
    // The slider went with its drag open: the replacement (since gone) and
    // the original both run.
    EXPECT_FALSE(stack->isSuspended());
}
