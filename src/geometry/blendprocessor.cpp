/*
 * Turns four side widths into the blend strips of a slice, and can widen its texture quad so that
 * a strip straddles the slice's edge. The work happens in prepare(), in the slice's unit square
 * with y = 1 at the top: corners are moved outward first, strips are then cut from the moved
 * corners, and each strip is pushed out slightly before it is stored in input and output
 * coordinates. The order matters, because the strips start from the widened corners.
 */
#include "geometry/blendprocessor.h"
#include <cmath>

#include "geometry/area.h"
#include "params/parameter.h"

namespace {

constexpr double kActiveWidth = 1e-5;
constexpr double kSeamReach = 10.0;
const double kSeamShift = double(std::sqrt(2.205f));

double length(QPointF d) { return std::hypot(d.x(), d.y()); }

// The point at distance w from x on the line x -> y.
QPointF toward(QPointF x, QPointF y, double w)
{
    // Coinciding points have no direction, so x is returned unmoved; away() does the same.
    const double l = length(y - x);
    return l > 0 ? x + (y - x) * (w / l) : x;
}

// x moved by w along the line from `from` through x, beyond x.
QPointF away(QPointF x, QPointF from, double w)
{
    const double l = length(x - from);
    return l > 0 ? x + (x - from) * (w / l) : x;
}

} // namespace

const QString BlendProcessor::kTypeId = QStringLiteral("BLENDPROC");

BlendProcessor::BlendProcessor() : Processor(kTypeId, kTypeId, 1000)
{
    for (int side = 0; side < 4; ++side) {
        // Held as a real until first set, as saved projects have it.
        m_autoOverlap[size_t(side)] = new Parameter(QStringLiteral("%1 Auto overlap of input").arg(side + 1),
                                                    Parameter::TYPE_BOOL, false, 0.0, [](const QVariant &) {});
    }
    static const char *const names[4] = {"Top", "Right", "Bottom", "Left"};
    for (int side = 0; side < 4; ++side) {
        auto *p = new Parameter(QString::fromLatin1(names[side]), Parameter::TYPE_REAL, true, 0.0,
                                [](const QVariant &) {});
        p->setMinimum(0.0);
        p->setMaximum(1.0);
        m_width[size_t(side)] = p;
    }
    // Left carries the group title because it comes first in the parameter list, whose order
    // differs from the Side enum.
    m_width[Left]->setGroupStart(true);
    m_width[Left]->setGroupTitle(QStringLiteral("Blend"));
    m_parameters << m_width[Left] << m_width[Right] << m_width[Top] << m_width[Bottom];
    for (Parameter *p : m_autoOverlap)
        m_parameters << p;
}

bool BlendProcessor::isBypassed() const
{
    if (Processor::isBypassed())
        return true;
    // One width above the threshold is enough to make the processor active, whatever the auto
    // overlap flags say.
    for (const Parameter *w : m_width)
        if (w->toDouble() > kActiveWidth)
            return false;
    return true;
}

QPolygonF BlendProcessor::expandStrip(const Area &slice, const QPolygonF &strip)
{
    const QSize size = slice.targetSize();
    const int n = strip.size();
    if (size.isEmpty() || n < 3)
        return strip;
    const double w = size.width(), h = size.height();
    QPolygonF px;
    // Distances are measured in target pixels, so the shift is the same on slices of different
    // size. The points go through input coordinates here and return to the unit square at the end.
    for (const QPointF &p : strip) {
        const QPointF q = slice.toArea(p, true);
        px << QPointF(q.x() * w, q.y() * h);
    }
    QPolygonF out;
    for (int i = 0; i < n; ++i) {
        const QPointF p = px[i];
        // Extends both edges meeting at p by the same length, so their midpoint gives an outward
        // direction that does not depend on how long the edges are. At a right angle the shift of
        // about 1.485 is diagonal, which moves each of the two edges out by 1.05 pixels.
        const QPointF beyondPrev = away(p, px[(i + n - 1) % n], kSeamReach);
        const QPointF beyondNext = away(p, px[(i + 1) % n], kSeamReach);
        const QPointF moved = toward(p, (beyondPrev + beyondNext) / 2, kSeamShift);
        out << slice.fromArea(QPointF(moved.x() / w, moved.y() / h), true);
    }
    return out;
}

