/*
 * Checks the trapezoid tessellator by painting its quads and comparing the picture with QPainter's
 * own fill of the same outline. Small helpers build and close the outlines, tessellate() takes
 * them with a fill-rule flag, and the float array is read back through vertices() and size(). The
 * two pictures are then compared pixel by pixel. Further tests pin exact output: nothing for
 * outlines without area, corner order, truncated coordinates and the growth of the array.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include "geometry/tessellator.h"

using kovra::QOpenGLTrapezoidToArrayTessellator2;

namespace {

QPolygonF closed(QPolygonF p)
{
    if (!p.isEmpty() && p.first() != p.last())
        p.append(p.first());
    return p;
}

// Takes evenly spaced points on a circle in jumps of step: 5 points with step 2 go 0, 2, 4, 1, 3
// and cross into a pentagram, while step 1 gives a convex polygon.
QPolygonF star(QPointF c, double r, int points, int step, double phase = 0.1)
{
    QPolygonF p;
    for (int i = 0; i < points; ++i) {
        const double a = phase + 2 * M_PI * (i * step % points) / points;
        p << c + QPointF(r * std::cos(a), r * std::sin(a));
    }
    return p;
}

QPolygonF withHole()
{
    // Outer ring, then the hole in the opposite direction, joined by a
    // bridge whose two edges coincide.
    QPolygonF p;
    // The list ends at (60.25, 60.25); closed() then appends (20.25, 20.25), which forms the
    // second bridge edge. Multiples of 1/4 survive truncation to 1/32 unchanged, and edges at .25
    // stay clear of pixel centres at .5.
    p << QPointF(20.25, 20.25) << QPointF(220.25, 20.25) << QPointF(220.25, 200.25) << QPointF(20.25, 200.25)
      << QPointF(20.25, 20.25) << QPointF(60.25, 60.25) << QPointF(60.25, 150.25) << QPointF(170.25, 150.25)
      << QPointF(170.25, 60.25) << QPointF(60.25, 60.25);
    return p;
}

// The tessellator sees coordinates truncated to 1/32; so does the reference.
QPolygonF truncated(const QPolygonF &p)
{
    QPolygonF q;
    // The int cast cuts toward zero before dividing: 120.3 * 32 = 3849.6 becomes 3849, which is
    // 120.28125.
    for (QPointF pt : p)
        q << QPointF(int(pt.x() * 32) / 32.0, int(pt.y() * 32) / 32.0);
    return q;
}

QImage blank() { QImage img(240, 240, QImage::Format_ARGB32); img.fill(Qt::white); return img; }

QImage fillPolygon(const QPolygonF &poly, Qt::FillRule rule)
{
    QImage img = blank();
    QPainter painter(&img);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(poly, rule);
    return img;
}

QImage fillQuads(const float *v, int floats)
{
    QImage img = blank();
    QPainter painter(&img);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Twelve floats make one quad of four x, y, z corners; z is skipped. Each quad is drawn by
    // itself so that overlapping quads cannot cancel each other under the odd-even rule.
    for (int q = 0; q + 12 <= floats; q += 12) {
        QPolygonF quad;
        for (int k = 0; k < 4; ++k)
            quad << QPointF(v[q + 3 * k], v[q + 3 * k + 1]);
        painter.drawPolygon(quad);
    }
    return img;
}

// Dark pixels are counted into filled for a alone, so the reference goes first. Both images must
// have the same size, because b is read at a's coordinates.
int countDifferent(const QImage &a, const QImage &b, int *filled)
{
    int diff = 0;
    *filled = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool ia = qRed(a.pixel(x, y)) < 128, ib = qRed(b.pixel(x, y)) < 128;
            *filled += ia;
            diff += ia != ib;
        }
    return diff;
}

} // namespace

// The quads must cover exactly the pixels that QPainter's own fill of the
// polygon covers: no gaps, no overlap outside the shape, holes left empty.
TEST(Tessellator, QuadsCoverTheSamePixelsAsQPainter)
{
    struct Case
    {
        const char *name;
        QPolygonF polygon;
        bool winding;
        int maxDifferent; // crossings are rounded to 1/32 of a unit
    } cases[] = {
        {"convex hexagon", star({120.3, 110.2}, 90, 6, 1), false, 0},
        {"concave arrow",
         QPolygonF({{20.25, 100.25}, {120.25, 10.25}, {120.25, 60.25}, {220.25, 60.25}, {220.25, 140.25},
                    {120.25, 140.25}, {120.25, 210.25}}),
         false, 0},
        {"concave comb",
         QPolygonF({{10.25, 10.25}, {50.25, 10.25}, {50.25, 150.25}, {90.25, 150.25}, {90.25, 10.25},
                    {130.25, 10.25}, {130.25, 150.25}, {170.25, 20.25}, {220.25, 220.25}, {10.25, 220.25}}),
         false, 0},
        {"pentagram odd-even", star({120.3, 120.2}, 100, 5, 2), false, 2},
        {"pentagram winding", star({120.3, 120.2}, 100, 5, 2), true, 4},
        {"square with hole", withHole(), false, 0},
        {"bow tie", QPolygonF({{20.25, 20.25}, {220.25, 200.25}, {220.25, 20.25}, {20.25, 200.25}}), false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPolygonF poly = closed(c.polygon);
        QOpenGLTrapezoidToArrayTessellator2 tess;
        tess.tessellate(poly.constData(), poly.size(), c.winding);
        ASSERT_EQ(tess.size() % 12, 0);
        int filled = 0;
        const int diff = countDifferent(fillPolygon(truncated(poly), c.winding ? Qt::WindingFill : Qt::OddEvenFill),
                                        fillQuads(tess.vertices(), tess.size()), &filled);
        // Two blank images would also differ by 0, so a minimum of dark reference pixels proves
        // that something was drawn.
        EXPECT_GT(filled, 1000);
        EXPECT_LE(diff, c.maxDifferent);
    }
}

TEST(Tessellator, PentagramCentreIsEmptyUnderOddEven)
{
    const QPolygonF poly = closed(star({120.3, 120.2}, 100, 5, 2));
    for (bool winding : {false, true}) {
        QOpenGLTrapezoidToArrayTessellator2 tess;
        tess.tessellate(poly.constData(), poly.size(), winding);
        const QImage img = fillQuads(tess.vertices(), tess.size());
        // The centre is circled twice: 2 is even, so odd-even leaves it white, but it is not zero,
        // so winding fills it. The expected value is therefore the flag itself.
        EXPECT_EQ(qRed(img.pixel(120, 120)) < 128, winding) << "winding " << winding;
    }
}

TEST(Tessellator, DegenerateOutlinesWriteNothing)
{
    // The non-empty lists already repeat their first point, so closed() is not needed. The second
    // one runs out and back along the same line and encloses nothing.
    const QPolygonF cases[] = {
        QPolygonF({{5, 5}, {5, 5}, {5, 5}, {5, 5}}),
        QPolygonF({{5, 5}, {50, 70}, {5, 5}}),
        QPolygonF({{5, 5}, {50, 5}, {80, 5}, {5, 5}}), // all horizontal
        QPolygonF(),
    };
    for (const QPolygonF &p : cases) {
        QOpenGLTrapezoidToArrayTessellator2 tess;
        tess.tessellate(p.constData(), p.size(), false);
        EXPECT_EQ(tess.size(), 0) << p.size();
    }
}

TEST(Tessellator, AxisAlignedRectangleIsOneQuadInCornerOrder)
{
    const QPolygonF rect = closed(QPolygonF({{10, 20}, {30, 20}, {30, 50}, {10, 50}}));
    QOpenGLTrapezoidToArrayTessellator2 tess;
    tess.tessellate(rect.constData(), rect.size(), false);
    ASSERT_EQ(tess.size(), 12);
    // Corners run top left, top right, bottom right, bottom left with y pointing down, each
    // followed by z = 0. Whole numbers are exact in 1/32 steps, which allows comparison without
    // tolerance.
    const float expected[12] = {10, 20, 0, 30, 20, 0, 30, 50, 0, 10, 50, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(tess.vertices()[i], expected[i]) << i;
    EXPECT_EQ(tess.bounds(), QRectF(10, 20, 20, 30));
}

TEST(Tessellator, CoordinatesAreTruncatedToThirtySecondths)
{
    // 10.049 x 32 = 321.6 truncates to 321 = 10.03125; -0.02 x 32 truncates to 0.
    const QPolygonF rect = closed(QPolygonF({{10.049, -0.02}, {20, -0.02}, {20, 1}, {10.049, 1}}));
    QOpenGLTrapezoidToArrayTessellator2 tess;
    tess.tessellate(rect.constData(), rect.size(), false);
    ASSERT_EQ(tess.size(), 12);
    EXPECT_EQ(tess.vertices()[0], 10.03125f);
    EXPECT_EQ(tess.vertices()[1], 0.0f);
}

TEST(Tessellator, ArrayGrowsByThreeFromFiveHundredTwelve)
{
    // A convex polygon with distinct vertex heights: one quad per band.
    auto quadsFor = [](int points, int *allocated) {
        // The phase of 0.01 keeps mirrored vertices at different heights. With n distinct heights
        // there are n - 1 bands, so 3 points give 2 quads.
        QPolygonF p = closed(star({500.3, 500.2}, 400, points, 1, 0.01));
        QOpenGLTrapezoidToArrayTessellator2 tess;
        tess.tessellate(p.constData(), p.size(), false);
        *allocated = tess.allocated();
        for (int i = 2; i < tess.size(); i += 3)
            EXPECT_EQ(tess.vertices()[i], 0.0f);
        return tess.size() / 12;
    };
    int allocated = 0;
    EXPECT_EQ(quadsFor(3, &allocated), 2);
    EXPECT_EQ(allocated, 512);
    // 41 quads (492 floats) still fit in 512; the 42nd grows to 1536.
    int quads = quadsFor(42, &allocated);
    ASSERT_EQ(quads, 41);
    EXPECT_EQ(allocated, 512);
    // 42 quads need 504 floats, which is less than 512, yet the larger size is expected: the array
    // grows before it is completely full.
    quads = quadsFor(43, &allocated);
    ASSERT_EQ(quads, 42);
    EXPECT_EQ(allocated, 1536);
}
