/*
 * Declares the timeline with its state in public fields, in two coordinate systems: the ruler
 * shows the window from viewStart to viewEnd, the overview the whole media. The loop range is kept
 * in media time and converted to pixels when painted, so zooming does not touch it.
 */
#pragma once
#include <QBrush>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include "params/widgets/timelinemovie.h"

// Ruler with the played part and the loop range, above an overview bar with
// a movable, resizable view window. Times in ms.
class TouchTimeLine : public QWidget
{
    Q_OBJECT
public:
    explicit TouchTimeLine(QWidget *parent = nullptr);

    void setSource(TimelineMovie *movie);
    TimelineMovie *currentSource() const { return source; }
    void setLoopBeginHere();
    void setLoopEndHere();
    void setLoopBegin(qint64 begin);
    void setLoopEnd(qint64 end);
    // Both ends at once, in ascending order.
    void setLoopRange(qint64 begin, qint64 end);

    qint64 timeAt(qint64 x) const;
    qint64 xAt(qint64 t) const;
    qint64 spanAt(qint64 pixels) const;
    qint64 overviewX(qint64 t) const;
    void updatePlayed();
    void clearHover();

    // The ruler's major interval for a visible span, and which label fields
    // it shows.
    struct TickStep
    {
        qint64 interval;
        bool seconds;
        bool fractions;
    };
    static TickStep tickStep(qint64 span);

    QPointer<TimelineMovie> source;
    QTimer scrubTimer;
    // Target of the delayed seek; later moves overwrite it until scrubTimer fires.
    qint64 pendingSeek = 0;
    QBrush playedBrush;
    QBrush selectionBrush;
    QBrush rulerBrush;
    QPen labelPen;
    QRectF rulerRect;
    QRectF playedRect;
    bool dragInOverview = false;
    bool dragInRuler = false;
    // Set while hovering and kept during a drag, where they decide which end of the loop moves.
    bool nearBegin = false;
    bool nearEnd = false;
    double pressX = 0;
    double pressY = 0;
    // False until a loop is first set; until then paintEvent draws no range, since 0 to 0 is only
    // the initial value.
    bool selectionValid = false;
    qint64 loopBegin = 0;
    qint64 loopEnd = 0;
    qint64 pointerTime = 0;
    bool leftHandleHovered = false;
    bool bodyHovered = false;
    qint64 viewStart = 0;
    qint64 viewStartAtPress = 0;
    bool rightHandleHovered = false;
    qint64 viewEnd = 0;
    qint64 viewEndAtPress = 0;

signals:
    // Emitted by ruler drags only, not by the loop setters.
    void selectionChanged();
    void positionChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyTheme();
    void seekTo(qint64 t);
    void endDrag();
    qint64 rulerWidth() const;
    // Kept so that setSource can cut the tie to the previous movie.
    QMetaObject::Connection m_removing;
};
