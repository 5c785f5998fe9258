/*
 * Tests figures made of points with optional bezier handles: how they become polygons, how handles
 * are created and how points are stored. evaluateSegment() samples one segment, and toPolygon()
 * strings the segments together and notes which figure point a vertex came from. Expected curves
 * are computed separately here with the Bernstein formula. A figure is a polygon and a list of
 * points at once, so several tests check that both still have the same length after an edit or a
 * read.
 */
#include <gtest/gtest.h>
#include <QBuffer>
#include <QDataStream>
#include <QLineF>
#include <cmath>
#include "core/datastream.h"
#include "geometry/vectorfigure.h"




namespace {

VectorFigure square(int mode = FigurePoint::Linear)
{
    VectorFigure f;
    for (QPointF p : {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)})
        f.appendPoint(FigurePoint(p, mode));
    return f;
}

// Handles are absolute positions, not offsets from the point; the split test uses the same values
// directly as control points of the curve.
FigurePoint bezierPoint(QPointF p, QPointF in, QPointF out)
{
    FigurePoint f(p, FigurePoint::Bezier);
    f.setInHandle(in);
    f.setOutHandle(out);
    return f;
}

QPointF cubic(const QPointF p[4], double t)
{
    const double s = 1 - t;
    return p[0] * (s * s * s) + p[1] * (3 * t * s * s) + p[2] * (3 * t * t * s) + p[3] * (t * t * t);
}

} // namespace

TEST(BezierBasis, TableHoldsBernsteinWeights)
{
    const auto &w = kovra::bezierBasisTable();
    // The indexes are weight, sample k and subdivision count n. The loop starts at n = 1 because k
    // / n is undefined for 0; that entry is checked separately below, with full weight on the
    // start point.
    for (int n : {1, 3, 7, 32, 56, 64})
        for (int k = 0; k <= n; ++k) {
            const double t = double(k) / n, s = 1 - t;
            EXPECT_NEAR(w[0][k][n], s * s * s, 1e-12);
            EXPECT_NEAR(w[1][k][n], 3 * t * s * s, 1e-12);
            EXPECT_NEAR(w[2][k][n], 3 * t * t * s, 1e-12);
            EXPECT_NEAR(w[3][k][n], t * t * t, 1e-12);
            EXPECT_NEAR(w[0][k][n] + w[1][k][n] + w[2][k][n] + w[3][k][n], 1.0, 1e-12);
        }
    EXPECT_EQ(w[0][0][0], 1.0);
    EXPECT_EQ(w[3][0][0], 0.0);
}

TEST(FigurePoint, RecordIsSixtyFourLittleEndianBytes)
{
    FigurePoint p = bezierPoint({1.5, -2}, {0.25, 0.5}, {3, 4});
    p.mode = FigurePoint::Bezier2;
    p.segments = 56;
    const QByteArray b = p.toBytes();
    ASSERT_EQ(b.size(), 64);
    EXPECT_EQ(b.mid(0, 8).toHex(), QByteArray("000000000000f83f"));
    EXPECT_EQ(b.mid(8, 8).toHex(), QByteArray("00000000000000c0"));
    EXPECT_EQ(b.mid(16, 8).toHex(), QByteArray("0200000000000000"));
    EXPECT_EQ(b.mid(24, 8).toHex(), QByteArray("000000000000d03f"));
    EXPECT_EQ(b.mid(56, 8).toHex(), QByteArray("3800000000000000"));
    FigurePoint q;
    ASSERT_TRUE(FigurePoint::fromBytes(b, &q));
    EXPECT_EQ(q.position(), p.position());
    EXPECT_EQ(q.outHandle(), p.outHandle());
    EXPECT_EQ(q.mode, 2);
    EXPECT_EQ(q.segments, 56);
    EXPECT_FALSE(FigurePoint::fromBytes(b.left(60), &q));
}

TEST(VectorFigure, LinearSquareGivesFourVertices)
{
    VectorFigure f = square();
    const PrimitiveContour c = f.toPolygon(32, true, true);
    ASSERT_EQ(c.size(), 4);
    EXPECT_EQ(c.indices, QVector<qint32>({0, 1, 2, 3}));
    EXPECT_EQ(c.flag, 1);
    EXPECT_EQ(c.at(2), QPointF(1, 1));
}

