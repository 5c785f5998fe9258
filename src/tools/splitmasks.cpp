// Dividing a slice's vector masks along a cut line.
#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "core/workcontext.h"
#include "tools/splitgeometry.h"
#include "tools/splittool.h"

#include <QMutexLocker>
#include <cmath>

using namespace kovra::split;

namespace {

// Positions are kept twice, in the point records and in the polygon that the figure itself is, so
// both are written. The polygon may hold fewer entries than there are records, hence the bound
// check.
void mapFigure(VectorFigure &figure, const std::function<QPointF(QPointF)> &map)
{
    for (int i = 0; i < figure.points.size(); ++i) {
        FigurePoint &p = figure.points[i];
        p.setPosition(map(p.position()));
        p.setInHandle(map(p.inHandle()));
        p.setOutHandle(map(p.outHandle()));
        if (i < figure.size())
            figure[i] = p.position();
    }
}

void figureToMap(const MapPrimitive *slice, VectorFigure &figure, bool input)
{
    mapFigure(figure, [&](QPointF p) { return slice->toArea(p, input); });
}

// False, with the figure unchanged, when the slice's quad gives no finite
// unit square for it (coincident corners).
bool figureToUnitSquare(const MapPrimitive *slice, VectorFigure &figure, bool input)
{
    VectorFigure unit = figure;
    mapFigure(unit, [&](QPointF p) { return slice->fromArea(p, input); });
    for (const FigurePoint &p : unit.points)
        for (double v : {p.x, p.y, p.inX, p.inY, p.outX, p.outY})
            if (!std::isfinite(v))
                return false;
    figure = unit;
    return true;
}

FigurePoint cornerRecord(QPointF at)
{
    // Both handles sit on the point itself, so the corner adds no bend to the edges that meet
    // there.
    FigurePoint r(at);
    r.setInHandle(at);
    r.setOutHandle(at);
    r.segments = 1;
    return r;
}

// Walks the figure along the line, sharing its points between two halves and
// inserting each crossing of a curve as a true point of it; the number of
// crossings.
int walkFigure(VectorFigure &f, const QLineF &line, int quality, VectorFigure halves[2])
{
    int current = 0;
    int crossings = 0;
    CrossingLog log;
    for (int i = 0; i < f.points.size(); ++i) {
        const int next = (i + 1) % int(f.points.size());
        const bool last = next == 0;
        halves[current].appendPoint(f.points[i]);
        if (f.points[i].isLinear() && f.points[next].isLinear()) {
            QPointF x;
            if (crossing(f.points[i].position(), f.points[next].position(), line, &x, true) &&
                !log.isRepeat(x, last)) {
                log.add(x);
                ++crossings;
                halves[current].appendPoint(cornerRecord(x));
                current ^= 1;
                halves[current].appendPoint(cornerRecord(x));
            }
            continue;
        }
        // A copy, because insertPointAt changes f.points[i] and lengthens the list. The samples
        // are also taken before any insertion, so later crossings are still measured along the
        // original curve.
        FigurePoint from = f.points[i];
        const QVector<QPointF> samples = VectorFigure::evaluateSegment(from, f.points[next], quality);
        const int steps = int(samples.size()) - 1;
        double done = 0; // where the last inserted point lies on the original curve
        for (int k = 0; k < steps; ++k) {
            QPointF x;
            if (!crossing(samples[k], samples[k + 1], line, &x, true) || log.isRepeat(x, last && k + 1 == steps))
                continue;
            log.add(x);
            ++crossings;
            const double piece = QLineF(samples[k], samples[k + 1]).length();
            // The position as a fraction of the whole curve, taking the samples as evenly spaced:
            // halfway through piece 8 of 32 is 8.5 / 32, about 0.27.
            const double along = (k + (piece > 0 ? QLineF(samples[k], x).length() / piece : 0.0)) / steps;
            // insertPointAt works on what is left of the curve, so the fraction is rescaled.
            // Crossings at 0.25 and 0.75 are inserted at 0.25 and then at (0.75 - 0.25) / 0.75,
            // about 0.67.
            const double t = done < 1 ? qBound(0.0, (along - done) / (1 - done), 1.0) : 0.0;
            f.insertPointAt(i, FigurePoint(x, FigurePoint::Bezier), t);
            const FigurePoint &before = f.points[i];
            // The half already holds the start of this stretch with the handle it had before the
            // division. Without the new handle its curve would no longer follow the original.
            halves[current].points.last().setOutHandle(before.isLinear() ? before.position() : before.outHandle());
            FigurePoint inserted = f.points[i + 1];
            inserted.segments = 1;
            FigurePoint closing = inserted;
            // The handle that faces the cut is drawn in to the point, here and on the opening
            // point below, so the side along the cut is straight.
            closing.setOutHandle(inserted.position());
            halves[current].appendPoint(closing);
            current ^= 1;
            FigurePoint opening = inserted;
            opening.setInHandle(inserted.position());
            halves[current].appendPoint(opening);
            // Steps onto the inserted point, which now starts the rest of the curve. The outer
            // loop then goes on to the next original point.
            ++i;
            done = along;
        }
    }
    return crossings;
}

} // namespace

