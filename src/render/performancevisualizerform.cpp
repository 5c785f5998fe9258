/*
 * Draws the recent durations of selected timers as bar graphs and builds the window around them.
 * The window looks its timers up by name in the work context, and checking a list entry hands that
 * timer to the graph with its colour. Samples are not pushed to the graph: the refresh timer, zoom
 * buttons, mouse moves and scrolling only request a repaint, and painting pulls the samples. The
 * paint first settles the newest timestamp and the scroll range, then places the bars by them. One
 * index links the name table, the list entries and the timer list.
 */
#include "render/performancevisualizerform.h"

#include "core/workcontext.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

using kovra::PerformanceSample;
using kovra::PerformanceTimer;

namespace {

constexpr int kRightMargin = 26;
constexpr int kBottomMargin = 22;

struct ShownTimer
{
    const char *name;
    const char *colour;
};
// A row's position is also the list entry's user data and the index into m_timers, so rows may
// only be moved or added for all three together.
const ShownTimer kGraphTimers[] = {{"Base clock", "#FFAAAA"},     {"Finish render", "#FF6666"},
                                   {"Screen render", "#6666FF"},  {"Deck 1 decode", "#66FF66"},
                                   {"Deck 1 present", "#FFFF66"}, {"Deck 2 decode", "#FF66FF"},
                                   {"Deck 2 present", "#66FFFF"}};

// The combo box is filled in this order, so its index selects the row; an interval of 0 stops the
// timer.
const struct
{
    const char *text;
    int intervalMs;
} kRefreshRates[] = {{"No update", 0},     {"Every 5 second", 5000}, {"Every 2 second", 2000},
                     {"1 per second", 1000}, {"2 per second", 500},  {"5 per second", 200}};

// Starts from 0, so an empty list gives 0 and the result is never negative.
double largest(const QVector<double> &values)
{
    double m = 0;
    for (double v : values)
        m = qMax(m, v);
    return m;
}

// Mean of a list; 0 for an empty one rather than 0/0.
double mean(double sum, int count)
{
    return count > 0 ? sum / count : 0.0;
}

} // namespace

PerfomanceVisualizerCtrl::PerfomanceVisualizerCtrl(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(100);
    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    m_scrollBar->setRange(0, 0);
    layout->addWidget(m_scrollBar);
    // Without tracking, Qt reports moves only while a button is held, and the cursor line would
    // not follow the mouse.
    setMouseTracking(true);
    connect(m_scrollBar, &QScrollBar::sliderMoved, this, &PerfomanceVisualizerCtrl::sliderMoved);
}

// A timer already shown is left alone and keeps its first colour, so repeated change signals for a
// checked entry do not add a second band.
void PerfomanceVisualizerCtrl::addMeter(PerformanceTimer *timer, const QColor &colour)
{
    for (const auto &m : m_meters)
        if (m.first == timer)
            return;
    m_meters.append({timer, colour});
}

void PerfomanceVisualizerCtrl::removeMeter(PerformanceTimer *timer)
{
    // Runs backwards so that a removal does not shift entries still to be looked at.
    for (int i = m_meters.size() - 1; i >= 0; --i)
        if (m_meters[i].first == timer)
            m_meters.removeAt(i);
}

QList<PerformanceTimer *> PerfomanceVisualizerCtrl::meters() const
{
    QList<PerformanceTimer *> list;
    for (const auto &m : m_meters)
        list.append(m.first);
    return list;
}

void PerfomanceVisualizerCtrl::sliderMoved(int value)
{
    // The scroll range is the covered time in microseconds, so the distance from its end is how
    // far the view lies before the newest sample. With a maximum of 5000000 and a value of 4000000
    // the right edge shows the state one second earlier; at the very end the view follows new
    // samples again.
    m_scrollOffset = qint64(m_scrollBar->maximum()) - value;
    m_followLatest = m_scrollOffset == 0;
    update();
}

void PerfomanceVisualizerCtrl::mouseMoveEvent(QMouseEvent *event)
{
    m_cursorPos = event->pos();
    update();
}