TEST(VectorFigure, BezierSegmentCounts)
{
    // A negative subdivision count lets the geometry choose: with the same handles, an end at x =
    // 1 gives 56 pieces and x = 2 gives 64. Explicit counts are held between 1 and 64, so 200
    // becomes 64 and 0 becomes 1. Huge and NaN coordinates must end at 64 as well.
    struct Case
    {
        QPointF end;
        int subdivisions;
        int expected;
    } cases[] = {
        {{1, 0}, 32, 32}, {{1, 0}, -1, 56}, {{2, 0}, -1, 64}, {{1, 0}, 200, 64}, {{1, 0}, 0, 1},
        {{1e30, 0}, -1, 64}, {{NAN, 0}, -1, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subdivisions);
        FigurePoint a = bezierPoint({0, 0}, {0, 0}, {0.3, 0.5});
        FigurePoint b = bezierPoint(c.end, {0.7, 0.5}, {0, 0});
        const QVector<QPointF> pts = VectorFigure::evaluateSegment(a, b, c.subdivisions);
        // Cutting into n pieces takes n + 1 samples, both ends included; the count is also left in
        // the start point's segments.
        EXPECT_EQ(pts.size(), c.expected + 1);
        EXPECT_EQ(a.segments, c.expected);
        // NaN never compares equal, so only the counts are checked for it. The tolerance scales
        // with the end point because 1e30 cannot be hit to within 1e-9.
        if (!std::isnan(c.end.x())) {
            EXPECT_EQ(pts.first(), a.position());
            EXPECT_NEAR(pts.last().x(), c.end.x(), 1e-9 * std::fabs(c.end.x()));
        }
    }
}

// A quality setting above the table's 64 rows or an empty figure must not
// read outside the table or the point list.
TEST(VectorFigure, EmptyAndOversizedFiguresStayInBounds)
{
    VectorFigure empty;
    const PrimitiveContour c = empty.toPolygon(500, false, true);
    EXPECT_TRUE(c.isEmpty());
    EXPECT_TRUE(c.indices.isEmpty());
    EXPECT_EQ(empty.pointWrapped(3).mode, FigurePoint::Linear);
    empty.smoothPoint(0, 2);
    EXPECT_TRUE(empty.points.isEmpty());

    VectorFigure round = square(FigurePoint::Bezier);
    for (int i = 0; i < 4; ++i)
        round.smoothPoint(i, FigurePoint::Bezier2);
    const PrimitiveContour big = round.toPolygon(1000, false, true);
    // Each of the four curves has 64 pieces, and neighbours share a corner: 1 + 3 * 64 + 63 = 256
    // vertices.
    EXPECT_EQ(big.size(), 4 * 64);
}

TEST(VectorFigure, BezierContourHasInnerPointsAndIndices)
{
    // A segment is curved if either of its ends is a bezier point, so the linear point 2 still
    // starts a curve back to point 0.
    VectorFigure f;
    f.appendPoint(bezierPoint({0, 0}, {-0.2, 0.2}, {0.3, -0.3}));
    f.appendPoint(FigurePoint({1, 0}));
    f.appendPoint(FigurePoint({1, 1}));
    const PrimitiveContour c = f.toPolygon(32, false, true);
    // 0 -> 1 bezier: 31 inner + end; 1 -> 2 linear: end only; 2 -> 0 bezier: 31 inner.
    ASSERT_EQ(c.size(), 1 + 32 + 1 + 31);
    EXPECT_EQ(c.indices.at(0), 0);
    // Inner samples carry -1, figure points their own number: vertices 1 to 31 are samples, 32 is
    // point 1 and 33 is point 2.
    EXPECT_EQ(c.indices.at(1), -1);
    EXPECT_EQ(c.indices.at(32), 1);
    EXPECT_EQ(c.indices.at(33), 2);
    EXPECT_EQ(c.indices.last(), -1);
    const PrimitiveContour open = f.toPolygon(32, false, false);
    // Without the closing segment its 31 samples are gone: 65 - 31 = 34.
    EXPECT_EQ(open.size(), 34);
}

