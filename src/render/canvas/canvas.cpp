/*
 * Holds the editor's view of the project: the transform between map coordinates and widget pixels,
 * and a list of edit entries that caches the points and pixel geometry of the project's
 * primitives. Project signals arrive at the slots, which drop or keep the point refs, then rebuild
 * the entries at once or set m_entriesDirty. Point refs name an entry by its position in that
 * list, so changes to the list and to the refs have to go together. A change of input mode morphs
 * the entries over a series of timer ticks. While m_animating is set, the slots leave
 * m_entriesDirty alone, because the animation owns the positions.
 */
#include "render/canvas/canvas.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "render/areadestination.h"
#include "render/baserender.h"
#include "render/canvas/canvasgeometry.h"
#include "render/canvas/canvassources.h"
#include "render/canvas/glcanvas.h"
#include "render/canvas/screenwall.h"
#include "render/kovraopenglfunctions.h"
#include "core/workcontext.h"

#include <QHBoxLayout>
#include <QOpenGLFramebufferObject>
#include <QOpenGLTexture>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

using kovra::canvas::distanceToSegment;

namespace {

// The tolerance hides rounding noise, so a recomputed but equal offset does not count as a move.
bool offsetMoved(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) > 1e-12 || std::abs(a.y() - b.y()) > 1e-12;
}

// Steps length units along the line, without stopping at to: from (0, 0) towards (30, 40) by 10
// gives (6, 8), and by 100 gives (60, 80). Coinciding points have no direction, so from comes back
// unchanged instead of a division by zero.
QPointF towards(QPointF from, QPointF to, double length)
{
    const QPointF d = to - from;
    const double n = std::hypot(d.x(), d.y());
    return n > 0 ? from + d * (length / n) : from;
}

} // namespace

// Both the context and its project may be null. Without a project no signals are connected, and
// the methods that need one return early or use neutral values.
Canvas::Canvas(WorkContext *context, QWidget *parent)
    : QWidget(parent), m_context(context), m_project(context ? context->project() : nullptr), m_current(this),
      m_animStart(this), m_animEnd(this)
{
    m_current.snapper.setProject(m_project);
    // Single shot and restarted by each resizeEvent, so recenter() runs once, 150 ms after the
    // last size change, not on every step of a drag. The start below makes a first run that
    // records the initial rectangle.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(150);
    connect(m_resizeTimer, &QTimer::timeout, this, &Canvas::recenter);
    m_resizeTimer->start();

    m_guidePen = QPen(kovra::theme::UITextDimHalf, 0);
    static const char *const kCorners[4] = {":/img/cor_tl.png", ":/img/cor_tr.png", ":/img/cor_dr.png",
                                            ":/img/cor_dl.png"};
    for (int i = 0; i < 4; ++i)
        m_cornerImages[i] = QImage(QString::fromLatin1(kCorners[i]));

    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(30);
    connect(m_animationTimer, &QTimer::timeout, this, &Canvas::animationTimerTick);

    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setAutoFillBackground(false);
    // The main window becomes the filter of this widget, so its eventFilter() sees the canvas's
    // events before the canvas does.
    if (m_context && m_context->mainWindow())
        installEventFilter(m_context->mainWindow());
    grabGesture(Qt::PanGesture);
    grabGesture(Qt::PinchGesture);
    setStatusTip(tr("Mapping editor. Use the CTRL and ALT key to modify of the mouse behaviour. Mouse double "
                    "click for a slice selecting."));
    m_moveThrottle.start();
    // The corners are given as top left (0, 1) and bottom right (1, 0), so the rectangle has
    // height -1: map y grows upwards while widget y grows downwards.
    m_workZone = QRectF(QPointF(0, 1), QPointF(1, 0));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_topBar = new QWidget(this);
    m_topBar->setAutoFillBackground(true);
    m_topBar->setFixedHeight(24);
    m_topLayout = new QHBoxLayout(m_topBar);
    m_topLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_topBar);
    m_glCanvas = new GLCanvas(this);
    layout->addWidget(m_glCanvas);
    if (m_context) {
        m_context->setCanvas(this);
        m_context->setCanvasGLWidget(m_glCanvas);
    }

    if (m_project) {
        // Views follow the document one pass of the event loop later.
        const auto queued = Qt::QueuedConnection;
        connect(m_project, &Project::projectChanged, this, &Canvas::areasCountChanged, queued);
        connect(m_project, &Project::historyRestored, this, &Canvas::historyRestored, queued);
        connect(m_project, &Project::inputModeChanged, this, &Canvas::inputModeChanged, queued);
        connect(m_project, &Project::currentPrimitiveChanged, this, &Canvas::currentAreaChanged, queued);
        connect(m_project, &Project::editModeChanged, this, &Canvas::editModeChanged, queued);
        connect(m_project, &Project::targetSizeChanged, this, &Canvas::targetSizeChanged, queued);
        // Entries must never outlive their primitives, so these act at once.
        connect(m_project, &Project::projectClear, this, &Canvas::resetEditEntries);
        connect(m_project, &Project::deletingElement, this, &Canvas::forgetElement);
        // The connections above are queued and only report later changes, so the present mode is
        // applied by hand. There are no entries to morph yet, which makes this call build them
        // directly.
        inputModeChanged(m_project->inputMode());
    }
    if (!m_selectionLock)
        clearRefs(m_current.selected);
    clearRefs(m_current.picked);
    restartCurrentPoint();
    m_entriesDirty = true;
    update();
    currentAreaChanged();
}

