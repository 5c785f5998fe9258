/*
 * Checks PerspectiveGrid::build against a homography solved from the same four corners, against
 * plain linear interpolation on a parallelogram, and on outlines it has to refuse. The caller
 * supplies the storage, a cache of kGridPoints points, and build fills it for n cells per side.
 * Node (row, column) is then read at row * kGridStride + column. The four corner nodes are kept
 * out of the position checks, because they are expected to read (0, 0).
 */
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "geometry/perspectivegrid.h"

using kovra::kGridPoints;
using kovra::kGridStride;
using kovra::PerspectiveGrid;

#include "homography_testutil.h"

TEST(PerspectiveGrid, MatchesSolvedHomography)
{
    struct Case
    {
        const char *name;
        QPointF p0, p1, p2, p3;
    } cases[] = {
        {"trapezoid", {0.1, 0.9}, {0.9, 0.9}, {0.7, 0.2}, {0.3, 0.2}},
        {"trapezoid, parallel sides upright", {0.0, 1.0}, {1.0, 0.8}, {1.0, 0.3}, {0.0, 0.0}},
        {"general convex quad", {0.05, 0.95}, {1.1, 0.8}, {0.8, -0.1}, {0.2, 0.1}},
        {"large coordinates", {100, 900}, {1000, 950}, {850, 40}, {-30, 0}},
    };
    for (const Case &c : cases) {
        for (int n : {4, 16, 64}) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            std::vector<QPointF> cache(kGridPoints);
            PerspectiveGrid grid;
            ASSERT_TRUE(grid.build(c.p0, c.p1, c.p2, c.p3, n, cache.data()));
            // (u, v) = (column / n, row / n): row 0 runs P3 -> P2, row n P0 -> P1.
            const QPointF src[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
            const QPointF dst[4] = {c.p0, c.p1, c.p2, c.p3};
            const geometrytest::Homography h(src, dst);
            // The tolerance grows with the outline: P1.x = 1000 allows an error of 1e-6, while the
            // small outlines stay near 1e-9.
            const double scale = std::max(1.0, std::fabs(c.p1.x()));
            double worst = 0;
            for (int r = 0; r <= n; ++r)
                for (int col = 0; col <= n; ++col) {
                    const bool corner = (r == 0 || r == n) && (col == 0 || col == n);
                    // Rows lie kGridStride apart whatever n is, so a grid of 4 cells does not pack
                    // its rows together.
                    const QPointF got = cache[r * kGridStride + col];
                    if (corner) {
                        EXPECT_EQ(got, QPointF(0, 0));
                        continue;
                    }
                    const QPointF want = h.map(double(col) / n, double(r) / n);
                    worst = std::max({worst, std::fabs(got.x() - want.x()), std::fabs(got.y() - want.y())});
                }
            EXPECT_LE(worst, 1e-9 * scale);
        }
    }
}

TEST(PerspectiveGrid, ParallelogramGivesEvenSpacing)
{
    std::vector<QPointF> cache(kGridPoints);
    PerspectiveGrid grid;
    const QPointF p0(0.25, 1), p1(1.25, 1), p2(1, 0), p3(0, 0);
    ASSERT_TRUE(grid.build(p0, p1, p2, p3, 16, cache.data()));
    // Opposite sides are parallel here, so their meeting point lies at infinity; build must still
    // succeed and report a very distant point.
    EXPECT_GT(std::hypot(grid.vanishingRow.x(), grid.vanishingRow.y()), 1e49);
    EXPECT_GT(std::hypot(grid.vanishingColumn.x(), grid.vanishingColumn.y()), 1e49);
    for (int r = 0; r <= 16; ++r)
        for (int c = 0; c <= 16; ++c) {
            if ((r == 0 || r == 16) && (c == 0 || c == 16))
                continue;
            // For r = c = 8, left is (0.125, 0.5) and right is (1.125, 0.5), which puts the node
            // at (0.625, 0.5).
            const QPointF left = p3 + (p0 - p3) * (r / 16.0), right = p2 + (p1 - p2) * (r / 16.0);
            const QPointF want = left + (right - left) * (c / 16.0);
            EXPECT_NEAR(cache[r * kGridStride + c].x(), want.x(), 1e-12);
            EXPECT_NEAR(cache[r * kGridStride + c].y(), want.y(), 1e-12);
        }
}

TEST(PerspectiveGrid, NonConvexOutlineIsRefused)
{
    std::vector<QPointF> cache(kGridPoints);
    PerspectiveGrid grid;
    // P1 pushed inside: a dart.
    EXPECT_FALSE(grid.build({0, 1}, {0.3, 0.3}, {1, 0}, {0, 0}, 16, cache.data()));
    // Crossed (bow-tie) outline.
    EXPECT_FALSE(grid.build({0, 1}, {1, 0}, {1, 1}, {0, 0}, 4, cache.data()));
}
