#include <gtest/gtest.h>

#include <QLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/doublevslider.h"
#include "params/widgets/vslider.h"

namespace {

std::unique_ptr<Parameter> unitParam(const char *name, double start)
{
    auto p = std::make_unique<Parameter>(QString::fromLatin1(name), Parameter::TYPE_REAL, true,
                                         start, Parameter::ChangeCallback());
    p->setMinimum(0.0);
    p->setMaximum(1.0);
    p->setValue(start);
    return p;
}

void mouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A shown double slider of a given width on a host window, both sliders
// without parameters unless the case gives some.
struct DoubleFixture
{
    explicit DoubleFixture(int width, Parameter *first = nullptr, Parameter *second = nullptr)
        : slider(&host, first, second, QStringLiteral("Volume"), QStringLiteral("Level"))
        , lockSpy(&slider, &DoubleVSlider::lockChanged)
        , secondSpy(slider.secondSlider, &VSlider::value_change)
    {
        host.resize(400, 300);
        slider.setGeometry(0, 0, width, 200);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        settle();
    }
    void settle()
    {
        slider.layout()->activate();
        QCoreApplication::processEvents();
    }
    // Drags the first slider up by a quarter of its height, without release.
    void dragFirst()
    {
        VSlider *s = slider.firstSlider;
        const QPoint from(s->width() / 2, s->height() / 2);
        mouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(s, QEvent::MouseMove, from - QPoint(0, s->height() / 4), Qt::NoButton,
              Qt::LeftButton);
    }
    void releaseFirst()
    {
        VSlider *s = slider.firstSlider;
        mouse(s, QEvent::MouseButtonRelease, QPoint(s->width() / 2, s->height() / 4),
              Qt::LeftButton, Qt::NoButton);
    }
    QWidget host;
    DoubleVSlider slider;
    QSignalSpy lockSpy;
    QSignalSpy secondSpy;
};

} // namespace

// Unlocked the two sliders share the width less the spacing; locked the
// first one takes all of it, also after a resize.
TEST(DoubleVSlider, WidthsTable)
{
    struct Case
    {
        const char *what;
        int width;
        bool locked;
        int resizeTo; // 0 = no resize after the lock
        int firstWidth;
        int secondWidth; // -1 = hidden
    } cases[] = {
        {"unlocked 66", 66, false, 0, 32, 32},
        {"locked 66", 66, true, 0, 66, -1},
        {"unlocked odd width", 67, false, 0, 32, 32},
        {"locked then wider", 66, true, 100, 100, -1},
        {"unlocked then wider", 66, false, 100, 49, 49},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleFixture f(c.width);
        f.slider.setLocked(c.locked);
        if (c.resizeTo)
            f.slider.resize(c.resizeTo, 200);
        f.settle();
        EXPECT_EQ(f.slider.firstSlider->width(), c.firstWidth);
        EXPECT_EQ(f.slider.secondSlider->isVisible(), c.secondWidth >= 0);
        if (c.secondWidth >= 0) {
            EXPECT_EQ(f.slider.secondSlider->width(), c.secondWidth);
        }
    }
}

TEST(DoubleVSlider, UnlockingGivesBackTheSecondSlider)
{
    DoubleFixture f(66);
    f.slider.setLocked(true);
    f.settle();
    f.slider.setLocked(false);
    f.settle();
    EXPECT_TRUE(f.slider.secondSlider->isVisible());
    EXPECT_EQ(f.slider.firstSlider->width(), 32);
    EXPECT_EQ(f.slider.secondSlider->width(), 32);
    EXPECT_EQ(f.slider.lockButton->height(), 32);
}

