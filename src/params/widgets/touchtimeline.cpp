/*
 * Draws a media ruler above an overview bar and turns mouse input into seeks, loop edits and view
 * changes. The window from viewStart to viewEnd is the shared state: timeAt and xAt convert ruler
 * pixels through it, while spanAt and overviewX scale by the whole duration. A press records where
 * a drag starts, moves act on the part hovered before the press, and endDrag forgets it. Wheel
 * zooms and overview drags finish with updatePlayed, because playedRect is cached in pixels and
 * paintEvent only draws it.
 */
#include "params/widgets/touchtimeline.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cstdlib>

#include "app/style/theme.h"
#include "params/widgets/timelinemovie.h"

namespace {

constexpr int kRulerHeight = 35;
// The ruler takes y < 36 and the overview y > 36; row 36 is neither, so a press there starts no
// drag.
constexpr int kSplitY = 36;
constexpr int kMarkerReach = 9;
constexpr int kMinDrag = 16;
// A view of 66 pixels still leaves 14 for its body, as paintEvent reserves 26 at each side for a
// handle and its gap.
constexpr int kShortestView = 66; // overview pixels
constexpr int kScrubDelayMs = 60;

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;

} // namespace

TouchTimeLine::TouchTimeLine(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(62);
    setMaximumHeight(62);
    setContentsMargins(0, 0, 0, 0);
    // Without tracking, Qt reports moves only while a button is down, and the hover flags that a
    // drag relies on would not be set beforehand.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    applyTheme();
    rulerRect = QRectF(0, 0, width(), kRulerHeight);
    scrubTimer.setSingleShot(true);
    connect(&scrubTimer, &QTimer::timeout, this, [this] { seekTo(pendingSeek); });
    connect(kovra::COLORS::instance(), &kovra::COLORS::styleChanged, this, [this] {
        applyTheme();
        update();
    });
}

