#pragma once
#include <QPolygonF>
#include <QVector>

// An outline polygon with two per-vertex value vectors and a flag: a
// primitive's grid border (edge lengths kept by the canvas) or a polygon made
// from a vector figure (source point index per vertex, -1 for curve points;
// the flag is the mask's invert state).
class PrimitiveContour : public QPolygonF
{
public:
    PrimitiveContour() = default;
    explicit PrimitiveContour(int size) : QPolygonF(size) {}

    QVector<float> lengths;
    QVector<qint32> indices;
    int flag = 0;
};

namespace kovra {
using ::PrimitiveContour;
}