void SplitAgent::splitVectorMasks(Area *p, Area *q, Area *s, const QLineF &line, bool inputSide,
                                  const QPolygonF &keep)
{
    // The third area is needed just when the pieces are shared between two areas, where its quad
    // takes unit coordinates to the map.
    if (!p || !q || (q != p && !s))
        return;
    WorkContext *context = p->workContext();
    // Held to the end of the method, because cut masks are deleted while the list still points to
    // them, until own.clear(). A null mutex makes the locker do nothing.
    QMutexLocker lock(context ? context->renderMutex() : nullptr);
    const int quality = context ? context->bezierQuality() : 32;
    QList<VectorMask *> &own = inputSide ? p->inputVectorMasks() : p->outputVectorMasks();
    const QLineF unitLine(p->fromArea(line.p1(), inputSide), p->fromArea(line.p2(), inputSide));
    QList<VectorMask *> results;
    const QList<VectorMask *> masks = own;
    for (VectorMask *mask : masks) {
        const bool absolute = mask->isAbsolute();
        VectorFigure figure = *mask;
        QLineF working = line;
        // Masks that are not absolute hold unit square coordinates. If they stay in one area the
        // line is brought to them; otherwise the figure goes to map coordinates, where it can be
        // compared with the outline.
        if (!absolute) {
            if (q == p)
                working = unitLine;
            else
                figureToMap(s, figure, inputSide);
        }
        // The walk inserts points into its argument, so it gets a copy; a mask that is not divided
        // is written back from figure without them.
        VectorFigure work = figure;
        VectorFigure halves[2];
        const int crossings = walkFigure(work, working, quality, halves);
        // The walk changes halves at each crossing, so only an even count brings it back to the
        // half it began in. With an odd count the mask stays whole.
        if (crossings == 0 || crossings % 2) {
            static_cast<VectorFigure &>(*mask) = figure;
            results.append(mask);
            continue;
        }
        // Four crossings still give two masks, not three: each half gathers the stretches from its
        // side of the line.
        for (VectorFigure &half : halves) {
            if (half.points.isEmpty())
                continue;
            auto *piece = new VectorMask(p, mask->kind());
            static_cast<VectorFigure &>(*piece) = half;
            piece->invertParameter()->setValueQuiet(mask->isInverted());
            piece->setAbsoluteForm(absolute);
            results.append(piece);
        }
        delete mask;
    }
    own.clear();
    if (q == p) {
        own = results;
    } else {
        // Refreshed before the outline and the unit square are taken from this area below.
        p->invalidateGeometry();
        p->updateGeometry();
        QList<VectorMask *> &theirs = inputSide ? q->inputVectorMasks() : q->outputVectorMasks();
        // The other area's earlier masks are deleted, so it ends up with just the pieces assigned
        // to it here.
        qDeleteAll(theirs);
        theirs.clear();
        QPolygonF outline = keep.size() > 2 ? keep : outlineOf(p, inputSide);
        if (!outline.isEmpty() && !outline.isClosed())
            outline << outline.first();
        for (VectorMask *mask : qAsConst(results)) {
            QPolygonF shape = *mask;
            if (!shape.isEmpty() && !shape.isClosed())
                shape << shape.first();
            // The least overlap is 0.001, or half the mask's area if that is smaller: a mask of
            // area 0.0004 needs 0.0002 to stay. One that merely touches the kept outline goes to
            // the other area.
            const QPolygonF common = outline.intersected(shape);
            // A mask smaller than the least overlap still stays where it lies.
            const double least = qMin(0.001, polygonArea(shape) / 2);
            Area *target = common.isEmpty() || polygonArea(common) < least ? q : p;
            mask->setOwner(target);
            // Where the piece has no unit square the mask keeps its map
            // coordinates rather than taking NaN.
            if (!mask->isAbsolute() && !figureToUnitSquare(target, *mask, inputSide))
                mask->setAbsoluteForm(true);
            (inputSide ? target->inputVectorMasks() : target->outputVectorMasks()).append(mask);
        }
    }
    p->invalidateGeometry();
    p->updateGeometry();
}