Canvas::~Canvas()
{
    // The framebuffer object and the texture release GL objects when deleted, which needs their
    // context current. The GL widget therefore has to outlive them and is deleted further down.
    if (m_glCanvas && m_glContext && (m_blendingFBO || m_background))
        m_glCanvas->makeCurrent();
    delete m_blendingFBO;
    delete m_background;
    delete m_render;
    if (m_context) {
        // Each registration is withdrawn only while it still points at this canvas's object, so a
        // canvas that has registered itself since keeps its own. This comes before the deletes
        // below so that the context is not left with dangling pointers.
        if (m_context->canvas() == this)
            m_context->setCanvas(nullptr);
        if (m_context->canvasGLWidget() == m_glCanvas)
            m_context->setCanvasGLWidget(nullptr);
        if (m_context->glFunctions() == m_gl)
            m_context->setGLFunctions(nullptr);
        if (m_glContext && m_context->sharedContext() == m_glContext)
            m_context->setSharedContext(nullptr);
    }
    delete m_gl;
    delete m_glCanvas;
    m_glCanvas = nullptr;
    m_current.deleteEntries();
}

// ---- view transform ----

void Canvas::setViewTransform(double xScale, double yScale, QPointF offset)
{
    m_xScale = xScale;
    m_yScale = yScale;
    // The scales are stored first because setOffset() emits movedWorkZone(), and a directly
    // connected slot would otherwise read the new offset with the old scales.
    setOffset(offset);
    recomputeEntryGeometry();
}

// Emits only on a real move. The entries' cached pixel geometry is not touched here, so callers
// recompute it or mark the entries dirty.
void Canvas::setOffset(QPointF offset)
{
    if (!offsetMoved(offset, m_offset))
        return;
    m_offset = offset;
    emit movedWorkZone();
}

QPointF Canvas::mapToView(QPointF map) const
{
    // With scales 800 and -600 and offset (100, 700), map (0.5, 0) lands on pixel (500, 700) and
    // (0.5, 1) on (500, 100). The negative vertical scale is what turns the y axis over.
    return QPointF(map.x() * m_xScale + m_offset.x(), map.y() * m_yScale + m_offset.y());
}

void Canvas::mapToView(QVector<QPointF> &points) const
{
    for (QPointF &p : points)
        p = mapToView(p);
}

QPointF Canvas::mapFromView(QPointF view) const
{
    // The inverse of mapToView(). An axis whose scale is still 0 gives 0 instead of dividing by
    // it.
    return QPointF(m_xScale != 0 ? (view.x() - m_offset.x()) / m_xScale : 0,
                   m_yScale != 0 ? (view.y() - m_offset.y()) / m_yScale : 0);
}

bool Canvas::inputMap() const
{
    return m_project && m_project->inputMode();
}

void Canvas::setHandlesVisible(bool on)
{
    m_handlesVisible = on;
    update();
}