void BlendProcessor::prepare()
{
    if (!m_primitive || !m_primitive->isKind(KindSlice))
        return;
    auto *slice = static_cast<Area *>(m_primitive);
    // A triangle has no bottom side: Bottom is skipped throughout, and the lower ends of Left and
    // Right are measured towards the opposite top corner.
    const bool triangle = slice->cornerCount() == 3;
    double w[4];
    for (int side = 0; side < 4; ++side)
        w[side] = m_width[size_t(side)]->toDouble();
    QPointF tl(0, 1), tr(1, 1), br(1, 0), bl(0, 0);

    bool overlap = false;
    for (const Parameter *p : m_autoOverlap)
        overlap = overlap || p->toBool();
    if (overlap) {
        // Each step moves a side's two corners out by half its width, and later steps work from
        // corners already moved. A Left width of 0.2 puts tl and bl at x = -0.1.
        auto widen = [&](int side) { return w[side] > 0 && m_autoOverlap[size_t(side)]->toBool(); };
        if (widen(Left)) {
            tl = away(tl, tr, w[Left] / 2);
            bl = away(bl, triangle ? tr : br, w[Left] / 2);
        }
        if (widen(Right)) {
            tr = away(tr, tl, w[Right] / 2);
            br = away(br, triangle ? tl : bl, w[Right] / 2);
        }
        if (widen(Top)) {
            tl = away(tl, bl, w[Top] / 2);
            tr = away(tr, br, w[Top] / 2);
        }
        if (!triangle && widen(Bottom)) {
            bl = away(bl, tl, w[Bottom] / 2);
            br = away(br, tr, w[Bottom] / 2);
        }
        slice->setTextureQuad(QPolygonF(
            {slice->toArea(tl, true), slice->toArea(tr, true), slice->toArea(br, true), slice->toArea(bl, true)}));
    }

    QPolygonF strips[4];
    // Each strip lists its two outer corners, then the inner ones at full width. A Left width of
    // 0.2 spans x from 0 to 0.2, or from -0.1 to 0.1 when widened, centred on the original edge.
    if (w[Left] > 0)
        strips[Left] = QPolygonF({tl, bl, toward(bl, triangle ? tr : br, w[Left]), toward(tl, tr, w[Left])});
    if (w[Right] > 0)
        strips[Right] = QPolygonF({br, tr, toward(tr, tl, w[Right]), toward(br, triangle ? tl : bl, w[Right])});
    if (!triangle && w[Bottom] > 0)
        strips[Bottom] = QPolygonF({bl, br, toward(br, tr, w[Bottom]), toward(bl, tl, w[Bottom])});
    if (w[Top] > 0)
        strips[Top] = QPolygonF({tr, tl, toward(tl, bl, w[Top]), toward(tr, br, w[Top])});

    QPolygonF(&zones)[2][4] = slice->blendZones();
    // Only sides with a strip are written; the zones of the others are not touched here.
    for (int side : {Left, Right, Bottom, Top}) {
        if (strips[side].isEmpty())
            continue;
        const QPolygonF strip = expandStrip(*slice, strips[side]);
        QPolygonF input, output;
        for (const QPointF &p : strip) {
            input << slice->toArea(p, true);
            output << slice->toArea(p, false);
        }
        zones[0][side] = input;
        zones[1][side] = output;
    }
}

Processor *BlendProcessor::clone() const
{
    // The constructor gives the copy its own parameters and list, so only values are copied into
    // them and no pointers are shared between the two arrays.
    auto *copy = new BlendProcessor;
    copyBaseTo(copy);
    for (size_t i = 0; i < 4; ++i) {
        copy->m_autoOverlap[i]->copyFrom(*m_autoOverlap[i]);
        copy->m_width[i]->copyFrom(*m_width[i]);
    }
    return copy;
}
