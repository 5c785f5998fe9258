#pragma once
#include <QLineF>
#include <QPointF>
#include <QSet>
#include <QVector2D>
#include <QVector>

// QSet needs hashes of its value types.
uint qHash(const QPointF &point, uint seed = 0);
uint qHash(const QLineF &line, uint seed = 0);

// Smallest correction that moves one of a group of dragged points onto a
// snap point or a snap segment, accepted below a threshold of its kind.
class PointSnapper
{
public:
    PointSnapper(const QSet<QPointF> &snapPoints, const QSet<QLineF> &snapSegments);

    QVector2D nearestOffset(const QVector<QPointF> &points, bool verticesOnly,
                            bool *vertexHit) const;
    QVector2D snap(const QVector<QPointF> &points, bool verticesOnly) const;

    QVector2D nearestVertexOffset(const QPointF &point) const;
    QVector2D nearestEdgeOffset(const QPointF &point) const;

    QSet<QPointF> snapPoints;
    QSet<QLineF> snapSegments;
    double vertexThreshold = 16.0;
    double edgeThreshold = 10.0;
};