TEST(VectorFigure, SplitReproducesTheCurve)
{
    VectorFigure f;
    f.appendPoint(bezierPoint({0, 0}, {0, 0}, {0.2, 0.8}));
    f.appendPoint(bezierPoint({1, 0}, {0.9, 0.6}, {0, 0}));
    const QPointF ctrl[4] = {{0, 0}, {0.2, 0.8}, {0.9, 0.6}, {1, 0}};
    const QPointF mid = cubic(ctrl, 0.5);
    FigurePoint p(mid, FigurePoint::Bezier);
    f.insertPointAt(0, p, 0.5);
    ASSERT_EQ(f.size(), 3);
    ASSERT_EQ(f.points.size(), 3);
    EXPECT_EQ(f.at(1), mid);
    const QVector<QPointF> first = VectorFigure::evaluateSegment(f.point(0), f.points.at(1), 16);
    const QVector<QPointF> second = VectorFigure::evaluateSegment(f.point(1), f.points.at(2), 16);
    for (int k = 0; k <= 16; ++k) {
        // Cutting a cubic at t = 0.5 leaves two cubics that follow the same path at half the
        // parameter speed, so sample 8 of the first half matches t = 0.25 and sample 8 of the
        // second t = 0.75.
        const QPointF a = cubic(ctrl, 0.5 * k / 16), b = cubic(ctrl, 0.5 + 0.5 * k / 16);
        EXPECT_NEAR(first[k].x(), a.x(), 1e-12);
        EXPECT_NEAR(first[k].y(), a.y(), 1e-12);
        EXPECT_NEAR(second[k].x(), b.x(), 1e-12);
        EXPECT_NEAR(second[k].y(), b.y(), 1e-12);
    }
}

TEST(VectorFigure, SmoothingCornerGivesOpposedHandles)
{
    VectorFigure f = square();
    // Bezier2 puts both handles on one line through the point, whereas Bezier, tested below, aims
    // each handle at its neighbour and so keeps the corner.
    f.smoothPoint(0, FigurePoint::Bezier2);
    const FigurePoint &p = f.points.at(0);
    EXPECT_EQ(p.mode, FigurePoint::Bezier2);
    const QLineF in(p.position(), p.inHandle()), out(p.position(), p.outHandle());
    EXPECT_NEAR(in.length(), 0.33, 1e-9);
    EXPECT_NEAR(out.length(), 0.33, 1e-9);
    EXPECT_NEAR(in.angleTo(out), 180.0, 1e-9);

    VectorFigure g = square();
    g.smoothPoint(1, FigurePoint::Bezier);
    EXPECT_NEAR(g.points.at(1).inX, 1 - 0.33, 1e-12);   // towards (0, 0)
    EXPECT_NEAR(g.points.at(1).outY, 0.33, 1e-12);      // towards (1, 1)
    const FigurePoint before = g.points.at(1);
    g.smoothPoint(1, FigurePoint::Bezier);              // already bezier: handles stay
    EXPECT_EQ(g.points.at(1).inHandle(), before.inHandle());
}

TEST(VectorFigure, PointListSkipsBadBlocks)
{
    VectorFigure f = square(FigurePoint::Bezier);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        // The count covers five blocks, one of them only 60 bytes long. That one must be passed
        // over by its own length so that the three good ones behind it are still found.
        out << qint32(5);
        out << f.points.at(0).toBytes();
        out << QByteArray(60, 'x');
        for (int i = 1; i < 4; ++i)
            out << f.points.at(i).toBytes();
    }
    VectorFigure g = square();
    // The extra point makes g longer than the data, so leftovers from before the read would show
    // in the size.
    g.appendPoint(FigurePoint({7, 7}));
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    g.readPoints(in);
    ASSERT_EQ(g.points.size(), 4);
    EXPECT_EQ(QPolygonF(g), QPolygonF(f));
    EXPECT_EQ(g.points.at(3).mode, FigurePoint::Bezier);

    // A truncated list stops at the end of the data.
    QDataStream cut(bytes.left(100));
    // The count and the first block take 4 + 4 + 64 = 72 bytes; the second block is cut inside its
    // 60 bytes and gives no point.
    VectorFigure h;
    h.readPoints(cut);
    EXPECT_EQ(h.points.size(), 1);
    EXPECT_EQ(h.size(), 1);

    QByteArray round;
    QDataStream w(&round, QIODevice::WriteOnly);
    f.writePoints(w);
    EXPECT_EQ(round.size(), 4 + 4 * (4 + 64));
}
