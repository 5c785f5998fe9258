#pragma once
// Small geometry helpers shared by the canvas's sources.
#include <QPointF>
#include <algorithm>
#include <cmath>

#include "geometry/mapprimitive.h"

namespace kovra::canvas {

inline double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + ab * t);
    return std::hypot(d.x(), d.y());
}

// Hidden in the editor by itself or through one of its groups.
inline bool hiddenInEditor(const MapPrimitive *p)
{
    for (int depth = 0; p && depth < 64; ++depth) {
        if (p->isHiddenInEditor())
            return true;
        p = p->parentElement();
    }
    return false;
}

} // namespace kovra::canvas