QString PerfomanceVisualizerCtrl::caption(const PerformanceTimer &timer)
{
    const QVector<double> rising = timer.risingDeviations();
    const QVector<double> falling = timer.fallingDeviations();
    // Rising and falling deviations weigh the same however many there are of each: means of 2 and
    // 4 give 3.
    const double average = (mean(timer.risingSum(), rising.size()) + mean(timer.fallingSum(), falling.size())) * 0.5;
    const double budget = timer.budget();
    // The budget is in milliseconds per tick, so 20 gives a target of 50 per second; a zero or
    // non-finite budget shows 0.
    const double target = budget > 0 && std::isfinite(budget) ? 1000.0 / budget : 0.0;
    // Each arg() fills the lowest place marker left, so the name goes in last although it is
    // printed first; a percent sign and digit inside a name is then not taken for a marker. The
    // falling peak is shown with a minus sign, except that an empty list gives a plain 0.
    return QStringLiteral("%6 - Ticks per second: %1 (target %5)  fluctuation average:%2%  max: %3%  min:%4%")
        .arg(timer.rate(), 4, 'f', 4)
        .arg(average, 4, 'f', 2)
        .arg(largest(rising), 4, 'f', 2)
        .arg(falling.isEmpty() ? 0.0 : -largest(falling), 4, 'f', 2)
        .arg(target, 4, 'f', 2)
        .arg(timer.name());
}

void PerfomanceVisualizerCtrl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), QColor(0, 0, 0));
    painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(m_cursorPos.x(), 0, m_cursorPos.x(), h - kBottomMargin);

    const int n = m_meters.size();
    if (n > 0) {
        bool haveFirst = false;
        qint64 smallest = 0;
        // A first pass over the timers finds the common time range, since the bars of each band
        // are placed relative to the newest timestamp of them all. That timestamp is only ever
        // raised, so removing a timer does not move the axis back.
        for (const auto &m : m_meters) {
            const QVector<PerformanceSample> samples = m.first->samples();
            if (samples.isEmpty())
                continue;
            m_latestTimestamp = qMax(m_latestTimestamp, samples.last().time);
            if (!haveFirst || samples.first().time < smallest)
                smallest = samples.first().time;
            haveFirst = true;
        }
        if (haveFirst) {
            // A span beyond the scroll bar's 32-bit range saturates.
            const int span = int(qBound<qint64>(0, m_latestTimestamp - smallest, INT_MAX));
            // The maximum must grow before the value is set, as the scroll bar clamps values to
            // its range.
            if (m_scrollBar->maximum() != span) {
                m_scrollBar->setMaximum(span);
                if (m_followLatest)
                    m_scrollBar->setValue(span);
            }
        }
        int b = h - kBottomMargin;
        for (const auto &m : m_meters) {
            const QVector<PerformanceSample> samples = m.first->samples();
            drawMeterGraph(painter, samples, m.second, b - 20, m.first->rate() < 200);
            painter.setPen(QPen(m.second, 1, Qt::SolidLine));
            painter.drawText(8, b, caption(*m.first));
            b -= (h - kBottomMargin) / n;
        }
    }
    painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, w - kRightMargin, h - 18);
}

void PerfomanceVisualizerCtrl::drawMeterGraph(QPainter &painter, const QVector<PerformanceSample> &samples,
                                              const QColor &colour, int baseY, bool sparse)
{
    const int right = width() - kRightMargin;
    const qint64 e = m_latestTimestamp - m_scrollOffset;
    const QPen bar(colour, 1);
    const QPen change(Qt::white, 1);
    // Goes from the newest sample to the oldest, which lets the loop end at the first bar left of
    // the widget; this relies on the samples being in time order.
    for (int i = samples.size() - 1; i >= 0; --i) {
        const PerformanceSample &s = samples[i];
        // At 1000 microseconds per pixel, a sample 50000 before the right edge's time lands 50
        // pixels left of it.
        const int x = int(right - double(e - s.time) / m_timeScale);
        if (x < 0)
            break;
        // Samples newer than the right edge occur when the view is scrolled back, so they are
        // skipped and the search goes on to older ones.
        if (x > right)
            continue;
        // Two pixels per millisecond: 8 ms draws a bar 16 pixels high.
        const int barHeight = int(std::lround(s.durationMs * 2));
        painter.setPen(bar);
        painter.drawLine(x, baseY - barHeight, x, baseY);
        if (sparse) {
            // The change is converted to pixels on the time axis and drawn as a white line from
            // the bar's top, to the left when positive. At 1000 microseconds per pixel a change of
            // 5 ms gives -5; changes that round to 0 draw nothing.
            const int o = int(std::lround(-s.changeMs * 1000.0 / m_timeScale));
            if (o != 0) {
                painter.setPen(change);
                painter.drawLine(x + o, baseY - barHeight, x, baseY - barHeight);
            }
        }
    }
    painter.setPen(bar);
    painter.drawLine(0, baseY, right, baseY);
}

