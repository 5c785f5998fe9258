/*
 * Declares a graph widget that plots timer samples and the window that selects timers and controls
 * it. The window owns the controls and passes timers to the graph, which keeps only pointers and
 * reads the samples while painting. Scale, scroll offset and newest timestamp together map a
 * sample's time to a pixel column.
 */
#pragma once
#include <QColor>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QVector>
#include <QWidget>

#include "core/performancetimer.h"

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollBar;
class QTimer;
class WorkContext;

// Bar graphs of the shown timers' recent durations on a common, scrollable
// and zoomable time axis, with a caption line per timer.
class PerfomanceVisualizerCtrl : public QWidget
{
    Q_OBJECT
public:
    explicit PerfomanceVisualizerCtrl(QWidget *parent = nullptr);

    // The pointer is kept without ownership and used at each paint, so the timer must stay alive
    // until it is removed.
    void addMeter(kovra::PerformanceTimer *timer, const QColor &colour);
    void removeMeter(kovra::PerformanceTimer *timer);
    QList<kovra::PerformanceTimer *> meters() const;

    double timeScale() const { return m_timeScale; }
    // The value divides times during painting and so must not be 0. No repaint is requested; the
    // caller does that.
    void setTimeScale(double microsPerPixel) { m_timeScale = microsPerPixel; }
    bool followsLatest() const { return m_followLatest; }
    QScrollBar *scrollBar() const { return m_scrollBar; }

    // Caption of one timer, as drawn above its band.
    static QString caption(const kovra::PerformanceTimer &timer);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sliderMoved(int value);
    void drawMeterGraph(QPainter &painter, const QVector<kovra::PerformanceSample> &samples, const QColor &colour,
                        int baseY, bool sparse);

    double m_timeScale = 1000;
    qint64 m_latestTimestamp = 0;
    // Microseconds from the newest sample back to the right edge of the view; 0 means following.
    qint64 m_scrollOffset = 0;
    QScrollBar *m_scrollBar = nullptr;
    bool m_followLatest = true;
    QPoint m_cursorPos;
    // In the order added, which is also the order of the bands from the bottom up.
    QList<QPair<kovra::PerformanceTimer *, QColor>> m_meters;
};

// The "Performance analyzer" window over seven of the work context's timers.
class PerformanceVisualizerForm : public QWidget
{
    Q_OBJECT
public:
    // The context may be null; the entries are then listed, but checking them shows no graph.
    PerformanceVisualizerForm(QWidget *parent, WorkContext *context);

    PerfomanceVisualizerCtrl *graph() const { return m_graph; }
    QListWidget *timerList() const { return m_list; }
    QTimer *refreshTimer() const { return m_refresh; }

private slots:
    void refreshData();
    void on_pushButtonTimeZoomIn_clicked();
    void on_pushButtonTimeZoomOut_clicked();
    void on_pushButton_toggled(bool checked);
    void on_comboBox_currentIndexChanged(int index);

private:
    void itemChanged(QListWidgetItem *item);

    PerfomanceVisualizerCtrl *m_graph = nullptr;
    WorkContext *m_context = nullptr;
    QTimer *m_refresh = nullptr;
    QList<PerfomanceVisualizerCtrl *> m_graphs;
    // Indexed like the list entries, with null for a missing timer.
    QList<kovra::PerformanceTimer *> m_timers;
    QListWidget *m_list = nullptr;
};
