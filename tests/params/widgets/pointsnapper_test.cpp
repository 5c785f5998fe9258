/*
 * Tests how PointSnapper finds the offset that moves dragged points onto nearby points or line
 * segments. A table feeds each case to nearestOffset, which reports the closest candidate at any
 * distance, and to snap, which returns zero unless that candidate lies within its threshold. A
 * second test changes a threshold and sees the result follow.
 */
#include <gtest/gtest.h>

#include "params/widgets/pointsnapper.h"

namespace {

TEST(PointSnapper, SnapTable)
{
    // `nearest` is the raw offset and `vertexHit` tells whether it leads to a point rather than a
    // segment. Where no candidate exists, the expected offset is the huge pair 1e10, 1e9 and the
    // hit counts as a point. Limits are exclusive: a point 16 away or a segment 10 away no longer
    // snaps.
    struct Case
    {
        const char *what;
        QSet<QPointF> points;
        QSet<QLineF> segments;
        QVector<QPointF> dragged;
        bool verticesOnly;
        QVector2D nearest;
        bool vertexHit;
        QVector2D snapped;
    };
    const QSet<QLineF> horizontal = {QLineF(0, 0, 100, 0)};
    const Case cases[] = {
        {"nothing to snap to", {}, {}, {{5, 5}}, false, {1e10f, 1e9f}, true, {}},
        {"no dragged points", {{0, 0}}, {}, {}, false, {1e10f, 1e9f}, true, {}},
        {"point within 16", {{10, 10}}, {}, {{0, 0}}, false, {10, 10}, true, {10, 10}},
        {"point at 16 is too far", {{16, 0}}, {}, {{0, 0}}, false, {16, 0}, true, {}},
        {"nearest of two points", {{10, 0}, {0, -3}}, {}, {{0, 0}}, false, {0, -3}, true, {0, -3}},
        {"segment foot within 10", {}, horizontal, {{50, 9}}, false, {0, -9}, false, {0, -9}},
        {"segment at 10 is too far", {}, horizontal, {{50, 10}}, false, {0, -10}, false, {}},
        {"point at 12 is within its threshold", {{50, 12}}, horizontal, {{50, 24}},
         false, {0, -12}, true, {0, -12}},
        {"foot outside the segment", {}, horizontal, {{105, 2}}, false, {1e10f, 1e9f}, true, {}},
        {"segment end snaps only as a point", {{100, 0}}, horizontal, {{105, 2}}, false, {-5, -2},
         true, {-5, -2}},
        {"point beats segment at equal distance", {{50, 0}}, horizontal, {{50, 4}}, false,
         {0, -4}, true, {0, -4}},
        {"segment nearer than point", {{60, 0}}, horizontal, {{50, 4}}, false, {0, -4}, false,
         {0, -4}},
        {"vertices only ignores segments", {{50, 15}}, horizontal, {{50, 1}}, true, {0, 14}, true,
         {0, 14}},
        {"vertices only, threshold 16", {}, horizontal, {{50, 1}}, true, {1e10f, 1e9f}, true, {}},
        {"the best dragged point wins", {{0, 0}}, {}, {{8, 0}, {0, 3}, {5, 5}}, false, {0, -3},
         true, {0, -3}},
        {"zero-length segment is no edge", {}, {QLineF(5, 5, 5, 5)}, {{5, 6}}, false,
         {1e10f, 1e9f}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PointSnapper snapper(c.points, c.segments);
        // Starts as the opposite of the expected answer, so a call that leaves it untouched fails.
        bool hit = !c.vertexHit;
        const QVector2D nearest = snapper.nearestOffset(c.dragged, c.verticesOnly, &hit);
        EXPECT_FLOAT_EQ(nearest.x(), c.nearest.x());
        EXPECT_FLOAT_EQ(nearest.y(), c.nearest.y());
        EXPECT_EQ(hit, c.vertexHit);
        const QVector2D snapped = snapper.snap(c.dragged, c.verticesOnly);
        EXPECT_FLOAT_EQ(snapped.x(), c.snapped.x());
        EXPECT_FLOAT_EQ(snapped.y(), c.snapped.y());
    }
}

TEST(PointSnapper, ThresholdsAreFields)
{
    PointSnapper snapper({QPointF(20, 0)}, {});
    EXPECT_EQ(snapper.vertexThreshold, 16.0);
    EXPECT_EQ(snapper.edgeThreshold, 10.0);
    // The point is 20 away: too far for 16, but within the 21 set next.
    EXPECT_EQ(snapper.snap({QPointF(0, 0)}, false), QVector2D());
    snapper.vertexThreshold = 21;
    EXPECT_EQ(snapper.snap({QPointF(0, 0)}, false), QVector2D(20, 0));
}

} // namespace
