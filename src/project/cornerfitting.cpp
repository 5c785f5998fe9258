// Fitting and reordering the corners of the selected primitives.
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "project/project.h"

#include <algorithm>
#include <array>

namespace {

QList<Parameter *> cornerParameters(MapPrimitive *primitive, bool output)
{
    return output ? primitive->outputCornerParameters() : primitive->inputCornerParameters();
}

// Corner n lives at indices 2n (x) and 2n + 1 (y). A corner that the list does not hold in full is
// skipped, so no half of a point is written.
void writeCorner(const QList<Parameter *> &params, int corner, QPointF p)
{
    if (corner * 2 + 1 >= params.size())
        return;
    params.at(corner * 2)->setNormalizedValue(p.x());
    params.at(corner * 2 + 1)->setNormalizedValue(p.y());
}

} // namespace

void Project::fitSelectedToRect(const QRectF &rect, bool output)
{
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    for (Element *e : selectedElements()) {
        auto *primitive = qobject_cast<MapPrimitive *>(e);
        if (!primitive || !e->isKind(KindPrimitive))
            continue;
        const QList<Parameter *> params = cornerParameters(primitive, output);
        // The rectangle's Y grows downward and the corners' upward: y = 0.1 with h = 0.5 puts the
        // top edge at 0.9 and the bottom at 0.4. Corners run top left, top right, bottom right,
        // bottom left.
        writeCorner(params, 0, QPointF(x, 1 - y));
        writeCorner(params, 1, QPointF(x + w, 1 - y));
        // A triangle takes the middle of the bottom edge as its third corner.
        if (primitive->cornerCount() == 3) {
            writeCorner(params, 2, QPointF(x + w * 0.5, 1 - y - h));
        } else {
            writeCorner(params, 2, QPointF(x + w, 1 - y - h));
            writeCorner(params, 3, QPointF(x, 1 - y - h));
        }
    }
    HistoryStack::demandState();
}

void Project::reorderSelectedCorners(int order, bool output)
{
    for (Element *e : selectedElements()) {
        auto *primitive = qobject_cast<MapPrimitive *>(e);
        if (!primitive || !e->isKind(KindPrimitive) || primitive->cornerCount() != 4 || order < 0 || order > 3)
            continue;
        const QList<Parameter *> params = cornerParameters(primitive, output);
        if (params.size() < 8)
            continue;
        // The points are copied before anything is written, so the writes below cannot disturb the
        // values still to be placed.
        std::array<std::pair<QPointF, int>, 4> corners;
        for (int i = 0; i < 4; ++i)
            corners[size_t(i)] = {QPointF(params.at(2 * i)->toDouble(), params.at(2 * i + 1)->toDouble()), i};
        // By Y; among equal Y the later corner first.
        std::sort(corners.begin(), corners.end(), [](const auto &a, const auto &b) {
            if (a.first.y() != b.first.y())
                return a.first.y() < b.first.y();
            return a.second > b.second;
        });
        // After the sort the two lowest points form the bottom edge and the other two the top
        // edge; X then tells left from right within each pair.
        const QPointF b0 = corners[0].first, b1 = corners[1].first, t0 = corners[2].first, t1 = corners[3].first;
        const QPointF bl = b0.x() < b1.x() ? b0 : b1;
        const QPointF br = b0.x() < b1.x() ? b1 : b0;
        const QPointF tr = t0.x() >= t1.x() ? t0 : t1;
        const QPointF tl = t0.x() >= t1.x() ? t1 : t0;
        // Row 0 puts each point on its own corner, row 1 mirrors left and right, row 2 turns by
        // 180 degrees and row 3 mirrors top and bottom.
        const QPointF table[4][4] = {{tl, tr, br, bl}, {tr, tl, bl, br}, {br, bl, tl, tr}, {bl, br, tr, tl}};
        for (int i = 0; i < 4; ++i)
            writeCorner(params, i, table[order][i]);
    }
    HistoryStack::demandState();
}