// The brushes and the pen are copies of theme colours, so a style change must refill them before
// the repaint.
void TouchTimeLine::applyTheme()
{
    using namespace kovra::theme;
    playedBrush = QBrush(Hovered);
    selectionBrush = QBrush(Selected);
    rulerBrush = QBrush(Control);
    labelPen = QPen(UIText, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Passing the current movie returns early and so keeps the zoom. The old connection must go first,
// or the removal of an earlier movie would clear the one now shown. If the duration is still 0
// here, viewEnd stays 0 and updatePlayed fills it in later.
void TouchTimeLine::setSource(TimelineMovie *movie)
{
    if (movie == source)
        return;
    if (m_removing)
        disconnect(m_removing);
    source = movie;
    if (movie) {
        viewStart = 0;
        viewEnd = movie->mediaDuration();
        m_removing = connect(movie, &TimelineMovie::removing, this, [this] { setSource(nullptr); });
    } else {
        playedRect = QRectF();
        update();
    }
}

// Keeps loopBegin <= loopEnd by swapping: a begin of 8000 with the end at 5000 gives 5000 to 8000.
// Like the other loop setters it repaints without emitting selectionChanged.
void TouchTimeLine::setLoopBegin(qint64 begin)
{
    loopBegin = begin;
    selectionValid = true;
    if (loopEnd < begin)
        std::swap(loopBegin, loopEnd);
    update();
}

void TouchTimeLine::setLoopEnd(qint64 end)
{
    loopEnd = end;
    selectionValid = true;
    if (end < loopBegin)
        std::swap(loopBegin, loopEnd);
    update();
}

void TouchTimeLine::setLoopRange(qint64 begin, qint64 end)
{
    loopBegin = qMin(begin, end);
    loopEnd = qMax(begin, end);
    selectionValid = true;
    update();
}

void TouchTimeLine::setLoopBeginHere()
{
    if (source)
        setLoopBegin(source->position());
}

void TouchTimeLine::setLoopEndHere()
{
    if (source)
        setLoopEnd(source->position());
}

qint64 TouchTimeLine::rulerWidth() const
{
    return qint64(rulerRect.width());
}

// Maps a ruler pixel to a time, counting viewEnd as part of the view, hence the + 1: with a view
// of 0 to 999 on 500 pixels, x = 250 gives 500. The result is not clamped, so an x outside the
// ruler gives a time outside the view. It is -1 without a source and 0 for a ruler without width.
qint64 TouchTimeLine::timeAt(qint64 x) const
{
    if (!source)
        return -1;
    const qint64 w = rulerWidth();
    return w == 0 ? 0 : viewStart + (viewEnd - viewStart + 1) * x / w;
}

// Inverse of timeAt up to integer rounding. Times outside the view give negative values or values
// past the ruler, so callers clip them.
qint64 TouchTimeLine::xAt(qint64 t) const
{
    if (!source)
        return -1;
    const qint64 span = viewEnd - viewStart + 1;
    return span == 0 ? 0 : (t - viewStart) * rulerWidth() / span;
}

// Converts a distance on the overview, not on the zoomed ruler: 66 pixels of a 660 pixel bar over
// 60000 ms are 6000 ms.
qint64 TouchTimeLine::spanAt(qint64 pixels) const
{
    if (!source)
        return -1;
    const qint64 w = rulerWidth();
    return w == 0 ? 0 : pixels * source->mediaDuration() / w;
}

qint64 TouchTimeLine::overviewX(qint64 t) const
{
    if (!source)
        return -1;
    const qint64 d = source->mediaDuration();
    return d == 0 ? 0 : t * rulerWidth() / d;
}

// Recomputes the cached played area; needed after a change of position, view or width. A position
// left of the view gives an empty rectangle, and one beyond its right end fills the ruler.
void TouchTimeLine::updatePlayed()
{
    if (!source)
        return;
    if (viewEnd == 0)
        viewEnd = source->mediaDuration();
    const qint64 p = xAt(source->position());
    playedRect = p >= 1 ? QRectF(0, 0, qMin(rulerWidth(), p), kRulerHeight) : QRectF();
    update();
}

void TouchTimeLine::resizeEvent(QResizeEvent *)
{
    // Has to be set before updatePlayed, which scales by the width of rulerRect.
    rulerRect = QRectF(0, 0, width(), kRulerHeight);
    updatePlayed();
}

void TouchTimeLine::seekTo(qint64 t)
{
    if (!source)
        return;
    source->claimSyncMaster();
    source->seek(t);
    emit positionChanged();
}

void TouchTimeLine::mousePressEvent(QMouseEvent *e)
{
    const bool inRuler = e->pos().y() < kSplitY;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // A right click or Ctrl with the left button seeks at once and returns before the drag fields
    // are touched, so the moves that follow cannot alter the loop.
    if (source && inRuler &&
        ((e->button() == Qt::LeftButton && ctrl) || e->button() == Qt::RightButton)) {
        seekTo(timeAt(e->pos().x()));
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    pressX = e->pos().x();
    pressY = e->pos().y();
    dragInOverview = e->pos().y() > kSplitY;
    dragInRuler = inRuler;
    // The drag measures from these values and not from the last move, so rounding errors do not
    // add up.
    viewStartAtPress = viewStart;
    viewEndAtPress = viewEnd;
    grabMouse();
    update();
}

void TouchTimeLine::mouseMoveEvent(QMouseEvent *e)
{
    const int x = e->pos().x();
    const int y = e->pos().y();
    pointerTime = timeAt(x);
    const Qt::KeyboardModifiers mods = e->modifiers();
    if (source && y < kSplitY && (mods & Qt::ControlModifier) && (mods & Qt::AltModifier)) {
        source->claimSyncMaster();
        pendingSeek = timeAt(x);
        // Each move restarts the single-shot timer, so the seek happens once the pointer has
        // rested for 60 ms instead of at each step.
        scrubTimer.start(kScrubDelayMs);
    }
    // Hover flags are worked out only while the left button is up. During a drag they stay frozen,
    // so the handle or marker that was caught stays caught even when the pointer runs off it.
    if (!(e->buttons() & Qt::LeftButton)) {
        leftHandleHovered = bodyHovered = rightHandleHovered = false;
        nearBegin = nearEnd = false;
        if (y > kSplitY) {
            const qint64 a = overviewX(viewStart);
            const qint64 b = overviewX(viewEnd);
            if (a < x && x < a + 22)
                leftHandleHovered = true;
            else if (b - 26 < x && x < b)
                rightHandleHovered = true;
            else if (a < x && x < b)
                bodyHovered = true;
        } else {
            nearBegin = std::llabs(x - xAt(loopBegin)) < kMarkerReach;
            nearEnd = std::llabs(x - xAt(loopEnd)) < kMarkerReach;
        }
    } else if (dragInRuler && source) {
        const QPointF moved = QPointF(x, y) - QPointF(pressX, pressY);
        // A new range needs 16 pixels of travel, so a slightly shaky click leaves the loop alone:
        // a move by (10, 12) is about 15.6 long and is ignored. A marker that was caught follows
        // at once.
        if (!nearBegin && !nearEnd && QLineF(QPointF(), moved).length() < kMinDrag)
            return;
        const qint64 b = timeAt(qint64(pressX));
        const qint64 c = pointerTime;
        selectionValid = true;
        if (b < c) {
            if (nearBegin) {
                loopBegin = c;
            } else {
                loopEnd = c;
                if (!nearEnd)
                    loopBegin = b;
            }
        } else if (nearBegin) {
            loopBegin = c;
        } else if (nearEnd) {
            loopEnd = c;
        } else {
            loopEnd = b;
            loopBegin = c;
        }
        if (loopBegin > loopEnd)
            std::swap(loopBegin, loopEnd);
        // The mouse is grabbed during a drag, so the pointer may lie outside the ruler and yield
        // times before 0 or after the end of the media.
        loopEnd = qMin(loopEnd, source->mediaDuration());
        loopBegin = qMax<qint64>(loopBegin, 0);
        emit selectionChanged();
    } else if (dragInOverview && source &&
               (leftHandleHovered || bodyHovered || rightHandleHovered)) {
        const qint64 d = qint64(pressX) - x;
        // Positive when the pointer went left. On a 660 pixel bar over 60000 ms, 11 pixels to the
        // right give d = -11 and a shift of -1000, which moves an edge 1000 ms later.
        const qint64 shift = d == 0 ? 0 : (d > 0 ? spanAt(d) : -spanAt(-d));
        const qint64 m = spanAt(kShortestView);
        if (leftHandleHovered || bodyHovered) {
            viewStart = qMax<qint64>(0, viewStartAtPress - shift);
            // The edge being dragged gives way, so the view does not get shorter than
            // kShortestView pixels on the overview.
            if (viewStart + m > viewEnd)
                viewStart = viewEnd - m;
            updatePlayed();
        }
        if (rightHandleHovered || bodyHovered) {
            viewEnd = qMin(viewEndAtPress - shift, source->mediaDuration());
            if (viewEnd - m < viewStart)
                viewEnd = viewStart + m;
            updatePlayed();
        }
    }
    update();
}

// Leaves nearBegin and nearEnd as they are, so a marker stays enlarged until the next move without
// the button; clearHover resets those two as well.
void TouchTimeLine::endDrag()
{
    dragInOverview = dragInRuler = false;
    leftHandleHovered = bodyHovered = rightHandleHovered = false;
    update();
}

void TouchTimeLine::clearHover()
{
    endDrag();
    nearBegin = nearEnd = false;
}

void TouchTimeLine::mouseReleaseEvent(QMouseEvent *)
{
    releaseMouse();
    endDrag();
}

void TouchTimeLine::focusOutEvent(QFocusEvent *)
{
    endDrag();
}

void TouchTimeLine::leaveEvent(QEvent *)
{
    endDrag();
}

// Zooms around the time under the pointer, a third of the span per wheel notch, then fits the
// window back into the media.
void TouchTimeLine::wheelEvent(QWheelEvent *e)
{
    if (!source)
        return;
    const qint64 duration = source->mediaDuration();
    pointerTime = timeAt(qint64(e->position().x()));
    if (viewEnd - viewStart <= 0) {
        // An empty view has no scale to zoom; start again from the whole media.
        viewStart = 0;
        viewEnd = duration;
        if (viewEnd - viewStart <= 0) {
            updatePlayed();
            return;
        }
    }
    const qint64 n = e->angleDelta().y() / 120;
    const qint64 span = viewEnd - viewStart;
    const qint64 c = n * span / 3;
    const double f = double(span - c) / double(span);
    const qint64 m = spanAt(kShortestView);
    // Three notches at once would shrink the span to 0 or less; this branch stops at the shortest
    // view and keeps viewStart.
    if (span - c < m) {
        viewEnd = viewStart + m;
    } else {
        // Scaling the distance to the pointer keeps its time at the same pixel. With a view of
        // 2000 to 6000, the pointer at 3000 and three notches out, f is 2 and the view becomes
        // 1000 to 9000: the pointer is a quarter of the way in both before and after.
        viewStart = pointerTime - qint64(double(pointerTime - viewStart) * f);
        viewEnd = viewStart + qint64(double(span) * f);
    }
    if (viewStart < 0 && viewEnd > duration) {
        viewStart = 0;
        viewEnd = duration;
    } else if (viewStart < 0) {
        // Slides the window instead of cutting it, so the zoom level survives at the edge: -500 to
        // 3500 becomes 0 to 4000. The branch below does the same at the end of the media.
        viewEnd = qMin(duration, viewEnd - viewStart);
        viewStart = 0;
    } else if (viewEnd > duration) {
        viewStart = qMax<qint64>(0, viewStart - (viewEnd - duration));
        viewEnd = duration;
    }
    updatePlayed();
}

// Picks a coarse interval so that few major labels share the ruler: a span of 45 s gets 20 s
// steps, one of 90 s gets whole minutes. The order of the tests matters, because m and s are
// remainders: s says something about the span only once the minute and hour cases have returned.
TouchTimeLine::TickStep TouchTimeLine::tickStep(qint64 span)
{
    const qint64 h = span / kHour;
    const qint64 m = span / kMinute % 60;
    const qint64 s = span / kSecond % 60;
    if (h >= 3)
        return {2 * kHour, false, false};
    if (span >= kHour)
        return {kHour, false, false};
    if (m > 30)
        return {20 * kMinute, false, false};
    if (m > 15)
        return {15 * kMinute, false, false};
    if (m > 5)
        return {5 * kMinute, false, false};
    if (m > 2)
        return {2 * kMinute, false, false};
    if (span >= kMinute)
        return {kMinute, true, false};
    if (s > 30)
        return {20 * kSecond, true, false};
    if (s > 16)
        return {15 * kSecond, true, false};
    if (s > 4)
        return {10 * kSecond, true, false};
    if (span > kSecond)
        return {2 * kSecond, true, true};
    return {400, true, true};
}

void TouchTimeLine::paintEvent(QPaintEvent *)
{
    using namespace kovra::theme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ControlDark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rulerBrush);
    painter.drawRect(rulerRect);
    painter.setBrush(playedBrush);
    painter.drawRect(playedRect);
    const qint64 w = rulerWidth();

    if (source && viewEnd > viewStart) {
        const TickStep step = tickStep(viewEnd - viewStart);
        const qint64 interval = step.interval;
        const double rate = source->frameRate();
        // Rounding down to a multiple of the interval keeps ticks on round times while the view
        // scrolls: a start of 7500 with steps of 2000 begins at 6000.
        const qint64 first = viewStart / interval * interval;
        const QFontMetrics normal(NormalFont);
        const QFontMetrics small(SmallFont);
        const QString sample = formatTimecode(first, rate, step.seconds, step.fractions);
        const int bigWidth = normal.horizontalAdvance(sample) + 2;
        const int smallWidth = small.horizontalAdvance(sample) + 4;
        for (qint64 t = first; t < viewEnd; t += interval) {
            qint64 x = xAt(t);
            // A tick just left of the ruler is still drawn when half of its label reaches into
            // view, so labels slide out instead of vanishing.
            if (-bigWidth / 2 < x && x < w) {
                painter.fillRect(QRectF(x - 1, 0, 4, 12), Selected);
                painter.setPen(labelPen);
                painter.setFont(NormalFont);
                painter.drawText(QRectF(x - bigWidth / 2.0, 15, bigWidth, 16), Qt::AlignCenter,
                                 formatTimecode(t, rate, step.seconds, false));
            }
            for (int k = 1; k <= 3; ++k) {
                // Three minor ticks divide the interval into quarters: a step of 2000 adds 500,
                // 1000 and 1500.
                const qint64 minor = t + interval * k / 4;
                if (minor >= viewEnd)
                    break;
                x = xAt(minor);
                if (-smallWidth / 2 < x && x < w) {
                    painter.fillRect(QRectF(x - 1, 0, 2, 8), Selected);
                    painter.setPen(labelPen);
                    painter.setFont(SmallFont);
                    painter.drawText(QRectF(x - smallWidth / 2.0, 9, smallWidth, 16),
                                     Qt::AlignCenter,
                                     formatTimecode(minor, rate, step.seconds, step.fractions));
                }
            }
        }
    }

    if (source && selectionValid) {
        const qint64 a = xAt(loopBegin);
        const qint64 b = xAt(loopEnd);
        // Either end of the loop may lie outside the view, so the bar is cut to the ruler; a flag
        // is drawn only when its own marker is inside.
        const qint64 left = qMax<qint64>(0, qMin(w, a));
        const qint64 right = qMax<qint64>(0, qMin(w, b));
        painter.fillRect(QRectF(left, 32, right - left, 3), Selected);
        auto flag = [&](qint64 x, bool near, int direction) {
            const int k = near ? 16 : 8;
            // The flags point towards each other, into the loop; the begin flag starts 2 pixels
            // further right to clear its line.
            const double base = direction > 0 ? x + 2 : x;
            QPainterPath path;
            path.moveTo(base, 32);
            path.lineTo(base, 32 - k);
            path.lineTo(base + direction * k, 32);
            path.closeSubpath();
            painter.fillPath(path, Selected);
            painter.setPen(QPen(Selected, near ? 4 : 2));
            painter.drawLine(QPointF(x, 0), QPointF(x, 33));
            painter.setPen(Qt::NoPen);
        };
        if (0 <= a && a < w)
            flag(a, nearBegin, 1);
        if (0 <= b && b < w)
            flag(b, nearEnd, -1);
    }

    painter.fillRect(QRect(0, kSplitY, width(), 24), palette().mid());
    if (source) {
        const qint64 a = overviewX(viewStart);
        const qint64 b = overviewX(viewEnd);
        const QRectF view(a, 37, b - a, 22);
        const QRectF leftHandle(view.left(), view.top(), 24, view.height());
        // A view narrower than 52 pixels has no room for a body, and its width must not become
        // negative.
        const QRectF body(view.left() + 26, view.top(), qMax(0.0, view.width() - 52),
                          view.height());
        const QRectF rightHandle(view.right() - 24, view.top(), 24, view.height());
        // Hovering the body lights all three parts, since dragging it moves both edges; a hovered
        // handle is painted over afterwards on its own.
        const QBrush look = bodyHovered ? playedBrush : rulerBrush;
        painter.fillRect(leftHandle, look);
        painter.fillRect(body, look);
        painter.fillRect(rightHandle, look);
        if (leftHandleHovered)
            painter.fillRect(leftHandle, playedBrush);
        if (rightHandleHovered)
            painter.fillRect(rightHandle, playedBrush);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Selected);
        const QPointF l[3] = {QPointF(a, 37), QPointF(a + 22, 59), QPointF(a, 59)};
        const QPointF r[3] = {QPointF(b - 22, 37), QPointF(b, 37), QPointF(b, 59)};
        painter.drawPolygon(l, 3);
        painter.drawPolygon(r, 3);
    }
}