PerformanceVisualizerForm::PerformanceVisualizerForm(QWidget *parent, WorkContext *context)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("PerformanceVisualizerForm"));
    setWindowTitle(tr("Performance analyzer"));
    resize(1207, 493);
    auto *layout = new QVBoxLayout(this);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMaximumHeight(24);
    m_list->viewport()->setBackgroundRole(QPalette::Window);
    layout->addWidget(m_list);

    auto *bar = new QWidget(this);
    bar->setMaximumHeight(46);
    auto *row = new QHBoxLayout(bar);
    // The object name is what connectSlotsByName() matches against the on_<name>_<signal> slots,
    // so renaming a button here silently disconnects it.
    auto button = [&](const char *name, const QString &text) {
        auto *b = new QPushButton(text, bar);
        b->setObjectName(QLatin1String(name));
        b->setMinimumHeight(30);
        row->addWidget(b);
        return b;
    };
    button("pushButtonTimeZoomIn", tr("Time zoom in"));
    button("pushButtonTimeZoomOut", tr("Time zoom out"));
    row->addStretch();
    button("pushButton", tr("Freeze collecting"))->setCheckable(true);
    row->addStretch();
    auto *rates = new QComboBox(bar);
    rates->setObjectName(QStringLiteral("comboBox"));
    for (const auto &r : kRefreshRates)
        rates->addItem(tr(r.text));
    row->addWidget(rates);
    row->addStretch();
    layout->addWidget(bar);

    m_graph = new PerfomanceVisualizerCtrl(this);
    layout->addWidget(m_graph, 1);
    m_graphs.append(m_graph);

    int position = 0;
    for (const ShownTimer &t : kGraphTimers) {
        PerformanceTimer *timer = context ? context->timer(QString::fromLatin1(t.name)) : nullptr;
        // A null timer is appended too, to keep the indexes in step with the table.
        m_timers.append(timer);
        auto *item = new QListWidgetItem(QString::fromLatin1(t.name), m_list);
        item->setForeground(QColor(QLatin1String(t.colour)));
        item->setData(Qt::UserRole, position++);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Connected after the entries are filled in, because setting their data and check state would
    // already emit itemChanged.
    connect(m_list, &QListWidget::itemChanged, this, &PerformanceVisualizerForm::itemChanged);

    m_refresh = new QTimer(this);
    m_refresh->setInterval(1000);
    connect(m_refresh, &QTimer::timeout, this, &PerformanceVisualizerForm::refreshData);
    // Needs the named children to exist, and must follow the filling of the combo box: adding its
    // first item selects index 0, which would stop the timer. The index set next does reach the
    // slot and starts the refresh at once per second.
    QMetaObject::connectSlotsByName(this);
    rates->setCurrentIndex(3);
    m_refresh->start();
}

void PerformanceVisualizerForm::refreshData()
{
    if (!isVisible())
        return;
    for (PerfomanceVisualizerCtrl *g : m_graphs)
        g->update();
}

void PerformanceVisualizerForm::on_pushButtonTimeZoomIn_clicked()
{
    // Fewer microseconds per pixel, 1000 to 750 for one step. The right edge stays fixed in time,
    // and zooming out divides by the same factor, which undoes a step.
    m_graph->setTimeScale(m_graph->timeScale() * 0.75);
    m_graph->update();
}

void PerformanceVisualizerForm::on_pushButtonTimeZoomOut_clicked()
{
    m_graph->setTimeScale(m_graph->timeScale() / 0.75);
    m_graph->update();
}

void PerformanceVisualizerForm::on_pushButton_toggled(bool checked)
{
    // Freezing switches the timers themselves, whether or not they are checked in the list.
    for (PerformanceTimer *t : m_timers)
        if (t)
            t->setEnabled(!checked);
}

void PerformanceVisualizerForm::on_comboBox_currentIndexChanged(int index)
{
    if (index < 0 || index >= int(std::size(kRefreshRates)))
        return;
    const int interval = kRefreshRates[index].intervalMs;
    // Only the timed repaints stop; mouse moves, zooming and scrolling still redraw the graph.
    if (interval == 0) {
        m_refresh->stop();
        return;
    }
    m_refresh->setInterval(interval);
    m_refresh->start();
}

void PerformanceVisualizerForm::itemChanged(QListWidgetItem *item)
{
    const int position = item->data(Qt::UserRole).toInt();
    // value() yields null for an index out of range, so such an entry is treated like one without
    // a timer.
    PerformanceTimer *timer = m_timers.value(position);
    if (!timer)
        return;
    if (item->checkState() == Qt::Checked)
        m_graph->addMeter(timer, QColor(QLatin1String(kGraphTimers[position].colour)));
    else
        m_graph->removeMeter(timer);
    m_graph->update();
}