// ---- zoom and fit ----

double Canvas::workZoneAspect() const
{
    if (!m_project)
        return 1.0;
    // A ratio of 0 stands for an unknown size and makes the code below fall through: first the
    // frame of the current slice's source, in input mode only, then the output size, then 1. The
    // result is therefore above zero, and callers divide by it.
    const auto aspectOf = [](QSize s) { return s.width() > 0 && s.height() > 0 ? double(s.width()) / s.height() : 0.0; };
    const double output = aspectOf(m_project->targetSize());
    Element *current = m_project->currentElement();
    if (m_project->inputMode() && current && current->isKind(KindSlice)) {
        // A movie that has not loaded yet has no frame size.
        const CanvasSources &sources = kovra::canvasSources();
        const AreaSource *source = static_cast<Area *>(current)->source();
        const double frame = sources.ownFrameSize ? aspectOf(sources.ownFrameSize(m_context, source)) : 0;
        if (frame > 0)
            return frame;
    }
    return output > 0 ? output : 1.0;
}

void Canvas::zoom(double step, bool aroundCursor, bool stepIsFactor)
{
    const int w = m_glCanvas->width();
    const int h = m_glCanvas->height();
    // The anchor is in different spaces in the two cases. Around the cursor, m_pointer is already
    // a map position and the anchor is its pixel; otherwise the anchor is the map position under
    // the widget's centre. Both are taken with the old scales, before these change.
    QPointF anchor;
    if (aroundCursor)
        anchor = mapToView(m_pointer);
    else
        anchor = mapFromView(QPointF(w / 2, h / 2));
    // A plain step is an exponent, so steps add up and cancel out: 2 magnifies by 1.69, and -2
    // undoes it.
    const double factor = stepIsFactor ? step : std::pow(1.3, step);
    if (m_lockAspect) {
        // For a widget 800 pixels wide the unit square stays between 266 and 51200 pixels wide.
        // The vertical scale is derived from the clamped value, so the aspect also holds at the
        // limits.
        m_xScale = qBound(double(w / 3), m_xScale * factor, double(w * 64));
        m_yScale = -(m_xScale / workZoneAspect());
    } else {
        m_xScale *= factor;
        m_yScale *= factor;
        // Without the lock there is only a lower limit. Reaching it resets both axes to half the
        // widget, which also drops any stretch between them.
        if (m_xScale < w / 2) {
            m_xScale = w / 2;
            m_yScale = -(h / 2);
        }
    }
    // Solves the transform for the offset that puts the anchored point back on its pixel under the
    // new scales.
    QPointF offset;
    if (aroundCursor)
        offset = anchor - QPointF(m_pointer.x() * m_xScale, m_pointer.y() * m_yScale);
    else
        offset = QPointF(w / 2, h / 2) - QPointF(anchor.x() * m_xScale, anchor.y() * m_yScale);
    setOffset(offset);
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::zoomToRect(const QRectF &rect, int marginPercent)
{
    const int w = m_glCanvas->width();
    const int h = m_glCanvas->height();
    // A margin of -1 means a fixed 22 pixels; other values are a percentage of the shorter side,
    // so 10 in a 1000 x 600 widget gives 60.
    const int m = marginPercent == -1 ? 22 : int(std::min(w, h) * marginPercent / 100.0);
    // A widget smaller than its margins (not laid out yet) or an empty
    // rectangle would give a zero or mirrored scale.
    if (w - 2 * m <= 0 || h - 2 * m <= 0)
        return;
    QPointF offset;
    if (m_lockAspect) {
        if (rect.width() == 0 || rect.height() == 0)
            return;
        // Fits by the tighter side and centres along the other. For the unit rectangle at 16:9 in
        // 1000 x 600 with 22 pixel margins, the room is 956 x 556 (1.72). The target 1.78 is
        // wider, so the height shrinks to 537.75 and the top moves down from 22 to about 31.1.
        const double target = workZoneAspect() * std::abs(rect.width() / rect.height());
        double left = m, top = m;
        double aw = w - 2 * m, ah = h - 2 * m;
        if (target > aw / ah) {
            const double nh = aw / target;
            top += (ah - nh) / 2;
            ah = nh;
        } else {
            const double nw = ah * target;
            left += (aw - nw) / 2;
            aw = nw;
        }
        m_xScale = aw / rect.width();
        m_yScale = -(ah / rect.height());
        offset = QPointF(left - rect.x() * m_xScale, (top + ah) - ((1 - rect.y()) * m_yScale + ah));
    } else {
        // Without the aspect lock rect plays no part: the unit square is stretched over everything
        // inside the margins.
        m_xScale = w - 2 * m;
        m_yScale = -(h - 2 * m);
        offset = QPointF(m, h - m);
    }
    setOffset(offset);
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::fitAll()
{
    zoomToRect(QRectF(0, 0, 1, 1), kDefaultMargin);
}

void Canvas::syncVerticalScale()
{
    const double target = -(m_xScale / workZoneAspect());
    if (std::abs(m_yScale - target) <= 1e-6)
        return;
    const double change = target - m_yScale;
    // Going from -600 to -500 is a change of 100, so an offset of 700 becomes 650, and map y 0.5
    // stays on pixel 400 (700 - 300 and 650 - 250).
    m_yScale = target;
    // The work zone's vertical middle stays on its pixel.
    setOffset(QPointF(m_offset.x(), m_offset.y() - change / 2));
    if (!m_animating)
        m_entriesDirty = true;
}

void Canvas::recenter()
{
    const QRect now = rect();
    // The first run has nothing to compare with: it takes the present rectangle, moves by zero and
    // only records it. Later runs shift the view by half the growth, so widening from 800 to 1000
    // moves it 100 pixels right at unchanged scales.
    if (m_lastRect.isNull())
        m_lastRect = now;
    const QPointF delta = QRectF(now).center() - QRectF(m_lastRect).center();
    setOffset(m_offset + delta);
    m_lastRect = now;
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_resizeTimer->start();
}

void Canvas::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Until the first paint, each show fits the view again, since the size known earlier may not
    // be the laid-out one. After that the user's zoom survives hiding and showing.
    if (m_firstPaintPending) {
        fitAll();
        if (m_context)
            m_context->updateCanvas();
    }
}

// ---- edit entries ----

int Canvas::entryIndexOf(int elementId) const
{
    for (int i = 0; i < m_current.entries.size(); ++i) {
        const MapPrimitive *p = m_current.entries[i]->primitive;
        if (p && p->id() == elementId)
            return i;
    }
    return -1;
}

void Canvas::clearEditEntries()
{
    m_current.deleteEntries();
    m_current.snapper.rebuild();
}

void Canvas::clearRefs(QList<PointRef *> &refs)
{
    qDeleteAll(refs);
    refs.clear();
}

void Canvas::resetEditEntries()
{
    // The refs are dropped together with the entries because they hold list positions, which would
    // point at other primitives after the next build.
    clearEditEntries();
    clearRefs(m_current.picked);
    clearRefs(m_current.selected);
    m_current.currentPoint = PointRef{0, false, 0};
    rebuildPointIndex();
    rebuildPointHash();
    m_entriesDirty = true;
}

void Canvas::forgetElement(int id)
{
    // The animation sets keep entries too; none may point at a dead element.
    for (EditSet *set : {&m_current, &m_animStart, &m_animEnd})
        for (CacheItem *e : set->entries)
            if (e->primitive && e->primitive->id() == id) {
                // The entry is emptied but stays in its list: point refs and the pairing of the
                // animation sets go by position, and removing it would shift everything behind it.
                e->primitive = nullptr;
                e->drawable = false;
                e->editable = false;
            }
    if (!m_animating)
        m_entriesDirty = true;
}

// Gives null unless the current destination is an active multi-display one, in which case its
// screen corners serve as snap targets.
ScreenWall *Canvas::activeWall() const
{
    AreaDestination *d = m_context ? m_context->currentDestination() : nullptr;
    if (!d || d->type() != AreaDestination::TypeMultiDisplay || !d->isActive())
        return nullptr;
    return dynamic_cast<ScreenWall *>(d);
}

void Canvas::rebuildEditEntries(bool input)
{
    clearEditEntries();
    if (ScreenWall *wall = activeWall()) {
        const QMap<QString, QRectF> zones = wall->screenLayout();
        for (const QRectF &r : zones) {
            m_current.snapper.targetPoints.insert(r.topLeft());
            m_current.snapper.targetPoints.insert(r.topRight());
            m_current.snapper.targetPoints.insert(r.bottomLeft());
            m_current.snapper.targetPoints.insert(r.bottomRight());
        }
    }
    if (!m_project) {
        m_entriesDirty = false;
        return;
    }
    const QList<MapPrimitive *> primitives = m_project->primitives(false);
    Element *current = m_project->currentElement();
    // Only primitives with the same parent as the current element become editable. With nothing
    // selected the parent is taken as -1.
    const int parentId = current ? current->parentId() : -1;
    // Must run before the polygons are read below, or the entries would cache outdated positions.
    m_project->updatePrimitivesGeometry();
    for (MapPrimitive *p : primitives) {
        auto *e = new CacheItem;
        e->primitive = p;
        e->cornerCount = p->cornerCount();
        e->points.reserve(e->cornerCount + 50);
        e->points.resize(e->cornerCount);
        e->editable = (input ? p->isEditableInInput() : p->isEditableInOutput()) && p->parentId() == parentId;
        e->acceptsMasks = input ? p->acceptsMasksInInput() : p->acceptsMasksInOutput();
        const bool hidden = kovra::canvas::hiddenInEditor(p);
        e->shownInInput = !hidden && !p->isKind(KindSensor) && p->matchesCurrentSource();
        e->shownInOutput = !hidden;
        // Appended before the drawable test, so undrawable primitives also hold a place and the
        // list keeps the order of primitives.
        m_current.entries.append(e);
        if (!p->isDrawable()) {
            e->drawable = false;
            continue;
        }
        e->drawable = true;
        const QPolygonF polygon = input ? p->inputPolygon() : p->outputPolygon();
        // The polygon's size replaces the corner count read earlier. Corners fill the first
        // cornerCount places and mask contour points follow them, an order that
        // restartCurrentPoint() and the corner loops depend on.
        e->cornerCount = polygon.size();
        e->points.clear();
        for (int i = 0; i < polygon.size(); ++i) {
            ControlPoint c;
            c.position = polygon[i];
            c.index = i;
            e->points.append(c);
        }
        if (p->isKind(KindSlice)) {
            auto *area = static_cast<Area *>(p);
            const QList<PrimitiveContour *> &contours = input ? area->mappedInputMasks() : area->mappedOutputMasks();
            for (int n = 0; n < contours.size(); ++n) {
                const PrimitiveContour *contour = contours[n];
                for (int k = 0; k < contour->size() && k < contour->indices.size(); ++k) {
                    // Contour points with a negative index get no control point, so a point's
                    // place in the list can differ from its index in the contour.
                    if (contour->indices[k] < 0)
                        continue;
                    ControlPoint c;
                    c.kind = ControlPoint::ContourPoint;
                    c.position = contour->at(k);
                    c.index = contour->indices[k];
                    c.contour = n;
                    e->points.append(c);
                }
            }
        }
        computeEntryGeometry(e);
    }
    // New entries start without flags; these two calls put the picked and selected marks back from
    // the refs that are still held.
    rebuildPointIndex();
    rebuildPointHash();
    m_entriesDirty = false;
}

bool Canvas::entriesOutOfDate() const
{
    // During the mode switch the entries hold in-between positions on purpose, so a comparison
    // would report a difference on nearly every tick.
    if (!m_project || m_animating)
        return false;
    const bool input = inputMap();
    // Group children go through their parents' frames and back: allow for
    // the rounding of that round trip, far below a pixel.
    constexpr double kTolerance = 1e-6;
    for (const CacheItem *e : m_current.entries) {
        if (!e->primitive || !e->drawable)
            continue;
        const QPolygonF polygon = input ? e->primitive->inputPolygon() : e->primitive->outputPolygon();
        if (polygon.size() != e->cornerCount || e->points.size() < e->cornerCount)
            return true;
        for (int i = 0; i < e->cornerCount; ++i) {
            const QPointF d = e->points[i].position + e->points[i].dragOffset - polygon[i];
            if (std::abs(d.x()) > kTolerance || std::abs(d.y()) > kTolerance)
                return true;
        }
    }
    return false;
}

void Canvas::computeEntryGeometry(CacheItem *e) const
{
    // Corners beyond the fourth are left out, since the two stub lines of a corner are stored four
    // places apart.
    const int n = qMin(e->cornerCount, qMin(4, e->points.size()));
    QPointF sum;
    for (int i = 0; i < n; ++i) {
        e->corners[i] = mapToView(e->points[i].position + e->points[i].dragOffset);
        sum += e->corners[i];
    }
    e->centerGrip = n > 0 ? sum / n : QPointF();
    double shortest = 1e9;
    if (n >= 2)
        for (int i = 0; i < n; ++i) {
            const QPointF d = e->corners[(i + 1) % n] - e->corners[i];
            shortest = std::min(shortest, std::hypot(d.x(), d.y()));
        }
    // A triangle takes a third of its shortest side. Other shapes take half the distance from
    // centre to nearest edge, but at least 10 pixels: a square of 100 gives 25, while one of 400
    // gives 100 and is cut to 80 below.
    double radius;
    if (n == 3) {
        radius = shortest / 3;
    } else {
        double nearest = 1e9;
        for (int i = 0; i < n; ++i)
            nearest = std::min(nearest, distanceToSegment(e->centerGrip, e->corners[i], e->corners[(i + 1) % n]));
        radius = std::max(nearest / 2, 10.0);
    }
    e->centerGripRadius = std::min(radius, 80.0);
    for (int i = 0; i < n; ++i) {
        const QPointF prev = e->corners[(i + n - 1) % n];
        const QPointF next = e->corners[(i + 1) % n];
        // Stubs of 60 pixels run from each corner, towards the previous corner in slot i and the
        // next in slot i + 4. Adding n before the modulo keeps the index of corner 0's predecessor
        // from going negative.
        e->cornerLines[i] = QLineF(e->corners[i], towards(e->corners[i], prev, 60));
        e->cornerLines[i + 4] = QLineF(e->corners[i], towards(e->corners[i], next, 60));
    }
}

void Canvas::recomputeEntryGeometry()
{
    for (CacheItem *e : m_current.entries)
        if (e->drawable)
            computeEntryGeometry(e);
}

// The picked list is the source and the flags in the points are derived from it, so this has to
// run after each change to the list or the entries. Refs that are out of range are skipped, not
// removed.
void Canvas::rebuildPointIndex()
{
    for (CacheItem *e : m_current.entries)
        for (ControlPoint &c : e->points) {
            c.picked = false;
            c.edgePicked = false;
        }
    m_current.clearPickedCache();
    int stored = 0;
    for (const PointRef *r : m_current.picked) {
        if (r->entry < 0 || r->entry >= m_current.entries.size())
            continue;
        CacheItem *e = m_current.entries[r->entry];
        if (r->index < 0 || r->index >= e->points.size())
            continue;
        // Only the first ten picked points are stored by element id and reported as highlights;
        // the flags below are set for all valid ones.
        if (stored < 10 && e->primitive) {
            m_current.pickedIds[stored] = e->primitive->id();
            m_current.pickedIndices[stored] = r->index;
            ++stored;
        }
        e->points[r->index].picked = true;
        e->points[r->index].edgePicked = r->edge;
    }
    QVector<QPair<int, int>> highlighted;
    for (int i = 0; i < stored; ++i)
        highlighted.append({m_current.pickedIds[i], m_current.pickedIndices[i]});
    // Emitted only when the set differs from the last one sent, as this runs on every rebuild of
    // the entries.
    if (m_context && highlighted != m_highlighted) {
        m_highlighted = highlighted;
        emit m_context->canvasHighlightsChanged(highlighted);
    }
}

// Does for the selected list what rebuildPointIndex() does for the picked one, and also collects
// the point positions afresh, without their drag offsets.
void Canvas::rebuildPointHash()
{
    m_current.pointPositions.clear();
    for (CacheItem *e : m_current.entries)
        for (ControlPoint &c : e->points) {
            c.selected = false;
            m_current.pointPositions.insert(c.position);
        }
    for (const PointRef *r : m_current.selected) {
        if (r->entry < 0 || r->entry >= m_current.entries.size())
            continue;
        CacheItem *e = m_current.entries[r->entry];
        if (r->index >= 0 && r->index < e->points.size())
            e->points[r->index].selected = true;
    }
}

void Canvas::restartCurrentPoint()
{
    m_current.currentPoint = PointRef{0, false, 0};
    Element *current = m_project ? m_project->currentElement() : nullptr;
    const int i = current ? entryIndexOf(current->id()) : -1;
    if (i >= 0) {
        const int mode = m_project->editMode();
        if (mode == 0) {
            m_current.currentPoint = PointRef{i, false, 0};
            m_selectableKinds = 1;
        } else if (mode == 1) {
            m_selectableKinds = 6;
            if (current->isKind(KindSlice)) {
                auto *area = static_cast<Area *>(current);
                const bool contours = inputMap() ? !area->mappedInputMasks().isEmpty()
                                                 : !area->mappedOutputMasks().isEmpty();
                // Index cornerCount is the first place after the corners, where contour points
                // begin. A slice without contours keeps the default ref set at the top.
                if (contours)
                    m_current.currentPoint = PointRef{i, false, m_current.entries[i]->cornerCount};
            }
        }
    }
    emit focusChanged();
}

QRectF Canvas::primitiveBoundingRect(MapPrimitive *primitive) const
{
    if (!primitive)
        return QRectF();
    return (inputMap() ? primitive->inputPolygon() : primitive->outputPolygon()).boundingRect();
}

void Canvas::updateElementSelection()
{
    Element *current = m_project ? m_project->currentElement() : nullptr;
    for (CacheItem *e : m_current.entries) {
        if (!e->primitive)
            continue;
        // An element counts as selected when it is the current one or when all its corners are
        // selected; one without corners can only be the former. selectedChanged() is emitted just
        // for elements whose state flips.
        bool all = e->cornerCount > 0;
        for (int i = 0; i < e->cornerCount && i < e->points.size(); ++i)
            all = all && e->points[i].selected;
        const bool selected = e->primitive == current || all;
        if (e->primitive->isSelected() != selected) {
            e->primitive->setSelected(selected);
            emit e->primitive->selectedChanged();
        }
    }
    emit selectionChanged();
}

// ---- slots ----

void Canvas::areasCountChanged()
{
    if (!m_animating)
        m_entriesDirty = true;
    if (!m_project)
        return;
    Element *current = m_project->currentElement();
    if (current || m_animating) {
        // Also during the map switch: the animation then morphs only the
        // entries that still match.
        clearRefs(m_current.selected);
        rebuildPointHash();
        rebuildEditEntries(m_project->inputMode());
        if (current) {
            updateElementSelection();
            if (current->isKind(KindPrimitive)) {
                // The position is looked up again because the rebuild above replaced the list.
                const int i = entryIndexOf(current->id());
                if (i >= 0)
                    m_current.currentPoint = PointRef{i, false, 0};
            }
        }
    }
}

void Canvas::currentAreaChanged()
{
    if (!m_project)
        return;
    if (m_animating) {
        // The switch animation owns the entries until it ends.
        update();
        return;
    }
    m_entriesDirty = true;
    rebuildEditEntries(m_project->inputMode());
    restartCurrentPoint();
    Element *current = m_project->currentElement();
    const int parentId = current ? current->parentId() : -1;
    // A selection survives a move between elements of the same parent. Entering another group
    // drops it unless the selection is locked, since other primitives are editable there.
    if (parentId == m_editedGroup) {
        updateElementSelection();
    } else {
        m_editedGroup = parentId;
        if (!m_selectionLock) {
            clearRefs(m_current.selected);
            rebuildPointHash();
            updateElementSelection();
        }
    }
    update();
}

void Canvas::editModeChanged(int)
{
    if (!m_selectionLock) {
        clearRefs(m_current.selected);
        rebuildPointHash();
        updateElementSelection();
    }
    clearRefs(m_current.picked);
    rebuildPointIndex();
    restartCurrentPoint();
    if (!m_animating)
        m_entriesDirty = true;
    update();
}

void Canvas::historyRestored()
{
    m_current.deleteEntries();
    clearRefs(m_current.picked);
    // With the entries gone, any ref still held fails the range check, so the index and hash can
    // be rebuilt before the selection is cleared.
    rebuildPointIndex();
    m_current.currentPoint = PointRef{0, false, 0};
    rebuildPointHash();
    clearRefs(m_current.selected);
    rebuildPointHash();
    m_entriesDirty = true;
    if (m_project)
        rebuildEditEntries(m_project->inputMode());
    updateElementSelection();
}

void Canvas::inputModeChanged(bool)
{
    if (!m_project)
        return;
    if (m_project->editMode() == 1)
        m_selectionLock = false;
    if (!m_selectionLock) {
        clearRefs(m_current.selected);
        rebuildPointHash();
    }
    // Without entries, with animation suppressed or before the first paint the switch is
    // immediate. A running animation is stopped first, or its next tick would overwrite the
    // rebuilt positions.
    if (m_current.entries.isEmpty() || m_animationSuppressed || m_firstPaintPending) {
        if (m_animating) {
            m_animationTimer->stop();
            m_animating = false;
        }
        rebuildEditEntries(m_project->inputMode());
        update();
    } else {
        startModeSwitchAnimation();
    }
    restartCurrentPoint();
    rebuildZoomBar();
}

void Canvas::startModeSwitchAnimation()
{
    if (m_firstPaintPending || !m_project)
        return;
    const bool input = m_project->inputMode();
    m_animating = true;
    // The order matters, as each rebuild deletes the entries in m_current. What is shown now
    // becomes the start, even in the middle of an earlier switch. The new mode's entries become
    // the end, and a set in the old mode is left in m_current for the ticks to move.
    m_animStart.copyEntriesFrom(m_current);
    rebuildEditEntries(input);
    m_animEnd.copyEntriesFrom(m_current);
    rebuildEditEntries(!input);
    m_animationElapsed = 0;
    m_animationTimer->start(30);
}

void Canvas::animationTimerTick()
{
    // Time is counted in nominal steps of 30 ms, not read from a clock. Ten ticks run t from 0 to
    // 0.9 and the eleventh ends the switch. At 150 ms t is 0.5, so a corner going from 0.2 to 0.6
    // is at 0.4.
    const double t = m_animationElapsed / 300.0;
    if (t < 1.0) {
        const int n = std::min({m_animStart.entries.size(), m_animEnd.entries.size(), m_current.entries.size()});
        for (int i = 0; i < n; ++i) {
            const CacheItem *a = m_animStart.entries[i];
            const CacheItem *b = m_animEnd.entries[i];
            CacheItem *c = m_current.entries[i];
            // After a project change mid-switch the sets may no longer line up.
            if (!c->primitive || a->primitive != c->primitive || b->primitive != c->primitive)
                continue;
            // The end entry's corner count is among the limits, so contour points stay put until
            // the switch is over.
            const int corners = std::min({a->points.size(), b->points.size(), c->points.size(), b->cornerCount});
            for (int j = 0; j < corners; ++j)
                c->points[j].position = a->points[j].position + (b->points[j].position - a->points[j].position) * t;
            if (c->drawable)
                computeEntryGeometry(c);
        }
        m_animationElapsed += 30;
    } else {
        m_animationTimer->stop();
        m_animStart.deleteEntries();
        m_animEnd.deleteEntries();
        m_animating = false;
        // The ticks stop at t = 0.9 and worked on entries of the old mode, so the final state
        // comes from a fresh build. The current point is chosen after it because it refers to the
        // new list.
        if (m_project)
            rebuildEditEntries(m_project->inputMode());
        restartCurrentPoint();
    }
    if (m_context)
        m_context->updateCanvas();
}

// Only marks the entries; refresh() also calls updateCanvas().
void Canvas::setFullRedraw()
{
    if (!m_animating)
        m_entriesDirty = true;
}

void Canvas::refresh()
{
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}

void Canvas::targetSizeChanged()
{
    // Fitted first because the work zone's aspect can follow the target size.
    fitAll();
    if (!m_firstPaintPending)
        initFBO();
    rebuildZoomBar();
    if (!m_animating)
        m_entriesDirty = true;
    if (m_context)
        m_context->updateCanvas();
}