TEST(DoubleVSlider, LockChangesOnceAndTheButtonShowsIt)
{
    DoubleFixture f(66);
    EXPECT_FALSE(f.slider.isLocked());
    EXPECT_TRUE(f.slider.lockButton->isCheckable());
    EXPECT_FALSE(f.slider.lockButton->isPushed());

    f.slider.setLocked(true);
    f.slider.setLocked(true);
    EXPECT_EQ(f.lockSpy.count(), 1);
    EXPECT_TRUE(f.slider.isLocked());
    EXPECT_TRUE(f.slider.lockButton->isPushed());

    f.slider.setLocked(false);
    EXPECT_EQ(f.lockSpy.count(), 2);
    EXPECT_FALSE(f.slider.lockButton->isPushed());

    // The button locks and unlocks, each click one change.
    QTest::mouseClick(f.slider.lockButton, Qt::LeftButton);
    EXPECT_TRUE(f.slider.isLocked());
    EXPECT_TRUE(f.slider.lockButton->isPushed());
    EXPECT_EQ(f.lockSpy.count(), 3);
    QTest::mouseClick(f.slider.lockButton, Qt::LeftButton);
    EXPECT_FALSE(f.slider.isLocked());
    EXPECT_FALSE(f.slider.lockButton->isPushed());
    EXPECT_EQ(f.lockSpy.count(), 4);
    EXPECT_TRUE(f.slider.secondSlider->isVisible());
}

TEST(DoubleVSlider, LockedTheSecondFollowsTheFirst)
{
    auto volume = unitParam("Volume", 0.2);
    auto level = unitParam("Level", 0.7);
    DoubleFixture f(66, volume.get(), level.get());

    // Locking copies nothing by itself.
    f.slider.setLocked(true);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->currentValue(), 0.7f);
    EXPECT_EQ(f.secondSpy.count(), 0);

    // A drag in progress counts: the second slider shows value plus delta.
    f.dragFirst();
    const float dragged = f.slider.firstSlider->currentValue();
    EXPECT_GT(dragged, 0.3f);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->value, dragged);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->dragDelta, 0.f);
    EXPECT_EQ(f.secondSpy.count(), 1);
    f.releaseFirst();
    EXPECT_FLOAT_EQ(float(volume->toDouble()), dragged);
    // The release writes the same value again: the second one stays quiet.
    EXPECT_EQ(f.secondSpy.count(), 1);
    // Only the listeners of the second slider see it; its parameter keeps its value.
    EXPECT_DOUBLE_EQ(level->toDouble(), 0.7);

    // Changes from the first parameter follow too.
    volume->setValue(0.9);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->currentValue(), 0.9f);
    EXPECT_EQ(f.secondSpy.count(), 2);
}

TEST(DoubleVSlider, UnlockedTheSlidersAreApart)
{
    auto volume = unitParam("Volume", 0.2);
    DoubleFixture f(66, volume.get(), nullptr);
    volume->setValue(0.5);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->currentValue(), 0.f);

    // Lock and unlock again: the link is cut, and locking once more links once.
    f.slider.setLocked(true);
    f.slider.setLocked(false);
    volume->setValue(0.6);
    f.dragFirst();
    f.releaseFirst();
    EXPECT_FLOAT_EQ(f.slider.secondSlider->currentValue(), 0.f);
    EXPECT_EQ(f.secondSpy.count(), 0);

    f.slider.setLocked(true);
    volume->setValue(0.4);
    EXPECT_EQ(f.secondSpy.count(), 1);
}

TEST(DoubleVSlider, AFirstValueTheSecondShowsEmitsNothing)
{
    DoubleFixture f(66);
    f.slider.setLocked(true);
    VSlider *first = f.slider.firstSlider;
    f.slider.secondSlider->setValue(0.25f);
    first->setValue(0.25f);
    emit first->value_change(first);
    EXPECT_EQ(f.secondSpy.count(), 0);

    first->setValue(0.5f);
    emit first->value_change(first);
    EXPECT_EQ(f.secondSpy.count(), 1);
    EXPECT_FLOAT_EQ(f.slider.secondSlider->currentValue(), 0.5f);
}
