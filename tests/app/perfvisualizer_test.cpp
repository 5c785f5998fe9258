#include <gtest/gtest.h>
#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <climits>
#include <cmath>

#include "core/performancetimer.h"
#include "render/performancevisualizerform.h"
#include "core/workcontext.h"

using kovra::PerformanceTimer;

namespace {

struct AnalyserTest : ::testing::Test
{
    AnalyserTest()
        : context([](const QString &, const QVariant &fallback) { return fallback; })
        , form(nullptr, &context)
    {
        for (int i = 0; i < WorkContext::TimerCount; ++i)
            context.timer(WorkContext::TimerIndex(i))->setClock([this] { return now; });
        form.resize(800, 400);
    }
    // One measurement of `ms` milliseconds ending at `endMicros`.
    void measure(PerformanceTimer *t, qint64 endMicros, double ms)
    {
        now = endMicros - qint64(ms * 1000);
        t->start();
        now = endMicros;
        t->finish(20.0);
    }
    void check(int position)
    {
        form.timerList()->item(position)->setCheckState(Qt::Checked);
    }
    QImage grabGraph()
    {
        return form.graph()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QPushButton *button(const char *name) { return form.findChild<QPushButton *>(QLatin1String(name)); }

    qint64 now = 0;
    WorkContext context;
    PerformanceVisualizerForm form;
};

const QRgb kDeck1Decode = qRgb(0x66, 0xFF, 0x66);

} // namespace

// Bars are 2 pixels per millisecond high on a time axis of 1000 us per
// pixel; zooming in three times gives 421.875 us per pixel.
TEST_F(AnalyserTest, BarsAndZoom)
{
    PerformanceTimer *decode = context.timer(QStringLiteral("Deck 1 decode"));
    measure(decode, 1000000, 5.0);
    measure(decode, 1020000, 3.0);
    check(3);
    ASSERT_EQ(form.graph()->meters(), QList<PerformanceTimer *>{decode});

    QImage image = grabGraph();
    const int right = image.width() - 26;
    const int baseY = image.height() - 22 - 20;
    const int x = right - 20; // 20 ms before the newest sample
    EXPECT_EQ(image.pixel(x, baseY - 1), kDeck1Decode);
    EXPECT_EQ(image.pixel(x, baseY - 9), kDeck1Decode);
    // The top is the white change marker (the duration rose by 5 ms).
    EXPECT_EQ(image.pixel(x, baseY - 10), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(x - 5, baseY - 10), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(x, baseY - 11), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(x + 1, baseY - 5), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(right - 1, baseY - 5), qRgb(0, 0, 0)); // the newest bar lies under the frame

    for (int i = 0; i < 3; ++i)
        button("pushButtonTimeZoomIn")->click();
    EXPECT_DOUBLE_EQ(form.graph()->timeScale(), 421.875);
    image = grabGraph();
    const int zoomed = int(right - 20000 / 421.875);
    EXPECT_EQ(image.pixel(zoomed, baseY - 5), kDeck1Decode);
    for (int i = 0; i < 3; ++i)
        button("pushButtonTimeZoomOut")->click();
    EXPECT_NEAR(form.graph()->timeScale(), 1000.0, 1e-9);

    // Unchecked: only the background, the cursor line and the frame.
    form.timerList()->item(3)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(form.graph()->meters().isEmpty());
    image = grabGraph();
    EXPECT_EQ(image.pixel(x, baseY - 5), qRgb(0, 0, 0));
}

// A timer with no samples and no budget shows zeros, not 0/0 or 1000/0.
TEST_F(AnalyserTest, EmptyTimerCaption)
{
    const PerformanceTimer *empty = context.timer(QStringLiteral("Deck 2 present"));
    EXPECT_EQ(PerfomanceVisualizerCtrl::caption(*empty),
              QStringLiteral("Deck 2 present - Ticks per second: 0.0000 (target 0.00)  fluctuation average:0.00%  "
                             "max: 0.00%  min:0.00%"));
    PerformanceTimer *present = context.timer(QStringLiteral("Deck 1 present"));
    measure(present, 100000, 10.0); // +10 ms against nothing: +50 % of 20 ms
    measure(present, 200000, 6.0);  // -4 ms: 20 %
    EXPECT_EQ(PerfomanceVisualizerCtrl::caption(*present),
              QStringLiteral("Deck 1 present - Ticks per second: 0.0000 (target 50.00)  fluctuation average:35.00%  "
                             "max: 50.00%  min:-20.00%"));
    check(6);
    check(4);
    const QImage image = grabGraph(); // an empty timer draws its base line
    EXPECT_EQ(image.pixel(100, image.height() - 22 - 20), qRgb(0x66, 0xFF, 0xFF));
}

// "Freeze collecting" stops every shown timer from recording, until released.
TEST_F(AnalyserTest, FreezeCollecting)
{
    PerformanceTimer *clock = context.timer(QStringLiteral("Base clock"));
    measure(clock, 1000, 1.0);
    QPushButton *freeze = button("pushButton");
    freeze->click();
    EXPECT_TRUE(freeze->isChecked());
    measure(clock, 2000, 1.0);
    EXPECT_EQ(clock->samples().size(), 1);
    EXPECT_FALSE(context.timer(QStringLiteral("Deck 2 present"))->isEnabled());
    freeze->click();
    measure(clock, 3000, 1.0);
    EXPECT_EQ(clock->samples().size(), 2);
}

// A time span wider than 32 bits of microseconds saturates the scroll range.
TEST_F(AnalyserTest, ScrollRangeSaturates)
{
    PerformanceTimer *decode = context.timer(QStringLiteral("Deck 1 decode"));
    measure(decode, 1000, 1.0);
    measure(decode, 5000000000LL, 1.0);
    check(3);
    grabGraph();
    EXPECT_EQ(form.graph()->scrollBar()->maximum(), INT_MAX);
    EXPECT_EQ(form.graph()->scrollBar()->value(), INT_MAX);
    EXPECT_TRUE(form.graph()->followsLatest());

    // Dragging away from the end stops following; back at the end it follows again.
    QScrollBar *bar = form.graph()->scrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(1000);
    EXPECT_FALSE(form.graph()->followsLatest());
    bar->setSliderPosition(INT_MAX);
    bar->setSliderDown(false);
    EXPECT_TRUE(form.graph()->followsLatest());
}

// The refresh rate combo: "No update" stops the timer, a later choice
// restarts it at its interval.
TEST_F(AnalyserTest, RefreshRate)
{
    auto *rates = form.findChild<QComboBox *>(QStringLiteral("comboBox"));
    EXPECT_EQ(rates->currentText(), QStringLiteral("1 per second"));
    EXPECT_TRUE(form.refreshTimer()->isActive());
    EXPECT_EQ(form.refreshTimer()->interval(), 1000);
    rates->setCurrentIndex(0);
    EXPECT_FALSE(form.refreshTimer()->isActive());
    rates->setCurrentIndex(5);
    EXPECT_TRUE(form.refreshTimer()->isActive());
    EXPECT_EQ(form.refreshTimer()->interval(), 200);
}
