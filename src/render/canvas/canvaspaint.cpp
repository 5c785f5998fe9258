// The canvas's drawing routines: work zone, entries, handles, labels, guides.
#include "render/canvas/canvas.h"

#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/maskbase.h"
#include "geometry/sensormarkers.h"
#include "project/project.h"
#include "render/baserender.h"
#include "geometry/slicesource.h"
#include "render/canvas/centergrip.h"
#include "render/canvas/glcanvas.h"
#include "render/canvas/screenwall.h"
#include "render/kovraopenglfunctions.h"
#include "render/texturedraw.h"
#include "core/workcontext.h"

#include <QOpenGLTexture>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "render/canvas/nativepainting.h"

using namespace kovra;

namespace {

// Colours for the mask point handles in DrawItemGrip: penA rings a picked point, penB any other,
// and brush fills a selected one.
struct HandleStyle
{
    QPen penA;
    QPen penB;
    QBrush brush;
};

// Made from the theme of the first paint and kept for the process.
const HandleStyle &handleStyle()
{
    static const HandleStyle style{QPen(theme::Selected, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
                                   QPen(theme::Activepoint, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
                                   QBrush(theme::ActivepointHalf)};
    return style;
}

// The colour is taken by value, so changing its alpha leaves the caller's theme colour as it was.
QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

} // namespace

// The first test matters when nothing is current: an entry without a primitive would otherwise
// compare equal to a null current element.
bool Canvas::isCurrent(const CacheItem *entry) const
{
    return entry->primitive && m_project && entry->primitive == m_project->currentElement();
}

// Draws a closed outline with raw GL, so it needs native painting to be active and must not be
// called between glBegin and glEnd. Texturing is left off, and the colour goes back to white so
// that later textured draws are not tinted. An empty list changes no state.
void Canvas::drawLineLoop(const QVector<QPointF> &points, float grey)
{
    if (points.isEmpty())
        return;
    m_gl->glDisable(GL_TEXTURE_2D);
    m_gl->glColor4f(grey, grey, grey, 1);
    // GL line widths count physical pixels, so a ratio of 2 gives a width of 2 and the line looks
    // as thick as on a plain screen.
    m_gl->glLineWidth(GLfloat(m_glCanvas->devicePixelRatioF()));
    m_gl->glBegin(GL_LINE_LOOP);
    for (const QPointF &p : points)
        m_gl->glVertex2d(p.x(), p.y());
    m_gl->glEnd();
    m_gl->glColor4f(1, 1, 1, 1);
}

// Expects a painter whose transform maps the unit square onto the work zone. The selection frame
// goes down first as a full rectangle, and the background painted over it leaves just a 4 pixel
// rim showing.
void Canvas::paintWorkZone(QPainter &painter)
{
    const QRectF zone(m_offset, QSizeF(m_xScale, m_yScale));
    if (inputMap() && !m_animating) {
        painter.save();
        painter.resetTransform();
        // The scales may be negative, and growing an unnormalised rectangle would shrink it. A
        // zone starting at y 500 with height -300 becomes 200 to 500, then 196 to 504. The
        // transform is reset beforehand so that the 4 means pixels, not multiples of the zone.
        painter.fillRect(zone.normalized().adjusted(-4, -4, 4, 4), theme::Selected);
        painter.restore();
    }
    if (m_background) {
        // Raw GL calls have to sit between this and endNativePainting, because QPainter keeps its
        // own GL state; the fillRect below can only follow once that is closed.
        setupNativePainting(painter, m_gl);
        kovra::drawTexture(m_gl, QRectF(0, 1, 1, -1), m_background->textureId());
        m_gl->glDisable(GL_TEXTURE_2D);
        endNativePainting(painter, m_gl);
        // Black at alpha 100 of 255 leaves the background image at about 61 percent of its
        // brightness.
        painter.fillRect(QRectF(0, 0, 1, 1), QColor(0, 0, 0, 100));
        return;
    }
    paintZoneBackground(painter);
}

void Canvas::paintZoneBackground(QPainter &painter)
{
    const QRectF unit(0, 0, 1, 1);
    // The condition groups as (not input, or animating): a wall is looked up for the output map
    // and during the animation, while the resting input map never has one and gets plain opaque
    // black.
    ScreenWall *wall = !inputMap() || m_animating ? activeWall() : nullptr;
    const QMap<QString, QRectF> zones = wall ? wall->screenLayout() : QMap<QString, QRectF>();
    if (zones.isEmpty()) {
        painter.fillRect(unit, Qt::black);
        return;
    }
    painter.fillRect(unit, QColor(0, 0, 0, 200));
    painter.save();
    // The transform is kept before the reset so that the rectangles can be mapped by hand while
    // the font stays at 28 real pixels. With a view scaled by 800 by 600 and no offset, a screen
    // at (0.5, 0, 0.5, 1) is drawn at (400, 0) with size 400 by 600.
    const QTransform view = painter.transform();
    painter.resetTransform();
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(28);
    painter.setFont(font);
    for (auto it = zones.begin(); it != zones.end(); ++it) {
        const QRectF r = view.mapRect(it.value());
        painter.setBrush(Qt::black);
        painter.setPen(m_guidePen);
        painter.drawRect(r);
        painter.drawText(r, Qt::AlignCenter, it.key());
    }
    painter.restore();
}

// Raw GL drawing of one entry, in zone coordinates. Slices go to paintSliceEntry; other kinds get
// an outline, and sensors their markers as well.
void Canvas::paintEntry(CacheItem *entry)
{
    if (!entry->primitive || !entry->drawable || !entry->shownIn(inputMap()))
        return;
    MapPrimitive *p = entry->primitive;
    const bool current = isCurrent(entry);
    QVector<QPointF> outline;
    entry->pointPositions(outline);
    // Points from cornerCount onwards belong to mask contours, so they are cut off: 4 corners and
    // 6 mask points give 10 positions, of which 4 stay. qMin keeps a short list from being padded
    // with points at the origin.
    outline.resize(qMin(outline.size(), entry->cornerCount));
    if (p->isKind(KindSlice)) {
        // This cast is unchecked, so any primitive that reports KindSlice has to be an Area.
        paintSliceEntry(entry, static_cast<Area *>(p));
        return;
    }
    const float grey = current ? 1.0f : 0.5f;
    m_gl->glDisable(GL_TEXTURE_2D);
    drawLineLoop(outline, grey);
    // Solo editing drops the markers of sensors that are not current, but their outlines above
    // remain.
    if (p->isKind(KindSensor) && !(m_project->soloEdit() && !current))
        if (const auto *sensor = dynamic_cast<const SensorMarkers *>(p))
            paintSensorMarkers(*sensor, grey);
}

void Canvas::paintSensorMarkers(const SensorMarkers &sensor, float grey)
{
    // Larger sensors would cost the editor its frame rate.
    constexpr int kMaxDrawn = 8192;
    // Above this count the markers become plain points whatever their shape: 3000 markers are
    // drawn as points, 9000 not at all.
    constexpr int kMaxShaped = 2048;
    const int count = sensor.markerCount();
    const QSize output = m_project->targetSize();
    // The output size is a divisor just below, so an empty one has to stop here.
    if (count <= 0 || count > kMaxDrawn || output.isEmpty())
        return;
    const double size = sensor.markerSize();
    // Turns a size in output pixels into zone units. Size 4 on a 1920 pixel wide output gives dx
    // of about 0.0021; as shapes reach dx to both sides, a box comes out 8 output pixels wide.
    const double dx = size / output.width(), dy = size / output.height();
    const int shape = count <= kMaxShaped ? sensor.markerShape() : SensorMarkers::Point;
    KovraOpenGLFunctions *f = m_gl;
    f->glColor4f(grey, grey, grey, 1);
    f->glLineWidth(1);
    // One glBegin and glEnd pair spans all markers, so the mode is chosen once here and point size
    // or line width must be set before it.
    if (shape == SensorMarkers::Point) {
        f->glPointSize(1.5f);
        f->glBegin(GL_POINTS);
    } else {
        f->glBegin(GL_LINES);
    }
    // GL_LINES takes vertices in pairs, so shapes are built from whole segments; a single stray
    // vertex would shift the pairing for every later marker.
    const auto line = [f](double x1, double y1, double x2, double y2) {
        f->glVertex2d(x1, y1);
        f->glVertex2d(x2, y2);
    };
    for (int i = 0; i < count; ++i) {
        if (sensor.isMarkerSkipped(i))
            continue;
        const QPointF p = sensor.markerPosition(i);
        const double x = p.x(), y = p.y();
        switch (shape) {
        case SensorMarkers::Point:
            f->glVertex2d(x, y);
            break;
        case SensorMarkers::Box:
            line(x - dx, y - dy, x + dx, y - dy);
            line(x + dx, y - dy, x + dx, y + dy);
            line(x + dx, y + dy, x - dx, y + dy);
            line(x - dx, y + dy, x - dx, y - dy);
            break;
        case SensorMarkers::HorizontalBar:
            line(x - dx, y, x + dx, y);
            break;
        case SensorMarkers::VerticalBar:
            line(x, y - dy, x, y + dy);
            break;
        case SensorMarkers::DiagonalCross:
            line(x - dx, y - dy, x + dx, y + dy);
            line(x - dx, y + dy, x + dx, y - dy);
            break;
        case SensorMarkers::Cross:
            line(x - dx, y, x + dx, y);
            line(x, y - dy, x, y + dy);
            break;
        default:
            break;
        }
    }
    f->glEnd();
    f->glColor4f(1, 1, 1, 1);
}

// Has two paths. While the maps animate, the source texture is stretched over the moving outline
// and the method returns. Otherwise the content comes first (output map only), then the masks
// multiply what is already there, and contours and outline go on top, so the order of these steps
// matters.
void Canvas::paintSliceEntry(CacheItem *entry, Area *area)
{
    const bool input = inputMap();
    const bool current = isCurrent(entry);
    const float grey = current ? 1.0f : 0.5f;
    QVector<QPointF> outline;
    entry->pointPositions(outline);
    outline.resize(qMin(outline.size(), entry->cornerCount));
    KovraOpenGLFunctions *f = m_gl;

    if (m_animating) {
        // Slices that appear in just one of the two maps are left out while animating.
        if (!entry->shownInInput || !entry->shownInOutput)
            return;
        const SliceSource *source = m_project->showSliceContent() ? kovra::sliceSourceOf(area->source()) : nullptr;
        const uint texture = source ? source->texture() : 0;
        const QPolygonF in = area->inputPolygon();
        // Outline corners and input corners are paired by index, so the input polygon needs at
        // least as many points. Without a texture only the outline can be drawn.
        if (texture && in.size() >= outline.size()) {
            const bool flip = area->isSourceFlipped();
            QVector<GLfloat> vertices, uv;
            QPointF centre, centreUv;
            // The mean of the corners becomes the hub of a triangle fan, with the mean texture
            // coordinate to match. Corners at (0,0), (1,0), (1,1) and (0,1) give (0.5, 0.5).
            // Flipping mirrors y as 1 - y here and must be done the same way for the rim below.
            for (int i = 0; i < outline.size(); ++i) {
                centre += outline[i];
                centreUv += QPointF(in[i].x(), flip ? 1 - in[i].y() : in[i].y());
            }
            const int n = outline.size();
            if (n > 0) {
                centre /= n;
                centreUv /= n;
            }
            vertices << GLfloat(centre.x()) << GLfloat(centre.y());
            uv << GLfloat(centreUv.x()) << GLfloat(centreUv.y());
            // Runs one step past the last corner so that the first is repeated and the fan closes.
            // Four corners give the centre plus five rim vertices, which is the n + 2 passed to
            // glDrawArrays.
            for (int i = 0; i <= n; ++i) {
                const QPointF &v = outline[i % n];
                const QPointF &t = in[i % n];
                vertices << GLfloat(v.x()) << GLfloat(v.y());
                uv << GLfloat(t.x()) << GLfloat(flip ? 1 - t.y() : t.y());
            }
            f->glEnable(GL_TEXTURE_2D);
            f->glBindTexture(GL_TEXTURE_2D, texture);
            f->glEnable(GL_BLEND);
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            f->glColor4f(1, 1, 1, 1);
            f->glEnableClientState(GL_VERTEX_ARRAY);
            f->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // GL reads straight from the two vectors' storage, so they must stay alive and
            // unchanged until glDrawArrays. The arrays are disabled afterwards because these
            // vectors are gone once the block ends.
            f->glVertexPointer(2, GL_FLOAT, 0, vertices.constData());
            f->glTexCoordPointer(2, GL_FLOAT, 0, uv.constData());
            f->glDrawArrays(GL_TRIANGLE_FAN, 0, n + 2);
            f->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            f->glDisableClientState(GL_VERTEX_ARRAY);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            f->glDisable(GL_TEXTURE_2D);
        }
        if (!m_project->manyElements())
            drawLineLoop(outline, grey);
        return;
    }

    if (!input) {
        // What the renderer draws from: the record as the slice hands it out.
        AreaRenderState record = *static_cast<const AreaRenderState *>(area->renderState());
        // Slices that are not current are drawn darker, clamped at black: 1.0 becomes 0.75 and 0.2
        // becomes 0.
        if (!current)
            record.brightness = qMax(0.0f, record.brightness - 0.25f);
        if (m_project->showSliceContent()) {
            AreaRenderTextures textures;
            renderInputMasks(area, textures);
            f->glEnable(GL_BLEND);
            // Blending for premultiplied colour: the source is added as it is and the destination
            // scaled by 1 - alpha. Ordinary alpha blending is set again before the mask is drawn.
            f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            f->glColor4f(1, 1, 1, 1);
            m_render->renderArea(record, textures);
        }
        f->glEnable(GL_BLEND);
        f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (!area->outputVectorMasks().isEmpty())
            m_render->renderMask(record, false, false);
    } else if (current && !area->inputVectorMasks().isEmpty()) {
        // In the input map the current slice's vector masks are drawn with the colour at 5 percent
        // opacity, then the colour returns to opaque white.
        f->glColor4f(1, 1, 1, 0.05f);
        m_render->renderMask(*static_cast<const AreaRenderState *>(area->renderState()), true, false);
        f->glColor4f(1, 1, 1, 1);
    }

    // Solo editing hides the masks and contours of other slices, not their content or outline.
    const bool soloHidden = m_project->soloEdit() && !current;
    if (!soloHidden) {
        const QList<PrimitiveMask *> masks = input ? area->inputMasks() : area->outputMasks();
        MapPrimitive *parent = area->parentElement();
        if (!masks.isEmpty() || area->parentId() != -1) {
            f->glEnable(GL_BLEND);
            // The result is the destination times the mask's alpha: 0 blacks out, 1 keeps, and 0.5
            // turns 0.8 into 0.4. Overlapping masks therefore multiply, and the content has to be
            // in place before them.
            f->glBlendFunc(GL_ZERO, GL_SRC_ALPHA);
            for (PrimitiveMask *m : masks)
                if (auto *mask = dynamic_cast<MaskBase *>(m))
                    mask->render(m_render, area);
            if (parent) {
                const QList<PrimitiveMask *> groupMasks = input ? parent->inputMasks() : parent->outputMasks();
                for (PrimitiveMask *m : groupMasks) {
                    // For alpha this gives source times destination, the same product as the plain
                    // function set above, so masking works alike when the separate function is not
                    // available. The parent's masks are rendered against the parent, not the
                    // slice.
                    if (f->glBlendFuncSeparate)
                        f->glBlendFuncSeparate(GL_ZERO, GL_SRC_ALPHA, GL_DST_ALPHA, GL_ZERO);
                    if (auto *mask = dynamic_cast<MaskBase *>(m))
                        mask->render(m_render, parent);
                }
            }
            // Needed before any lines: under the mask blending, an opaque line would leave the
            // picture unchanged and so be invisible.
            f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
        const QList<PrimitiveContour *> &contours = input ? area->mappedInputMasks() : area->mappedOutputMasks();
        const PointRef &cp = m_current.currentPoint;
        // Matches no contour index, so all contours stay at half grey unless the current point
        // lies on one of them. Both indices of that point are checked against their lists before
        // use.
        int currentContour = -2;
        if (current && cp.entry >= 0 && cp.entry < m_current.entries.size() && m_current.entries[cp.entry] == entry &&
            cp.index >= 0 && cp.index < entry->points.size())
            currentContour = entry->points[cp.index].contour;
        for (int n = 0; n < contours.size(); ++n)
            drawLineLoop(*contours[n], n == currentContour ? 1.0f : 0.5f);
    }

    // With many elements, the current slice alone keeps its outline.
    if (m_project->manyElements() && !current)
        return;
    drawLineLoop(outline, grey);
}

// Hatches the part of the zone that lies outside the entry's corner polygon. Mask points are cut
// off first, as they would otherwise become part of that polygon.
void Canvas::paintOutsideHatch(QPainter &painter, CacheItem *entry)
{
    QVector<QPointF> positions;
    entry->pointPositions(positions);
    positions.resize(qMin(positions.size(), entry->cornerCount));
    QPainterPath zone;
    zone.addRect(QRectF(0, 0, 1, 1));
    QPainterPath shape;
    shape.addPolygon(QPolygonF(positions));
    shape.closeSubpath();
    QBrush brush(theme::UITextDimHalf, Qt::DiagCrossPattern);
    // Cancels the painter's transform for the pattern alone. Otherwise the hatch would be
    // stretched along with the unit square, and one pattern tile would cover more than the whole
    // zone.
    brush.setTransform(painter.transform().inverted());
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillPath(zone.subtracted(shape), brush);
    painter.restore();
}

// Draws an entry's handles and name label in view pixels. Mode 1 shows the mask points and needs
// acceptsMasks; other modes show the corners, and mode 0 also needs the entry to be editable. Solo
// editing hides the handles of other entries but not their labels.
void Canvas::DrawItemGrip(QPainter &painter, CacheItem *entry)
{
    const bool input = inputMap();
    if (!entry->primitive || !entry->drawable || !entry->shownIn(input))
        return;
    const int mode = m_project->editMode();
    if (mode == 0 && !entry->editable)
        return;
    if (mode == 1 && !entry->acceptsMasks)
        return;
    const bool current = isCurrent(entry);
    const bool solo = m_project->soloEdit() && !current;
    const QColor handle = current ? theme::Activepoint : theme::darker(theme::Activepoint, 200);
    const HandleStyle &style = handleStyle();
    const int entryIndex = m_current.entries.indexOf(entry);
    const PointRef &cp = m_current.currentPoint;
    painter.save();
    painter.resetTransform();

    if (!solo) {
        if (mode == 1) {
            for (int i = entry->cornerCount; i < entry->points.size(); ++i) {
                const ControlPoint &c = entry->points[i];
                // The drag offset is added so that the handle appears at the dragged place while
                // position itself is unchanged.
                const QPointF p = mapToView(c.position + c.dragOffset);
                if (c.selected) {
                    painter.setBrush(style.brush);
                    painter.setPen(style.penB);
                    painter.drawEllipse(p, 8, 8);
                }
                painter.setBrush(Qt::NoBrush);
                painter.setPen(c.picked ? style.penA : style.penB);
                painter.drawEllipse(p, 8, 8);
                // The current point gets a second, wider ring, so it stays recognisable whether or
                // not it is also picked or selected.
                if (cp.entry == entryIndex && cp.index == i) {
                    painter.setPen(QPen(Qt::white));
                    painter.drawEllipse(p, 10, 10);
                }
            }
        } else {
            for (int i = 0; i < entry->cornerCount && i < entry->points.size(); ++i) {
                const bool picked = entry->points[i].picked;
                QColor colour = handle;
                if (picked)
                    colour = current ? theme::Selected : theme::darker(theme::Selected, 200);
                paintCornerHandle(painter, entry, i, colour, picked);
            }
        }
    }

    if (m_project->showLabels() && entry->centerGripRadius >= 9) {
        MapPrimitive *p = entry->primitive;
        const bool locked = p->isLocked();
        const QString text = locked ? p->name() + QLatin1String("L") : p->name();
        const QColor plain = current ? theme::White : theme::darker(theme::White, 150);
        QColor textColour = plain;
        // The label lights up under the pointer only when the slice is unlocked and masks are not
        // being edited. The test is strict: with radius 30, a pointer 18 and 24 pixels off is
        // exactly 30 away and does not count.
        if (mode != 1 && !locked) {
            const QPointF d = mapToView(m_pointer) - entry->centerGrip;
            if (std::hypot(d.x(), d.y()) < entry->centerGripRadius)
                textColour = current ? theme::Selected : theme::SelectedHalf;
        }
        // Rounded down once and used for both the label image and its rectangle, so the two agree:
        // a radius of 12.7 gives 12 and a 24 pixel square.
        const int r = int(entry->centerGripRadius);
        CenterGrip grip(r, QColor(33, 33, 33, 99), textColour, text);
        setupNativePainting(painter, m_gl);
        const GLuint texture = UIGraphicsCache::instance()->textureId(&grip);
        if (texture) {
            m_gl->glEnable(GL_BLEND);
            m_gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            const QPointF c = entry->centerGrip;
            kovra::drawTexture(m_gl, QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), texture);
            m_gl->glDisable(GL_TEXTURE_2D);
        }
        // Stands outside the texture test so that native painting is closed even when no texture
        // was obtained.
        endNativePainting(painter, m_gl);
    }
    painter.restore();
}

// Works in view pixels, so the caller must have reset the painter's transform. The wedge for a
// selected corner goes down first, then the edge, the handle, the ring and the corner image on
// top.
void Canvas::paintCornerHandle(QPainter &painter, CacheItem *entry, int corner, const QColor &color, bool picked)
{
    const int n = entry->cornerCount;
    const ControlPoint &c = entry->points[corner];
    const QPointF p = entry->corners[corner];
    double radius = 15;
    if (c.selected) {
        const QPointF toNext = entry->cornerLines[corner + 4].p2();
        const QPointF toPrev = entry->cornerLines[corner].p2();
        const QPointF mid = (toNext + toPrev) / 2;
        const QPointF d = mid - p;
        const double len = std::hypot(d.x(), d.y());
        // Puts the tip 60 pixels from the corner towards the midpoint. An offset of (30, 40) has
        // length 50 and is scaled by 1.2 to (36, 48). If the midpoint falls on the corner there is
        // no direction, so the tip stays there and no division by zero occurs.
        const QPointF tip = len > 0 ? p + d * (60 / len) : p;
        QRadialGradient gradient(p, 50);
        gradient.setColorAt(0, color);
        // Solid up to 0.3 of the 50 pixel radius, that is 15 pixels, then fading to nothing at 50.
        gradient.setColorAt(0.3, color);
        gradient.setColorAt(1, withAlpha(color, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawPolygon(QPolygonF({toNext, p, toPrev, tip}));
        radius = 12;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(c.edgePicked ? QPen(color, 3) : QPen(theme::UITextDimHalf, 1));
    // Each corner draws the edge that starts at it, so edgePicked refers to that edge. The modulo
    // leads the last corner back to the first: 3 to 0 when there are four.
    painter.drawLine(p, entry->corners[(corner + 1) % n]);
    if (picked || c.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(p, radius - 1, radius - 1);
    } else {
        painter.setPen(QPen(color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(p, radius, radius);
    }
    const PointRef &cp = m_current.currentPoint;
    // A reference to an edge carries the index of its corner too, so edge has to be ruled out
    // before the corner is ringed.
    if (cp.entry == m_current.entries.indexOf(entry) && cp.index == corner && !cp.edge) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(p, radius, radius);
    }
    // The offset of 8 centres a 16 by 16 image on the corner. Images are indexed for the first
    // four corners only.
    if (isCurrent(entry) && corner < 4 && !m_cornerImages[corner].isNull())
        painter.drawImage(p - QPointF(8, 8), m_cornerImages[corner]);
}

// Draws the entry's points, corners and mask points alike, as GL points in zone coordinates. Point
// size and texturing are not set here, so they come from the GL state already in force.
void Canvas::paintPointMarkers(CacheItem *entry)
{
    if (!entry->editable || !entry->shownIn(inputMap()))
        return;
    const bool current = isCurrent(entry);
    if (m_project->soloEdit() && !current)
        return;
    const int entryIndex = m_current.entries.indexOf(entry);
    const PointRef &cp = m_current.currentPoint;
    m_gl->glBegin(GL_POINTS);
    for (int i = 0; i < entry->points.size(); ++i) {
        const ControlPoint &c = entry->points[i];
        QColor colour = theme::Activepoint;
        // The order of these tests sets the priority: white for a selected or current point, then
        // dimming for other entries, and last the picked colour, which replaces both and is never
        // dimmed.
        if (c.selected || (cp.entry == entryIndex && cp.index == i))
            colour = Qt::white;
        if (!current)
            colour = theme::darker(colour, 200);
        if (c.picked)
            colour = theme::Selected;
        m_gl->glColor4f(colour.redF(), colour.greenF(), colour.blueF(), 1);
        m_gl->glVertex2d(c.position.x(), c.position.y());
    }
    m_gl->glEnd();
    m_gl->glColor4f(1, 1, 1, 1);
}

// Draws guide lines at fractions of the zone, so the painter must still map the unit square onto
// it.
void Canvas::paintGuides(QPainter &painter)
{
    painter.save();
    painter.setPen(m_guidePen);
    painter.setBrush(Qt::NoBrush);
    QVector<double> at;
    if (m_project->part2Rules())
        at << 0.5;
    if (m_project->part3Rules())
        at << 1.0 / 3 << 2.0 / 3;
    // The quarter rule adds only 0.25 and 0.75; the middle line comes from the half rule. With all
    // three rules on there are five positions and ten lines.
    if (m_project->part4Rules())
        at << 0.25 << 0.75;
    for (double v : at) {
        painter.drawLine(QPointF(v, 0), QPointF(v, 1));
        painter.drawLine(QPointF(0, v), QPointF(1, v));
    }
    painter.restore();
}
